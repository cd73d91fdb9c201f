/*
 * Finds where the program's settings, profile, shipped data and README lie, and fills
 * TGlobalObject with them. Places come from environment variables, from the user's home (HOME,
 * else the password entry), from the running program's path read through /proc/self/exe, and from
 * the build's fixed places compiled in as macros. The constructor calls ConfigDir first, which
 * also creates that folder, then FindProfileFile and ReadmeUrl. The "From" variants take their
 * places as arguments, so the choice can be checked without an install.
 */
#include "appcore/GlobalObject.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "media/FileUtils.h"

#ifndef TOVI_INSTALL_DATA_DIR
// An undefined place is empty, and each user tests for empty: DataDirFrom, ReadmeUrlFrom and
// RunningFromBuildTree then skip that step.
#define TOVI_INSTALL_DATA_DIR ""
#endif
#ifndef TOVI_SOURCE_DATA_DIR
#define TOVI_SOURCE_DATA_DIR ""
#endif
#ifndef TOVI_INSTALL_DOC_DIR
#define TOVI_INSTALL_DOC_DIR ""
#endif
#ifndef TOVI_SOURCE_ROOT
#define TOVI_SOURCE_ROOT ""
#endif
#ifndef TOVI_BUILD_ROOT
#define TOVI_BUILD_ROOT ""
#endif
#ifndef TOVI_VERSION_TEXT
#define TOVI_VERSION_TEXT "0"
#endif

