/*
 * Checks whether an output folder can be written to and words the reason when it cannot.
 * ObserveFolder gathers raw facts about the folder: whether it exists, whether it is a directory,
 * the mount flags, the file-system type and the errno of a real write attempt. ClassifyFolder maps
 * those facts to one TFolderProblem in a fixed order of priority. The text functions turn that
 * problem into a message: a shorter one that refuses a folder in the chooser, and a full one
 * naming the folder and the login. The one-argument FolderProblemText runs the whole chain on a
 * path.
 */
#include "appcore/FolderAccess.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "media/FileUtils.h"

namespace tovi {

namespace {

// The file systems of optical discs (the kernel's ISOFS_SUPER_MAGIC and UDF_SUPER_MAGIC).
constexpr unsigned long kIso9660Magic = 0x9660;
// Compared with statfs's f_type to tell a disc mount from any other read-only mount.
constexpr unsigned long kUdfMagic = 0x15013346;

// The folder itself, or for a missing one its nearest existing parent: where the mount
// and the write access are asked.
std::string ExistingFolderOf(const std::string &dir) {
  std::filesystem::path at(dir);
  struct stat st {};
  // The loop climbs one parent at a time until stat succeeds. A relative path with no existing
  // ancestor ends at ".", and a root that fails stat ends at itself.
  while (::stat(at.c_str(), &st) != 0) {
    const std::filesystem::path parent = at.parent_path();
    if (parent.empty() || parent == at) return parent.empty() ? "." : parent.string();
    at = parent;
  }
  return at.string();
}

} // namespace

TFolderFacts ObserveFolder(const std::string &dir) {
  TFolderFacts facts;
  // An empty path is not probed at all, and the default facts are returned.
  if (dir.empty()) return facts;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    facts.Exists = true;
    facts.IsDirectory = S_ISDIR(st.st_mode);
  }
  // For a missing folder, the mount flags, the file-system type and the write test all come from
  // the nearest existing ancestor, where the folder would be created.
  const std::string at = facts.Exists ? dir : ExistingFolderOf(dir);
  struct statvfs mount {};
  facts.ReadOnlyMount = ::statvfs(at.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0;
  struct statfs fs {};
  if (::statfs(at.c_str(), &fs) == 0) {
    const auto type = static_cast<unsigned long>(fs.f_type);
    facts.OpticalDisc = type == kIso9660Magic || type == kUdfMagic;
  }
  if (facts.Exists && facts.IsDirectory) {
    // As IsDirectoryWritable does: a file really made and removed, since permission bits
    // alone do not tell (ACLs, root squash on a share).
    std::string templ = IncludeTrailingPathDelimiter(dir) + "DAXXXXXX";
    // mkstemp replaces the trailing XXXXXX with a unique name and creates the file. errno is read
    // at once, before close or unlink can change it.
    const int fd = ::mkstemp(templ.data());
    facts.WriteError = fd < 0 ? errno : 0;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(templ.c_str());
    }
  } else if (!facts.Exists) {
    // A missing folder counts as writable when its nearest existing ancestor grants write access,
    // since the folder could then be made there. An existing path that is not a directory gets no
    // write test.
    facts.WriteError = ::access(at.c_str(), W_OK) == 0 ? 0 : errno;
  }
  return facts;
}

TFolderProblem ClassifyFolder(const TFolderFacts &facts) {
  if (facts.Exists && !facts.IsDirectory) return TFolderProblem::NotAFolder;
  // A write test that succeeded wins over the mount flags. A missing folder whose ancestor is
  // writable is reported as Missing, not as None.
  if (facts.WriteError == 0) return facts.Exists ? TFolderProblem::None : TFolderProblem::Missing;
  // A disc's file system is read-only whatever the mount says; the cause is the medium.
  if (facts.OpticalDisc) return TFolderProblem::OpticalDisc;
  if (facts.ReadOnlyMount || facts.WriteError == EROFS) return TFolderProblem::ReadOnlyFileSystem;
  if (facts.WriteError == EACCES || facts.WriteError == EPERM) return TFolderProblem::PermissionDenied;
  // Any other errno on a folder that does not exist, such as ENOENT, is treated as Missing. On an
  // existing folder it falls through to a strerror message.
  return facts.Exists ? TFolderProblem::Other : TFolderProblem::Missing;
}

// Only a disc or a read-only file system is refused in the chooser. Every other problem returns
// empty text, and the chooser accepts the folder.
std::string ChooserRefusalText(TFolderProblem problem, const std::string &dir) {
  switch (problem) {
  case TFolderProblem::OpticalDisc:
    return "Output folder cannot be located in CD-ROM. Please select another folder.";
  case TFolderProblem::ReadOnlyFileSystem:
    return "Output folder " + dir + " is on a read-only file system. Please select another folder.";
  default: return {};
  }
}

std::string FolderProblemText(TFolderProblem problem, const std::string &dir, int writeError,
                              const std::string &login) {
  switch (problem) {
  case TFolderProblem::None: return {};
  case TFolderProblem::Missing: return "Directory " + dir + " does not exist.";
  case TFolderProblem::NotAFolder: return dir + " is not a directory.";
  case TFolderProblem::OpticalDisc:
    return "Directory " + dir + " is on a CD-ROM. Nothing can be written there.";
  case TFolderProblem::ReadOnlyFileSystem:
    return "Directory " + dir + " is on a read-only file system. Nothing can be written there.";
  case TFolderProblem::PermissionDenied:
    return "You login as " + login + ". You don't have permission to write to directory: " + dir;
  case TFolderProblem::Other: break;
  }
  // Other, and any value outside the cases above, gets the system's text for the recorded errno.
  return "Cannot write to directory " + dir + ": " + std::strerror(writeError);
}

std::string FolderProblemText(const std::string &dir) {
  const TFolderFacts facts = ObserveFolder(dir);
  // The login name is trimmed of blanks before it goes into the permission message.
  return FolderProblemText(ClassifyFolder(facts), dir, facts.WriteError, TrimBlanks(LoginName()));
}

} // namespace tovi
