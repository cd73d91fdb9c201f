// The probe's description text and the pieces it is made of.
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "converter/AVProbe.h"
#include "converter/ProbeText.h"
#include "media/DisplayRotation.h"
#include "media/Owners.h"
#include "media/Texts.h"
#include "media/TimeZone.h"
#include "media/StringFormat.h"

namespace tovi {
namespace {

// Formats with exactly `decimals` digits after the point, independent of the C locale; for example
// Fixed(29.97, 2) gives "29.97" and Fixed(25.0, 0) gives "25".
std::string Fixed(double value, int decimals) {
  char digits[64];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  return std::string(digits, result.ptr);
}

struct KeyName {
  const char *key;
  const char *shown;
};
// Stored tag keys mapped to the names shown in the text; two keys may share one shown name, and a
// key not in the table is shown as stored (see ShownMetadataKey).
constexpr KeyName kShownKeys[] = {
    {"TALB", "album"},      {"TAL", "album"},      {"TCOM", "composer"},  {"TCON", "genre"},
    {"TCO", "genre"},       {"TCOP", "copyright"}, {"TDRL", "date"},      {"TENC", "encoder"},
    {"TEN", "encoder"},     {"TSOA", "albumsort"}, {"TSOT", "titlesort"}, {"TIT2", "title"},
    {"TT2", "title"},       {"TLAN", "language"},  {"TPE1", "artist"},    {"TP1", "artist"},
    {"TPOS", "disc"},       {"TPUB", "publisher"}, {"TRCK", "track"},     {"TRK", "track"},
    {"TSOP", "authorsort"}, {"TYER", "year"},
};

// Every entry in stored order.
template <typename F> void ForEachEntry(const AVDictionary *m, F &&visit) {
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry back
  // continues after it, and a null result ends the loop.
  const AVDictionaryEntry *entry = nullptr;
  while ((entry = ff::av_dict_get(m, "", entry, AV_DICT_IGNORE_SUFFIX)))
    visit(*entry);
}

void AppendMetadata(std::vector<std::string> &lines, const AVDictionary *m, const char *prefix) {
  // A language alone is already part of the stream line.
  bool anyShown = false;
  // This first pass only decides whether any entry other than language exists: a dictionary
  // holding just a language adds no Metadata: heading at all.
  ForEachEntry(
      m, [&](const AVDictionaryEntry &e) { anyShown = anyShown || std::strcmp(e.key, "language") != 0; });
  if (!anyShown) return;
  lines.push_back(StringFormat("%sMetadata:", prefix));
  ForEachEntry(m, [&](const AVDictionaryEntry &e) {
    // Keys are left-aligned in 16 columns after the prefix, so a nested block (prefix of two
    // spaces) lines up under its stream or program line.
    if (std::strcmp(e.key, "language") != 0)
      lines.push_back(StringFormat("%s  %-16s: %s", prefix, ShownMetadataKey(e.key).c_str(), e.value));
  });
}

void AppendRate(std::string &line, AVRational rate, const char *unit) {
  // A rate with a zero numerator or denominator is left out rather than shown as 0 or divided by
  // zero.
  if (rate.num && rate.den) line += ", " + RateText(static_cast<double>(rate.num) / rate.den, unit);
}

// What avcodec_string says about the decoder side of the stream.
std::string CodecSummary(const AVStream *st) {
  char text[256] = "";
  CodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
  // Without a usable context the summary stays empty instead of failing the whole text.
  if (ctx && ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) >= 0) {
    // Video gets the derived codec time base (CodecTimeBase) in the context before avcodec_string
    // writes its summary.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ctx->time_base = CodecTimeBase(st);
    ff::avcodec_string(text, sizeof text, ctx.get(), 0);
  }
  return text;
}

void AppendStream(std::vector<std::string> &lines, const AVFormatContext *ic, unsigned index) {
  const AVStream *st = ic->streams[index];
  const AVCodecParameters *par = st->codecpar;
  std::string line = StringFormat("Stream #%u", index);
  // Container stream ids are shown only for formats that set AVFMT_SHOW_IDS.
  if (ic->iformat && (ic->iformat->flags & AVFMT_SHOW_IDS)) line += StringFormat("[0x%x]", st->id);
  const std::string language = MetadataValue(st->metadata, "language", "");
  if (!language.empty()) line += "(" + language + ")";
  // The time base is printed reduced, e.g. 2/180000 becomes 1/90000; a zero gcd (both parts 0) is
  // replaced by 1 so the division is defined.
  std::int64_t g = ff::av_gcd(st->time_base.num, st->time_base.den);
  if (g == 0) g = 1;
  line += StringFormat(", %" PRId64 "/%" PRId64, st->time_base.num / g, st->time_base.den / g);
  line += ": " + CodecSummary(st);

  const AVRational sar = st->sample_aspect_ratio;
  // The PAR/DAR note appears only when the stream's aspect ratio is set and differs from the codec
  // parameters' one. Example: 720x576 with 16:15 gives 11520:8640, reduced to DAR 4:3.
  if (sar.num && av_cmp_q(sar, par->sample_aspect_ratio)) {
    AVRational dar{0, 1};
    ff::av_reduce(&dar.num, &dar.den, std::int64_t{par->width} * sar.num, std::int64_t{par->height} * sar.den,
                  1024 * 1024);
    line += StringFormat(", PAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The stored size stays in the summary; the turn a player applies follows it.
    if (const int rotation = DisplayRotation(st)) line += StringFormat(", rotation %d\xC2\xB0", rotation);
    AppendRate(line, st->avg_frame_rate, "fps");
    AppendRate(line, st->r_frame_rate, "tbr");
    AppendRate(line, av_inv_q(st->time_base), "tbn");
    AppendRate(line, av_inv_q(CodecTimeBase(st)), "tbc");
  }
  // A zero denominator is repaired first so av_rescale_q never divides by zero; stream times are
  // then shown in microseconds.
  const AVRational tb = UsableTimeBase(st->time_base);
  const AVRational us{1, AV_TIME_BASE};
  if (st->start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + SecondsText(ff::av_rescale_q(st->start_time, tb, us));
  line +=
      ", Duration: " + (st->duration == AV_NOPTS_VALUE ? std::string("N/A")
                                                       : TimeText(ff::av_rescale_q(st->duration, tb, us)));
  lines.push_back(std::move(line));
  AppendMetadata(lines, st->metadata, "  ");
}

} // namespace

std::string RateText(double value, const char *unit) {
  // The form is chosen on hundredths: 29.97 gives 2997, not whole, so "29.97 fps"; 25 gives 2500,
  // whole but not a multiple of 1000, so "25 fps"; 90000 gives 9000000, a multiple of 100000, so
  // "90k tbn".
  const long long hundredths = std::llround(value * 100);
  if (hundredths % 100) return Fixed(value, 2) + " " + unit;
  if (hundredths % 100000) return Fixed(value, 0) + " " + unit;
  return Fixed(value / 1000, 0) + "k " + unit;
}

std::string SecondsText(std::int64_t us) {
  // Magnitude in unsigned arithmetic: -INT64_MIN does not exist as a signed value.
  const std::uint64_t magnitude =
      us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  // Sign, whole seconds, then six fractional digits: -1500000 gives "-1.500000".
  return StringFormat("%s%" PRIu64 ".%06" PRIu64, us < 0 ? "-" : "", magnitude / 1000000,
                      magnitude % 1000000);
}

std::string LocalTimeStampText(std::int64_t unixSeconds) {
  const double local = UnixToLocal(unixSeconds);
  // The local value from UnixToLocal is turned back into plain seconds and split with gmtime_r,
  // which applies no zone, so the local offset is not applied twice; a failed split gives an empty
  // text.
  const std::time_t seconds = static_cast<std::time_t>(std::llround((local - 25569.0) * 86400.0));
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts)) return {};
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts));
}

