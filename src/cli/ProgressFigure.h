// One file's progress as the user sees it: a share that never goes back and reaches
// 100 % only when the file is done, the time spent on it and an estimate of the time
// left. The engine's reports may step back (the slowest stream decides the time reached)
// and the last periodic one usually stops short of the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tovi::cli {

class TProgressFigure {
public:
  using TClock = std::chrono::steady_clock;

  // The file's conversion began at `start`; later calls do nothing.
  void Start(TClock::time_point start);
  bool Started() const { return started_; }
  // A progress report: output time reached and expected (microseconds; total <= 0 =
  // unknown). Below 100 % until Finish. True when the whole percentage shown changed.
  bool Update(std::int64_t currentUs, std::int64_t totalUs, TClock::time_point now);
  // The file's conversion resumed with `doneUs` of `totalUs` made before: the pace, and
  // with it the time left, counts only what is made from here on.
  void Resume(std::int64_t doneUs, std::int64_t totalUs);
  // The file is complete: 100 %. True when that changed the figure.
  bool Finish(TClock::time_point now);

  bool Known() const { return fraction_ >= 0; }
  // 0..100 with one decimal; -1 while the total is unknown.
  double Percent() const { return fraction_ < 0 ? -1 : double(std::int64_t(fraction_ * 1000)) / 10; }
  double ElapsedSeconds() const { return elapsed_; }
  // Estimated from the pace so far; -1 while unknown (too little done to tell).
  double LeftSeconds() const;
  // "42%  elapsed 0:03  left 0:04" ("?%" while the total is unknown).
  std::string Text() const;

private:
  bool started_ = false;
  TClock::time_point start_{};
  double fraction_ = -1; // 0..1
  double elapsed_ = 0;   // seconds
  double base_ = 0;      // the share made before a resumed run
};

// "0:07", "12:34", "1:02:03".
std::string ClockText(double seconds);

// The width of the terminal on `fd` in columns: the terminal's own, else $COLUMNS,
// else 80. A line redrawn in place must stay below it, or each redraw leaves a line.
int TerminalColumns(int fd);
// Columns `text` takes (every UTF-8 character counts one).
std::size_t ShownWidth(const std::string &text);
// `name` in at most `columns` columns: when longer, its middle gives way to "…", so
// that the start and the end (the extension) stay readable.
std::string ShortenMiddle(const std::string &name, std::size_t columns);

// One field of a progress line; the fields of the lowest importance go first when the
// line does not fit.
struct TLineField {
  std::string Text;
  int Importance = 0;
};
// The fields, in their order and separated by a blank, that fit in `columns`; the
// last one standing is cut to fit.
std::string FitFields(const std::vector<TLineField> &fields, std::size_t columns);

} // namespace tovi::cli
