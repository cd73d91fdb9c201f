/*
 * Reads and writes the main window's layout under WINDOW_LAYOUT_SECTION and moves a kept place
 * onto the screens present now. ReadWindowLayout first checks that all four place keys hold
 * integer text, then bounds the size to kMinSide..kMaxSide and the corner to ±kMaxSide, each read
 * as 64 bits before narrowing to int. WriteWindowLayout writes the same keys without checks, with
 * the lists joined by commas. FitOnScreens keeps the place on the first screen where its top strip
 * can be grabbed, and otherwise centres it on the screen it overlaps most.
 */
#include "appcore/WindowLayout.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

namespace tovi {
namespace {

// Both bounds are inclusive: 100 and 100000 are accepted as window sides, and kMaxSide also caps
// each list number and the corner in both directions.
constexpr int kMinSide = 100;
constexpr int kMaxSide = 100000;
// How much of a window must show for the user to take it with the mouse and drag it.
constexpr int kGrabWidth = 120;
// The top strip of this height must lie entirely inside the screen vertically.
constexpr int kGrabHeight = 40;

// {300,120} gives "300,120"; an empty list gives "", which SplitNumbers reads back as an empty
// list because getline finds no part.
std::string JoinNumbers(const std::vector<int> &numbers) {
  std::string text;
  for (const int n : numbers)
    text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

// "a,b,c" as numbers; empty when any part is not a positive number below kMaxSide.
std::vector<int> SplitNumbers(const std::string &text) {
  std::vector<int> numbers;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    std::int64_t value = 0;
    // One bad part empties the whole result, so the caller never gets a partial list; the value
    // fits in int because it is at most kMaxSide.
    if (!IsIntegerText(part, &value) || value <= 0 || value > kMaxSide) return {};
    numbers.push_back(static_cast<int>(value));
  }
  return numbers;
}

// Length shared by [a0,a1) and [b0,b1), 0 when they are apart: 0..100 against 80..200 gives
// min(100,200) - max(0,80) = 20.
int Overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

std::int64_t OverlapArea(const TScreenRect &a, const TScreenRect &b) {
  // The product is taken in 64 bits because two lengths of up to int range can overflow int.
  return static_cast<std::int64_t>(Overlap(a.Left, a.Right(), b.Left, b.Right())) *
         Overlap(a.Top, a.Bottom(), b.Top, b.Bottom());
}

// True when the window's top strip shows on `screen` wide enough to be grabbed.
bool Grabbable(const TScreenRect &place, const TScreenRect &screen) {
  // Screen Top 0, Height 1080: a place at Top 1050 fails, because 1050 + 40 = 1090 > 1080.
  if (place.Top < screen.Top || place.Top + kGrabHeight > screen.Bottom()) return false;
  // A window narrower than kGrabWidth must show its whole width; an 80-pixel window needs 80
  // pixels of overlap.
  return Overlap(place.Left, place.Right(), screen.Left, screen.Right()) >= std::min(kGrabWidth, place.Width);
}

} // namespace

std::optional<TWindowLayout> ReadWindowLayout(const TAppSettings &settings) {
  const TIniFile &ini = settings.Ini();
  const char *const keys[] = {"Left", "Top", "Width", "Height"};
  for (const char *key : keys)
    if (!IsIntegerText(ini.ReadString(WINDOW_LAYOUT_SECTION, key, ""))) return std::nullopt;
  TWindowLayout layout;
  layout.Place.Left = static_cast<int>(ini.ReadInteger(WINDOW_LAYOUT_SECTION, "Left", 0));
  layout.Place.Top = static_cast<int>(ini.ReadInteger(WINDOW_LAYOUT_SECTION, "Top", 0));
  const std::int64_t width = ini.ReadInteger(WINDOW_LAYOUT_SECTION, "Width", 0);
  const std::int64_t height = ini.ReadInteger(WINDOW_LAYOUT_SECTION, "Height", 0);
  if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide) return std::nullopt;
  if (layout.Place.Left < -kMaxSide || layout.Place.Left > kMaxSide || layout.Place.Top < -kMaxSide ||
      layout.Place.Top > kMaxSide)
    return std::nullopt;
  layout.Place.Width = static_cast<int>(width);
  layout.Place.Height = static_cast<int>(height);
  // Maximized and both lists are optional; when they are absent, the value is false or the list is
  // empty.
  layout.Maximized = ini.ReadBool(WINDOW_LAYOUT_SECTION, "Maximized", false);
  layout.ColumnWidths = SplitNumbers(ini.ReadString(WINDOW_LAYOUT_SECTION, "ColumnWidths", ""));
  layout.SplitterSizes = SplitNumbers(ini.ReadString(WINDOW_LAYOUT_SECTION, "SplitterSizes", ""));
  return layout;
}

void WriteWindowLayout(TAppSettings &settings, const TWindowLayout &layout) {
  TIniFile &ini = settings.Ini();
  ini.WriteInteger(WINDOW_LAYOUT_SECTION, "Left", layout.Place.Left);
  ini.WriteInteger(WINDOW_LAYOUT_SECTION, "Top", layout.Place.Top);
  ini.WriteInteger(WINDOW_LAYOUT_SECTION, "Width", layout.Place.Width);
  ini.WriteInteger(WINDOW_LAYOUT_SECTION, "Height", layout.Place.Height);
  ini.WriteBool(WINDOW_LAYOUT_SECTION, "Maximized", layout.Maximized);
  ini.WriteString(WINDOW_LAYOUT_SECTION, "ColumnWidths", JoinNumbers(layout.ColumnWidths));
  ini.WriteString(WINDOW_LAYOUT_SECTION, "SplitterSizes", JoinNumbers(layout.SplitterSizes));
}

TScreenRect FitOnScreens(const TScreenRect &kept, const std::vector<TScreenRect> &screens) {
  if (screens.empty()) return kept;
  // Screens are tried in order, so the primary screen wins when several qualify.
  for (const TScreenRect &screen : screens)
    if (Grabbable(kept, screen)) {
      // Where it was; only a size larger than the screen is cut down.
      TScreenRect place = kept;
      // Only the size is clipped; the corner stays, so the window may still reach past the
      // screen's right or bottom edge.
      place.Width = std::min(place.Width, screen.Width);
      place.Height = std::min(place.Height, screen.Height);
      return place;
    }
  // When no screen overlaps at all, best stays 0 and the primary screen is used; the strict >
  // keeps the earlier screen on a tie.
  const TScreenRect *target = &screens.front();
  std::int64_t best = 0;
  for (const TScreenRect &screen : screens)
    if (const std::int64_t area = OverlapArea(kept, screen); area > best) {
      best = area;
      target = &screen;
    }
  TScreenRect place = kept;
  place.Width = std::min(place.Width, target->Width);
  place.Height = std::min(place.Height, target->Height);
  // Target Left 1920, Width 1920 and a place 1000 wide give Left = 1920 + 920 / 2 = 2380.
  place.Left = target->Left + (target->Width - place.Width) / 2;
  place.Top = target->Top + (target->Height - place.Height) / 2;
  return place;
}

} // namespace tovi
