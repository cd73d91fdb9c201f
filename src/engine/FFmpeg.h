// The transcoding engine: one TCustomFFmpeg performs one conversion job (one or more
// input files into one output file).
//
// It is the face of the engine: it owns the settings that apply to the next input file,
// the next output stream or the whole job, the input and output files, the stream and
// metadata maps and the generic codec option contexts. The converter component configures
// it through ParseOption (one call per name=value line of a task's option text) and the
// direct setters, then adds the input and output files and starts the job. The work is
// done by objects it owns, each with its own lifetime: the run control (TRunControl:
// the stop token, pause, the worker thread, the notice, the last outcome), the frame
// work (TFrameWork: filters, hooks, previews) and, for one job, the job (TTranscodeJob:
// tables, codecs, the audio output stage, the video encode stages, loop and pipeline),
// which TranscodeSetup makes and TranscodeTearDown drops. docs/architecture.md shows
// how they fit together.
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
#include "engine/EngineEvents.h"
#include "engine/EngineSettings.h"
#include "engine/FFmpegException.h"
#include "engine/FrameWork.h"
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

// One opened input file and its timestamp offset. The file is held through a pointer so
// that it can be abandoned rather than closed once the libraries are gone (FreeAll).
struct TInputSlot {
  std::unique_ptr<TInputFile> File;
  std::int64_t TsOffsetUs = 0;
  std::int64_t SkippedUs = 0; // the start skipped at the opening ("ss")
  // One decoder context per stream of the file, configured (not opened) by AddInputFile.
  std::vector<CodecContextPtr> Decoders;
  AVFormatContext *Context() const { return File ? File->Context() : nullptr; }
};

// One output stream as AddOutputFile (or "newvideo"/"newaudio"/"newsubtitle") leaves it
// for the transcode set-up, index = the stream's index in the muxer context.
//
// Set-up seams: for an encoded stream, open Encoder with Codec (plus the private options
// of ApplyPrivateOptions) and fill the stream's codecpar from the opened context; for a
// stream copy, copy the input stream's codec parameters into codecpar and keep the
// sample aspect ratio set here. Until then codecpar holds a provisional copy of the
// encoder context's settings (type, id, size...) so that listings and dumps are sane.
struct TOutputStream {
  CodecContextPtr Encoder;        // not opened; also carries the settings of a stream copy
  const AVCodec *Codec = nullptr; // the encoder to open; null for a stream copy or none found
  bool StreamCopy = false;
  // Audio: the rate and channel count follow the source stream the set-up maps to it
  // (they were not given for the output); channels at least AudioMinChannels.
  bool AudioRateFromSource = false;
  bool AudioChannelsFromSource = false;
  int AudioMinChannels = 0;
};

// One output file. In join mode the same record occupies several output slots.
// Members are released in reverse order: the streams' encoders, then the I/O (which
// needs the context alive), then the context.
struct TOutputFile {
  // The job's input files, which the muxer may not open for writing (its context's
  // opaque points here from the header on); declared first so that it outlives Context.
  TReadOnlyFiles Sources;
  FormatContextPtr Context;
  std::unique_ptr<TOutputIO> IO; // the open output file; null for a muxer without one
  std::string FileName;          // native path; an empty file is deleted when it is closed
  std::vector<TOutputStream> Streams;
};

