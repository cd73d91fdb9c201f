#include "appcore/ProgressTexts.h"

#include <cmath>

#include "appcore/ConversionQueue.h"
#include "media/StringFormat.h"

namespace tovi {

std::string EndTimeText(std::int64_t us) {
  const std::int64_t centis = (us + 5000) / 10000;
  const std::int64_t seconds = centis / 100, hundredths = centis % 100;
  std::string text =
      seconds >= 3600
          ? StringFormat("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                         static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60))
          : StringFormat("%lld:%02lld", static_cast<long long>(seconds / 60),
                         static_cast<long long>(seconds % 60));
  if (hundredths != 0) text += StringFormat(".%02lld", static_cast<long long>(hundredths));
  return text;
}

TProgressTexts ProgressTexts(const TProgressInfo &info, int taskCount, const std::string &caption) {
  TProgressTexts t;
  t.Percent = TConversionQueue::ProgressPercent(info);
  t.Time = std::to_string(info.CurrentDuration / 1000000) + " Second";
  t.Length = info.TotalDuration > 0 ? std::to_string(info.TotalDuration / 1000000) + " Second" : "unknown";
  t.Size = std::to_string(info.CurrentSize / 1000) + " kb";
  t.Position = "[" + std::to_string(info.TaskIndex + 1) + "/" + std::to_string(taskCount) + "]";
  t.File = ShortFileLabel(caption);
  return t;
}

namespace {

// The byte offset where the `n`-th UTF-8 character starts (the size when there are fewer),
// so that a cut never splits a character's bytes.
std::size_t CharacterStart(const std::string &text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue; // a continuation byte
    if (count++ == n) return i;
  }
  return text.size();
}

} // namespace

std::string ShortFileLabel(const std::string &caption) {
  if (CharacterStart(caption, 50) >= caption.size()) return caption; // at most 50 characters
  const auto slash = caption.find_last_of('/');
  const auto dot = caption.find_last_of('.');
  const std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                              ? caption.substr(dot)
                              : std::string();
  return caption.substr(0, CharacterStart(caption, 44)) + ".." + ext;
}

TPreviewRect FitPreviewRect(int targetW, int targetH, int sourceW, int sourceH) {
  if (targetW <= 0 || targetH <= 0 || sourceW <= 0 || sourceH <= 0) return {};
  const double a = static_cast<double>(sourceW) / targetW;
  const double b = static_cast<double>(sourceH) / targetH;
  TPreviewRect r{0, 0, targetW, targetH};
  // std::nearbyint in the default rounding mode takes halves to the even neighbour.
  if (a >= b) {
    const int m = static_cast<int>(std::nearbyint((targetH - sourceH / a) / 2));
    r.Top += m;
    r.Bottom -= m;
  } else {
    const int m = static_cast<int>(std::nearbyint((targetW - sourceW / b) / 2));
    r.Left += m;
    r.Right -= m;
  }
  return r;
}

} // namespace tovi
