// Why a folder cannot take the output: a CD or DVD, another read-only file system, a
// permission the user lacks, a folder that is not there. The facts are gathered from
// the system in one place and judged in another, so that the judgement (and the words
// the user reads) can be checked for media a test machine cannot mount.
#pragma once

#include <string>

namespace tovi {

// What the system says about a folder.
struct TFolderFacts {
  bool Exists = false;
  bool IsDirectory = false;
  // Of the folder, or for a missing folder of its nearest existing parent: the mount is
  // read-only (statvfs ST_RDONLY), and its file system is that of an optical disc
  // (ISO 9660 or UDF).
  bool ReadOnlyMount = false;
  bool OpticalDisc = false;
  // errno of a trial write (a temporary file in the folder, or for a missing folder the
  // write access of its nearest existing parent); 0 when it worked.
  int WriteError = 0;
};

enum class TFolderProblem {
  None,               // output can be written there
  Missing,            // not there, and its parent would take it
  NotAFolder,         // a file of another kind
  OpticalDisc,        // a CD, DVD or BD
  ReadOnlyFileSystem, // any other read-only mount (an image, a remounted disk, a share)
  PermissionDenied,   // the user may not write there
  Other               // another write error (WriteError names it)
};

TFolderFacts ObserveFolder(const std::string &dir);
TFolderProblem ClassifyFolder(const TFolderFacts &facts);

// The folder chooser refuses a folder where no output can ever go (an optical disc or
// another read-only file system) and asks again: the message for that, or empty when the
// problem is of another kind (those are told after the choice, with FolderProblemText).
//   optical disc: "Output folder cannot be located in CD-ROM. Please select another folder."
//   read-only:    "Output folder <dir> is on a read-only file system. Please select another folder."
std::string ChooserRefusalText(TFolderProblem problem, const std::string &dir);

// The warning when a chosen folder cannot be written, or empty when it can:
//   permission:   "You login as <login>. You don't have permission to write to directory: <dir>"
//   read-only:    "Directory <dir> is on a read-only file system. Nothing can be written there."
//   optical disc: "Directory <dir> is on a CD-ROM. Nothing can be written there."
//   missing:      "Directory <dir> does not exist."
//   not a folder: "<dir> is not a directory."
//   other:        "Cannot write to directory <dir>: <the error's text>"
std::string FolderProblemText(TFolderProblem problem, const std::string &dir, int writeError,
                              const std::string &login);
// The same for a folder as the system finds it now.
std::string FolderProblemText(const std::string &dir);

} // namespace tovi
