// The direct setters' work (each has the effect of the option of the same meaning), the
// generic option contexts as the options see them, and the options' log lines.

#include "engine/EngineOptions.h"
#include "engine/FFmpegException.h"
#include "engine/ValueParsing.h"
#include "media/EntryPoints.h"

namespace tovi {

// An empty name leaves any earlier format choice as it is. "pgmyuv" is written to the pending
// output as "image2" and also sets the job's PgmyuvCompatibility flag; every other name is stored
// unchanged and is not checked here.
void TEngineOptions::SetFormat(const std::string &name) {
  if (name.empty()) return;
  if (name == "pgmyuv") {
    pending_.FormatName = "image2";
    job_.PgmyuvCompatibility = true;
    Log(llInfo, "pgmyuv format is deprecated, use image2");
  } else {
    pending_.FormatName = name;
  }
}

// The rate is parsed by the library, which reads a number, a fraction such as "30000/1001" or one
// of its rate abbreviations. Because the throw comes before the assignment, a refused text leaves
// the pending rate untouched.
void TEngineOptions::SetFrameRate(const std::string &text) {
  RequireLibraries();
  AVRational rate{0, 0};
  if (ff::av_parse_video_rate(&rate, text.c_str()) < 0) throw FFmpegException("Incorrect frame rate");
  pending_.FrameRate = rate;
}

// The library accepts "WxH" or one of its named sizes. Width and height are written together, and
// only after a successful parse.
void TEngineOptions::SetFrameSize(const std::string &text) {
  RequireLibraries();
  int width = 0, height = 0;
  if (ff::av_parse_video_size(&width, &height, text.c_str()) < 0)
    throw FFmpegException("Incorrect frame size");
  pending_.FrameWidth = width;
  pending_.FrameHeight = height;
}

// "16:9" gives 16 / 9 ≈ 1.778. A text without a colon is read as one number, such as "1.3333".
// Clearing FrameAspectFromInput marks the ratio as the user's own, so a later SetCrop does not
// rescale it.
void TEngineOptions::SetFrameAspectRatio(const std::string &text) {
  double aspect = 0;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    size_t pos = 0;
    const int x = engine::PrefixInt(text.substr(0, colon), pos);
    pos = 0;
    const int y = engine::PrefixInt(text.substr(colon + 1), pos);
    // With a zero or negative divisor the ratio stays 0, and the check below refuses it.
    if (y > 0) aspect = double(x) / double(y);
  } else {
    try {
      aspect = engine::StrictFloat(text);
    } catch (const FFmpegException &) {
      aspect = 0;
    }
  }
  // A negative ratio would reach the encoder as a negative sample aspect ratio; it is
  // refused like 0.
  if (!(aspect > 0)) throw FFmpegException("Incorrect aspect ratio specification.");
  pending_.FrameAspectRatio = aspect;
  pending_.FrameAspectFromInput = false;
}

// A band of 0 or less is ignored, so it cannot clear an earlier band. For example, with width 720,
// "cropleft 16" gives width 704 and band 16. A second "cropleft 8" computes uncropped = 704 + 16 =
// 720, which gives width 712 and band 8.
void TEngineOptions::SetCrop(TCropSide side, int pixels) {
  if (pixels <= 0) return;
  const bool vertical = side == TCropSide::Top || side == TCropSide::Bottom;
  int &band = side == TCropSide::Top      ? pending_.CropTop
              : side == TCropSide::Bottom ? pending_.CropBottom
              : side == TCropSide::Left   ? pending_.CropLeft
                                          : pending_.CropRight;
  int &dimension = vertical ? pending_.FrameHeight : pending_.FrameWidth;
  // A band given again replaces the earlier one instead of cropping a second time, so
  // that the stored bands always add up to what was taken off the frame size.
  const int uncropped = dimension + band;
  // A band as wide as the full dimension, or wider, would leave no pixels. Only this side's own
  // band is added back here; the opposite band stays subtracted.
  if (pixels >= uncropped) {
    throw FFmpegException(vertical
                              ? "Vertical crop dimensions are outside the range of the original image.\n"
                                "Remember to crop first and scale second."
                              : "Horizontal crop dimensions are outside the range of the original image.\n"
                                "Remember to crop first and scale second.");
  }
  Log(llWarning, "CropXXX is deprecated in favor of the crop avfilter");
  // This is 0 when the height is not yet known, and that skips the aspect rescale below.
  const double shapeBefore =
      pending_.FrameHeight > 0 ? double(pending_.FrameWidth) / pending_.FrameHeight : 0.0;
  // Example: 720x576 with an input aspect of 1.333 and "croptop 76" gives 720x500. The aspect
  // becomes 1.333 × (1.44 / 1.25) ≈ 1.536.
  band = pixels;
  dimension = uncropped - pixels;
  // A crop takes pixels away without changing their shape: the display aspect taken
  // from the input follows the cropped size. An aspect the user asked for stays.
  if (pending_.FrameAspectFromInput && pending_.FrameAspectRatio > 0 && pending_.FrameWidth > 0 &&
      pending_.FrameHeight > 0 && shapeBefore > 0)
    pending_.FrameAspectRatio *= double(pending_.FrameWidth) / pending_.FrameHeight / shapeBefore;
}

