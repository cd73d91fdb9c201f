// One conversion job from its set-up to its end: its working state (the tables: one
// state per input file, one record per input and output stream; the codecs the set-up
// opened; the audio output stage; the decoding and encoding scratch; the byte counters)
// and its work: the transcode loop (choose an input, read a packet, re-time it), the
// pipeline (decode, pre-process and filter, feed every output: encoders, subtitle
// encoders, stream copies), the video output (frame-rate sync, crop and scale, encoding
// here or on the encode stage's thread), muxing through the bitstream filters, the
// progress reports and the end of the job (drains, trailers, where the sources ended).
// TCustomFFmpeg::TranscodeSetup makes one and fills its tables; Run does the work.
//
// The job works on the engine's files and reads its settings (TJobContext); those
// outlive it. Job's thread only, except where the run control says otherwise.
//
// Release: the destructor ends the encode stages' threads, frees the opened encoders
// and decoders under CodecLock() (their owners, in the input slots and output files,
// outlive the job), and releases the tables with every resampler, scaler, FIFO and pass
// log they hold. It must run while the media libraries are loaded; once they are gone,
// Abandon lets go of the job instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/AudioOutStage.h"
#include "engine/BitstreamFilters.h"
#include "engine/EngineEvents.h"
#include "engine/EngineSettings.h"
#include "engine/FrameWork.h"
#include "engine/RunControl.h"
#include "engine/TranscodeTables.h"
#include "media/FFmpegLogger.h"
#include "media/OptionContexts.h"
#include "media/Owners.h"

struct AVSubtitle;

namespace tovi {

struct TInputSlot;
struct TOutputFile;
struct TOutputStream;

// What a job uses of its engine: the engine itself (the argument of the host's
// callbacks and the sender of the job's log lines), its settings, files and stages.
struct TJobContext {
  TCustomFFmpeg &Engine;
  TJobSettings &Job; // the scaler flags follow the generic "sws_flags"
  const TPendingSettings &Pending;
  const std::unique_ptr<TOptionContexts> &OptionContexts;
  bool JoinMode = false;
  bool UsingVideoFilters = false;
  std::array<TInputSlot, MAX_FILES> &InputFiles; // timestamp offsets move
  int InputCount = 0;
  std::array<std::shared_ptr<TOutputFile>, MAX_FILES> &OutputFiles;
  int OutputCount = 0;
  const std::array<std::array<double, MAX_STREAMS>, MAX_FILES> &InputTsScale;
  std::array<std::array<TBitstreamFilterChain, MAX_STREAMS>, MAX_FILES> &OutputBitstreamFilters;
  TFrameWork &FrameWork;
  TRunControl &Run;
  const TProgressEvent &OnProgress;
  LogFilePtr &VStatsFile; // "vstats": kept by the engine across jobs
  std::span<const TStreamMap> StreamMaps;
  std::span<const TMetaDataMap> MetaDataMaps;
  std::span<const AVCodec *const> DecoderOverrides, EncoderOverrides;
  std::string &LastError; // the reason a filter graph was refused
};

class TTranscodeJob {
public:
  explicit TTranscodeJob(const TJobContext &context);
  ~TTranscodeJob();
  TTranscodeJob(const TTranscodeJob &) = delete;
  TTranscodeJob &operator=(const TTranscodeJob &) = delete;

  // The media libraries are gone: their objects cannot be freed any more, only let go.
  // The encode stages' threads still end.
  static void Abandon(std::unique_ptr<TTranscodeJob> job);

  TTranscodeTables Tables;
  // The codecs the set-up opened, by their owners.
  std::vector<CodecContextPtr *> OpenedEncoders;
  std::vector<CodecContextPtr *> OpenedDecoders;
  TAudioOutStage AudioOut; // after Tables, which it reads

  // Decoding and encoding scratch, reused for every frame of the job.
  FramePtr DecodedFrame, CropFrame, EncodeFrame;
  PacketPtr EncodedPacket, CopiedPacket;
  std::vector<std::uint8_t> SubtitleBuffer; // grown to 1 MiB by the first subtitle

  // The final report's counters: bytes of video packets and of copied audio packets (the
  // audio stage counts those it encodes), and the encoders' global headers.
  std::int64_t VideoBytes = 0;
  std::int64_t CopiedAudioBytes = 0;
  std::int64_t ExtraBytes = 0;
  // The loop's clocks: its start and the last progress report, wall clock in us.
  std::int64_t TimerStartUs = 0;
  std::int64_t LastReportUs = 0;
  // End of an input drains the encoders it feeds, except between joined inputs.
  bool DrainEncoders = true;

