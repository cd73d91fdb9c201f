// Presets: named key=value lists from the built-in table or from preset files.
#include "engine/BuiltinPresets.h"
#include "engine/EngineOptions.h"
#include "engine/FFmpegException.h"
#include "engine/PresetFiles.h"
#include "engine/ValueParsing.h"

namespace tovi {

using engine::SameText;
using engine::Trim;

// Resolves the preset's text and applies it. The built-in table is tried first, except for the "f"
// kind, and a preset file after that. An empty kind or name does nothing. A name found nowhere
// raises FFmpegException.
void TEngineOptions::LoadPreset(const std::string &kind, const std::string &name) {
  if (kind.empty() || name.empty()) return;
  const char letter = kind[0];
  std::string presetName = name;
  std::string text;
  bool found = false;
  // The "f" kind skips the built-in table and looks only for a file.
  if (letter != 'f') {
    const TBuiltinPreset *preset = FindBuiltinPreset(name);
    if (!preset) {
      // Second search: the name qualified by the pending codec of the kind's media
      // type ("ipod" with libx264 pending becomes "libx264-ipod").
      const std::string &codec = letter == 'v'   ? pending_.VideoCodecName
                                 : letter == 'a' ? pending_.AudioCodecName
                                                 : pending_.SubtitleCodecName;
      if (!codec.empty()) {
        presetName = codec + "-" + name;
        preset = FindBuiltinPreset(presetName);
      }
    }
    // A built-in hit reports its errors under the table's own name, whether it was found by the
    // bare name or the qualified one.
    if (preset) {
      text = std::string(preset->Text);
      presetName = std::string(preset->Name);
      found = true;
    }
  }
  // The file search uses the bare name, not the codec-qualified one, and its errors are reported
  // under that name.
  if (!found) {
    presetName = name;
    const auto path = FindPresetFile(name);
    if (!path) throw FFmpegException::Fmt("Preset \"%s\" not found", name.c_str());
    text = ReadPresetFile(*path, name);
  }
  // Only a "v" kind applies the preset as a video preset.
  ApplyPresetText(presetName, text, letter == 'v');
}

// Applies key=value lines in order. Settings applied before a refused line stay applied.
void TEngineOptions::ApplyPresetText(const std::string &presetName, const std::string &text, bool video) {
  // Line breaks of any convention become line feeds.
  std::string normalised;
  const std::string trimmed = Trim(text);
  normalised.reserve(trimmed.size());
  // With "a\r\nb\rc", the pair \r\n gives one line feed and the lone \r gives another, so the
  // result is "a\nb\nc".
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\r') {
      normalised += '\n';
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
    } else {
      normalised += trimmed[i];
    }
  }
  size_t start = 0;
  // The <= bound lets the text after the last line feed count as a line. An empty text makes one
  // empty line, which is skipped, and start then passes the end.
  while (start <= normalised.size()) {
    size_t end = normalised.find('\n', start);
    if (end == std::string::npos) end = normalised.size();
    const std::string line = Trim(std::string_view(normalised).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    // A line without "=" has an empty value and is refused, as is a line like "=x" with an empty
    // key.
    if (key.empty() || value.empty())
      throw FFmpegException::Fmt("%s: Invalid syntax: \"%s\"", presetName.c_str(), line.c_str());
    // The three codec keys go to the codec setters. Every other key must be accepted by the
    // generic setter.
    if (SameText(key, "acodec"))
      SetCodecName(AVMEDIA_TYPE_AUDIO, value);
    else if (SameText(key, "vcodec"))
      SetCodecName(AVMEDIA_TYPE_VIDEO, value);
    else if (SameText(key, "scodec"))
      SetCodecName(AVMEDIA_TYPE_SUBTITLE, value);
    // A video preset's bit rate is the video's alone.
    else if (!SetGenericOption(video ? BitRateOptionName(key) : key, value))
      throw FFmpegException::Fmt("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                 presetName.c_str(), line.c_str(), key.c_str(), value.c_str());
  }
}

} // namespace tovi