// Values of 0 or less are ignored here as well as refused by the table's PositiveInt. The Chosen
// flag marks the rate as set explicitly.
void TEngineOptions::SetAudioRate(int hz) {
  if (hz <= 0) return;
  pending_.AudioSampleRate = hz;
  pending_.AudioSampleRateChosen = true;
}

void TEngineOptions::SetAudioChannels(int count) {
  if (count <= 0) return;
  pending_.AudioChannels = count;
  pending_.AudioChannelsChosen = true;
}

// Any type other than video or audio uses the subtitle fields. The name is cleared first, so
// "copy" leaves no earlier codec name behind. A real name does not reset an earlier stream-copy
// flag.
void TEngineOptions::SetCodecName(AVMediaType type, const std::string &name) {
  std::string &codecName = type == AVMEDIA_TYPE_VIDEO   ? pending_.VideoCodecName
                           : type == AVMEDIA_TYPE_AUDIO ? pending_.AudioCodecName
                                                        : pending_.SubtitleCodecName;
  bool &streamCopy = type == AVMEDIA_TYPE_VIDEO   ? pending_.VideoStreamCopy
                     : type == AVMEDIA_TYPE_AUDIO ? pending_.AudioStreamCopy
                                                  : pending_.SubtitleStreamCopy;
  codecName.clear();
  if (name == "copy")
    streamCopy = true;
  else
    codecName = name;
}

// An empty text keeps the earlier tag. Only the message names the type; the tag itself is chosen
// the same way as in SetCodecName.
void TEngineOptions::SetCodecTag(AVMediaType type, const std::string &text) {
  std::uint32_t &tag = type == AVMEDIA_TYPE_VIDEO   ? pending_.VideoCodecTag
                       : type == AVMEDIA_TYPE_AUDIO ? pending_.AudioCodecTag
                                                    : pending_.SubtitleCodecTag;
  if (text.empty()) return;
  const char *what = type == AVMEDIA_TYPE_VIDEO ? "video" : type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
  if (text.size() != 4) throw FFmpegException::Fmt("%s tag parameter must be 4 chars", what);
  const auto byte = [&](size_t i) { return std::uint32_t(static_cast<unsigned char>(text[i])); };
  // The tag is packed with the first character in the lowest byte. The unsigned char cast stops
  // characters above 127 from sign-extending into the higher bytes.
  tag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// NO_TIMESTAMP means no time was given and changes nothing. The recording time also becomes the
// total that progress reports measure against. A negative value such as -1500000 µs is reported as
// "-1.500 s".
void TEngineOptions::SetRecordingTime(std::int64_t us) {
  if (us == NO_TIMESTAMP) return;
  if (us < 0)
    throw FFmpegException::Fmt("Invalid recording time %.3f s (must not be negative)",
                               double(us) / AV_TIME_BASE);
  job_.RecordingTimeUs = us;
  run_.ProgressTotalUs = us;
}

// This returns false while the option contexts do not exist. OptionBitRate then skips its low-rate
// warning.
bool TEngineOptions::SetGenericOption(const std::string &name, const std::string &value) {
  if (!optionContexts_) return false;
  return ::tovi::SetGenericOption(*optionContexts_, name, value);
}

// The audio type reads "b" from the audio codec context; every other type reads it from the video
// context. A missing context or a failed read yields 0, which OptionBitRate counts as below 1000
// and warns about.
std::int64_t TEngineOptions::GenericBitRate(AVMediaType type) const {
  if (!optionContexts_) return 0;
  AVCodecContext *context =
      optionContexts_->CodecOptions(type == AVMEDIA_TYPE_AUDIO ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
  std::int64_t rate = 0;
  if (ff::av_opt_get_int(context, "b", 0, &rate) < 0) return 0;
  return rate;
}

void TEngineOptions::Log(TLogLevel level, const std::string &text) const {
  TFFLogger::Instance().Log(logSender_, level, text);
}

} // namespace tovi
