/*
 * Pure crop-dialog geometry with no shared state: FitPictureInBox places the source picture in the
 * preview box. The crop rectangle comes from TrackerFromMargins (record to screen) or DragTracker
 * (mouse), and MarginsFromTracker reads it back as preview margins. ScaleMarginsToSource turns
 * those into even source-pixel margins, and KeptSourceRect gives the area they keep. KeepAtLeast
 * is the shared rule that trims a margin pair until enough of a side is left. The remaining
 * functions map the position bar to times and format clock text.
 */
#include "appcore/CropGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovi {
namespace {

// Cuts a pair of margins back so that `size - first - second` is at least `keep`: the
// second one goes first, then the first.
void KeepAtLeast(int size, int keep, int &first, int &second) {
  // Example: size 100, keep 10, margins 60 and 50 give excess 110 - 90 = 20, so second becomes 30.
  // With second 5, second drops to 0 and first loses the other 15. When keep exceeds size, excess
  // is the whole sum and both margins end at 0.
  const int excess = first + second - std::max(size - keep, 0);
  if (excess <= 0) return;
  const int fromSecond = std::min(excess, second);
  second -= fromSecond;
  first -= excess - fromSecond;
}

} // namespace

TPictureRect FitPictureInBox(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return {};
  const double a = static_cast<double>(pictureWidth) / boxWidth;
  const double b = static_cast<double>(pictureHeight) / boxHeight;
  // a >= b means the picture is relatively wider, so it is scaled by a to span the box width.
  // Example: 1920x1080 in 400x300 gives a 4.8 and height 225; m = lround(37.5) = 38, so the rect
  // is {0, 38, 400, 224}. Subtracting 2*m keeps the bands equal at the cost of a pixel.
  if (a >= b) {
    const int m = static_cast<int>(std::lround((boxHeight - pictureHeight / a) / 2));
    return {0, m, boxWidth, boxHeight - 2 * m};
  }
  // The taller case, mirrored: the picture spans the box height and bands of m go left and right.
  const int m = static_cast<int>(std::lround((boxWidth - pictureWidth / b) / 2));
  return {m, 0, boxWidth - 2 * m, boxHeight};
}

TCropMargins MarginsFromTracker(const TPictureRect &picture, const TPictureRect &tracker) {
  TCropMargins m;
  // Each margin is the gap between matching edges; a tracker edge lying outside the picture gives
  // 0, not a negative cut.
  m.Top = std::max(tracker.Top - picture.Top, 0);
  m.Bottom = std::max(picture.Height + picture.Top - tracker.Height - tracker.Top, 0);
  m.Left = std::max(tracker.Left - picture.Left, 0);
  m.Right = std::max(picture.Width + picture.Left - tracker.Width - tracker.Left, 0);
  return m;
}

TPictureRect TrackerFromMargins(const TPictureRect &picture, const TCropMargins &margins, int minSize) {
  // std::max keeps the clamp's upper bound from falling below 0 for an empty picture, which
  // std::clamp requires.
  int top = std::clamp(margins.Top, 0, std::max(picture.Height, 0));
  int bottom = std::clamp(margins.Bottom, 0, std::max(picture.Height, 0));
  int left = std::clamp(margins.Left, 0, std::max(picture.Width, 0));
  int right = std::clamp(margins.Right, 0, std::max(picture.Width, 0));
  // Capping keep at the picture size stops a picture smaller than minSize from having its margins
  // cut below zero.
  KeepAtLeast(picture.Height, std::min(minSize, picture.Height), top, bottom);
  KeepAtLeast(picture.Width, std::min(minSize, picture.Width), left, right);
  return {picture.Left + left, picture.Top + top, picture.Width - left - right,
          picture.Height - top - bottom};
}

int ScaleMarginToSource(int margin, int sourceSize, int pictureSize) {
  if (pictureSize <= 0 || sourceSize <= 0 || margin <= 0) return 0;
  // Example: margin 39 on a 225-high preview of a 1080 source gives 187.2, rounded to 187, then
  // made even as 186.
  const long scaled = std::lround(static_cast<double>(margin) * sourceSize / pictureSize);
  const int even = static_cast<int>(scaled / 2 * 2);
  // The upper bound sourceSize/2*2 stays even for an odd source size, so the result is always
  // even.
  return std::clamp(even, 0, sourceSize / 2 * 2);
}