// Linear scan of the short table with an exact, case-sensitive match.
std::string ShownMetadataKey(const std::string &key) {
  for (const KeyName &k : kShownKeys)
    if (key == k.key) return k.shown;
  return key;
}

std::int64_t CreationTimeOf(const AVDictionary *metadata) {
  const std::string text = MetadataValue(metadata, "creation_time", "");
  std::int64_t us = 0;
  // A missing tag or a text av_parse_time rejects gives 0, which FileInfoText treats as no time
  // stamp; e.g. -1500000 us below becomes -2 s, not -1.
  if (text.empty() || ff::av_parse_time(&us, text.c_str(), 0) < 0) return 0;
  // Whole seconds towards the past, also before 1970.
  return us / 1000000 - (us % 1000000 < 0 ? 1 : 0);
}

std::int32_t LeadingNumber(const std::string &text) {
  // Leading spaces and tabs are skipped because from_chars does not skip them; parsing then stops
  // at the first non-digit, so " 3/12" gives 3, while "abc", an empty text or a number beyond
  // int32 gives 0.
  const char *begin = text.c_str();
  while (*begin == ' ' || *begin == '\t')
    ++begin;
  std::int32_t value = 0;
  const auto result = std::from_chars(begin, text.c_str() + text.size(), value);
  return result.ec == std::errc() ? value : 0;
}

