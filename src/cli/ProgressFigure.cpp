/*
 * Turns the engine's progress reports into the figure a user sees. Start fixes the first time
 * once; Update and Finish measure the elapsed time from it and raise fraction_, which only grows.
 * Resume sets base_ so that the pace counts only the work done in this run. Text joins the
 * percentage, the elapsed time and LeftSeconds through ClockText. The terminal helpers count one
 * column per UTF-8 lead byte, shorten names in the middle, and drop the least important fields
 * until a line fits.
 */
#include "cli/ProgressFigure.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>

#include "media/StringFormat.h"

namespace tovi::cli {

void TProgressFigure::Start(TClock::time_point start) {
  if (started_) return;
  started_ = true;
  start_ = start;
}

bool TProgressFigure::Update(std::int64_t currentUs, std::int64_t totalUs, TClock::time_point now) {
  // If Start was never called, the first report marks the start.
  Start(now);
  elapsed_ = std::chrono::duration<double>(now - start_).count();
  // With an unknown total only the elapsed time moves; fraction_ stays where it was (-1 unless an
  // earlier report knew the total).
  if (totalUs <= 0) return false;
  // Before the first known total this is -1, so the first known report always returns true.
  const int before = int(Percent());
  // Only a finished file shows 100 %.
  const double reached =
      std::clamp(double(std::max<std::int64_t>(currentUs, 0)) / double(totalUs), 0.0, 0.999);
  fraction_ = std::max(fraction_, reached);
  return int(Percent()) != before;
}

bool TProgressFigure::Finish(TClock::time_point now) {
  Start(now);
  elapsed_ = std::chrono::duration<double>(now - start_).count();
  // A second Finish returns false, since fraction_ is already 1.
  const bool changed = fraction_ < 1;
  fraction_ = 1;
  return changed;
}

void TProgressFigure::Resume(std::int64_t doneUs, std::int64_t totalUs) {
  if (totalUs <= 0 || doneUs <= 0) return;
  // Example: 30 s done of 120 s gives base_ 0.25; the share shown starts there rather than at 0.
  base_ = std::clamp(double(doneUs) / double(totalUs), 0.0, 0.999);
  fraction_ = std::max(fraction_, base_);
}

double TProgressFigure::LeftSeconds() const {
  if (fraction_ >= 1) return 0;
  // Until at least 1 % more than base_ has been made this run, no estimate is given.
  if (fraction_ - base_ < 0.01 || elapsed_ <= 0) return -1;
  // Example: 10 s elapsed, fraction 0.5, base 0.25: 10 × 0.5 / 0.25 = 20 s left.
  return elapsed_ * (1 - fraction_) / (fraction_ - base_);
}

std::string TProgressFigure::Text() const {
  std::string text = Known() ? StringFormat("%3d%%", int(Percent())) : std::string("  ?%");
  text += "  elapsed " + ClockText(elapsed_);
  if (const double left = LeftSeconds(); left >= 0) text += "  left " + ClockText(left);
  return text;
}

std::string ClockText(double seconds) {
  // Rounds to the nearest second (59.5 gives "1:00"); a negative value shows as "0:00".
  const long total = long(std::max(seconds, 0.0) + 0.5);
  // Example: 3725 s gives "1:02:05".
  if (total >= 3600) return StringFormat("%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return StringFormat("%ld:%02ld", total / 60, total % 60);
}

int TerminalColumns(int fd) {
  winsize size{};
  // On a pipe or file the ioctl fails, and $COLUMNS or 80 is used instead.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char *columns = std::getenv("COLUMNS")) {
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0 && value < 10000) return int(value);
  }
  return 80;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset where the character after the first `count` characters begins.
std::size_t OffsetOfCharacter(const std::string &text, std::size_t count) {
  std::size_t at = 0;
  // Each step passes one lead byte and its continuation bytes; the loop stops at the end of the
  // text even if `count` is not used up.
  for (; at < text.size() && count > 0; --count)
    do
      ++at;
    while (at < text.size() && ContinuationByte(text[at]));
  return at;
}

} // namespace

std::size_t ShownWidth(const std::string &text) {
  return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return !ContinuationByte(c); }));
}

std::string ShortenMiddle(const std::string &name, std::size_t columns) {
  const std::size_t width = ShownWidth(name);
  if (width <= columns) return name;
  if (columns == 0) return {};
  // The end usually tells more (a number, the extension): it keeps the odd column.
  const std::size_t head = (columns - 1) / 2;
  const std::size_t tail = columns - 1 - head;
  return name.substr(0, OffsetOfCharacter(name, head)) + "\u2026" +
         name.substr(OffsetOfCharacter(name, width - tail));
}

std::string FitFields(const std::vector<TLineField> &fields, std::size_t columns) {
  std::vector<TLineField> kept = fields;
  const auto joined = [&kept] {
    std::string line;
    for (const TLineField &field : kept)
      line += (line.empty() ? "" : " ") + field.Text;
    return line;
  };
  std::string line = joined();
  while (ShownWidth(line) > columns && kept.size() > 1) {
    // Among equal importances min_element picks the first, so the earliest of the lowest fields
    // goes first; one field always stays.
    kept.erase(std::min_element(kept.begin(), kept.end(), [](const TLineField &a, const TLineField &b) {
      return a.Importance < b.Importance;
    }));
    line = joined();
  }
  // Cuts at a character boundary, so no UTF-8 sequence is split.
  if (ShownWidth(line) > columns) line.resize(OffsetOfCharacter(line, columns));
  return line;
}

} // namespace tovi::cli
