// The main window's size and place, the list's column widths and the division between
// the list and the preview, kept in the settings file (section "mainwindow") so that the
// next start looks as the last one ended, and the rule that brings a kept place back on
// a screen that is there now (a monitor unplugged, a smaller resolution).
#pragma once

#include <optional>
#include <vector>

#include "appcore/Settings.h"

namespace tovi {

inline constexpr const char *WINDOW_LAYOUT_SECTION = "mainwindow";

// A rectangle in desktop coordinates (device-independent pixels).
struct TScreenRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const TScreenRect &) const = default;
};

struct TWindowLayout {
  // Left/Top: the frame's corner (where the window manager puts the window); Width and
  // Height: the inside, without the frame. For a maximized window the size it returns to.
  TScreenRect Place;
  bool Maximized = false;
  std::vector<int> ColumnWidths;  // the list's columns in order; the stretching one included
  std::vector<int> SplitterSizes; // list, preview
};

// The kept layout; nullopt when none was kept or the place is unusable (a size below
// 100 or above 100000 pixels, a missing number). Widths and sizes that are not positive
// numbers leave their list empty, so the window keeps its own.
std::optional<TWindowLayout> ReadWindowLayout(const TAppSettings &settings);
void WriteWindowLayout(TAppSettings &settings, const TWindowLayout &layout);

// Where a kept place goes on the screens' free areas now (the first screen is the
// primary one). It stays where it was when its top edge, where the window is taken with
// the mouse, shows on a screen over a good piece of its width (made no larger than that
// screen); otherwise it is centred, no larger than the screen, on the screen it overlaps
// most, or on the primary screen. No screens: the place as kept.
TScreenRect FitOnScreens(const TScreenRect &kept, const std::vector<TScreenRect> &screens);

} // namespace tovi
