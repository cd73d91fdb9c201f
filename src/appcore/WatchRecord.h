// What the watch folder has handled, kept across runs of the program: each source it
// converted or failed on (by path, size and modification time) and each output it wrote.
// A source that is in the record is not converted again, neither later in the run nor
// after a restart; a source that failed is not tried again until it changes (its row
// said why). An output of ours that lands in the watched folder is never taken for a
// new source.
//
// A JSON file in the config folder, replaced as a whole (see WriteFileAtomically). GUI
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "appcore/WatchFolder.h"

namespace tovi {

// The record's file in the config folder.
std::string WatchRecordFile();

class TWatchRecord {
public:
  // Reads `path` ("" keeps nothing). An unreadable record is reported on stderr and
  // starts empty.
  explicit TWatchRecord(std::string path);

  // The source as it is now was converted or failed, or `file` is one of our outputs.
  bool Knows(const TWatchedFile &file) const;
  // Notes a source's outcome (`why` "" for a conversion that worked) and its output
  // ("" when none was written); written to the disk at once.
  void Add(const TWatchedFile &source, const std::string &output, const std::string &why);

  struct TEntry {
    TWatchedFile Source;
    std::string Output;
    std::string Why; // "" when it converted
  };
  const std::vector<TEntry> &Entries() const { return entries_; }

private:
  void Write();
  void Index();

  std::string path_;
  std::vector<TEntry> entries_; // oldest first
  // The sources (path, size and time as one key) and the outputs of entries_: every look
  // at a large folder asks about each of its files.
  std::unordered_set<std::string> sources_, outputs_;
};

} // namespace tovi