// Which media types the input files hold (check_audio_video_sub_inputs).
struct TInputMediaTypes {
  bool HasVideo = false;
  bool HasAudio = false;
  bool HasSubtitle = false;
};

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
  // Every setting to its default; tables, counters and the stream id map cleared; the
  // error flag cleared. Keeps the open files and the option contexts.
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
  // Media types of the open inputs (only the first one when `join`). Raises
  // "invalid codec_type of input file" for a stream of an unknown media type.
  TInputMediaTypes CheckAudioVideoSubInputs(bool join) const;

  // Registers an opened input in the next input slot (the last step of AddInputFile).
  // Throws FFmpegException when the table is full. Returns the index.
  int RegisterInputFile(TInputFile file, std::int64_t tsOffsetUs);

  // Direct setters: each has the effect of the option named beside it.
  void SetFormat(const std::string &name);           // "f"
  void SetVerbose(int level);                        // "v"
  void SetFrameRate(const std::string &text);        // "r"
  void SetFrameSize(const std::string &text);        // "s"
  void SetFrameAspectRatio(const std::string &text); // "aspect"
  void SetCropTop(int pixels);                       // "croptop"
  void SetCropBottom(int pixels);                    // "cropbottom"
  void SetCropLeft(int pixels);                      // "cropleft"
  void SetCropRight(int pixels);                     // "cropright"
  void SetAudioRate(int hz);                         // "ar"; <= 0 ignored
  void SetAudioChannels(int count);                  // "ac"; <= 0 ignored
  void SetVideoCodec(const std::string &name);       // "vcodec"; "copy" = stream copy
  void SetAudioCodec(const std::string &name);       // "acodec"
  void SetSubtitleCodec(const std::string &name);    // "scodec"
  void SetVideoTag(const std::string &text);         // "vtag"
  void SetAudioTag(const std::string &text);         // "atag"
  void SetSubtitleTag(const std::string &text);      // "stag"
  void SetVideoFilters(const std::string &text);     // "vfilters"
  void SetStartTime(std::int64_t us);                // "ss"; NO_TIMESTAMP ignored
  void SetRecordingTime(std::int64_t us);            // "t"; NO_TIMESTAMP ignored
  void SetProgramId(int id);                         // "programid"; negative ignored
  void SetInputAudioStream(int index);               // the next input's audio stream; negative: any
  void SetH264LevelCap(int level);                   // the most the output's device plays; <= 0: none
  void SetAudioVolume(int volume);                   // "vol"; negative ignored
  void SetAudioSyncMethod(int method);               // "async"
  void SetVideoSyncMethod(int method);               // "vsync"
  void SetMuxMaxDelay(double seconds);               // "muxdelay"; <= 0 ignored
  void SetMuxPreload(double seconds);                // "muxpreload"; <= 0 ignored
  void AddMetadata(const std::string &key, const std::string &value); // "metadata"
  // "target": type "vcd", "svcd", "dvd", "dv" or "dv50"; norm "pal", "ntsc", "film" or
  // anything else for automatic; defaultNorm when the automatic decision finds nothing.
  void SetTarget(const std::string &type, const std::string &norm, const std::string &defaultNorm);
  // "apre", "vpre", "spre", "fpre": only the first letter of `kind` matters.
  void LoadPreset(const std::string &kind, const std::string &name);
  // "absf", "vbsf", "sbsf": only the first letter of `kind` matters.
  void AddBitstreamFilter(const std::string &kind, const std::string &text);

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
  // The working state of the job set up last; null outside one. Its stages (the audio
  // output) can be driven on its tables one block at a time.
  TTranscodeJob *CurrentJob() { return transcodeJob_.get(); }
  // The tables of the running job; null outside one.
  const TTranscodeTables *Tables() const { return transcodeJob_ ? &transcodeJob_->Tables : nullptr; }
  int OpenEncoderCount() const { return transcodeJob_ ? int(transcodeJob_->OpenedEncoders.size()) : 0; }
  int OpenDecoderCount() const { return transcodeJob_ ? int(transcodeJob_->OpenedDecoders.size()) : 0; }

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
  bool HasCustomHook() const { return frameWork_.HasCustomHook(); }
  // The frame work (filters, hooks, previews): its picture steps can be driven on the
  // records of a job set up with TranscodeSetup, one picture at a time.
  TFrameWork &FrameWork() { return frameWork_; }

  bool Busy() const { return run_.Busy(); }
  bool Terminated() const { return run_.Terminated(); }
  bool CompletedNormally() const { return run_.CompletedNormally(); }
  bool StopRequested() const { return run_.StopRequested(); }
  bool Paused() const { return run_.Paused(); }
  const std::string &ErrorMessage() const { return run_.Outcome.ErrorMessage; }
  // The last job got past its set-up (headers written): its output holds its work.
  bool SetupCompleted() const { return run_.Outcome.SetupCompleted; }
  // Frames the last job duplicated and dropped to keep the frame rate.
  int DuplicatedFrames() const { return run_.Outcome.DuplicatedFrames; }
  int DroppedFrames() const { return run_.Outcome.DroppedFrames; }

  // ---- state -----------------------------------------------------------------------
  const TPendingSettings &Pending() const { return pending_; }
  const TJobSettings &Job() const { return job_; }
  const std::string &LastErrorText() const { return lastError_; }
  std::int64_t ProgressTotalUs() const { return run_.ProgressTotalUs; }
  // A job that ran to its end but whose sources ended well before the length they state
  // (a cut file): the time its output reached and the length stated after the start, in
  // microseconds. Both -1 when the output reached that length (within a second or 2 %),
  // when the length is unknown or only estimated, and for a job stopped or failed.
  std::int64_t SourceEndedAtUs() const { return run_.Outcome.SourceEndedAtUs; }
  std::int64_t SourceStatedUs() const { return run_.Outcome.SourceStatedUs; }
  std::int64_t ProgressIntervalUs() const { return run_.ProgressIntervalUs; }
  std::int64_t PreviewIntervalUs() const { return frameWork_.PreviewIntervalUs(); }
  int PreviewFlags() const { return frameWork_.PreviewFlags(); }
  bool JoinMode() const { return joinMode_; }
  bool ErrorOccurred() const { return run_.Outcome.ErrorOccurred; }

  int InputFileCount() const { return inputCount_; }
  const TInputSlot &InputFile(int index) const { return inputFiles_.at(static_cast<size_t>(index)); }
  int OutputFileCount() const { return outputCount_; }
  // The file in an output slot (in join mode several slots hold the same one).
  const TOutputFile &OutputFile(int index) const { return *outputFiles_.at(static_cast<size_t>(index)); }
  // The video filter graph text was set when the last output file was added.
  bool UsingVideoFilters() const { return usingVideoFilters_; }
  std::span<const TStreamMap> StreamMaps() const { return {streamMaps_.data(), size_t(streamMapCount_)}; }
  std::span<const TMetaDataMap> MetaDataMaps() const {
    return {metaDataMaps_.data(), size_t(metaDataMapCount_)};
  }
  std::span<const AVCodec *const> DecoderOverrides() const {
    return {decoderOverrides_.data(), size_t(decoderOverrideCount_)};
  }
  std::span<const AVCodec *const> EncoderOverrides() const {
    return {encoderOverrides_.data(), size_t(encoderOverrideCount_)};
  }
  // Timestamp scale for (input file, stream); 0 = not set.
  double InputTsScale(int file, int stream) const;
  const std::array<int, MAX_STREAMS> &StreamIdMap() const { return streamIdMap_; }
  // Pending chain for the next stream of a media type (video, audio; anything else:
  // subtitle) and the chain attached to an output stream.
  const TBitstreamFilterChain &PendingBitstreamFilters(AVMediaType type) const;
  const TBitstreamFilterChain &OutputBitstreamFilters(int file, int stream) const;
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

