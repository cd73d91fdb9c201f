/*
 * Turns the profile file's comma-separated choice lists and default positions into TChoice
 * controls. Selected labels are translated through fixed tables into the encoder, channel and
 * volume values the engine reads, and a profile's settings section is written from these choices.
 * DefaultChoices builds the Default state, and WriteProfileChoices stores any TProfileChoices.
 * EnsureUserProfileSection chains the two only when the section is absent. StoredZoom reads the
 * zoom back under the mark rule.
 */
#include "appcore/ProfileChoices.h"

#include <array>
#include <utility>

#include "appcore/ProfileCatalog.h"

namespace tovi {
namespace {

using TPair = std::pair<const char *, const char *>;

// Labels are stored in lower case because lookups lowercase the dialog's label first: "MPEG-4"
// becomes "mpeg-4" and yields "mpeg4". The second text is the encoder name written as
// paraVideoEncoder.
constexpr std::array<TPair, 30> kVideoEncoders{{
    {"mpeg-4", "mpeg4"},
    {"xvid", "libxvid"},
    {"h264", "libx264"},
    {"3gp", "3gp"},
    {"3g2", "3g2"},
    {"mov", "mov"},
    {"wmv1", "wmv1"},
    {"wmv2", "wmv2"},
    {"wmv3", "wmv3"},
    {"flv", "flv"},
    {"swf", "swf"},
    {"msmpeg4", "msmpeg4"},
    {"msmpeg4v1", "msmpeg4v1"},
    {"msmpeg4v2", "msmpeg4v2"},
    {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"},
    {"h263", "h263"},
    {"h263p", "h263p"},
    {"rawvideo", "rawvideo"},
    {"rv10", "rv10"},
    {"rv20", "rv20"},
    {"dvvideo", "dvvideo"},
    {"huffyuv", "huffyuv"},
    {"ljpeg", "ljpeg"},
    {"mjpeg", "mjpeg"},
    {"svq1", "svq1"},
    {"zlib", "zlib"},
    {"hevc", "libx265"},
    {"vp9", "libvpx-vp9"},
    {"av1", "libsvtav1"},
}};

// Matched in the same lowercased way; the second text becomes paraAudioEncoder.
constexpr std::array<TPair, 29> kAudioEncoders{{
    {"mp3", "libmp3lame"},
    {"ogg", "vorbis"},
    {"mp2", "mp2"},
    {"aac", "libfaac"},
    {"ac-3", "ac3"},
    {"flac", "flac"},
    {"alac", "alac"},
    {"libamr_nb", "libopencore_amrnb"},
    {"adpcm_swf", "adpcm_swf"},
    {"adpcm_yamaha", "adpcm_yamaha"},
    {"pcm-8bit", "pcm_s8"},
    {"pcm-16bit", "pcm_s16be"},
    {"pcm-24bit", "pcm_s24be"},
    {"pcm-32bit", "pcm_s32be"},
    {"pcm-32bit float", "pcm_f32be"},
    {"pcm-64bit float", "pcm_f64be"},
    {"ccitt a-law(8-bit)", "pcm_alaw"},
    {"ccitt mu-law(8-bit)", "pcm_mulaw"},
    {"ima adpcm(4-bit)", "adpcm_ima_qt"},
    {"gsm", "libgsm"},
    {"pcm_s16", "pcm_s16le"},
    {"pcm_u16", "pcm_u16le"},
    {"pcm_alaw", "pcm_alaw"},
    {"pcm_mulaw ", "pcm_mulaw"}, // the label carries a trailing blank
    {"adpcm_ms", "adpcm_ms"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
    {"wma1", "wmav1"},
    {"wma2", "wmav2"},
    {"opus", "libopus"},
}};

// A linear scan that compares the whole key; the first matching label wins, and its value is
// copied out.
template <class Table> std::optional<std::string> Lookup(const Table &table, const std::string &key) {
  for (const auto &[label, value] : table)
    if (key == label) return std::string(value);
  return std::nullopt;
}

// Fills one control from a profile list; `emptyDisables`: an empty list also disables.
TChoice FillChoice(const TIniFile &profile, const std::string &section, const char *listKey,
                   const char *positionKey, bool emptyDisables) {
  TChoice c;
  // "null" stands for an absent key and leaves the control disabled. An empty list disables the
  // control only with emptyDisables. Otherwise it splits into one empty item, so the control stays
  // enabled with an empty entry.
  const std::string list = profile.ReadString(section, listKey, "null");
  if (list != "null" && !(emptyDisables && list.empty())) c.Items = SplitChoiceList(list);
  // A missing position key reads as 0, which selects the first item. A position outside the list
  // leaves Position at -1 and Text empty. For example, list "320x240,640x480" with position 1
  // gives Position 1 and Text "640x480".
  const auto pos = profile.ReadInteger(section, positionKey, 0);
  if (pos >= 0 && pos < static_cast<std::int64_t>(c.Items.size())) {
    c.Position = static_cast<int>(pos);
    c.Text = c.Items[static_cast<std::size_t>(pos)];
  }
  return c;
}

// Out-of-range positions yield a function-static empty string, so the returned reference outlives
// the call. No table has an empty label, so such a choice writes no value key.
const std::string &SelectedLabel(const TChoice &c) {
  static const std::string none;
  return c.Position >= 0 && c.Position < static_cast<int>(c.Items.size())
             ? c.Items[static_cast<std::size_t>(c.Position)]
             : none;
}

} // namespace

// Always yields at least one item: "" gives [""] and "a,,b" gives ["a", "", "b"]. Items are not
// trimmed.
std::vector<std::string> SplitChoiceList(const std::string &text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::optional<std::string> VideoEncoderValue(const std::string &label) {
  return Lookup(kVideoEncoders, LowerCase(label));
}

std::optional<std::string> AudioEncoderValue(const std::string &label) {
  return Lookup(kAudioEncoders, LowerCase(label));
}

// Compared exactly, without lowercasing, unlike the encoder tables.
std::optional<std::string> ChannelValue(const std::string &label) {
  if (label == "as source") return std::string("as source");
  if (label == "mono 1 channel") return std::string("1");
  if (label == "stereo 2 channels") return std::string("2");
  return std::nullopt;
}

std::optional<std::string> VolumeValue(const std::string &label) {
  if (label.empty()) return std::nullopt;
  std::int64_t percent = 0;
  // Drops the final character (the "%" of "100%") and parses the rest. The table maps each
  // percentage to percent x 256 / 100, so "100%" gives "256", while a percentage not listed, such
  // as "110%", gives nullopt.
  if (!IsIntegerText(label.substr(0, label.size() - 1), &percent)) return std::nullopt;
  static constexpr std::array<std::pair<int, int>, 12> kVolumes{{{25, 64},
                                                                 {50, 128},
                                                                 {75, 192},
                                                                 {100, 256},
                                                                 {125, 320},
                                                                 {150, 384},
                                                                 {175, 448},
                                                                 {200, 512},
                                                                 {250, 640},
                                                                 {300, 768},
                                                                 {350, 896},
                                                                 {400, 1024}}};
  for (const auto &[p, v] : kVolumes)
    if (percent == p) return std::to_string(v);
  return std::nullopt;
}

TProfileChoices DefaultChoices(const TIniFile &profile, int code) {
  const std::string s = ProfileSection(code);
  TProfileChoices c;
  // Only the size, video bit rate and frame rate keep an enabled control for an empty list; the
  // other six controls disable.
  c.VideoSize = FillChoice(profile, s, "VideoSize", "iVideoSize", false);
  c.VideoEncoder = FillChoice(profile, s, "VideoEncoder", "iVideoEncoder", true);
  c.VideoBitRate = FillChoice(profile, s, "VideoBitRate", "iVideoBitRate", false);
  c.FrameRate = FillChoice(profile, s, "FrameRate", "iFrameRate", false);
  c.SampleRate = FillChoice(profile, s, "SampleRate", "iSampleRate", true);
  c.AudioEncoder = FillChoice(profile, s, "AudioEncoder", "iAudioEncoder", true);
  c.Channel = FillChoice(profile, s, "Channel", "iChannel", true);
  c.AudioBitRate = FillChoice(profile, s, "AudioBitRate", "iAudioBitRate", true);
  c.Volume = FillChoice(profile, s, "Volume", "iVolume", true);
  c.Zoom = "lbox";
  // TargetSize is read only for profiles that have a video encoder list, so audio-only profiles
  // keep it empty.
  if (!c.VideoEncoder.Items.empty()) c.TargetSize = profile.ReadString(s, "TargetSize", "");
  return c;
}

void WriteProfileChoices(TIniFile &settings, const TIniFile &profile, int code,
                         const std::string &description, const TProfileChoices &c) {
  const std::string s = ProfileSection(code);
  settings.WriteString(s, "Description", description);
  // Positions are written as they are, -1 included.
  settings.WriteInteger(s, "iVideoSize", c.VideoSize.Position);
  settings.WriteInteger(s, "iVideoBitRate", c.VideoBitRate.Position);
  settings.WriteInteger(s, "iVideoEncoder", c.VideoEncoder.Position);
  settings.WriteInteger(s, "iFrameRate", c.FrameRate.Position);
  settings.WriteInteger(s, "iSampleRate", c.SampleRate.Position);
  settings.WriteInteger(s, "iAudioBitRate", c.AudioBitRate.Position);
  settings.WriteInteger(s, "iChannel", c.Channel.Position);
  settings.WriteInteger(s, "iVolume", c.Volume.Position);
  settings.WriteInteger(s, "iAudioEncoder", c.AudioEncoder.Position);
  // These three keys, and the two audio rate keys below, take Text, so a typed value is stored.
  // The encoders, channel and volume go through the label tables and use the selected item only.
  settings.WriteString(s, "paraVideoSize", c.VideoSize.Text);
  settings.WriteString(s, "paraVideoBitRate", c.VideoBitRate.Text);
  settings.WriteString(s, "paraFrameRate", c.FrameRate.Text);
  // Written even when empty: a target the user cleared must not come back from the
  // profile file.
  if (!c.VideoEncoder.Items.empty()) settings.WriteString(s, "TargetSize", c.TargetSize);
  // An empty zoom leaves any stored paraZoom as it is; the zoom-chosen mark is not written here.
  if (!c.Zoom.empty()) settings.WriteString(s, "paraZoom", c.Zoom);

  const std::string videoLabel = SelectedLabel(c.VideoEncoder);
  if (auto v = VideoEncoderValue(videoLabel)) {
    settings.WriteString(s, "paraVideoEncoder", *v);
    // The comparison is lowercased, so "H264" also enables the extras, which are copied from the
    // same section of the profile file.
    if (LowerCase(videoLabel) == "h264") {
      // paraBitExact is copied, with its stored text, only when it reads "true" in any letter
      // case.
      if (LowerCase(profile.ReadString(s, "paraBitExact", "")) == "true")
        settings.WriteString(s, "paraBitExact", profile.ReadString(s, "paraBitExact", ""));
      for (const char *key : {"paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale", "paraGop"}) {
        std::int64_t n = 0;
        // Only positive integers are copied; zero, negative or non-numeric values leave the key
        // unwritten.
        if (IsIntegerText(profile.ReadString(s, key, ""), &n) && n > 0) settings.WriteInteger(s, key, n);
      }
      std::int64_t coder = 0;
      // paraCoder differs: 0 is a valid value and is copied too.
      if (IsIntegerText(profile.ReadString(s, "paraCoder", ""), &coder) && coder >= 0)
        settings.WriteInteger(s, "paraCoder", coder);
    }
  }

  settings.WriteString(s, "paraSampleRate", c.SampleRate.Text);
  settings.WriteString(s, "paraAudioBitRate", c.AudioBitRate.Text);
  if (auto v = ChannelValue(SelectedLabel(c.Channel))) settings.WriteString(s, "paraChannel", *v);
  if (auto v = VolumeValue(SelectedLabel(c.Volume))) settings.WriteString(s, "paraVolume", *v);
  const std::string audioLabel = SelectedLabel(c.AudioEncoder);
  if (auto v = AudioEncoderValue(audioLabel)) {
    settings.WriteString(s, "paraAudioEncoder", *v);
    // Runs after paraSampleRate and paraChannel were written from the lists, so GSM's 8000 Hz mono
    // overwrites them.
    if (LowerCase(audioLabel) == "gsm") {
      settings.WriteString(s, "paraSampleRate", "8000");
      settings.WriteString(s, "paraChannel", "1");
    }
  }
}

std::string StoredZoom(const TIniFile &settings, int code) {
  const std::string s = ProfileSection(code);
  const std::string zoom = settings.ReadString(s, "paraZoom", "lbox");
  // For example, paraZoom "full" with paraZoomChosen "full" gives "full", "full" without that mark
  // gives "lbox", and a missing paraZoom gives "lbox".
  if (zoom == "full" && settings.ReadString(s, ZOOM_CHOSEN_KEY, "") != "full") return "lbox";
  return zoom;
}

bool EnsureUserProfileSection(TIniFile &settings, const TIniFile &profile, int code) {
  // Only the section's existence is checked: a section that is present but lacks keys is left
  // alone, and false is returned.
  if (settings.SectionExists(ProfileSection(code))) return false;
  // The Description written is the profile's catalogue name.
  WriteProfileChoices(settings, profile, code, std::string(ProfileName(code)), DefaultChoices(profile, code));
  return true;
}

} // namespace tovi
