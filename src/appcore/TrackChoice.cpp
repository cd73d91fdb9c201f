#include "appcore/TrackChoice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "appcore/FileRecord.h"
#include "appcore/IniFile.h"
#include "converter/AVProbe.h"
#include "converter/TaskOptions.h"
#include "media/EntryPoints.h"
#include "media/StringFormat.h"
#include "media/Texts.h"

namespace tovi {
namespace {

// Formats of devices whose players show no subtitle stream, though the container could
// carry one (phones' 3GP players, the PSP).
constexpr std::array kNoSoftSubtitleDevices{"3gp", "3g2", "psp"};

// Text subtitles libass can draw; picture subtitles (DVD, Blu-ray, DVB) it cannot.
bool IsTextSubtitle(AVCodecID id) {
  const AVCodecDescriptor *d = ff::avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

std::string FormatWord(const std::string &profileFormat, const AVOutputFormat *muxer) {
  std::string word = profileFormat.empty() ? (muxer ? muxer->name : "this format") : profileFormat;
  for (char &c : word)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// One level of the filter graph's quoting: the characters that would end or split the
// text are preceded by a backslash.
std::string Escape(const std::string &text, const char *special) {
  std::string out;
  for (const char c : text) {
    if (std::strchr(special, c)) out += '\\';
    out += c;
  }
  return out;
}

} // namespace

std::string SubtitleFileBeside(const std::string &source) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char *ext : {".srt", ".ass", ".ssa"}) {
    fs::path candidate(source);
    candidate.replace_extension(ext);
    if (candidate != fs::path(source) && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return {};
}

std::vector<int> ChosenAudioStreams(const TCustomAVProbe &probe, const std::string &track, std::string &why) {
  why.clear();
  const AVFormatContext *context = probe.FormatContext();
  if (!context || probe.AudioStreamCount() <= 0) {
    if (!track.empty() && track != ALL_AUDIO_TRACKS) why = "the file has no audio track";
    return {};
  }
  if (track.empty()) return {probe.DefaultAudioStreamIndex()};
  if (LowerCase(track) == ALL_AUDIO_TRACKS) {
    std::vector<int> all;
    for (unsigned i = 0; i < context->nb_streams; ++i)
      if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) all.push_back(static_cast<int>(i));
    return all;
  }
  const int index = probe.AudioStreamIndexOf(track, &why);
  if (index < 0) return {};
  return {index};
}

std::string BurnFilterText(const std::string &file, int index, std::int64_t offsetUs) {
  // The file name passes two parsers: the option list of the filter, then the graph.
  const std::string name = Escape(Escape(file, "\\':"), "\\'[],;");
  std::string text = "subtitles=filename=" + name + ":si=" + std::to_string(index);
  if (offsetUs == 0) return text;
  // The filter finds the subtitle for a picture by the picture's time on the file's
  // clock; the pictures arrive with the trimmed start at 0.
  const std::string seconds = StringFormat("%.6f", static_cast<double>(offsetUs) / 1e6);
  return "setpts=PTS+" + seconds + "/TB," + text + ",setpts=PTS-" + seconds + "/TB";
}

TSubtitlePlan PlanSubtitles(const TlvFilesRecord &rec, const TCustomAVProbe &probe,
                            const std::string &profileFormat, TInputOptions &in, TOutputOptions &out) {
  TSubtitlePlan plan;
  const std::string mode = rec.Subtitles.empty() ? SUBTITLES_KEEP : LowerCase(rec.Subtitles);
  const AVFormatContext *context = probe.FormatContext();
  if (mode != SUBTITLES_KEEP && mode != SUBTITLES_BURN && mode != SUBTITLES_NONE) {
    plan.Error = "subtitles \"" + rec.Subtitles + "\": keep, burn or none";
    return plan;
  }

  // Where the subtitles come from: the row's file, the source's own, a file beside it.
  std::string file = rec.SubtitleFile;
  if (!file.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      plan.Error = "subtitle file " + file + ": not found";
      return plan;
    }
  }
  int stream = -1; // the source's subtitle stream used
  int ordinal = 0; // its place among the source's subtitle streams
  if (file.empty() && context) {
    // The stream the file marks as default, else the first.
    int seen = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream *st = context->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
      if (stream < 0 || (st->disposition & AV_DISPOSITION_DEFAULT)) {
        const bool first = stream < 0;
        stream = static_cast<int>(i);
        ordinal = seen;
        if (!first) break;
      }
      ++seen;
    }
  }
  if (file.empty() && stream < 0) file = SubtitleFileBeside(probe.FileName());
  const bool external = !file.empty();

  // Whatever happens below, the source's own subtitles are taken only when chosen.
  in.SubtitleStream = stream >= 0 && !external ? stream : TInputOptions::NO_SUBTITLES;
  if (out.DisableSubtitle || (!external && stream < 0) || mode == SUBTITLES_NONE) {
    out.DisableSubtitle = true;
    return plan;
  }

