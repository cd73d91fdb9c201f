// The frame work of an engine: what happens to each decoded picture before it is encoded
// and to each picture given to the encoder. Before the encoder: deinterlacing, the turn
// upright of a stream with a display matrix, the host's custom hook (the picture as a
// 24-bit bitmap the host draws on), the "vhook" plug-in chain and the video filter graph
// (crop, scale, the "vfilters" text). After it: the previews (a bitmap for the host's
// callback or the floating previewer).
//
// Lifetime: made with its engine. The hook chain, the host's callbacks and the preview
// flags are configuration and last until the engine releases them (FreeAll: the chain;
// the flags are the host's and stay); the holders, the deinterlacer and the counters are
// the running job's scratch and are reset by Release.
//
// Threading: configuration runs while no job does; the picture steps run on the job's
// thread. The preview flags are the exception: the host changes them from its own thread
// while a job runs, so they, the previewer and the preview timing sit under one
// process-wide preview lock, which is never held while a host callback or the previewer
// runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/EngineEvents.h"
#include "engine/EngineSettings.h"
#include "engine/TranscodeTables.h"
#include "engine/VideoHookPlugins.h"
#include "media/FFmpegLogger.h"
#include "media/RGBHolder.h"

namespace tovi {

class TFrameWork {
public:
  // `engine` is what the host's callbacks receive and what the log names as sender;
  // `job` and `pending` are its settings, read on every picture (a stopped hook clears
  // job.UsingVideoHooks for the rest of the job).
  TFrameWork(TCustomFFmpeg &engine, TJobSettings &job, const TPendingSettings &pending);
  ~TFrameWork();
  TFrameWork(const TFrameWork &) = delete;
  TFrameWork &operator=(const TFrameWork &) = delete;

  // ---- configuration ----
  // Appends a "vhook" plug-in (its command line: library, then arguments). Raises
  // "Failed to add video hook function: ..." when it cannot be loaded or configured.
  void AddVideoHook(const std::string &commandLine);
  void SetOnCustomHook(TCustomHookEvent handler) { onCustomHook_ = std::move(handler); }
  void SetOnCustomHookPlan(TCustomHookPlanEvent handler) { onCustomHookPlan_ = std::move(handler); }
  void SetOnPreviewBitmap(TPreviewBitmapEvent handler) { onPreviewBitmap_ = std::move(handler); }
  bool HasCustomHook() const { return static_cast<bool>(onCustomHook_); }
  // Any thread. Clearing the previewer bit frees the previewer.
  void SetPreviewFlags(int flags);
  int PreviewFlags() const;
  std::int64_t PreviewIntervalUs() const { return previewIntervalUs_; }

  // ---- the video filter graph (set-up, then the job's thread) ----
  // Builds the filter graph of one video output stream into its source's record: 0, or
  // -1 with the reason in `error`. `joinMode`: the picture is fitted into the encoder's
  // frame by its shape; `scalerFlags` for every scaler of the graph.
  int ConfigureFilters(TInputStreamRecord &ist, TOutputStreamRecord &ost, bool joinMode,
                       std::int64_t scalerFlags, std::string &error);
  // Hands a decoded picture (with its pts in us) to the input stream's filter graph;
  // false when the graph refuses it.
  bool PushFilterFrame(TInputStreamRecord &ist, AVFrame *picture, std::int64_t ptsUs);
  // Takes the next filtered picture into ist.FilteredPicture (replacing the last one);
  // false when the graph has none ready.
  bool PullFilteredFrame(TInputStreamRecord &ist);

  // ---- the job's thread ----
  // Deinterlacing, the turn upright, the custom hook and the plug-ins on one decoded
  // picture; the picture afterwards shows their result. Counts the picture.
  void PreProcess(TInputStreamRecord &ist, AVFrame *picture);
  // The custom hook on one picture (the decoder says its format when the picture does
  // not); a handler that asks to stop ends the hook and the plug-ins for the job.
  void RunCustomHook(AVFrame *picture, const AVCodecContext *decoder, std::int64_t pts);
  // The previews of a picture just given to the encoder.
  void RunPreviews(const AVFrame *picture, const AVCodecContext *encoder);
  // Pictures decoded so far in the job (the frame numbers of the hook and the previews).
  int DecodedFrames() const { return decodedFrameCount_; }
  // The plan followed and the matrix and range of the picture in the custom hook (during
  // the hook).
  const THookPlan &CustomHookPlan() const { return customHookPlan_; }
  const TColorStandard &CustomHookColors() const { return customHookColors_; }

  // Releases the plug-in chain, the previewer and the job's scratch (holders,
  // deinterlacer, counters); abandons library objects when the libraries are gone. The
  // callbacks and the preview flags stay.
  void Release(bool librariesLoaded);

private:
  // The planning step of the custom hook: true when the picture took the region path.
  bool RunPlannedHook(AVFrame *picture, std::int64_t pts, bool &stopHook);
  bool CallCustomHook(TBitmap &bitmap, std::int64_t pts, bool &stopHook);
  // Frees the previewer (under the preview lock); the flags stay.
  void DropPreviewer();
  // Deinterlaces `picture` in place; false when the picture cannot be deinterlaced.
  bool Deinterlace(AVFrame *picture);
  // Turns a decoded picture of `ist` upright by its rotation, in place. False (the
  // picture left as it was) when the turn cannot be made.
  bool TurnUpright(TInputStreamRecord &ist, AVFrame *picture);
  void Log(TLogLevel level, const std::string &text) const;

  TCustomFFmpeg &engine_;
  TJobSettings &job_;
  const TPendingSettings &pending_;

  // Configuration: the host's callbacks and the "vhook" plug-ins, called in order on
  // every decoded picture.
  TCustomHookEvent onCustomHook_;
  TCustomHookPlanEvent onCustomHookPlan_;
  TPreviewBitmapEvent onPreviewBitmap_;
  TVideoHookChain videoHooks_;
  std::int64_t previewIntervalUs_ = 100000;

  // Guarded by the process-wide preview lock: the flags, the floating previewer (made on
  // first use; shared so that a frame being shown outside the lock keeps its previewer
  // alive when the flags drop it meanwhile) and the last preview's time.
  int previewFlags_ = 0;
  std::shared_ptr<IFramePreviewer> previewer_;
  std::int64_t lastPreviewUs_ = 0; // monotonic clock, us

  // The job's scratch (job's thread only).
  int decodedFrameCount_ = 0;
  TPictureStep deinterlace_; // and the picture format it was built for
  TRGBHolder customHookHolder_;
  THookPlan customHookPlan_; // the current picture's; kept between pictures for its capacity
  TColorStandard customHookColors_;
  TRGBHolder previewHolder_;
};

} // namespace tovi