  // The set-up (JobSetup.cpp): builds the tables from the opened files, maps every
  // output stream to its source, derives and opens the encoders and the needed decoders
  // (under CodecLock(); must not be called while this thread holds it), copies metadata
  // and chapters, writes the headers and logs the stream mapping. Raises FFmpegException
  // with the system's message; the job is then to be dropped.
  void Setup();
  // The job's work once its tables are set up: the loop until every input has ended or
  // a limit or a stop request ends it, then the drains, the trailers, the final report
  // and the check of where the sources ended. Raises FFmpegException on failure.
  void Run();
  // Every packet of an output stream reaches its file here, through the stream's
  // bitstream filters; the packet's stream index and time base are set by the caller.
  void WriteFrame(TOutputStreamRecord &ost, AVPacket *packet);
  // The bitstream filter chain of an output stream (joined inputs share the first
  // slot's).
  TBitstreamFilterChain &ChainOf(const TOutputStreamRecord &ost);

private:
  // ---- set-up steps (JobSetup*.cpp), in the order Setup runs them ----
  // Throws when an output start time lies at or past the end of the inputs' known length.
  void RefuseStartPastTheEnd() const;
  TOutputStream &OutputStreamEntry(int slot, int stream);
  void SetupInputTables(TTranscodeTables &t);
  void SetupOutputTables(TTranscodeTables &t);
  int AutoMapSource(const TTranscodeTables &t, int slot, int stream, AVMediaType type) const;
  void SetupStreamCopy(TTranscodeTables &t, TOutputStreamRecord &ost);
  void SetupEncoding(TTranscodeTables &t, TOutputStreamRecord &ost, int tableIndex);
  void FollowSourceAudio(TOutputStreamRecord &ost, const TInputStreamRecord &ist);
  void SetupAudioEncoding(TOutputStreamRecord &ost, const AVCodecContext *dec);
  void SetupVideoEncoding(TInputStreamRecord &ist, TOutputStreamRecord &ost, const AVCodecContext *dec);
  // A level asked of an H.264 encoder (presets ask for 3.0) raised to one that holds the
  // stream's size, rate and bit rate, with a note in the log.
  void FitMpeg4EncoderLevel(AVCodecContext *enc) const;
  void FitH264EncoderLevel(AVCodecContext *enc) const;
  void SetupPassLog(TOutputStreamRecord &ost, int tableIndex);
  // Gives an encoder that keeps its own statistics files the pass log's name.
  static void NameOwnStatsFile(const AVCodec *codec, const TOutputStreamRecord &ost, AVDictionary **options);
  void OpenEncoders(TTranscodeTables &t);
  void OpenDecoders(TTranscodeTables &t);
  void SetupInputTiming(TTranscodeTables &t);
  void CopyMetaDataMaps(const TTranscodeTables &t);
  void CopyChapters();
  void WriteHeaders(const TTranscodeTables &t);
  void LogStreamListing(const TTranscodeTables &t) const;
  // Logs the listing, then `message` at llError, and raises it.
  [[noreturn]] void FailWithListing(const TTranscodeTables &t, const std::string &message) const;
  // Initializes the output streams' bitstream filter chains (before the headers).
  void InitializeBitstreamFilters();
  // ---- the loop (JobLoop.cpp) ----
  void TranscodeLoop();
  // Returns true when the loop ends with this input's end.
  bool EndOfInput(int file, int &current);
  void FinishTranscode();
  bool MaxFramesReached(const TOutputStreamRecord &ost) const;
  std::int64_t FirstOutputPosition() const;
  // ---- progress (JobProgress.cpp) ----
  void ReportProgress(bool isLast, int inputIndex);
  // At the end of a job that was not stopped: where the sources ended against the
  // length they state (the run's outcome).
  void CheckSourceEnd();
  // ---- the pipeline (JobPipeline.cpp) ----
  // One packet of input stream `istIndex` (null: end of that input: drain) through
  // decoding, the video steps and every output fed by the stream. 0 handled, -1 the
  // decoder refused the packet. Raises FFmpegException for encoding and muxing failures.
  int ProcessPacket(TInputStreamRecord &ist, int istIndex, const AVPacket *packet);
  // Whether the frame just decoded (its times are the stream's Pts and NextPts) lies
  // wholly before the start time or at or after the end of the recording time.
  bool OutsideRecordingWindow(const TInputStreamRecord &ist, AVMediaType type) const;
  // One decoded frame: input clock, video pre-processing, rate emulation, outputs.
  void ProcessDecodedFrame(TInputStreamRecord &ist, int istIndex, AVFrame *frame);
  // Hands one (decoded or filtered) frame to every encoding output fed by the stream.
  void ServeOutputs(TInputStreamRecord &ist, int istIndex, AVFrame *frame, bool filtered);
  void DecodeSubtitle(TInputStreamRecord &ist, int istIndex, const AVPacket *packet, int &result);
  void CopyPacket(TOutputStreamRecord &ost, const TInputStreamRecord &ist, const AVPacket *packet,
                  std::int64_t packetPtsUs);
  void DrainEncoder(TOutputStreamRecord &ost);
  void EncodeSubtitle(TOutputStreamRecord &ost, TInputStreamRecord &ist, AVSubtitle *subtitle,
                      std::int64_t pts);
  // (pts of the output's sync input stream - start time) in seconds.
  double SyncTime(const TOutputStreamRecord &ost) const;
  // Whether the stream's video decoder runs on a thread of its own (TVideoDecodeStage).
  bool DecodesApart(const TInputStreamRecord &ist) const;
  // Decodes through the stream's decode stage (made with the first packet; null: the
  // end); returns as DecodeAndReceive does for a packet the decoder refused.
  int DecodeApart(TInputStreamRecord &ist, int istIndex, const AVPacket *packet);
  // ---- video output (JobVideoOut.cpp) ----
  // Whether the stream's encoder runs on a thread of its own (TVideoEncodeStage).
  bool EncodesApart(const TOutputStreamRecord &ost) const;
  // Returns the size of the last packet the encoder gave out during the call (0 when
  // the encoder runs apart: its packets come later). `takeAspect`: the encoder takes the
  // picture's sample aspect ratio.
  int EncodeVideoFrame(TOutputStreamRecord &ost, TInputStreamRecord &ist, AVFrame *picture, bool takeAspect);
  // Frames to emit for a picture at the output's sync time (drop 0, duplicate > 1).
  int VideoFramesToEmit(TOutputStreamRecord &ost);
  // The picture the encoder wants: cropped by plane offsets, then scaled; null when the
  // call must end (crop failure logged).
  AVFrame *PrepareVideoPicture(TOutputStreamRecord &ost, const TInputStreamRecord &ist, AVFrame *picture);
  void RebuildScaler(TOutputStreamRecord &ost, const TInputStreamRecord &ist, const AVFrame *picture);
  // An encoded video packet: timestamps to the stream, counters, pass-1 statistics,
  // then WriteFrame.
  void WriteVideoPacket(TOutputStreamRecord &ost, AVPacket *packet);
  void WriteVideoStats(TOutputStreamRecord &ost, int frameSize);
  // ---- muxing (JobMux.cpp) ----
  // Moves a packet whose decoding time would go backwards to just after the last one.
  void KeepDecodingTimeRising(TOutputStreamRecord &ost, const AVFormatContext *oc, AVPacket *packet);

