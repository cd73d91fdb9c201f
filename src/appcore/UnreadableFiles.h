// Why a file was not added to the list, in words a user understands, and the one
// message that names every such file of a batch.
#pragma once

#include <string>
#include <vector>

namespace tovi {

// A file the list did not take, with the cause to show.
struct TSkippedFile {
  std::string Path;
  std::string Cause;
};

// The cause of a failed open of `path`, where `openError` is what the converter gave
// ("<path>: <text of the error>"). The file itself is looked at first: "file not
// found", "it is a folder, not a file", "no permission to read it", "the file is
// empty". A file the container library gave up on at its start (invalid data, or an
// end or read error inside the header) is "header is missing or damaged" when its first
// bytes are still those of a container the library knows (a cut copy, a download that
// stopped); invalid data in a file no container claims is "not a media file the program
// can read", an early end in one "damaged or cut short". Any other error gives the
// library's own text. Needs the container library loaded.
std::string UnreadableFileCause(const std::string &path, const std::string &openError);

// The long name of the container the file's first bytes identify with confidence
// ("QuickTime / MOV"), without looking at the name; empty when none does or the file
// cannot be read. Needs the container library loaded.
std::string ContainerByContent(const std::string &path);

// "1 file was not added:" / "N files were not added:" and a line "<path>: <cause>" per
// file, each ending in a line break; empty for an empty list.
std::string SkippedFilesText(const std::vector<TSkippedFile> &skipped);

} // namespace tovi
