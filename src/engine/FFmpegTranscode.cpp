// A job from the engine's side: it is made and set up (TTranscodeJob::Setup), does its
// work (TTranscodeJob::Run), and is dropped at its end, which releases its working state.
#include <new>

#include "engine/FFmpeg.h"

namespace tovi {

// Needs the libraries loaded and the option contexts made by a reset, in that order. It drops any
// previous job before building the new one from the current configuration. Any failure leaves
// transcodeJob_ empty, which the following TranscodeTearDown in Run takes as nothing to do.
void TCustomFFmpeg::TranscodeSetup() {
  RequireLibraries();
  if (!optionContexts_) throw FFmpegException("The engine has not been reset");
  TranscodeTearDown(); // a previous job's leftovers
  try {
    transcodeJob_ = std::make_unique<TTranscodeJob>(TJobContext{*this,
                                                                job_,
                                                                pending_,
                                                                optionContexts_,
                                                                config_.JoinMode,
                                                                config_.UsingVideoFilters,
                                                                config_.InputFiles,
                                                                config_.InputCount,
                                                                config_.OutputFiles,
                                                                config_.OutputCount,
                                                                config_.InputTsScale,
                                                                config_.OutputBitstreamFilters,
                                                                frameWork_,
                                                                run_,
                                                                onProgress_,
                                                                vstatsFile_,
                                                                config_.StreamMaps(),
                                                                config_.MetaDataMaps(),
                                                                config_.DecoderOverrides(),
                                                                config_.EncoderOverrides(),
                                                                lastError_});
  } catch (const std::bad_alloc &) {
    // A failed allocation becomes an FFmpegException, so Run's stage records this message as the
    // failure.
    throw FFmpegException("av_mallocz fail");
  }
  try {
    transcodeJob_->Setup();
  } catch (...) {
    // The rethrown error reaches Transcode before SetupCompleted is set, which makes Run remove
    // the job's new output files.
    transcodeJob_.reset(); // frees what the set-up opened so far
    throw;
  }
}

void TCustomFFmpeg::TranscodeTearDown() { transcodeJob_.reset(); }

// SetupCompleted is set only once set-up succeeded; Run relies on it to keep the outputs of a job
// that fails later. The frame counters start from zero for each job.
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
  // The job's state is released before Complete, and Complete is reached only when Run returned
  // normally, so a job that threw never counts as completed.
  TranscodeTearDown();
  run_.Complete();
}

} // namespace tovi
