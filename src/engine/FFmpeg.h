// The transcoding engine: one TCustomFFmpeg performs one conversion job (one or more
// input files into one output file).
//
// It is the face of the engine: the host configures it through ParseOption (one call per
// name=value line of a task's option text) and the direct setters, adds the input and
// output files and starts the job; it forwards the work to objects that own their state,
// each with its own lifetime:
// - the settings (TPendingSettings for the next file or stream, TJobSettings for the
//   whole job) and the generic option contexts, which it holds itself (Reset to Reset);
// - the options (TEngineOptions): the option table and the actions that apply an
//   option's text to the settings and the job configuration;
// - the job configuration (TJobConfig): the input and output files and the tables the
//   options fill, from the first AddInputFile to FreeAll;
// - the run control (TRunControl: the stop token, pause, the worker thread, the notice,
//   the last outcome) and the frame work (TFrameWork: filters, hooks, previews), as long
//   as the engine;
// - for one job, the job (TTranscodeJob: tables, codecs, the audio output stage, the
//   video decode and encode stages, loop and pipeline), which TranscodeSetup makes and
//   TranscodeTearDown drops.
// docs/architecture.md shows how they fit together.
//
// Threading: configuration runs on the caller's thread while no job runs; an engine is
// never configured from two threads at once. A job runs on the worker thread Start(true)
// returns, or in the caller's thread with Start(false); meanwhile the host may stop,
// pause and resume it, change the preview flags and read its state from its own thread.
// The host callbacks run on the job's thread; the notice of a refused Start runs on the
// caller's, that of an idle engine's Terminate on a thread of its own.
//
// Errors: configuration calls raise FFmpegException with the system's fixed message,
// which reaches the caller (AddInputFile and AddOutputFile report most failures through
// their result and LastErrorText instead). A job's failures are caught by Run and kept
// as the run's outcome (ErrorOccurred, ErrorMessage).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include "engine/BitstreamFilters.h"
#include "engine/ConvertThread.h"
#include "engine/EngineOptions.h"
#include "engine/EngineEvents.h"
#include "engine/EngineSettings.h"
#include "engine/FFmpegException.h"
#include "engine/FrameWork.h"
#include "engine/JobConfig.h"
#include "engine/RunControl.h"
#include "engine/TranscodeJob.h"
#include "engine/VideoHookPlugins.h"
#include "media/FFmpegLogger.h"
#include "media/FormatIO.h"
#include "media/OptionContexts.h"
#include "media/Owners.h"
#include "media/RGBHolder.h"

struct AVCodec;
struct AVFrame;
struct AVSubtitle;
struct AVPacket;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

namespace tovi {

class TCustomFFmpeg {
public:
  // ResetSettings; the generic option contexts are created by Reset.
  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg &) = delete;
  TCustomFFmpeg &operator=(const TCustomFFmpeg &) = delete;

  // ---- life cycle ------------------------------------------------------------------
  // Returns a used engine to the freshly created state and creates the generic option
  // contexts. Does nothing while the converter libraries are not loaded.
  void Reset();
  // Every setting to its default; the job configuration's tables, counters and stream id
  // map cleared; the error flag cleared. Keeps the open files and the option contexts.
  void ResetSettings();
  // Releases the option contexts, the input and output files (deleting an output file
  // of 0 bytes), the pending bitstream filter chains and the codec names. Without the
  // libraries loaded, library objects are abandoned rather than freed.
  void FreeAll();

