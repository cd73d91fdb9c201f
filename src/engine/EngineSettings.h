// The engine's settings: those read by the next input file or output stream and those
// for the whole job, with the capacities of the engine's tables. The engine face
// (TCustomFFmpeg) owns them; its stages read them while a job runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace tovi {

// Capacities of the engine's fixed tables. A full table refuses the next entry with an
// FFmpegException; nothing is ever written past one.
constexpr int MAX_FILES = 20;            // input files, output file slots, metadata maps
constexpr int MAX_STREAMS = 20;          // streams per file for scales, ids and filter chains
constexpr int MAX_CODEC_OVERRIDES = 400; // input decoder and output encoder overrides
constexpr int MAX_STREAM_MAPS = 400;
constexpr int MAX_META_DATA_MAPS = 20;

// The media library's value for "no time stamp"; also "not set" for times here.
constexpr std::int64_t NO_TIMESTAMP = AV_NOPTS_VALUE;

// Disc and camcorder norms of the "target" option.
enum class TTargetNorm { PAL, NTSC, FILM, Unknown };

using TQuantMatrix = std::array<std::uint16_t, 64>;

struct TStreamMap {
  int FileIndex = 0;
  int StreamIndex = 0;
  int SyncFileIndex = 0;
  int SyncStreamIndex = 0;
};

struct TMetaDataMap {
  int OutFile = 0;
  int InFile = 0;
};

// Settings read by the next input file or the next output stream. Which of them a
// file or stream consumes (resets) is documented at AddInputFile / AddOutputFile.
struct TPendingSettings {
  std::string FormatName; // container format; empty = guess
  int FrameWidth = 0;     // 0 = keep the input's size
  int FrameHeight = 0;
  double FrameAspectRatio = 0;         // display aspect; 0 = unset
  bool FrameAspectFromInput = false;   // the input's own picture shape, not an asked-for aspect
  int FramePixelFormat = -1;           // AVPixelFormat, -1 = none
  bool FramePixelFormatChosen = false; // set by "pix_fmt"; an input's own format is no choice
  int AudioSampleFormat = -1;          // AVSampleFormat, -1 = none
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  // Indexed by AVMediaType: video, audio, data, subtitle.
  std::array<int, 4> MaxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  AVRational FrameRate{0, 0}; // 0/0 = unset
  double VideoQScale = 0;     // 0 = unset
  std::optional<TQuantMatrix> IntraMatrix, InterMatrix;
  std::string RcOverride;
  bool VideoDisable = false;
  int VideoDiscard = 0;
  std::string VideoCodecName; // empty = guess
  std::uint32_t VideoCodecTag = 0;
  std::string VideoLanguage;
  bool SameQuality = false;
  bool Deinterlace = false;
  int TopFieldFirst = -1; // -1 = take from the input
  int MeThreshold = 0;
  int IntraDcPrecision = 8;
  bool LoopInput = false;
  int LoopOutput = -1; // -1 = no output loop
  bool QpHistogram = false;
  std::string VideoFilters;
  bool IntraOnly = false;
  int AudioSampleRate = 44100;
  std::uint64_t ChannelLayout = 0;
  double AudioQScale = -99999.0; // -99999 = unset
  bool AudioDisable = false;
  int AudioChannels = 2;
  // Whether the rate and channel count were given for the output ("ar", "ac", a target)
  // rather than read from the last input's last audio stream. Those read from an input
  // give way to the stream the output really takes its sound from; a target may still
  // ask for at least AudioMinChannels.
  bool AudioSampleRateChosen = false;
  bool AudioChannelsChosen = false;
  int AudioMinChannels = 0;
  std::string AudioCodecName;
  std::uint32_t AudioCodecTag = 0;
  std::string AudioLanguage;
  bool SubtitleDisable = false;
  std::string SubtitleCodecName;
  std::string SubtitleLanguage;
  std::uint32_t SubtitleCodecTag = 0;
  bool AudioStreamCopy = false;
  bool VideoStreamCopy = false;
  bool SubtitleStreamCopy = false;
  int VideoChannel = 0;
  std::string VideoStandard;
};

// Settings for the whole job.
struct TJobSettings {
  double MuxPreloadSeconds = 0.5;
  double MuxMaxDelaySeconds = 0.7;
  std::int64_t RecordingTimeUs = INT64_MAX; // no limit
  std::int64_t StartTimeUs = 0;
  std::int64_t OutputTimestampSeconds = 0;
  std::int64_t InputTsOffsetUs = 0; // for the next input
  std::vector<std::pair<std::string, std::string>> Metadata;
  bool HexDump = false;
  bool PacketDump = false;
  bool DoPsnr = false;
  int Pass = 0;                // 0, 1 or 2
  std::string PassLogFileName; // empty = "ffmpeg2pass"
  int VideoSyncMethod = -1;    // -1 = automatic
  int AudioSyncMethod = 0;
  double AudioDriftThreshold = 0.1;
  bool CopyTimestamps = false;
  bool Shortest = false;
  int VideoGlobalHeader = 0; // bit 0 global headers, bit 1 local headers
  std::string VStatsFileName;
  int ProgramId = 0;
  // The next input's audio comes from its stream of this index alone; -1: any. Used up
  // by that input.
  int InputAudioStream = -1;
  // The next input's subtitles: its stream of this index alone (>= 0), none of them
  // (NO_SUBTITLE_STREAM) or any (-1). Used up by that input.
  int InputSubtitleStream = -1;
  // The H.264 level the output's device plays at most (level_idc, 30 = 3.0); 0: none.
  int H264LevelCap = 0;
  int CopyInitialNonKeyFrames = 0;
  bool RateEmulation = false;
  int AudioVolume = 256; // 256 = unity
  bool ExitOnError = false;
  bool UsingVideoHooks = false;
  int Verbose = 1;
  int ThreadCount = 1; // decoder/encoder threads
  // The count was left to the engine (all cores): video encoders then choose their own
  // number of threads, which for libx264 is more frame threads than cores, so that one
  // picture waiting for a reference of another does not leave a core idle.
  bool ThreadCountAuto = false;
  bool InputSync = false;
  std::int64_t LimitFileSizeBytes = 0; // 0 = none
  bool ForceFps = false;
  bool PgmyuvCompatibility = false;
  double DtsDeltaThresholdSeconds = 10.0;
  int ScalerFlags = 4; // bicubic
  int OutputBufferSizeBytes = 262144;
};

} // namespace tovi