namespace tovi {
namespace {

// HOME wins even when it differs from the password entry; only an empty HOME falls back to
// getpwuid, and the result is "" when both fail.
std::string HomeDir() {
  std::string home = GetEnvironment("HOME");
  if (home.empty()) {
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home;
}

// The empty check keeps "" from ever counting as a file; ReadmeUrlFrom relies on it when no doc
// folder is known.
bool FileExists(const std::string &name) { return !name.empty() && IsExistingFile(name); }

std::string RunningProgramPath() {
  std::error_code ec;
  // On failure the empty result makes ShareDirOfProgram and RunningFromBuildTree give up rather
  // than guess.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// True when the running program lies inside the build tree it was built in (not installed).
bool RunningFromBuildTree() {
  const std::string build = TOVI_BUILD_ROOT;
  if (build.empty()) return false;
  const std::string exe = RunningProgramPath();
  if (exe.empty()) return false;
  std::error_code ec;
  // The trailing delimiter makes the prefix test match whole folder names: a build root "/src/b"
  // becomes "/src/b/", which "/src/build/tovi" does not start with.
  const std::string root =
      IncludeTrailingPathDelimiter(std::filesystem::weakly_canonical(build, ec).string());
  return !ec && exe.rfind(root, 0) == 0;
}

constexpr const char *kShareFolderName = "tovi-video-converter";

} // namespace

TGlobalObject::TGlobalObject() {
  const std::string dir = ConfigDir();
  settingsFile_ = dir + SETTINGS_FILE_NAME;
  profileFile_ = FindProfileFile();
  // The program has no web site of its own: Help and Website open its README (empty when
  // none is installed; the window then says so).
  if (const std::string readme = ReadmeUrl(); !readme.empty()) {
    helpPage_ = readme;
    webSite_ = readme;
  }
}

void TGlobalObject::SetSettingsFile(const std::string &v) {
  if (v.size() > 3) settingsFile_ = v;
}
void TGlobalObject::SetProfileFile(const std::string &v) {
  if (v.size() > 3) profileFile_ = v;
}
void TGlobalObject::SetAppTitle(const std::string &v) {
  if (!v.empty()) appTitle_ = v;
}
void TGlobalObject::SetVersionText(const std::string &v) {
  if (!v.empty()) versionText_ = v;
}
void TGlobalObject::SetHelpPage(const std::string &v) {
  if (!v.empty()) helpPage_ = v;
}
void TGlobalObject::SetWebSite(const std::string &v) {
  if (!v.empty()) webSite_ = v;
}

std::string TGlobalObject::BuildVersionText(int major, int minor, int release, int build) {
  std::string text =
      " " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
  if (build != 0) text += "." + std::to_string(build);
  return text;
}

std::string ProgramVersion() { return TOVI_VERSION_TEXT; }

std::string ApplicationErrorText(const std::string &message) {
  // The unsigned cast compares bytes, so a message ending in a non-ASCII UTF-8 character (a byte
  // above 127) also gets a full stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string ConfigDir() {
  std::string dir = GetEnvironment("TOVI_CONFIG_DIR");
  if (dir.empty()) {
    std::string base = GetEnvironment("XDG_CONFIG_HOME");
    if (base.empty()) {
      const std::string home = HomeDir();
      if (home.empty()) return "";
      base = IncludeTrailingPathDelimiter(home) + ".config";
    }
    dir = IncludeTrailingPathDelimiter(base) + "tovi-video-converter";
  }
  // A folder that cannot be created gives "", the same as one that cannot be determined; a
  // TOVI_CONFIG_DIR value is created too.
  if (!ForceDirectories(dir)) return "";
  return IncludeTrailingPathDelimiter(dir);
}

std::string ShareDirOfProgram(const std::string &programPath, const std::string &subfolder) {
  if (programPath.empty() || subfolder.empty()) return "";
  const std::filesystem::path bin = std::filesystem::path(programPath).parent_path();
  // Only a program directly in a folder named "bin" counts: "/usr/bin/tovi" gives
  // "/usr/share/<subfolder>", while the relative "bin/tovi" has no parent above "bin" and gives
  // "".
  if (bin.filename() != "bin" || !bin.has_parent_path()) return "";
  return (bin.parent_path() / "share" / subfolder).string();
}

std::string DataDirFrom(const std::string &programPath, const std::string &installedDir,
                        const std::string &sourceDir) {
  // Each installed candidate counts only when it holds the profile file; the source folder below
  // is returned without that check, as the last resort.
  for (const std::string &dir : {ShareDirOfProgram(programPath, kShareFolderName), installedDir}) {
    if (!dir.empty() && FileExists(IncludeTrailingPathDelimiter(dir) + PROFILE_FILE_NAME))
      return IncludeTrailingPathDelimiter(dir);
  }
  return sourceDir.empty() ? std::string() : IncludeTrailingPathDelimiter(sourceDir);
}

std::string DataDir() {
  return DataDirFrom(RunningProgramPath(), TOVI_INSTALL_DATA_DIR, TOVI_SOURCE_DATA_DIR);
}

std::string ReadmeUrlFrom(const std::string &installedDocDir, const std::string &sourceRoot,
                          bool fromBuildTree) {
  std::string readme;
  if (!installedDocDir.empty()) readme = IncludeTrailingPathDelimiter(installedDocDir) + "README.md";
  if (!FileExists(readme)) {
    if (!fromBuildTree || sourceRoot.empty()) return "";
    readme = IncludeTrailingPathDelimiter(sourceRoot) + "README.md";
  }
  if (!FileExists(readme)) return "";
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(readme, ec);
  return "file://" + (ec ? readme : path.string());
}

std::string ReadmeUrl() {
  // The doc folder of the prefix the program runs from wins over the one it was built for.
  std::string docDir = ShareDirOfProgram(RunningProgramPath(), std::string("doc/") + kShareFolderName);
  // The build-time doc folder is used when the prefix's folder is unknown or has no README.
  if (docDir.empty() || !FileExists(IncludeTrailingPathDelimiter(docDir) + "README.md"))
    docDir = TOVI_INSTALL_DOC_DIR;
  return ReadmeUrlFrom(docDir, TOVI_SOURCE_ROOT, RunningFromBuildTree());
}

std::string FindProfileFile() {
  const std::string copy = ConfigDir() + PROFILE_FILE_NAME;
  if (FileExists(copy)) return copy;
  const std::string shipped = DataDir() + PROFILE_FILE_NAME;
  if (FileExists(shipped)) return shipped;
  // The config path is returned even when missing; when ConfigDir is "" it is the bare file name.
  return copy;
}

std::string DefaultOutputDir() {
  const std::string home = HomeDir();
  // Without a home the result is relative, so it is taken from the current directory.
  return home.empty() ? std::string("videoconverter") : IncludeTrailingPathDelimiter(home) + "videoconverter";
}

std::string LoginName() {
  if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return GetEnvironment("USER");
}

bool IsDirectoryWritable(const std::string &dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // mkstemp replaces the six X's in place, so templ then names the created file; the folder counts
  // as writable only when the unlink succeeds too.
  std::string templ = IncludeTrailingPathDelimiter(dir) + "DAXXXXXX";
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(templ.c_str()) == 0;
}

bool ForceDirectories(const std::string &dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories reports failure only through ec; the second check decides, so a folder that
  // already existed also gives true.
  return std::filesystem::is_directory(dir, ec);
}

} // namespace tovi
