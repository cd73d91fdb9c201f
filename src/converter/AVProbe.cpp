/*
 * Implements the probe. LoadFile opens a file whose open and stream probe the stop token can
 * interrupt, and the probe owns it only once both succeed; AttachContext borrows a context opened
 * elsewhere instead. Both end in RefreshStreamInfo, which fills the size, counts and first-of-type
 * indices the queries rely on, and CloseFile returns them to -1. The queries check the context and
 * the stream index first, and report failures through Report, which stores the text and logs it. A
 * missing required library throws before anything is opened.
 */
#include "converter/AVProbe.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "converter/ProbeText.h"
#include "media/DisplayRotation.h"
#include "media/FFmpegLoader.h"
#include "media/FileUtils.h"
#include "media/Owners.h"
#include "media/Texts.h"
#include "media/UnicodeProtocol.h"
#include "media/StringFormat.h"

namespace tovi {
namespace {

constexpr const char *kFileNotLoaded = "file not loaded.";

// Equal but for the case of ASCII letters (language codes).
bool SameLetters(const std::string &a, const std::string &b) {
  // Only ASCII A–Z are folded, so other bytes, including UTF-8 sequences, must match exactly;
  // "ENG" and "eng" compare equal, strings of different length never do.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The records keep 32-bit rates; today's libraries count bit rates in 64 bits.
std::int32_t Saturated(std::int64_t value) {
  // Clamps instead of wrapping: a 3000000000 bit rate becomes 2147483647.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int64_t ToMicroseconds(std::int64_t value, AVRational timeBase) {
  // Rescales with av_rescale_q from the stream's time base, passed through UsableTimeBase, to
  // AV_TIME_BASE units (microseconds).
  return ff::av_rescale_q(value, UsableTimeBase(timeBase), AVRational{1, AV_TIME_BASE});
}

// Any type other than audio reads "video"; callers pass only these two.
const char *TypeWord(AVMediaType type) { return type == AVMEDIA_TYPE_AUDIO ? "audio" : "video"; }

// The raw start and duration stay in stream time-base ticks. The microsecond fields are set only
// when known, so unknown values keep the record's defaults.
template <typename TInfo> void FillCommon(const AVStream *st, TInfo &info) {
  info.Language = MetadataValue(st->metadata, "language", "");
  info.CodecName = CodecDescription(st->codecpar, false);
  info.StreamStartTime = st->start_time;
  info.StreamDuration = st->duration;
  if (st->start_time != AV_NOPTS_VALUE) info.StartTime = ToMicroseconds(st->start_time, st->time_base);
  if (st->duration != AV_NOPTS_VALUE) info.Duration = ToMicroseconds(st->duration, st->time_base);
  info.BitRate = Saturated(st->codecpar->bit_rate);
}

} // namespace

TCustomAVProbe::~TCustomAVProbe() = default; // input_ closes an owned file

// Stored before logging, so LastErrorText and the logged line are the same text.
void TCustomAVProbe::Report(TLogLevel level, std::string text) {
  lastErrorText_ = std::move(text);
  TFFLogger::Instance().Log(this, level, lastErrorText_);
}

void TCustomAVProbe::CheckLibraries() {
  static constexpr struct {
    int kind;
    const char *message;
  } kRequired[] = {{lkAVCodec, "LibAVCodec not loaded."},
                   {lkAVFormat, "LibAVFormat not loaded."},
                   {lkAVUtil, "LibAVUtil not loaded."},
                   {lkSWScale, "LibSwScale not loaded."}};
  const TFFmpegLoader &loader = TFFmpegLoader::Instance();
  // Checked in order; the first missing library is reported and thrown, and the rest are not
  // checked.
  for (const auto &library : kRequired) {
    if (!loader.IsLibraryLoaded(library.kind)) {
      Report(llError, library.message);
      throw std::runtime_error(library.message);
    }
  }
}

bool TCustomAVProbe::LoadFile(const std::string &fileName, const std::string &formatName) {
  CheckLibraries();
  // Closing first means every failure below leaves the probe without a file. The token is reset
  // after it, so a Stop aimed at an earlier load does not end this one.
  CloseFile();
  stop_.Reset();

  const AVInputFormat *format = nullptr;
  if (!formatName.empty()) {
    format = ff::av_find_input_format(formatName.c_str());
    if (!format) {
      // Set directly, not through Report, so nothing is logged for an unknown format name.
      lastErrorText_ = "Unknown input format: " + formatName;
      return false;
    }
  }

  // A pipe or device may keep the open and the stream probe waiting for ever; Stop
  // reaches them through this callback.
  const AVIOInterruptCB interrupt = stop_.Interrupt();
  // A stop is logged at info level, not as an error, and it also leaves the probe closed.
  const auto stopped = [&] {
    Report(llInfo, fileName + ": opening stopped");
    CloseFile();
    return false;
  };
  // Opened into a local, so every early return closes it through its destructor; input_ receives
  // it only after the stream probe succeeds.
  TInputFile input;
  int rc = OpenInputFile(fileName, format, nullptr, input, &interrupt);
  // Cancellation is tested before the error code, so a stopped open reports "opening stopped"
  // rather than the library's error text.
  if (rc < 0 && stop_.Cancelled()) return stopped();
  if (rc < 0) {
    Report(llError, ErrorText(fileName, rc));
    CloseFile();
    return false;
  }
  // Keeps a device or a stream with nothing to deliver from stalling the caller (usually
  // the user-interface thread). Set on the opened context: OpenInputFile allocates the
  // context itself, and the "fflags" option of 5.1 has no name for this flag.
  input->flags |= AVFMT_FLAG_NONBLOCK;
  // Not under CodecLock(): 5.1 serialises the decoders that need it itself, and this
  // may read for a long time while library lines wait for the main thread.
  rc = ff::avformat_find_stream_info(input.Context(), nullptr);
  // A stop during the stream probe may leave it "successful" with half the streams.
  if (stop_.Cancelled()) return stopped();
  if (rc < 0) {
    Report(llError, fileName + ": could not find codec parameters");
    CloseFile();
    return false;
  }

  input_ = std::move(input);
  // context_ must be set before RefreshStreamInfo, which reads it. forcedFormat_ is set last
  // because CloseFile clears it.
  context_ = input_.Context();
  fileName_ = fileName;
  RefreshStreamInfo();
  forcedFormat_ = formatName;
  return true;
}

// input_ stays empty here, so OwnsContext is false and FileName falls back to the context's url.
void TCustomAVProbe::AttachContext(AVFormatContext *context) {
  CheckLibraries();
  CloseFile();
  context_ = context;
  RefreshStreamInfo();
}

// With context_ null, RefreshStreamInfo only resets the numbers to -1.
void TCustomAVProbe::CloseFile() {
  forcedFormat_.clear();
  input_.Close();
  context_ = nullptr;
  fileName_.clear();
  RefreshStreamInfo();
}

void TCustomAVProbe::ResetCounts() {
  fileSize_ = -1;
  streamCount_ = programCount_ = -1;
  audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
  firstAudioStreamIndex_ = firstVideoStreamIndex_ = firstSubtitleStreamIndex_ = -1;
}

void TCustomAVProbe::RefreshStreamInfo() {
  ResetCounts();
  if (!context_) return;

  // avio_size may give zero or a negative error for pipes and some protocols; the name behind the
  // url is then looked up on disk instead.
  std::int64_t size = context_->pb ? ff::avio_size(context_->pb) : -1;
  if (size <= 0) {
    const std::string name = ContextFileName(context_->url);
    if (IsExistingFile(name)) size = FileSizeOf(name);
  }
  // A library error code is no size.
  fileSize_ = size < 0 ? -1 : size;

  streamCount_ = static_cast<std::int32_t>(context_->nb_streams);
  programCount_ = static_cast<std::int32_t>(context_->nb_programs);
  // Counts become 0 only when a context exists; a first-of-type index stays -1 when no stream of
  // that type is found.
  audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
  for (std::int32_t i = 0; i < streamCount_; ++i) {
    switch (context_->streams[i]->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // The post-increment sees 0 only for the first stream of a type. Streams video, audio, audio
      // give firstAudio 1 and an audio count of 2.
      if (videoStreamCount_++ == 0) firstVideoStreamIndex_ = i;
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (audioStreamCount_++ == 0) firstAudioStreamIndex_ = i;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (subtitleStreamCount_++ == 0) firstSubtitleStreamIndex_ = i;
      break;
    default: break;
    }
  }
}

bool TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo &info) {
  info = TFileStreamInfo{};
  if (!context_) {
    Report(llWarning, kFileNotLoaded);
    return false;
  }
  const AVDictionary *m = context_->metadata;
  // Container times are already in AV_TIME_BASE units; an unknown value is reported as -1.
  info.StartTime = context_->start_time == AV_NOPTS_VALUE ? -1 : context_->start_time;
  info.Duration = context_->duration == AV_NOPTS_VALUE ? -1 : context_->duration;
  info.BitRate = Saturated(context_->bit_rate);
  info.Timestamp = CreationTimeOf(m);
  info.Year = LeadingNumber(MetadataValue(m, "date", ""));
  // "year" is consulted only when "date" yields no leading number (0).
  if (info.Year == 0) info.Year = LeadingNumber(MetadataValue(m, "year", ""));
  info.Track = LeadingNumber(MetadataValue(m, "track", ""));
  info.Title = MetadataValue(m, "title", "");
  // Today's muxers and demuxers name the author "artist".
  info.Author = MetadataValue(m, "author", MetadataValue(m, "artist", ""));
  info.Copyright = MetadataValue(m, "copyright", "");
  info.Comment = MetadataValue(m, "comment", "");
  info.Album = MetadataValue(m, "album", "");
  info.Genre = MetadataValue(m, "genre", "");
  return true;
}

const AVStream *TCustomAVProbe::StreamOfType(int index, AVMediaType type) {
  if (!context_) {
    Report(llWarning, kFileNotLoaded);
    return nullptr;
  }
  if (index < 0) {
    // Any type other than audio resolves to the first video stream.
    index = type == AVMEDIA_TYPE_AUDIO ? firstAudioStreamIndex_ : firstVideoStreamIndex_;
    if (index < 0) {
      Report(llError, StringFormat("no %s stream.", TypeWord(type)));
      return nullptr;
    }
  }
  // Only the upper bound is checked here; a negative index was either resolved above or already
  // failed.
  if (index >= streamCount_) {
    Report(llError, StringFormat("stream index #%d is invalid.", index));
    return nullptr;
  }
  const AVStream *st = context_->streams[index];
  if (st->codecpar->codec_type != type) {
    Report(llError, StringFormat("stream #%d is not %s stream.", index, TypeWord(type)));
    return nullptr;
  }
  return st;
}

bool TCustomAVProbe::GetAudioStreamInfo(int streamIndex, TAudioStreamInfo &info) {
  info = TAudioStreamInfo{};
  const AVStream *st = StreamOfType(streamIndex, AVMEDIA_TYPE_AUDIO);
  if (!st) return false;
  FillCommon(st, info);
  const AVCodecParameters *par = st->codecpar;
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  info.IsDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
  info.TrackNumber = 0;
  // The 1-based position among the audio streams up to streamIndex: for streams video, audio,
  // audio, index 2 gives 2.
  for (int i = 0; i <= streamIndex && i < streamCount_; ++i)
    info.TrackNumber += context_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  return true;
}

// Const and silent: it does not Report, unlike the Get... queries.
std::int32_t TCustomAVProbe::DefaultAudioStreamIndex() const {
  if (!context_) return -1;
  for (int i = 0; i < streamCount_; ++i) {
    const AVStream *st = context_->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (st->disposition & AV_DISPOSITION_DEFAULT))
      return i;
  }
  return firstAudioStreamIndex_;
}

