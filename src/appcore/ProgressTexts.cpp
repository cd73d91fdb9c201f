#include "appcore/ProgressTexts.h"

#include <algorithm>
#include <cmath>

#include "appcore/ConversionQueue.h"
#include "appcore/SizeTarget.h"
#include "appcore/TrimRange.h"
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
  // The times in the clock the picture's own time is shown in, so that the two agree.
  t.Time = EndTimeText(std::max<std::int64_t>(info.CurrentDuration, 0));
  t.Length = info.TotalDuration > 0 ? EndTimeText(info.TotalDuration) : "unknown";
  t.Size = SizeText(std::max<std::int64_t>(info.CurrentSize, 0));
  t.Position = "[" + std::to_string(info.TaskIndex + 1) + "/" + std::to_string(taskCount) + "]";
  t.File = ShortFileLabel(caption);
  t.Task = info.TaskIndex;
  t.DoneUs = std::max<std::int64_t>(info.CurrentDuration, 0);
  t.TotalUs = std::max<std::int64_t>(info.TotalDuration, 0);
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

std::string RemainingText(std::int64_t elapsedUs, std::int64_t doneUs, std::int64_t totalUs) {
  if (elapsedUs <= 0 || doneUs <= 0 || totalUs <= 0) return {};
  const double left = static_cast<double>(std::max<std::int64_t>(totalUs - doneUs, 0));
  // Rounded up to the next second: "0:00:00" only when nothing is left.
  return ShortTimeText(static_cast<std::int64_t>(
      std::ceil(left * static_cast<double>(elapsedUs) / static_cast<double>(doneUs) / 1e6)));
}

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