  // ---- configuration ---------------------------------------------------------------
  // The option dispatcher: `name` without a leading dash, compared exactly. Unknown
  // names go to SetGenericOption and are dropped silently when it refuses them.
  void ParseOption(const std::string &name, const std::string &value);
  // Throws FFmpegException naming the option when the engine does not know `name` (not
  // in the option table, not a generic or private codec option) or refuses `value` as a
  // value of that kind: a generic value the contexts reject, a bit rate that is not one,
  // a sample rate or channel count of 0 or less, a negative duration. Anything that
  // depends on other options or on the files (an encoder that does not exist, a preset
  // not found) is only found when the option is applied. May set the value on the
  // generic option contexts; meant for a scratch engine that checks a command line.
  void CheckOption(const std::string &name, const std::string &value);
  // The generic option setter over the engine's option contexts: true when the name
  // was found and the value accepted. False before Reset.
  bool SetGenericOption(const std::string &name, const std::string &value);
  bool SetGenericIntOption(const std::string &name, std::int64_t value);

  // Opens an input file (UTF-8 name) and registers it; false: not added, the reason is
  // in LastErrorText. Consumes the pending container format, codec names, video
  // channel, start time (once it has seeked) and program id (once applied), and
  // overwrites the pending frame size, aspect, pixel format and frame rate with those of
  // the file's last video stream and the audio rate, channels, layout and sample format
  // with those of its last audio stream. Raises FFmpegException for an unknown
  // container format, a stream of an invalid media type and a full table. Must not be
  // called while this thread holds CodecLock(). A Stop from another thread ends an open
  // or a stream probe that waits for data: false with "<name>: opening stopped".
  bool AddInputFile(const std::string &fileName);
  // Creates the output file (UTF-8 name, opened through OpenOutputIO; an existing file is
  // overwritten) and one video, audio and subtitle stream from the pending settings, as
  // far as the muxer and the open inputs call for them. Returns the number of output
  // slots in use, or -1 with the reason in LastErrorText; a failed call leaves no slot
  // and no file of its own behind. Refuses a name that is the same file as an open
  // input. With `join` and more than one input, every input is joined into this file:
  // slot k (one per input) shares the file, and the progress total is the sum of the
  // inputs' durations. Consumes the pending container format, the metadata list, the
  // pending bitstream filter chains and the per-stream settings listed at the stream
  // creators. Raises FFmpegException only when the muxer context cannot be allocated.
  int AddOutputFile(const std::string &fileName, bool join);
  // Direct setters: each has the effect of the option named beside it (the options
  // object does the work of those with more than one line).
  void SetFormat(const std::string &name) { options_.SetFormat(name); }                     // "f"
  void SetVerbose(int level);                                                               // "v"
  void SetFrameRate(const std::string &text) { options_.SetFrameRate(text); }               // "r"
  void SetFrameSize(const std::string &text) { options_.SetFrameSize(text); }               // "s"
  void SetFrameAspectRatio(const std::string &text) { options_.SetFrameAspectRatio(text); } // "aspect"
  // "croptop", "cropbottom", "cropleft", "cropright"; <= 0 ignored.
  void SetCropTop(int pixels) { options_.SetCrop(TEngineOptions::TCropSide::Top, pixels); }
  void SetCropBottom(int pixels) { options_.SetCrop(TEngineOptions::TCropSide::Bottom, pixels); }
  void SetCropLeft(int pixels) { options_.SetCrop(TEngineOptions::TCropSide::Left, pixels); }
  void SetCropRight(int pixels) { options_.SetCrop(TEngineOptions::TCropSide::Right, pixels); }
  void SetAudioRate(int hz) { options_.SetAudioRate(hz); }               // "ar"; <= 0 ignored
  void SetAudioChannels(int count) { options_.SetAudioChannels(count); } // "ac"; <= 0 ignored
  // "vcodec", "acodec", "scodec"; "copy" = stream copy.
  void SetVideoCodec(const std::string &name) { options_.SetCodecName(AVMEDIA_TYPE_VIDEO, name); }
  void SetAudioCodec(const std::string &name) { options_.SetCodecName(AVMEDIA_TYPE_AUDIO, name); }
  void SetSubtitleCodec(const std::string &name) { options_.SetCodecName(AVMEDIA_TYPE_SUBTITLE, name); }
  void SetVideoTag(const std::string &text) { options_.SetCodecTag(AVMEDIA_TYPE_VIDEO, text); } // "vtag"
  void SetAudioTag(const std::string &text) { options_.SetCodecTag(AVMEDIA_TYPE_AUDIO, text); } // "atag"
  void SetVideoFilters(const std::string &text) { pending_.VideoFilters = text; }               // "vfilters"
  void SetStartTime(std::int64_t us);                                       // "ss"; NO_TIMESTAMP ignored
  void SetRecordingTime(std::int64_t us) { options_.SetRecordingTime(us); } // "t"; NO_TIMESTAMP ignored
  void SetProgramId(int id);                                                // "programid"; negative ignored
  void SetInputAudioStream(int index); // the next input's audio stream; negative: any
  // The next input's subtitle stream; -1 any, NO_SUBTITLE_STREAM none (its subtitles
  // are left out, another input or the picture itself may carry them).
  void SetInputSubtitleStream(int index);
  static constexpr int NO_SUBTITLE_STREAM = -2;
  void SetH264LevelCap(int level);     // the most the output's device plays; <= 0: none
  void SetAudioVolume(int volume);     // "vol"; negative ignored
  void SetAudioSyncMethod(int method); // "async"
  void SetVideoSyncMethod(int method); // "vsync"
  void SetMuxMaxDelay(double seconds); // "muxdelay"; <= 0 ignored
  void SetMuxPreload(double seconds);  // "muxpreload"; <= 0 ignored
  void AddMetadata(const std::string &key, const std::string &value); // "metadata"
  // "target": type "vcd", "svcd", "dvd", "dv" or "dv50"; norm "pal", "ntsc", "film" or
  // anything else for automatic; defaultNorm when the automatic decision finds nothing.
  void SetTarget(const std::string &type, const std::string &norm, const std::string &defaultNorm) {
    options_.SetTarget(type, norm, defaultNorm);
  }
  // "apre", "vpre", "spre", "fpre": only the first letter of `kind` matters.
  void LoadPreset(const std::string &kind, const std::string &name) { options_.LoadPreset(kind, name); }
  // "absf", "vbsf", "sbsf": only the first letter of `kind` matters.
  void AddBitstreamFilter(const std::string &kind, const std::string &text) {
    options_.AddBitstreamFilter(kind, text);
  }

