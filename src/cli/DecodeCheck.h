// Reads a whole media file and decodes every picture and sound frame of it: what a batch
// brings back from other machines is only counted as there when a player could play it
// to its end.
#pragma once

#include <cstdint>
#include <string>

namespace tovi::cli {

struct TDecodeCheck {
  std::string Problem;          // empty: the file decoded from start to end without an error
  std::int64_t VideoFrames = 0; // pictures decoded in all video streams
  std::int64_t AudioFrames = 0; // sound frames decoded in all audio streams
  double Seconds = 0;           // from the first decoded frame's start to the last one's end
};

// Opens `fileName` and decodes all its video and audio streams. A file that cannot be
// opened, a read error before the end, a packet a decoder rejects, or a file without a
// single decoded frame is a problem, named with the file and the cause. The media
// libraries must be loaded.
TDecodeCheck DecodeCheckFile(const std::string &fileName);
// The length the container states, in seconds; -1 when it cannot be opened or says none.
double ContainerSeconds(const std::string &fileName);

} // namespace tovi::cli
