// Making and releasing a job's working state.
#include "engine/TranscodeJob.h"

#include <cstdarg>
#include <mutex>

#include "engine/FFmpeg.h"
#include "media/FFmpegLoader.h"
#include "media/StringFormat.h"

namespace tovi {

TTranscodeJob::TTranscodeJob(const TJobContext &c)
    : AudioOut(c.Job, c.JoinMode, Tables, &c.Engine,
               [this](TOutputStreamRecord &ost, AVPacket *packet) { WriteFrame(ost, packet); }),
      engine_(c.Engine), job_(c.Job), pending_(c.Pending), optionContexts_(c.OptionContexts),
      joinMode_(c.JoinMode), usingVideoFilters_(c.UsingVideoFilters), inputFiles_(c.InputFiles),
      inputCount_(c.InputCount), outputFiles_(c.OutputFiles), outputCount_(c.OutputCount),
      inputTsScale_(c.InputTsScale), outputBitstreamFilters_(c.OutputBitstreamFilters),
      frameWork_(c.FrameWork), run_(c.Run), onProgress_(c.OnProgress), vstatsFile_(c.VStatsFile),
      streamMaps_(c.StreamMaps), metaDataMaps_(c.MetaDataMaps), decoderOverrides_(c.DecoderOverrides),
      encoderOverrides_(c.EncoderOverrides), lastError_(c.LastError) {}

void TTranscodeJob::Log(TLogLevel level, const std::string &text) const {
  TFFLogger::Instance().Log(&engine_, level, text);
}

void TTranscodeJob::LogFmt(TLogLevel level, const char *format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = StringFormatV(format, args);
  va_end(args);
  Log(level, text);
}

TTranscodeJob::~TTranscodeJob() {
  // The stages' threads may still be in their decoders and encoders.
  for (TInputStreamRecord &ist : Tables.InputStreams)
    ist.DecodeStage.reset();
  for (TOutputStreamRecord &ost : Tables.OutputStreams)
    ost.EncodeStage.reset();
  if (!OpenedEncoders.empty() || !OpenedDecoders.empty()) {
    std::lock_guard lock(CodecLock());
    for (CodecContextPtr *encoder : OpenedEncoders) {
      if (!*encoder) continue;
      (*encoder)->stats_in = nullptr; // the record's buffer, released with the tables
      FreeCodecContextLocked(*encoder);
    }
    for (CodecContextPtr *decoder : OpenedDecoders)
      if (*decoder) FreeCodecContextLocked(*decoder);
  }
  // An encoder that was never opened outlives the job in its output file: it must not
  // keep pointing at the statistics buffer. Its owner says whether it still exists (the
  // record's own Encoder pointer may point at a context freed just above).
  for (TOutputStreamRecord &ost : Tables.OutputStreams) {
    if (!ost.StatsIn || !ost.EncoderOwner || !*ost.EncoderOwner) continue;
    AVCodecContext *encoder = ost.EncoderOwner->get();
    if (encoder->stats_in == reinterpret_cast<char *>(ost.StatsIn.get())) encoder->stats_in = nullptr;
  }
}

void TTranscodeJob::Abandon(std::unique_ptr<TTranscodeJob> job) {
  if (!job) return;
  // The stages' threads end here; what they still hold is let go of like
  // everything else in the job.
  for (TInputStreamRecord &ist : job->Tables.InputStreams)
    if (ist.DecodeStage) ist.DecodeStage->Abandon();
  for (TOutputStreamRecord &ost : job->Tables.OutputStreams)
    if (ost.EncodeStage) ost.EncodeStage->Abandon();
  job->AudioOut.Abandon();
  // Every owner in the job would call the unloaded libraries.
  (void)job.release();
}

} // namespace tovi