  // Settings the component sets directly.
  void SetVideoDisabled(bool value) { pending_.VideoDisable = value; }
  void SetAudioDisabled(bool value) { pending_.AudioDisable = value; }
  void SetSubtitleDisabled(bool value) { pending_.SubtitleDisable = value; }
  void SetVideoLanguage(const std::string &value) { pending_.VideoLanguage = value; }
  void SetAudioLanguage(const std::string &value) { pending_.AudioLanguage = value; }
  void SetSubtitleLanguage(const std::string &value) { pending_.SubtitleLanguage = value; }
  void SetInputSync(bool value) { job_.InputSync = value; }
  void SetCopyTimestamps(bool value) { job_.CopyTimestamps = value; }
  void SetOutputTimestamp(std::int64_t seconds) { job_.OutputTimestampSeconds = seconds; }
  void SetProgressIntervalUs(std::int64_t us) { run_.ProgressIntervalUs = us; }
  // Under the process-wide preview lock; clearing the previewer bit frees the previewer.
  void SetPreviewFlags(int flags) { frameWork_.SetPreviewFlags(flags); }
  // Decoder and encoder threads; 0 = as many as the machine has cores. Throws for a
  // negative count. The "threads" option itself stays refused.
  void SetThreadCount(int count);

  // ---- job set-up ------------------------------------------------------------------
  // The first phase of a job: builds the working tables from the opened files, maps
  // every output stream to its source, derives and opens the encoders and the needed
  // decoders (under CodecLock(); must not be called while this thread holds it),
  // copies metadata and chapters, writes the headers and logs the stream mapping.
  // Raises FFmpegException with the system's message; the job's working state, with
  // the codecs opened so far, is then already released.
  void TranscodeSetup();
  // The end of a job: drops its working state (TTranscodeJob), which frees the opened
  // encoders and decoders and releases the tables. Safe to repeat.
  void TranscodeTearDown();
  // The working state of the job set up last (its tables, the codecs it opened); null
  // outside one. Its stages (the audio output) can be driven on its tables one block at
  // a time.
  TTranscodeJob *CurrentJob() { return transcodeJob_.get(); }

