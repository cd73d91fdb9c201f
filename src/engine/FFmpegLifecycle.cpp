// Creation, reset and release of the engine.
#include <cstdarg>
#include <cstdio>

#include "engine/FFmpeg.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/StringFormat.h"

namespace tovi {

TCustomFFmpeg::TCustomFFmpeg() { ResetSettings(); }

TCustomFFmpeg::~TCustomFFmpeg() {
  // A running job ends (trailer written, notice sent) before anything it uses goes.
  if (run_.Busy()) Stop(true);
  run_.JoinThreads();
  FreeAll();
}

void TCustomFFmpeg::Reset() {
  if (!TFFmpegLoader::Instance().LibrariesLoaded(CONVERTER_LIBRARIES)) return;
  FreeAll();
  ResetSettings();
  config_.JoinMode = false;
  run_.Clear();
  auto contexts = std::make_unique<TOptionContexts>();
  if (!CreateOptionContexts(*contexts, job_.ScalerFlags))
    throw FFmpegException("Cannot create the option contexts");
  optionContexts_ = std::move(contexts);
}

void TCustomFFmpeg::ResetSettings() {
  pending_ = TPendingSettings{};
  job_ = TJobSettings{};
  config_.ClearTables();
  run_.Outcome.ErrorOccurred = false;
  run_.Outcome.ErrorMessage.clear();
}

void TCustomFFmpeg::FreeAll() {
  const bool loaded = TFFmpegLoader::Instance().LibrariesLoaded(CONVERTER_LIBRARIES);
  if (loaded) {
    optionContexts_.reset();
  } else if (optionContexts_) {
    // Their memory belongs to the unloaded libraries' allocator; abandon it.
    (void)optionContexts_.release();
  }
  // The job's records point into the files and their codec contexts.
  if (loaded)
    TranscodeTearDown();
  else
    TTranscodeJob::Abandon(std::move(transcodeJob_));
  config_.CloseFiles(loaded);
  frameWork_.Release(loaded);
  pending_.VideoCodecName.clear();
  pending_.AudioCodecName.clear();
  pending_.SubtitleCodecName.clear();
  pending_.VideoStandard.clear();
}

void TCustomFFmpeg::Log(TLogLevel level, const std::string &text) const {
  TFFLogger::Instance().Log(this, level, text);
}

void TCustomFFmpeg::LogFmt(TLogLevel level, const char *format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = StringFormatV(format, args);
  va_end(args);
  Log(level, text);
}

} // namespace tovi
