// The "target" option: every parameter of a disc or camcorder standard at once.
#include <cmath>
#include <string>

#include "engine/EngineOptions.h"
#include "engine/FFmpegException.h"
#include "media/EntryPoints.h"

namespace tovi {

namespace {

// Frame rate × 1000, rounded: 25000 is PAL, 29970 and 23976 are NTSC material.
TTargetNorm NormOfRate(AVRational rate) {
  // A rate with a zero denominator has no norm; this check also guards the division below.
  if (rate.den == 0) return TTargetNorm::Unknown;
  // 30000/1001 gives 29970.03, which rounds to 29970 (NTSC). 30/1 gives 30000, which matches no
  // norm.
  const long long milli = std::llround(double(rate.num) * 1000.0 / double(rate.den));
  if (milli == 25000) return TTargetNorm::PAL;
  if (milli == 29970 || milli == 23976) return TTargetNorm::NTSC;
  return TTargetNorm::Unknown;
}

} // namespace

// The explicit norms are matched exactly. Any other text, including an empty one, asks for the
// automatic decision.
TTargetNorm TEngineOptions::DecideNorm(const std::string &norm, const std::string &defaultNorm) const {
  if (norm == "pal") return TTargetNorm::PAL;
  if (norm == "ntsc") return TTargetNorm::NTSC;
  if (norm == "film") return TTargetNorm::FILM;

  // The automatic decision needs a pending frame rate: either one given with "r" or the one an
  // added input's video set.
  if (pending_.FrameRate.den == 0) throw FFmpegException("frame_rate is invalid.");
  TTargetNorm result = NormOfRate(pending_.FrameRate);
  // Until a norm is known, the inputs are searched in order, and within each file its video
  // streams, by the rate the library guesses for them. Slots without an open context are skipped.
  for (int i = 0; i < config_.InputCount && result == TTargetNorm::Unknown; ++i) {
    AVFormatContext *input = config_.InputFiles[static_cast<size_t>(i)].Context();
    if (!input) continue;
    for (unsigned s = 0; s < input->nb_streams && result == TTargetNorm::Unknown; ++s) {
      AVStream *stream = input->streams[s];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      result = NormOfRate(ff::av_guess_frame_rate(input, stream, nullptr));
    }
  }
  // When nothing was recognised, defaultNorm decides; any text other than "film" or "ntsc" means
  // PAL.
  if (result == TTargetNorm::Unknown)
    result = defaultNorm == "film"   ? TTargetNorm::FILM
             : defaultNorm == "ntsc" ? TTargetNorm::NTSC
                                     : TTargetNorm::PAL;
  // Only the automatic path reaches this log, since the explicit norms return above.
  if (job_.Verbose > 0)
    Log(llVerbose, std::string("Assuming ") + (result == TTargetNorm::PAL ? "PAL" : "NTSC") + " for target.");
  return result;
}

void TEngineOptions::SetTarget(const std::string &type, const std::string &norm,
                               const std::string &defaultNorm) {
  RequireLibraries();
  const TTargetNorm decided = DecideNorm(norm, defaultNorm);
  const bool pal = decided == TTargetNorm::PAL;
  // FILM shares NTSC's group size and, below, its frame sizes; only its rate differs.
  const char *rate = pal ? "25" : decided == TTargetNorm::NTSC ? "30000/1001" : "24000/1001";
  // Frames per group of pictures: 15 for PAL, 18 for the others.
  const char *gop = pal ? "15" : "18";
  // Generic options go to whichever context knows them; a refusal is not an error here.
  const auto generic = [this](const char *name, const char *value) { (void)SetGenericOption(name, value); };
  // A pending aspect, whether given or read from an input, is kept. Only a missing one is assumed
  // and logged.
  const auto assumeAspect = [this](double aspect, const char *text) {
    if (pending_.FrameAspectRatio != 0) return;
    pending_.FrameAspectRatio = aspect;
    pending_.FrameAspectFromInput = false;
    Log(llInfo, text);
  };
  // Mono becomes stereo. The minimum of two is also recorded for a channel count taken later from
  // the sound's source stream.
  const auto atLeastStereo = [this] {
    if (pending_.AudioChannels == 1) pending_.AudioChannels = 2;
    pending_.AudioMinChannels = 2;
  };
  // The standards' fixed audio parameters are the output's own, whatever the source has.
  const auto fixedAudio = [this](int hz, int channels) {
    pending_.AudioSampleRate = hz;
    pending_.AudioSampleRateChosen = true;
    // A channel count of 0 or less leaves the pending count and its chosen flag as they are. svcd
    // and dvd rely on this before raising the count to stereo.
    if (channels <= 0) return;
    pending_.AudioChannels = channels;
    pending_.AudioChannelsChosen = true;
  };

  if (type == "vcd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg1video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "mp2");
    SetFormat("vcd");
    SetFrameSize(pal ? "352x288" : "352x240");
    SetFrameRate(rate);
    generic("g", gop);
    generic("vb", "1150000");
    generic("maxrate", "1150000");
    generic("minrate", "1150000");
    generic("bufsize", "327680");
    generic("ab", "224000");
    fixedAudio(44100, 2);
    generic("packetsize", "2324");
    generic("muxrate", "1411200");
    // Only vcd sets the job-wide mux preload.
    job_.MuxPreloadSeconds = 0.44;
    assumeAspect(4.0 / 3.0, "Assuming 4:3 for aspect ratio");
  } else if (type == "svcd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "mp2");
    SetFormat("svcd");
    SetFrameSize(pal ? "480x576" : "480x480");
    SetFrameRate(rate);
    generic("g", gop);
    generic("vb", "2040000");
    generic("maxrate", "2516000");
    generic("minrate", "0");
    generic("bufsize", "1835008");
    // The scan-offset flag is a private option of the MPEG-2 encoder in this library
    // generation.
    generic("scan_offset", "1");
    generic("ab", "224000");
    fixedAudio(44100, 0);
    atLeastStereo();
    generic("packetsize", "2324");
    assumeAspect(4.0 / 3.0, "Assuming 4:3 for aspect ratio");
  } else if (type == "dvd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "ac3");
    SetFormat("dvd");
    SetFrameSize(pal ? "720x576" : "720x480");
    SetFrameRate(rate);
    generic("g", gop);
    generic("vb", "6000000");
    generic("maxrate", "9000000");
    generic("minrate", "0");
    generic("bufsize", "1835008");
    generic("ab", "448000");
    fixedAudio(48000, 0);
    atLeastStereo();
    generic("packetsize", "2048");
    generic("muxrate", "10080000");
    assumeAspect(16.0 / 9.0, "Assuming 16:9 for aspect ratio");
  } else if (type == "dv" || type == "dv50") {
    SetFormat("dv");
    SetFrameSize(pal ? "720x576" : "720x480");
    // dv50 is always 4:2:2; plain dv is 4:2:0 for PAL and 4:1:1 for NTSC and FILM.
    OptionPixelFormat(type == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    SetFrameRate(rate);
    fixedAudio(48000, 2);
  } else {
    // By this point the norm is decided and may have been logged, but no setting has changed yet.
    throw FFmpegException("Unknown target type");
  }
}

} // namespace tovi
