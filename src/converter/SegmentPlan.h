// Planning a segmented conversion: where the source's video can be cut (its key
// packets, read through the demuxer without decoding) and the segments of about the
// asked length that start at them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/SegmentManifest.h"

namespace tovi {

class TCancelToken;

// What the planning knows of a source's video. Times are microseconds from the
// container's start, the scale of a trim and of the engine's start time.
struct TVideoIndex {
  std::int64_t DurationUs = -1;        // the container's length; -1 unknown
  std::vector<std::int64_t> Keyframes; // presentation times of the key packets, ascending
  std::vector<std::int64_t> Frames;    // presentation times of every video packet, ascending
};

// Reads the packets of the source's main video stream (not its cover picture). Nullopt,
// with `error` naming the file and the cause, when the file cannot be read or has no
// video; `cancel` (may be null) ends the reading early (also nullopt).
std::optional<TVideoIndex> ReadVideoIndex(const std::string &fileName, std::string *error,
                                          const TCancelToken *cancel);

// Cuts [startUs, endUs) into segments of at least `segmentSeconds`: the first starts at
// startUs, every later one at the first key packet at least that long after the start
// of the one before, and a rest shorter than half a segment stays with the segment
// before it. endUs < 0 means the end of the file. Indexes run from 1. One segment when
// the range is too short (or has no key packet to cut at).
std::vector<TPlannedSegment> CutSegments(const TVideoIndex &index, std::int64_t startUs, std::int64_t endUs,
                                         int segmentSeconds);

// Video packets whose time lies in [fromUs, toUs).
int FramesBetween(const TVideoIndex &index, std::int64_t fromUs, std::int64_t toUs);

} // namespace tovi
