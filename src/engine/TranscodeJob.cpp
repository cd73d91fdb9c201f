// Making and releasing a job's working state.
#include "engine/TranscodeJob.h"

#include <mutex>

#include "media/FFmpegLoader.h"

namespace tovi {

TTranscodeJob::TTranscodeJob(const TJobSettings &job, bool joinMode, const void *logSender,
                             TAudioOutStage::TPacketWriter writeAudio)
    : AudioOut(job, joinMode, Tables, logSender, std::move(writeAudio)) {}

TTranscodeJob::~TTranscodeJob() {
  // The encode stages' threads may still be in their encoders.
  for (TOutputStreamRecord &ost : Tables.OutputStreams)
    ost.EncodeStage.reset();
  if (!OpenEncoders.empty() || !OpenDecoders.empty()) {
    std::lock_guard lock(CodecLock());
    for (CodecContextPtr *encoder : OpenEncoders) {
      if (!*encoder) continue;
      (*encoder)->stats_in = nullptr; // the record's buffer, released with the tables
      FreeCodecContextLocked(*encoder);
    }
    for (CodecContextPtr *decoder : OpenDecoders)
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
  // The encode stages' threads end here; what they still hold is let go of like
  // everything else in the job.
  for (TOutputStreamRecord &ost : job->Tables.OutputStreams)
    if (ost.EncodeStage) ost.EncodeStage->Abandon();
  job->AudioOut.Abandon();
  // Every owner in the job would call the unloaded libraries.
  (void)job.release();
}

} // namespace tovi
