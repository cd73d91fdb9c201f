// What the progress window and the Progress column show for one progress report, and
// where the live preview is drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "converter/Converter.h"

namespace tovi {

struct TProgressTexts {
  std::optional<int> Percent; // nullopt while the total duration is unknown or 0
  std::string Time;           // "0:12.40" (EndTimeText of the output reached)
  std::string Length;         // "0:30"; "unknown" while the total is unknown or 0
  std::string Size;           // "1.2 MB": the bytes written so far, in binary units
  std::string Position;       // "[1/2]"
  std::string File;           // the row caption, shortened
  int Task = 0;               // the task reported on, from 0
  std::int64_t DoneUs = 0;    // the output reached, microseconds
  std::int64_t TotalUs = 0;   // the output expected, microseconds; 0 when unknown
};

// A time as people read a clock: m:ss.cc (h:mm:ss.cc from an hour on); a whole second
// without its hundredths.
std::string EndTimeText(std::int64_t us);

TProgressTexts ProgressTexts(const TProgressInfo &info, int taskCount, const std::string &caption);

// The time a task still needs when `elapsedUs` of wall time made `doneUs` of `totalUs`
// of output, at the same pace, in whole seconds rounded up ("0:01:05"); "" while nothing
// is done yet or the total is unknown.
std::string RemainingText(std::int64_t elapsedUs, std::int64_t doneUs, std::int64_t totalUs);

// The file label: the caption when shorter than 51 characters, else its first 44
// characters + ".." + its extension (with the dot).
std::string ShortFileLabel(const std::string &caption);

struct TPreviewRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0; // right and bottom exclusive
};

// A picture of `sourceW` x `sourceH` scaled to fit a `targetW` x `targetH` area keeping its
// proportions, centred; the margin is rounded to the nearest whole pixel, halves to the
// even neighbour. An empty rectangle when either size is not above 0.
TPreviewRect FitPreviewRect(int targetW, int targetH, int sourceW, int sourceH);

} // namespace tovi
