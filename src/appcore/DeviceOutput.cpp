/*
 * Turns a device profile's settings into encoder options on a TOutputOptions: extra option lines
 * go into ExtOptions, newline-separated, and the video bit-rate cap and the frame rate are
 * rewritten in place. AskPixelFormat and AddProfileOutputOptions only append lines.
 * FollowVideoBitRate needs VideoBitrate to be set already. CapFrameRate reads a FrameRate already
 * asked for before it falls back to the source rate. DeviceH264Level reads the pinned level from
 * the text of a built-in preset.
 */
#include "appcore/DeviceOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "appcore/IniFile.h"
#include "engine/BuiltinPresets.h"

namespace tovi {

void AskPixelFormat(const std::string &format, TOutputOptions &out) {
  const std::string name = TrimBlanks(format);
  // Blank or "as source" in any letter case adds no line, so the encoder keeps the source's
  // format.
  if (name.empty() || LowerCase(name) == "as source") return;
  out.ExtOptions += (out.ExtOptions.empty() ? "" : "\n") + std::string("pix_fmt=") + name;
}

void AddProfileOutputOptions(const std::string &items, TOutputOptions &out) {
  std::size_t start = 0;
  // The loop runs while start equals the size, so the item after the last ';' is still read. "a=1;
  // b=2;" gives the lines "a=1" and "b=2", and the empty tail adds nothing.
  while (start <= items.size()) {
    const auto end = std::min(items.find(';', start), items.size());
    const std::string item = TrimBlanks(items.substr(start, end - start));
    if (!item.empty()) out.ExtOptions += (out.ExtOptions.empty() ? "" : "\n") + item;
    start = end + 1;
  }
}

void FollowVideoBitRate(const std::string &maxRate, const std::string &bufferSize, TOutputOptions &out) {
  if (out.VideoBitrate <= 0) return;
  std::int64_t profileMax = 0, profileBuffer = 0;
  if (!IsIntegerText(maxRate, &profileMax)) profileMax = 0;
  if (!IsIntegerText(bufferSize, &profileBuffer)) profileBuffer = 0;
  // Worked example: bit rate 2000000 with empty profile texts gives a maximum and a buffer of
  // 2000000. A profile maximum of 3000000 with buffer 1000000 gives 3000000 for both. Text that is
  // not an integer counts as 0, and both values are held to INT32_MAX.
  const std::int64_t max =
      std::min<std::int64_t>(std::max<std::int64_t>(profileMax, out.VideoBitrate), INT32_MAX);
  out.VideoMaxRate = static_cast<std::int32_t>(max);
  out.VideoBufSize =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::max(profileBuffer, max), INT32_MAX));
}

double DeviceMaxFrameRate(const std::string &format) {
  const std::string f = LowerCase(TrimBlanks(format));
  // The PSP and the iPods play at most 30 frames per second.
  return f == "psp" || f == "ipod" ? 30.0 : 0.0;
}

int DeviceH264Level(const std::string &format, const std::string &preset) {
  if (DeviceMaxFrameRate(format) <= 0) return 0;
  const TBuiltinPreset *found = FindBuiltinPreset(preset);
  if (!found) return 0;
  const std::string text(found->Text);
  const auto at = text.find("level=");
  std::int64_t level = 0;
  // Only the first "level=" in the text is looked at, and it must start a line. If it does not,
  // the result is 0 even when a later line holds the key.
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return 0;
  const auto end = text.find('\n', at);
  // When the line is the last one, npos takes the substring to the end of the text. Text that is
  // not an integer gives 0.
  return IsIntegerText(text.substr(at + 6, end == std::string::npos ? end : end - at - 6), &level)
             ? static_cast<int>(level)
             : 0;
}

void CapFrameRate(double maxRate, int sourceNum, int sourceDen, TOutputOptions &out) {
  if (maxRate <= 0) return;
  std::int64_t num = sourceNum, den = sourceDen;
  if (!out.FrameRate.empty()) {
    // "25", "29.97" or "30000/1001".
    const auto slash = out.FrameRate.find('/');
    double n = 0, d = 1;
    if (!IsNumberText(out.FrameRate.substr(0, slash), &n) ||
        (slash != std::string::npos && !IsNumberText(out.FrameRate.substr(slash + 1), &d)) || d <= 0)
      return;
    // A rate asked for as text is turned into thousandths: "29.97" gives 29970/1000. Text that
    // does not parse, or a zero or negative divisor, leaves FrameRate as it is.
    num = std::llround(n / d * 1000);
    den = 1000;
  }
  if (num <= 0 || den <= 0) return;
  const double rate = static_cast<double>(num) / static_cast<double>(den);
  // Rates up to 0.1% above the limit are kept unchanged.
  if (rate <= maxRate * 1.001) return;
  // The divisor is a whole number. 60/1 against 30 gives ceil(1.998)=2, so 60/2 reduces to "30".
  // 60000/1001 gives 60000/2002, which reduces to "30000/1001". 120 gives a step of 4.
  const std::int64_t step = static_cast<std::int64_t>(std::ceil(rate / (maxRate * 1.001)));
  den *= step;
  const std::int64_t common = std::gcd(num, den);
  num /= common;
  den /= common;
  out.FrameRate = den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

} // namespace tovi
