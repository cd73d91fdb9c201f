// The MPEG-4 Part 2 (Visual) levels of the Simple and Advanced Simple profiles: which
// one a stream of a given frame size, rate and bit rate needs. The encoder writes
// Simple@L1 unless told otherwise, and a player that trusts the flag may refuse a larger
// picture or drop frames of it.
#pragma once

#include "engine/H264Levels.h"

namespace tovi {

struct TMpeg4ProfileLevel {
  int Profile = -1; // FF_PROFILE_MPEG4_*; -1 when no level of the family holds the stream
  int Level = -1;   // the value AVCodecContext::level takes (8 is Simple L0, 7 Advanced Simple L3b)
};

// The smallest level that holds the stream: of the Advanced Simple profile when the
// stream uses its tools (B-frames, quarter-pel), else of the Simple profile; a Simple
// stream larger than Simple's last level is flagged Main, of which Simple is a subset.
TMpeg4ProfileLevel FitMpeg4Level(bool advancedSimple, const TH264Stream &stream);

} // namespace tovi
