// The metadata of one media file: what the probe reads from a source's container and
// what a task writes into an output's. One record for both directions, so a field added
// to one is there for the other.
//
// A default record is "nothing known / nothing to write": every number -1, texts empty.
#pragma once

#include <cstdint>
#include <string>

namespace tovi {

struct TStreamInfo {
  // Whole seconds since 1970-01-01 UTC, the unit the container stores, so nothing is lost
  // between reading a source and writing an output (a local date-time is ambiguous in the
  // hour repeated when the clocks go back). Read from a source: 0 when it has none. In an
  // output record: < 0 none, exactly 0 the moment the task runs, > 0 this instant.
  std::int64_t Timestamp = -1;
  std::int32_t Year = -1;  // read: 0 when none; written when > 0 ("year")
  std::int32_t Track = -1; // read: 0 when none; written when > 0 ("track")
  // Read: the container's values, empty when absent. Written when not empty.
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;

  bool operator==(const TStreamInfo &) const = default;
};

} // namespace tovi
