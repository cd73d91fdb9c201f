// A job from the engine's side: set-up, the job's own work (TTranscodeJob::Run), and
// its end, which drops the job's working state.
#include "engine/FFmpeg.h"

namespace tovi {

void TCustomFFmpeg::Transcode() {
  TranscodeSetup();
  run_.Outcome.SetupCompleted = true;
  run_.Outcome.DuplicatedFrames = run_.Outcome.DroppedFrames = 0;
  run_.Outcome.FrameCountsChanged = false;
  transcodeJob_->ExtraBytes = transcodeJob_->Tables.ExtraSizeBytes;
  try {
    transcodeJob_->Run();
  } catch (...) {
    TranscodeTearDown();
    throw;
  }
  TranscodeTearDown();
  run_.Complete();
}

} // namespace tovi
