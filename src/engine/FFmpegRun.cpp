// Running a job: start (in the caller's thread or on a worker thread), the protected
// stages of the job body and the termination notice. The run control (RunControl.h)
// keeps the state, the claims and the waits.
#include <filesystem>
#include <functional>
#include <set>

#include "engine/FFmpeg.h"

namespace tovi {

TConvertThread *TCustomFFmpeg::Start(bool inThread, TThreadPriority priority) {
  const char *missing = nullptr;
  if (config_.OutputCount == 0)
    missing = "At least one output file must be specified";
  else if (config_.InputCount == 0)
    missing = "At least one input file must be specified";
  if (!run_.ClaimStart(missing != nullptr)) return nullptr;
  if (missing) {
    FreeAll();
    Log(llQuiet, missing);
    run_.Outcome.ErrorMessage = missing;
    run_.Outcome.ErrorOccurred = true;
    NotifyTermination();
    return nullptr;
  }
  if (!inThread) {
    Run();
    return nullptr;
  }
  return run_.StartWorker(*this, priority);
}

void TCustomFFmpeg::RecordFailure(const std::string &message) {
  Log(llQuiet, message);
  // The first failure is the cause; later stages failing in its wake keep it.
  if (!run_.Outcome.ErrorOccurred) run_.Outcome.ErrorMessage = message;
  run_.Outcome.ErrorOccurred = true;
}

void TCustomFFmpeg::Run() {
  run_.ResetCompletion();
  TRunOutcome &outcome = run_.Outcome;
  outcome.SourceEndedAtUs = outcome.SourceStatedUs = -1;
  outcome.SetupCompleted = false;
  outcome.OutputRefused = false;
  const auto stage = [this](const std::function<void()> &body) {
    try {
      body();
    } catch (const FFmpegException &error) {
      RecordFailure(error.Message());
    } catch (const std::exception &error) {
      RecordFailure(error.what());
    } catch (...) {
      RecordFailure("Unknown error");
    }
  };
  // The files this job creates: removed again when it fails before its set-up is done,
  // so that a job that never started leaves nothing behind, and when a muxer refused
  // what it was given, which leaves a file that cannot be whole.
  std::set<std::string> outputs;
  for (int i = 0; i < config_.OutputCount; ++i)
    if (config_.OutputFiles[size_t(i)] && !config_.OutputFiles[size_t(i)]->FileName.empty())
      outputs.insert(config_.OutputFiles[size_t(i)]->FileName);
  // The name of a muxer that names its files itself ("img%03d.png") is a pattern, which
  // may be the very name of a source: a source is never removed.
  TReadOnlyFiles sources;
  for (int i = 0; i < config_.InputCount; ++i)
    if (const AVFormatContext *input = config_.InputFiles[size_t(i)].Context(); input && input->url)
      sources.Add(input->url);

  stage([this] { Transcode(); });
  stage([this] { TranscodeTearDown(); });
  stage([this] { FreeAll(); });
  if (outcome.ErrorOccurred && (!outcome.SetupCompleted || outcome.OutputRefused)) {
    stage([&outputs, &sources] {
      for (const std::string &name : outputs) {
        std::error_code ec;
        if (!sources.Holds(name)) std::filesystem::remove(name, ec);
      }
    });
  }
  // Only a job that ran through says how far its sources went.
  if (outcome.ErrorOccurred || !run_.CompletedNormally())
    outcome.SourceEndedAtUs = outcome.SourceStatedUs = -1;
  stage([this] { NotifyTermination(); });
}

void TCustomFFmpeg::NotifyTermination() {
  run_.EndRun();
  if (onTerminate_) onTerminate_(*this);
}

void TCustomFFmpeg::Terminate(bool wait) {
  // An idle engine sends its notice once, if it was not sent yet; a busy one is stopped
  // and its run sends the notice.
  bool busy = false;
  if (!run_.ClaimNotice(*this, wait, busy) && busy) Stop(wait);
}

} // namespace tovi