AVRational UsableTimeBase(AVRational timeBase) {
  // Only the denominator is repaired: {5,0} becomes {5,5} and {0,0} becomes {0,1}, so a rescale
  // never divides by zero.
  if (timeBase.den == 0) timeBase.den = timeBase.num != 0 ? timeBase.num : 1;
  return timeBase;
}

AVRational CodecTimeBase(const AVStream *stream) {
  // Non-video streams, and video with neither rate positive, get {0,1}, which AppendRate then
  // leaves out.
  if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return AVRational{0, 1};
  AVRational rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return AVRational{0, 1};
  const AVCodecID id = stream->codecpar->codec_id;
  // H.264 and MPEG-2 video count two ticks per frame, so the time base is half a frame: 30000/1001
  // fps gives 1001/60000.
  const int ticksPerFrame = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_MPEG2VIDEO ? 2 : 1;
  AVRational timeBase{0, 1};
  ff::av_reduce(&timeBase.num, &timeBase.den, rate.den, std::int64_t{rate.num} * ticksPerFrame, INT_MAX);
  return timeBase;
}

std::string TCustomAVProbe::FileInfoText() {
  // Without an open context only a warning is reported and the text is empty.
  if (!context_) {
    Report(llWarning, "file not loaded.");
    return {};
  }
  const AVFormatContext *ic = context_;
  std::vector<std::string> lines;
  lines.push_back("File Name: " + FileName());
  lines.push_back("Format Name: " + FormatName());
  lines.push_back(std::string("Format Long Name: ") +
                  (ic->iformat && ic->iformat->long_name ? ic->iformat->long_name : ""));
  lines.push_back("File Size: " + ByteSizeText(fileSize_));
  // Container duration and start time are already in AV_TIME_BASE microseconds, so they are
  // formatted without rescaling; a negative value counts as unknown.
  if (ic->duration == AV_NOPTS_VALUE || ic->duration < 0)
    lines.push_back("Duration: N/A");
  else
    lines.push_back("Duration: " + TimeText(ic->duration));
  if (ic->start_time != AV_NOPTS_VALUE && ic->start_time >= 0)
    lines.push_back("StartTime: " + SecondsText(ic->start_time));
  // A bit rate below 1 counts as unknown; the kb/s figure truncates, so 128999 bit/s shows as 128.
  if (ic->bit_rate < 1)
    lines.push_back("Bit Rate: N/A");
  else
    lines.push_back(StringFormat("Bit Rate: %" PRId64 " kb/s", ic->bit_rate / 1000));
  // Only a creation time after the epoch start is shown.
  if (const std::int64_t stamp = CreationTimeOf(ic->metadata); stamp > 0)
    lines.push_back("Time Stamp: " + LocalTimeStampText(stamp));
  AppendMetadata(lines, ic->metadata, "");

  // Streams listed under a program are printed with it; this marks them so the final loop prints
  // only the rest, in index order.
  std::vector<bool> shown(ic->nb_streams, false);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram *program = ic->programs[p];
    const std::string provider = MetadataValue(program->metadata, "service_provider", "N/A");
    const std::string name = MetadataValue(program->metadata, "service_name", "N/A");
    lines.push_back(StringFormat("Program %d %s@%s", program->id, provider.c_str(), name.c_str()));
    AppendMetadata(lines, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      const unsigned index = program->stream_index[k];
      if (index >= ic->nb_streams) continue; // a damaged program table
      AppendStream(lines, ic, index);
      shown[index] = true;
    }
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!shown[i]) AppendStream(lines, ic, i);

  std::string text;
  for (const std::string &line : lines) {
    // Lines are joined with CRLF, with no separator after the last one.
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

} // namespace tovi
