// The display matrix of a video stream. Phones store the picture as the sensor gives
// it and say in the stream's side data how a player must turn it; these helpers read
// that turn as a quarter turn, give the filter steps that make the picture upright and
// copy the matrix to a stream that keeps the coded picture (stream copy).
//
// Threads: pure functions on objects the caller owns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/EntryPoints.h"

namespace tovi {

// Clockwise degrees the stored picture is turned to be shown: 0, 90, 180 or 270. 0
// without a matrix and for a matrix that turns by no quarter turn (within a degree):
// those are left as stored. The library's av_display_rotation_get counts
// counter-clockwise; a phone's "rotate=90" is 90 here.
int DisplayRotation(const std::int32_t matrix[9]);
int DisplayRotation(const AVStream *stream);

// True when the turn swaps the picture's width and height (90 and 270).
inline bool RotationSwapsSides(int rotation) { return rotation == 90 || rotation == 270; }

// The filters (name, arguments) that turn a stored picture upright, in order; empty
// for 0. Every step gives a picture in a buffer of its own with positive line sizes.
std::vector<std::pair<const char *, std::string>> UprightFilterSteps(int rotation);

// Gives `to` the display matrix of `from` (none when `from` has none). False when the
// memory for it could not be had.
bool CopyDisplayMatrix(const AVStream *from, AVStream *to);

} // namespace tovi