  // ---- running a job (FFmpegRun.cpp) ------------------------------------------------
  // Starts the configured job. A busy or terminated engine returns null and does
  // nothing. Without an output or an input file the job is rejected: FreeAll, the
  // message is logged and stored, the termination callback runs, null is returned.
  // inThread false runs the job in the calling thread and returns null; inThread true
  // returns the worker thread, created suspended: the caller starts it with Resume().
  // The engine owns the thread.
  TConvertThread *Start(bool inThread, TThreadPriority priority = TThreadPriority::Normal);
  // The job body: Transcode, then the clean-up stages, each protected so that a failure
  // is recorded (ErrorOccurred, ErrorMessage) instead of escaping; ends with
  // NotifyTermination.
  void Run();
  // busy false, terminated true, then the termination callback.
  void NotifyTermination();
  // Asks the job to stop; a paused job is resumed first. With wait, returns when the job
  // has ended (servicing pending main-thread calls when called on the main thread).
  void Stop(bool wait) { run_.Stop(wait); }
  // What Stop cancels (CancelToken.h): a host chains it under its own token, so that
  // its stop reaches this engine's open, reads and waits as this Stop does (without the
  // wait). Lowered when a run starts and when an input starts to open (not while the
  // host's token is cancelled).
  TCancelToken &StopToken() { return run_.StopToken(); }
  // Stop for a busy engine; otherwise sends the termination notice once if it was not
  // sent yet (on a thread of its own), waiting for it with wait.
  void Terminate(bool wait);
  // Holds the job between two packets; Resume lets it go on. Stop ends a pause.
  void Pause() { run_.Pause(); }
  void Resume() { run_.Resume(); }

  // Host callbacks; set them before Start.
  void SetOnProgress(TProgressEvent handler) { onProgress_ = std::move(handler); }
  void SetOnTerminate(TTerminateEvent handler) { onTerminate_ = std::move(handler); }
  void SetOnCustomHook(TCustomHookEvent handler) { frameWork_.SetOnCustomHook(std::move(handler)); }
  // Optional: lets the custom hook's handler say which parts of each picture it draws on.
  void SetOnCustomHookPlan(TCustomHookPlanEvent handler) {
    frameWork_.SetOnCustomHookPlan(std::move(handler));
  }
  // The plan followed for the picture in the custom hook (job's thread, during the hook).
  const THookPlan &CustomHookPlan() const { return frameWork_.CustomHookPlan(); }
  // The matrix and range of the picture in the custom hook (job's thread, during the hook):
  // what its bitmap was converted with, and what an adjustment of it must keep to.
  const TColorStandard &CustomHookColors() const { return frameWork_.CustomHookColors(); }
  void SetOnPreviewBitmap(TPreviewBitmapEvent handler) { frameWork_.SetOnPreviewBitmap(std::move(handler)); }
  // The frame work (filters, hooks, previews): its picture steps can be driven on the
  // records of a job set up with TranscodeSetup, one picture at a time.
  TFrameWork &FrameWork() { return frameWork_; }
  // The run control: whether a job runs, its stop and pause, what the last run came to
  // (TRunOutcome: its error, its duplicated and dropped frames...), the progress total.
  const TRunControl &RunControl() const { return run_; }

  bool CompletedNormally() const { return run_.CompletedNormally(); }
  const std::string &ErrorMessage() const { return run_.Outcome.ErrorMessage; }