TCropMargins ScaleMarginsToSource(const TCropMargins &shown, const TPictureRect &picture, int sourceWidth,
                                  int sourceHeight) {
  TCropMargins s;
  s.Top = ScaleMarginToSource(shown.Top, sourceHeight, picture.Height);
  s.Bottom = ScaleMarginToSource(shown.Bottom, sourceHeight, picture.Height);
  s.Left = ScaleMarginToSource(shown.Left, sourceWidth, picture.Width);
  s.Right = ScaleMarginToSource(shown.Right, sourceWidth, picture.Width);
  // Two pixels kept at least; the pairs stay even because every term is.
  KeepAtLeast(sourceHeight / 2 * 2, 2, s.Top, s.Bottom);
  KeepAtLeast(sourceWidth / 2 * 2, 2, s.Left, s.Right);
  return s;
}

TPictureRect KeptSourceRect(int sourceWidth, int sourceHeight, const TCropMargins &source) {
  return {source.Left, source.Top, std::max(sourceWidth - source.Left - source.Right, 0),
          std::max(sourceHeight - source.Top - source.Bottom, 0)};
}

TPictureRect DragTracker(const TPictureRect &start, TTrackerHandle handle, int dx, int dy,
                         const TPictureRect &bounds, int minSize) {
  int left = start.Left, top = start.Top, right = start.Right(), bottom = start.Bottom();
  if (handle == TTrackerHandle::Move) {
    // Capping the size at the bounds keeps each clamp's upper bound at or above its lower one.
    const int w = std::min(start.Width, bounds.Width), h = std::min(start.Height, bounds.Height);
    left = std::clamp(left + dx, bounds.Left, bounds.Right() - w);
    top = std::clamp(top + dy, bounds.Top, bounds.Bottom() - h);
    return {left, top, w, h};
  }
  const bool moveLeft = handle == TTrackerHandle::TopLeft || handle == TTrackerHandle::Left ||
                        handle == TTrackerHandle::BottomLeft;
  const bool moveRight = handle == TTrackerHandle::TopRight || handle == TTrackerHandle::Right ||
                         handle == TTrackerHandle::BottomRight;
  const bool moveTop = handle == TTrackerHandle::TopLeft || handle == TTrackerHandle::Top ||
                       handle == TTrackerHandle::TopRight;
  const bool moveBottom = handle == TTrackerHandle::BottomLeft || handle == TTrackerHandle::Bottom ||
                          handle == TTrackerHandle::BottomRight;
  // A bounding rectangle smaller than the minimum size allows only itself.
  const int minW = std::min(minSize, bounds.Width), minH = std::min(minSize, bounds.Height);
  // The std::max and std::min keep each clamp range valid when the opposite edge already lies
  // within minW of the bound.
  if (moveLeft) left = std::clamp(left + dx, bounds.Left, std::max(right - minW, bounds.Left));
  if (moveRight) right = std::clamp(right + dx, std::min(left + minW, bounds.Right()), bounds.Right());
  if (moveTop) top = std::clamp(top + dy, bounds.Top, std::max(bottom - minH, bounds.Top));
  if (moveBottom) bottom = std::clamp(bottom + dy, std::min(top + minH, bounds.Bottom()), bounds.Bottom());
  return {left, top, right - left, bottom - top};
}

int ZoomListIndex(const std::string &zoomMode) {
  if (zoomMode == "full") return 0;
  if (zoomMode == "lbox") return 1;
  // Anything else ("pan", "orig", "cent") has no entry: Ok keeps it rather than turning
  // it into a stretch.
  return -1;
}

std::string ZoomModeForIndex(int index, const std::string &current) {
  if (index == 0) return "full";
  if (index == 1) return "lbox";
  return current;
}

int BarPositionForTime(int maximum, std::int64_t ptsUs, std::int64_t durationUs) {
  if (durationUs <= 0 || maximum <= 0) return 0;
  // The product is 64-bit. Example: maximum 1000, pts 5 s, duration 20 s gives 250. A pts past the
  // end or before 0 is held to 0..maximum.
  return static_cast<int>(std::clamp<std::int64_t>(maximum * ptsUs / durationUs, 0, maximum));
}

std::int64_t TimeForBarPosition(int position, int maximum, std::int64_t durationUs) {
  if (durationUs <= 0 || maximum <= 0) return 0;
  // Computed in double, then truncated toward zero by the cast.
  return static_cast<std::int64_t>(static_cast<double>(position) / maximum * static_cast<double>(durationUs));
}

std::string ClockText(std::int64_t us) {
  // Adding half a second rounds half up. Example: 3,725,600,000 us gives 3726 s, shown as
  // "01:02:06".
  const std::int64_t s = std::max<std::int64_t>((us + 500000) / 1000000, 0);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

} // namespace tovi
