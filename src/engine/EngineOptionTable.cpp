// The option table of the dispatcher: every option name the engine handles itself,
// with its action. Names are compared exactly; each name appears once.
#include <stdexcept>
#include <unordered_map>

#include "engine/EngineOptions.h"
#include "engine/FFmpegException.h"
#include "engine/ValueParsing.h"

namespace tovi {

using engine::OptionBool;
using engine::StrictFloat;
using engine::StrictInt;
using engine::StrictInt64;

namespace {

// Sample rates and channel counts: a value of 0 or less would silently keep the source's.
int PositiveInt(const std::string &name, const std::string &value) {
  // StrictInt's own parse error passes through unchanged. Only a parsed value of 0 or below gets
  // this option-specific message, for example "0" or "-2".
  const int n = StrictInt(value);
  if (n <= 0)
    throw FFmpegException::Fmt("Invalid value \"%s\" for option \"%s\": must be above 0", value.c_str(),
                               name.c_str());
  return n;
}

} // namespace

std::int64_t TEngineOptions::ParseRecordingTime(const std::string &name, const std::string &value) {
  // ParseDuration has already refused text it cannot read. "-5" parses to -5000000 µs and is
  // refused below, while "0" passes.
  const std::int64_t us = ParseDuration(name, value);
  // A negative length would end the job before its first packet and leave an empty file.
  if (us < 0)
    throw FFmpegException::Fmt("Invalid duration for %s: %s (must not be negative)", name.c_str(),
                               value.c_str());
  return us;
}

// The value is validated before any Parse. A value made only of whitespace is refused for every
// option, including those whose action ignores the value.
void TEngineOptions::Check(const std::string &name, const std::string &value) {
  RequireLibraries();
  if (value.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
    throw FFmpegException::Fmt("Missing value for option '%s'", name.c_str());
  if (FindOption(name)) {
    // "b" is checked under "vb", the same option that OptionBitRate sets later. The contexts'
    // SetOption must accept the value, so a missing context also counts as a bad value.
    if (name == "b" || name == "vb" || name == "ab") {
      bool known = false;
      if (!optionContexts_ || !optionContexts_->SetOption(BitRateOptionName(name), value, &known))
        throw FFmpegException::Fmt("Invalid value \"%s\" for option \"%s\"", value.c_str(), name.c_str());
    } else if (name == "ar" || name == "ac") {
      (void)PositiveInt(name, value);
    } else if (name == "t") {
      (void)ParseRecordingTime(name, value);
    } else if (name == "ss" || name == "itsoffset") {
      (void)ParseDuration(name, value);
    }
    // Any other table option is accepted here without a look at its value. Its value is first
    // parsed when Parse runs the action, and an error can surface there.
    return;
  }
  if (!optionContexts_) throw FFmpegException("The engine has not been reset");
  bool known = false;
  // Names outside the table go to the generic codec and format contexts. The "known" flag
  // separates an unrecognized name from a recognized name with a bad value.
  if (optionContexts_->SetOption(name, value, &known)) return;
  if (!known) throw FFmpegException::Fmt("Unrecognized option '%s'", name.c_str());
  throw FFmpegException::Fmt("Invalid value \"%s\" for option \"%s\"", value.c_str(), name.c_str());
}

// The table is searched before the generic contexts, so an engine option wins over a context
// option of the same name, as with "b". For names outside the table, SetGenericOption's result is
// ignored; only Check reports their errors.
void TEngineOptions::Parse(const std::string &name, const std::string &value) {
  if (const TOptionDef *option = FindOption(name))
    option->Action(*this, name, value);
  else
    (void)SetGenericOption(name, value); // unknown names are dropped without a message
}

// The table and its index are function-local statics, built once on the first call. C++
// initialises them safely even when the first calls come from several threads at once.
const TEngineOptions::TOptionDef *TEngineOptions::FindOption(std::string_view name) {
  using E = TEngineOptions;
  using S = const std::string &;
  // Each action receives the engine, the option name and the value. The entries from "L" to "y"
  // only log the name through OptionDoNothing.
  static const TOptionDef kOptions[] = {
      // ---- general ----
      {"L", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"h", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"version", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"formats", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"codecs", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"bsfs", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"protocols", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"filters", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"benchmark", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"i", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"y", [](E &e, S n, S) { e.OptionDoNothing(n); }},
      {"loglevel",
       [](E &, S, S v) {
         // The logger's invalid_argument is rethrown as FFmpegException, so callers of Parse
         // handle a single exception type.
         try {
           TFFLogger::Instance().SetLogLevelByName(v);
         } catch (const std::invalid_argument &error) {
           throw FFmpegException(error.what());
         }
       }},
      {"f", [](E &e, S, S v) { e.SetFormat(v); }},
      {"map", [](E &e, S, S v) { e.OptionMap(v); }},
      {"map_meta_data", [](E &e, S, S v) { e.OptionMapMetaData(v); }},
      {"t", [](E &e, S n, S v) { e.SetRecordingTime(e.ParseRecordingTime(n, v)); }},
      {"fs", [](E &e, S, S v) { e.job_.LimitFileSizeBytes = StrictInt64(v); }},
      {"ss", [](E &e, S n, S v) { e.job_.StartTimeUs = ParseDuration(n, v); }},
      {"itsoffset", [](E &e, S n, S v) { e.job_.InputTsOffsetUs = ParseDuration(n, v); }},
      {"itsscale", [](E &e, S, S v) { e.OptionItsScale(v); }},
      {"timestamp",
       [](E &e, S n, S v) {
         // Integer division truncates toward zero, so half a second is added first, away from
         // zero. For example, 2500000 µs gives 3, -2500000 gives -3, and 2499999 gives 2.
         const std::int64_t us = ParseDate(n, v);
         // Rounded to whole seconds, halves away from zero.
         e.job_.OutputTimestampSeconds = (us >= 0 ? us + 500000 : us - 500000) / 1000000;
       }},
      {"metadata", [](E &e, S, S v) { e.OptionMetadata(v); }},
      {"dframes", [](E &e, S, S v) { e.pending_.MaxFrames[AVMEDIA_TYPE_DATA] = StrictInt(v); }},
      {"timelimit", [](E &e, S, S) { e.Log(llWarning, "Warning: -timelimit not implemented on Windows"); }},
      {"dump", [](E &e, S, S v) { e.job_.PacketDump = OptionBool(v); }},
      {"hex", [](E &e, S, S v) { e.job_.HexDump = OptionBool(v); }},
      {"re", [](E &e, S, S v) { e.job_.RateEmulation = OptionBool(v); }},
      {"loop_input", [](E &e, S, S v) { e.pending_.LoopInput = OptionBool(v); }},
      {"loop_output", [](E &e, S, S v) { e.pending_.LoopOutput = StrictInt(v); }},
      {"v", [](E &e, S, S v) { e.job_.Verbose = StrictInt(v); }},
      {"target", [](E &e, S, S v) { e.OptionTarget(v); }},
      {"threads", [](E &, S n, S) { throw FFmpegException("TODO: option - " + n); }},
      {"vsync", [](E &e, S, S v) { e.job_.VideoSyncMethod = StrictInt(v); }},
      {"async", [](E &e, S, S v) { e.job_.AudioSyncMethod = StrictInt(v); }},
      {"adrift_threshold", [](E &e, S, S v) { e.job_.AudioDriftThreshold = StrictFloat(v); }},
      {"vglobal", [](E &e, S, S v) { e.job_.VideoGlobalHeader = StrictInt(v); }},
      {"copyts", [](E &e, S, S) { e.job_.CopyTimestamps = true; }},
      {"shortest", [](E &e, S, S v) { e.job_.Shortest = OptionBool(v); }},
      {"dts_delta_threshold", [](E &e, S, S v) { e.job_.DtsDeltaThresholdSeconds = StrictFloat(v); }},
      {"programid", [](E &e, S, S v) { e.job_.ProgramId = StrictInt(v); }},
      {"xerror", [](E &e, S, S) { e.job_.ExitOnError = true; }},
      {"copyinkf", [](E &e, S, S v) { e.job_.CopyInitialNonKeyFrames = StrictInt(v); }},
      {"isync", [](E &e, S, S v) { e.job_.InputSync = OptionBool(v); }},
      {"muxdelay", [](E &e, S, S v) { e.job_.MuxMaxDelaySeconds = StrictFloat(v); }},
      {"muxpreload", [](E &e, S, S v) { e.job_.MuxPreloadSeconds = StrictFloat(v); }},

      // ---- video ----
      {"b", [](E &e, S n, S v) { e.OptionBitRate(n, v, AVMEDIA_TYPE_VIDEO); }},
      {"vb", [](E &e, S n, S v) { e.OptionBitRate(n, v, AVMEDIA_TYPE_VIDEO); }},
      {"vframes", [](E &e, S, S v) { e.pending_.MaxFrames[AVMEDIA_TYPE_VIDEO] = StrictInt(v); }},
      {"r", [](E &e, S, S v) { e.SetFrameRate(v); }},
      {"s", [](E &e, S, S v) { e.SetFrameSize(v); }},
      {"aspect", [](E &e, S, S v) { e.SetFrameAspectRatio(v); }},
      {"pix_fmt", [](E &e, S, S v) { e.OptionPixelFormat(v); }},
      {"croptop", [](E &e, S, S v) { e.SetCrop(TCropSide::Top, StrictInt(v)); }},
      {"cropbottom", [](E &e, S, S v) { e.SetCrop(TCropSide::Bottom, StrictInt(v)); }},
      {"cropleft", [](E &e, S, S v) { e.SetCrop(TCropSide::Left, StrictInt(v)); }},
      {"cropright", [](E &e, S, S v) { e.SetCrop(TCropSide::Right, StrictInt(v)); }},
      {"padtop", [](E &, S, S) { throw FFmpegException("Please use vfilters=pad"); }},
      {"padbottom", [](E &, S, S) { throw FFmpegException("Please use vfilters=pad"); }},
      {"padleft", [](E &, S, S) { throw FFmpegException("Please use vfilters=pad"); }},
      {"padright", [](E &, S, S) { throw FFmpegException("Please use vfilters=pad"); }},
      {"padcolor", [](E &, S, S) { throw FFmpegException("Please use vfilters=pad"); }},
      {"intra", [](E &e, S, S v) { e.pending_.IntraOnly = OptionBool(v); }},
      {"vn", [](E &e, S, S v) { e.pending_.VideoDisable = OptionBool(v); }},
      {"vdt", [](E &e, S, S v) { e.pending_.VideoDiscard = StrictInt(v); }},
      {"qscale",
       [](E &e, S, S v) {
         const double q = StrictFloat(v);
         // NaN fails every comparison, so it is refused along with 0. A value of 255 is accepted.
         if (!(q > 0 && q <= 255)) throw FFmpegException("qscale must be > 0.0 and <= 255");
         e.pending_.VideoQScale = q;
       }},
      {"rc_override", [](E &e, S, S v) { e.pending_.RcOverride = v; }},
      {"vcodec", [](E &e, S, S v) { e.SetCodecName(AVMEDIA_TYPE_VIDEO, v); }},
      {"me_threshold", [](E &e, S, S v) { e.pending_.MeThreshold = StrictInt(v); }},
      {"sameq", [](E &e, S, S v) { e.pending_.SameQuality = OptionBool(v); }},
      {"pass",
       [](E &e, S, S v) {
         const int pass = StrictInt(v);
         // Any pass number other than 1 or 2 is refused before job_.Pass changes.
         if (pass != 1 && pass != 2) throw FFmpegException("pass number can be only 1 or 2");
         e.job_.Pass = pass;
       }},
      {"passlogfile", [](E &e, S, S v) { e.job_.PassLogFileName = v; }},
      {"deinterlace", [](E &e, S, S v) { e.pending_.Deinterlace = OptionBool(v); }},
      {"psnr", [](E &e, S, S v) { e.job_.DoPsnr = OptionBool(v); }},
      {"vstats", [](E &e, S, S) { e.OptionVStats(); }},
      {"vstats_file", [](E &e, S, S v) { e.job_.VStatsFileName = v; }},
      {"vhook", [](E &e, S, S v) { e.frameWork_.AddVideoHook(v); }},
      {"vfilters", [](E &e, S, S v) { e.pending_.VideoFilters = v; }},
      {"vf", [](E &e, S, S v) { e.pending_.VideoFilters = v; }},
      {"intra_matrix", [](E &e, S, S v) { e.OptionMatrix(v, e.pending_.IntraMatrix); }},
      {"inter_matrix", [](E &e, S, S v) { e.OptionMatrix(v, e.pending_.InterMatrix); }},
      {"top", [](E &e, S, S v) { e.pending_.TopFieldFirst = StrictInt(v); }},
      {"dc", [](E &e, S, S v) { e.pending_.IntraDcPrecision = StrictInt(v); }},
      {"vtag", [](E &e, S, S v) { e.SetCodecTag(AVMEDIA_TYPE_VIDEO, v); }},
      {"newvideo", [](E &e, S, S) { e.OptionNewStream(AVMEDIA_TYPE_VIDEO); }},
      {"vlang", [](E &e, S, S v) { e.pending_.VideoLanguage = v; }},
      {"qphist", [](E &e, S, S v) { e.pending_.QpHistogram = OptionBool(v); }},
      {"force_fps", [](E &e, S, S v) { e.job_.ForceFps = OptionBool(v); }},
      {"streamid", [](E &e, S n, S v) { e.OptionStreamId(n, v); }},
      {"vc", [](E &e, S, S v) { e.pending_.VideoChannel = StrictInt(v); }},
      {"tvstd", [](E &e, S, S v) { e.pending_.VideoStandard = v; }},

      // ---- audio ----
      {"ab", [](E &e, S n, S v) { e.OptionBitRate(n, v, AVMEDIA_TYPE_AUDIO); }},
      {"aframes", [](E &e, S, S v) { e.pending_.MaxFrames[AVMEDIA_TYPE_AUDIO] = StrictInt(v); }},
      {"aq", [](E &e, S, S v) { e.pending_.AudioQScale = StrictFloat(v); }},
      {"ar", [](E &e, S n, S v) { e.SetAudioRate(PositiveInt(n, v)); }},
      {"ac", [](E &e, S n, S v) { e.SetAudioChannels(PositiveInt(n, v)); }},
      {"an", [](E &e, S, S v) { e.pending_.AudioDisable = OptionBool(v); }},
      {"acodec", [](E &e, S, S v) { e.SetCodecName(AVMEDIA_TYPE_AUDIO, v); }},
      {"atag", [](E &e, S, S v) { e.SetCodecTag(AVMEDIA_TYPE_AUDIO, v); }},
      {"vol", [](E &e, S, S v) { e.job_.AudioVolume = StrictInt(v); }},
      {"newaudio", [](E &e, S, S) { e.OptionNewStream(AVMEDIA_TYPE_AUDIO); }},
      {"alang", [](E &e, S, S v) { e.pending_.AudioLanguage = v; }},
      {"sample_fmt", [](E &e, S, S v) { e.OptionSampleFormat(v); }},

      // ---- subtitles, bitstream filters, presets ----
      {"sn", [](E &e, S, S v) { e.pending_.SubtitleDisable = OptionBool(v); }},
      {"scodec", [](E &e, S, S v) { e.SetCodecName(AVMEDIA_TYPE_SUBTITLE, v); }},
      {"newsubtitle", [](E &e, S, S) { e.OptionNewStream(AVMEDIA_TYPE_SUBTITLE); }},
      {"slang", [](E &e, S, S v) { e.pending_.SubtitleLanguage = v; }},
      {"stag", [](E &e, S, S v) { e.SetCodecTag(AVMEDIA_TYPE_SUBTITLE, v); }},
      {"absf", [](E &e, S n, S v) { e.AddBitstreamFilter(n, v); }},
      {"vbsf", [](E &e, S n, S v) { e.AddBitstreamFilter(n, v); }},
      {"sbsf", [](E &e, S n, S v) { e.AddBitstreamFilter(n, v); }},
      {"apre", [](E &e, S n, S v) { e.LoadPreset(n, v); }},
      {"vpre", [](E &e, S n, S v) { e.LoadPreset(n, v); }},
      {"spre", [](E &e, S n, S v) { e.LoadPreset(n, v); }},
      {"fpre", [](E &e, S n, S v) { e.LoadPreset(n, v); }},
  };
  // The keys are string_views of the names in kOptions. They stay valid because the table is
  // static and lives for the whole program.
  static const auto kIndex = [] {
    std::unordered_map<std::string_view, const TOptionDef *> index;
    for (const TOptionDef &option : kOptions)
      index.emplace(option.Name, &option);
    return index;
  }();
  // The pointer returned refers into the static table. It is null for any name the engine does not
  // handle itself.
  const auto it = kIndex.find(name);
  return it == kIndex.end() ? nullptr : it->second;
}

} // namespace tovi