  // ---- state -----------------------------------------------------------------------
  const TPendingSettings &Pending() const { return pending_; }
  const TJobSettings &Job() const { return job_; }
  const std::string &LastErrorText() const { return lastError_; }
  // A job that ran to its end but whose sources ended well before the length they state
  // (a cut file): the time its output reached and the length stated after the start, in
  // microseconds. Both -1 when the output reached that length (within a second or 2 %),
  // when the length is unknown or only estimated, and for a job stopped or failed.
  std::int64_t SourceEndedAtUs() const { return run_.Outcome.SourceEndedAtUs; }
  std::int64_t SourceStatedUs() const { return run_.Outcome.SourceStatedUs; }
  int PreviewFlags() const { return frameWork_.PreviewFlags(); }
  bool ErrorOccurred() const { return run_.Outcome.ErrorOccurred; }

  int InputFileCount() const { return config_.InputCount; }
  const TInputSlot &InputFile(int index) const { return config_.InputFile(index); }
  int OutputFileCount() const { return config_.OutputCount; }
  // The job configuration: the files, the maps, overrides, scales, stream ids and
  // bitstream filter chains the options and the file steps filled.
  TJobConfig &Config() { return config_; }
  const TJobConfig &Config() const { return config_; }
  // The generic option contexts; null before Reset.
  const TOptionContexts *GenericOptions() const { return optionContexts_.get(); }

  // Codec lookup by name shared by input and output files: true with `id` (and the
  // codec) on success, also for an empty name (id AV_CODEC_ID_NONE). Encoders of the
  // old generation are found under their replacement name. On failure the message is
  // in LastErrorText.
  bool FindCodec(const std::string &name, AVMediaType type, bool encoder, int strictness, AVCodecID &id,
                 const AVCodec **codec = nullptr);

protected:
  // Logs with the engine as sender.
  void Log(TLogLevel level, const std::string &text) const;
  void LogFmt(TLogLevel level, const char *format, ...) const __attribute__((format(printf, 3, 4)));

  // Set-up, the job's work and its end (FFmpegTranscode.cpp); raises FFmpegException
  // on failure. A host that makes the output by other means (several jobs of its own,
  // each on a part of the source) overrides it: it runs on the job's thread with the
  // files open, raises for a failure and calls CompleteRun when it got to its end.
  virtual void Transcode();
  // Marks the run as completed, unless a stop was asked for.
  void CompleteRun() { run_.Complete(); }

private:
  // Records a failure of a job stage: logged at llQuiet, kept as the error message.
  void RecordFailure(const std::string &message);

  // ---- settings: from Reset to Reset; the next file or stream uses up the pending ones ----
  TPendingSettings pending_;
  TJobSettings job_;
  std::unique_ptr<TOptionContexts> optionContexts_; // null before Reset and after FreeAll

  // ---- the job configuration: files and tables, from the first file to FreeAll ----
  TJobConfig config_;
  std::string lastError_; // the last refusal of a file step or codec lookup

  // ---- as long as the engine: the stages, the host's callbacks, the statistics file ----
  // Filters, hooks and previews; reads the settings above.
  TFrameWork frameWork_{*this, job_, pending_};
  TRunControl run_;
  TProgressEvent onProgress_; // the frame work keeps the callbacks of the pictures
  TTerminateEvent onTerminate_;
  LogFilePtr vstatsFile_; // "vstats": opened by the first picture, kept for the engine
  // Applies option text to the settings, the job configuration and the frame work.
  TEngineOptions options_{this, pending_, job_, optionContexts_, config_, frameWork_, run_, lastError_};

  // ---- the running job ----
  // Its working state: tables, opened codecs, audio output, scratch. Dropped at the end
  // of the job (TranscodeTearDown); the codecs' owners (the configuration's files) and
  // the settings it reads outlive it.
  std::unique_ptr<TTranscodeJob> transcodeJob_;
};

} // namespace tovi
