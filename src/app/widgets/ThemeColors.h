// The few colours the windows choose themselves, one for a light and one for a dark
// desktop theme, so that they stay readable and calm against either palette.
#pragma once

#include <QColor>
#include <QPalette>

namespace tovi {

// True when the theme draws dark windows (light text on a dark ground).
inline bool IsDarkPalette(const QPalette &palette) {
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// The ground around a preview picture: a pale blue, or a deep one in a dark theme.
inline QColor PreviewGround(const QPalette &palette) {
  return IsDarkPalette(palette) ? QColor(38, 56, 80) : QColor(166, 202, 240);
}

// The profiles' names in the profile tree, set apart from the categories' names.
inline QColor ProfileTextColor(const QPalette &palette) {
  return IsDarkPalette(palette) ? QColor(150, 190, 255) : QColor(0, 0, 128);
}

} // namespace tovi