std::int32_t TCustomAVProbe::AudioStreamIndexOf(const std::string &track, std::string *why) const {
  const auto fail = [&](const std::string &text) {
    if (why) *why = text;
    return -1;
  };
  if (!context_) return fail(kFileNotLoaded);
  if (audioStreamCount_ <= 0) return fail("the file has no audio track");
  int number = 0;
  const auto [end, error] = std::from_chars(track.data(), track.data() + track.size(), number);
  // The whole text must parse as a number, so "2a" or " 2" is treated as a language code, while
  // "-1" parses and fails the range check.
  const bool numbered = !track.empty() && error == std::errc() && end == track.data() + track.size();
  // "3" asked of a file with 2 audio tracks fails with "(the file has 2)".
  if (numbered && (number < 1 || number > audioStreamCount_))
    return fail(
        StringFormat("there is no audio track %s (the file has %d)", track.c_str(), audioStreamCount_));
  std::string languages;
  int seen = 0;
  for (int i = 0; i < streamCount_; ++i) {
    const AVStream *st = context_->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    ++seen;
    // Numbers count only audio streams. The tags collected into languages serve only the failure
    // text.
    if (numbered && seen == number) return i;
    const std::string language = MetadataValue(st->metadata, "language", "");
    if (!numbered && !language.empty() && SameLetters(language, track)) return i;
    if (!language.empty()) languages += (languages.empty() ? "" : ", ") + language;
  }
  // Reached only by a language lookup, since an in-range number always returns inside the loop.
  return fail(
      "no audio track in the language \"" + track + "\"" +
      (languages.empty() ? " (the tracks have no language)" : " (the tracks are in " + languages + ")"));
}