  void Log(TLogLevel level, const std::string &text) const;
  void LogFmt(TLogLevel level, const char *format, ...) const __attribute__((format(printf, 3, 4)));

  // The engine's, named as the engine names them (TJobContext).
  TCustomFFmpeg &engine_;
  TJobSettings &job_;
  const TPendingSettings &pending_;
  const std::unique_ptr<TOptionContexts> &optionContexts_;
  const bool joinMode_;
  const bool usingVideoFilters_;
  std::array<TInputSlot, MAX_FILES> &inputFiles_;
  const int inputCount_;
  std::array<std::shared_ptr<TOutputFile>, MAX_FILES> &outputFiles_;
  const int outputCount_;
  const std::array<std::array<double, MAX_STREAMS>, MAX_FILES> &inputTsScale_;
  std::array<std::array<TBitstreamFilterChain, MAX_STREAMS>, MAX_FILES> &outputBitstreamFilters_;
  TFrameWork &frameWork_;
  TRunControl &run_;
  const TProgressEvent &onProgress_;
  LogFilePtr &vstatsFile_;
  const std::span<const TStreamMap> streamMaps_;
  const std::span<const TMetaDataMap> metaDataMaps_;
  const std::span<const AVCodec *const> decoderOverrides_, encoderOverrides_;
  std::string &lastError_;
};

} // namespace tovi