private:
  struct TOptionDef {
    std::string_view Name;
    void (*Action)(TCustomFFmpeg &engine, const std::string &name, const std::string &value);
  };
  static const TOptionDef *FindOption(std::string_view name);

  // Throws FFmpegException when the converter libraries are not bound.
  static void RequireLibraries();

  // Option actions with more than one line (FFmpegOptionParsers.cpp).
  static std::int64_t ParseDuration(const std::string &name, const std::string &value);
  static std::int64_t ParseDate(const std::string &name, const std::string &value);
  // "-t": a duration that is not negative.
  static std::int64_t ParseRecordingTime(const std::string &name, const std::string &value);
  void OptionBitRate(const std::string &name, const std::string &value, AVMediaType type);
  static std::string BitRateOptionName(const std::string &name);
  void OptionMap(const std::string &value);
  void OptionMapMetaData(const std::string &value);
  void OptionItsScale(const std::string &value);
  void OptionMetadata(const std::string &value);
  void OptionStreamId(const std::string &name, const std::string &value);
  void OptionPixelFormat(const std::string &value);
  void OptionSampleFormat(const std::string &value);
  void OptionMatrix(const std::string &value, std::optional<TQuantMatrix> &matrix);
  void OptionVStats();
  void OptionTarget(const std::string &value);
  void OptionNewStream(AVMediaType type);
  void OptionDoNothing(const std::string &name);
  void SetCodecName(AVMediaType type, const std::string &name);
  static std::uint32_t ParseCodecTag(const std::string &text, const char *what, std::uint32_t current);
  enum class TCropSide { Top, Bottom, Left, Right };
  void SetCrop(TCropSide side, int pixels);

  // Generic option contexts (FFmpegGeneric.cpp).
  void CreateGenericOptions();
  void FreeGenericOptions();
  std::int64_t GenericBitRate(AVMediaType type) const;

  // Targets and presets.
  TTargetNorm DecideNorm(const std::string &norm, const std::string &defaultNorm) const;
  void ApplyPresetText(const std::string &presetName, const std::string &text, bool video = false);
  TBitstreamFilterChain &PendingChain(char kindLetter);

  // Table appends with capacity checks, used by the option actions and file steps.
  void AppendStreamMap(const TStreamMap &map);
  void AppendMetaDataMap(const TMetaDataMap &map);
  void AppendDecoderOverride(const AVCodec *codec);
  void AppendEncoderOverride(const AVCodec *codec);

  // Output streams (FFmpegOutputStreams.cpp): each adds one stream to `file`, whose
  // bitstream filter chains live in output slot `slot`; raise FFmpegException.
  void NewVideoStream(TOutputFile &file, int slot);
  void NewAudioStream(TOutputFile &file, int slot);
  void NewSubtitleStream(TOutputFile &file, int slot);
  // Creates the next stream of `file` with its id from the stream id map. Throws
  // "Could not alloc stream" (also when the file holds MAX_STREAMS streams).
  AVStream *CreateOutputStream(TOutputFile &file);
  // Registers a finished stream: filter chain, encoder, override, language.
  void AttachOutputStream(TOutputFile &file, int slot, AVStream *stream, TOutputStream encoder,
                          TBitstreamFilterChain &pendingChain, const AVCodec *override,
                          std::string &language);
  // The muxer for the output name or the pending format; null with LastErrorText set.
  const AVOutputFormat *ChooseMuxer(const std::string &fileName);
  // The open input that is the same file as `fileName`, or -1.
  int InputIndexOfFile(const std::string &fileName) const;

  void CloseFiles(bool librariesLoaded);

  // Set-up, the job's work and its end (FFmpegTranscode.cpp); raises FFmpegException
  // on failure.
  void Transcode();
  // Records a failure of a job stage: logged at llQuiet, kept as the error message.
  void RecordFailure(const std::string &message);

  // ---- settings ----
  TPendingSettings pending_;
  TJobSettings job_;
  std::unique_ptr<TOptionContexts> optionContexts_;
  // Filters, hooks and previews; reads the settings above.
  TFrameWork frameWork_{*this, job_, pending_};

  // ---- tables ----
  std::array<TInputSlot, MAX_FILES> inputFiles_;
  int inputCount_ = 0;
  std::array<std::array<double, MAX_STREAMS>, MAX_FILES> inputTsScale_{};
  std::array<const AVCodec *, MAX_CODEC_OVERRIDES> decoderOverrides_{};
  int decoderOverrideCount_ = 0;
  std::array<std::shared_ptr<TOutputFile>, MAX_FILES> outputFiles_;
  int outputCount_ = 0;
  std::array<const AVCodec *, MAX_CODEC_OVERRIDES> encoderOverrides_{};
  int encoderOverrideCount_ = 0;
  std::array<TStreamMap, MAX_STREAM_MAPS> streamMaps_{};
  int streamMapCount_ = 0;
  std::array<TMetaDataMap, MAX_META_DATA_MAPS> metaDataMaps_{};
  int metaDataMapCount_ = 0;
  std::array<int, MAX_STREAMS> streamIdMap_{};
  std::array<std::array<TBitstreamFilterChain, MAX_STREAMS>, MAX_FILES> outputBitstreamFilters_;
  TBitstreamFilterChain pendingVideoFilters_, pendingAudioFilters_, pendingSubtitleFilters_;

  // ---- the configuration's state ----
  std::string lastError_;
  bool joinMode_ = false;
  bool usingVideoFilters_ = false;
  LogFilePtr vstatsFile_; // "vstats": opened by the first picture, kept for the engine

  // ---- host callbacks (the frame work keeps those of the pictures) ----
  TProgressEvent onProgress_;
  TTerminateEvent onTerminate_;

  // ---- run control: the worker thread, stop, pause, the notice, the last outcome ----
  TRunControl run_;

  // ---- the running job ----
  // Its working state: tables, opened codecs, audio output, scratch. Dropped at the end
  // of the job (TranscodeTearDown); the codecs' owners (input slots, output files) and
  // the settings it reads outlive it.
  std::unique_ptr<TTranscodeJob> transcodeJob_;
};

} // namespace tovi