  AVCodecID codec = AV_CODEC_ID_NONE;
  if (external) {
    const std::string ext = LowerCase(std::filesystem::path(file).extension().string());
    codec = ext == ".srt" ? AV_CODEC_ID_SUBRIP : AV_CODEC_ID_ASS;
  } else {
    codec = context->streams[stream]->codecpar->codec_id;
  }
  const bool text = IsTextSubtitle(codec);
  const std::string fmt = LowerCase(profileFormat);
  const AVOutputFormat *muxer = ff::av_guess_format(out.FileFormat.empty() ? nullptr : out.FileFormat.c_str(),
                                                    out.FileName.c_str(), nullptr);

  bool burn = mode == SUBTITLES_BURN;
  if (!burn) {
    const bool device = std::find(kNoSoftSubtitleDevices.begin(), kNoSoftSubtitleDevices.end(), fmt) !=
                        kNoSoftSubtitleDevices.end();
    const bool asItIs = muxer && ff::avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) == 1;
    // Text subtitles become the container's own text format: its default one, or
    // mov_text for the MP4 family's device muxers, which name no default.
    AVCodecID textCodec = AV_CODEC_ID_NONE;
    if (muxer && text && IsTextSubtitle(muxer->subtitle_codec))
      textCodec = muxer->subtitle_codec;
    else if (muxer && text &&
             ff::avformat_query_codec(muxer, AV_CODEC_ID_MOV_TEXT, FF_COMPLIANCE_NORMAL) == 1)
      textCodec = AV_CODEC_ID_MOV_TEXT;
    if (!device && asItIs) {
      out.SubtitleCodec = "copy";
    } else if (!device && textCodec != AV_CODEC_ID_NONE) {
      out.SubtitleCodec = ff::avcodec_get_name(textCodec);
    } else if (text && !out.DisableVideo) {
      burn = true;
      plan.Note = "subtitles burned in: " + FormatWord(fmt, muxer) +
                  (device ? " players do not show subtitle tracks" : " cannot hold this subtitle track");
    } else {
      out.DisableSubtitle = true;
      plan.Note = "subtitles left out: " + FormatWord(fmt, muxer) + " cannot hold them";
      return plan;
    }
  }
  if (burn) {
    out.DisableSubtitle = true;
    if (out.DisableVideo) {
      plan.Note = "subtitles left out: the output has no picture to burn them into";
      return plan;
    }
    if (!text) {
      plan.Note = "subtitles left out: picture subtitles cannot be burned in";
      return plan;
    }
    // The pictures reach the filters on a clock that starts at the trimmed start.
    std::int64_t offset = std::max<std::int64_t>(rec.TrimStart, 0);
    if (context && context->start_time != AV_NOPTS_VALUE && context->start_time > 0)
      offset += context->start_time;
    const std::string filter =
        BurnFilterText(external ? file : probe.FileName(), external ? 0 : ordinal, offset);
    // Drawn before the zoom's bars, so that a letterboxed line stays on the picture.
    out.VideoFilters = out.VideoFilters.empty() ? filter : filter + "," + out.VideoFilters;
    return plan;
  }
  if (external) plan.ExtraInput = file;
  return plan;
}

TSourceTracks DescribeTracks(TCustomAVProbe &probe) {
  TSourceTracks tracks;
  const AVFormatContext *context = probe.FormatContext();
  if (!context) return tracks;
  const int chosen = probe.DefaultAudioStreamIndex();
  for (int i = 0; i < static_cast<int>(context->nb_streams); ++i) {
    const AVStream *st = context->streams[i];
    const std::string language = MetadataValue(st->metadata, "language", "");
    const std::string where = language.empty() ? "" : language + ", ";
    const std::string codec = ff::avcodec_get_name(st->codecpar->codec_id);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      TAudioStreamInfo a;
      if (!probe.GetAudioStreamInfo(i, a)) continue;
      tracks.Audio.push_back(StringFormat("%d: %s%s, %d Hz, %d channel%s%s", a.TrackNumber, where.c_str(),
                                          codec.c_str(), a.SampleRate, a.Channels, a.Channels == 1 ? "" : "s",
                                          i == chosen ? ", default" : ""));
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      tracks.Subtitles.push_back(StringFormat("%d: %s%s%s", static_cast<int>(tracks.Subtitles.size()) + 1,
                                              where.c_str(), codec.c_str(),
                                              IsTextSubtitle(st->codecpar->codec_id) ? "" : " (pictures)"));
    }
  }
  tracks.FileBeside = SubtitleFileBeside(probe.FileName());
  return tracks;
}

std::string TrackChoiceText(const TlvFilesRecord &rec) {
  std::vector<std::string> parts;
  if (LowerCase(rec.AudioTrack) == ALL_AUDIO_TRACKS)
    parts.push_back("all audio tracks");
  else if (!rec.AudioTrack.empty())
    parts.push_back("audio " + rec.AudioTrack);
  const std::string mode = LowerCase(rec.Subtitles);
  if (mode == SUBTITLES_BURN)
    parts.push_back("subtitles burned in");
  else if (mode == SUBTITLES_NONE)
    parts.push_back("no subtitles");
  if (!rec.SubtitleFile.empty() && mode != SUBTITLES_NONE)
    parts.push_back("subtitles from " + std::filesystem::path(rec.SubtitleFile).filename().string());
  std::string text;
  for (const std::string &p : parts)
    text += (text.empty() ? "" : ", ") + p;
  return text;
}

} // namespace tovi