bool TCustomAVProbe::GetVideoStreamInfo(int streamIndex, TVideoStreamInfo &info) {
  info = TVideoStreamInfo{};
  const AVStream *st = StreamOfType(streamIndex, AVMEDIA_TYPE_VIDEO);
  if (!st) return false;
  FillCommon(st, info);
  const AVCodecParameters *par = st->codecpar;
  info.Width = par->width;
  info.Height = par->height;
  if (par->width > 0 && par->height > 0) {
    // An unknown sample aspect ratio means square pixels, as the player assumes.
    AVRational sar = par->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    // Display aspect = sample aspect × width / height; 720×576 with 16/15 gives about 1.333.
    info.AspectRatio = static_cast<float>(av_q2d(sar) * par->width / par->height);
  }
  info.PixelFormat = par->format;
  info.FrameRateNum = st->r_frame_rate.num;
  info.FrameRateDen = st->r_frame_rate.den;
  // nb_frames of 0 means unknown, and the record's default is kept.
  if (st->nb_frames > 0) info.FrameCount = st->nb_frames;
  info.Rotation = DisplayRotation(st);
  return true;
}

bool TCustomAVProbe::IsStreamOfType(int index, AVMediaType type) {
  if (!context_) {
    Report(llWarning, kFileNotLoaded);
    return false;
  }
  // Unlike StreamOfType, a negative index is an error here, not "the first".
  if (index < 0 || index >= streamCount_) {
    Report(llError, StringFormat("stream index #%d is invalid.", index));
    return false;
  }
  return context_->streams[index]->codecpar->codec_type == type;
}

bool TCustomAVProbe::IsAudioStream(int index) { return IsStreamOfType(index, AVMEDIA_TYPE_AUDIO); }
bool TCustomAVProbe::IsVideoStream(int index) { return IsStreamOfType(index, AVMEDIA_TYPE_VIDEO); }

std::string TCustomAVProbe::FileName() const {
  if (!context_) return {};
  // The owned case reports the name given to LoadFile; an attached context reports the name
  // derived from its url.
  return input_ ? fileName_ : ContextFileName(context_->url);
}

std::string TCustomAVProbe::FormatName() const {
  // Empty when there is no context, no input format, or the format has no name.
  return context_ && context_->iformat && context_->iformat->name ? context_->iformat->name : "";
}

} // namespace tovi
