// Joining the video pieces of a segmented conversion and its sound into one output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovi {
class TCancelToken;

struct TJoinPiece {
  std::string FileName;
  std::int64_t OffsetUs = 0; // where the piece's time 0 lands in the output
};

// Writes `outputFileName` from the video of `pieces`, in order, each shifted by its OffsetUs,
// and every stream of `soundFileName` (empty: no sound), all by stream copy, into the container
// `formatName` (empty: chosen by the output's name), with the metadata (title etc.) of the
// first piece. Writes under a temporary name beside the output and renames it into place only
// when complete (never a broken file under the output's name); never writes over an existing
// source. Packets keep their order: timestamps strictly increase per stream across the seams
// (a piece whose first DTS would not follow the previous piece's last is shifted, never
// dropped). Returns an empty string on success, else a message naming the file and the cause.
// `cancel` (may be null) ends it early, with the temporary file removed.
std::string JoinPieces(const std::vector<TJoinPiece> &pieces, const std::string &soundFileName,
                       const std::string &outputFileName, const std::string &formatName,
                       const TCancelToken *cancel);

} // namespace tovi
