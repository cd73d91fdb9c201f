// The application's global object and the places of its files.
//
// TGlobalObject holds the two INI file paths, the application title, the version text
// and the two web addresses. One instance lives as long as the main window (or the
// command-line run); it is a plain value, handed to whoever needs the paths.
#pragma once

#include <string>

namespace tovi {

inline constexpr const char *SETTINGS_FILE_NAME = "tovivi4ziridavevudezu.ini";
inline constexpr const char *PROFILE_FILE_NAME = "tovimp4format.ini";

// The program's version as the build names it ("0.1.0"): the same for the window's
// heading, About, and --version of both programs.
std::string ProgramVersion();

class TGlobalObject {
public:
  // Paths from ConfigDir() and FindProfileFile(); the texts at their start values.
  TGlobalObject();

  const std::string &SettingsFile() const { return settingsFile_; }
  const std::string &ProfileFile() const { return profileFile_; }
  const std::string &AppTitle() const { return appTitle_; }
  const std::string &VersionText() const { return versionText_; }
  const std::string &HelpPage() const { return helpPage_; }
  const std::string &WebSite() const { return webSite_; }

  // Each setter ignores a value that is too short: the two paths need more than 3
  // characters, the other texts at least 1.
  void SetSettingsFile(const std::string &v);
  void SetProfileFile(const std::string &v);
  void SetAppTitle(const std::string &v);
  void SetVersionText(const std::string &v);
  void SetHelpPage(const std::string &v);
  void SetWebSite(const std::string &v);

  // " major.minor.release", with ".build" only when build is not 0, as the heading and
  // About show it after the title ("Tovi Video Converter 0.1.0").
  static std::string BuildVersionText(int major, int minor, int release, int build);

private:
  std::string settingsFile_;
  std::string profileFile_;
  std::string appTitle_ = "Tovi Video Converter";
  std::string versionText_ = " " + ProgramVersion();
  std::string helpPage_;
  std::string webSite_;
};

// The text the application's error handler shows: a message whose last character sorts
// after "." gets a full stop ("Disk full" -> "Disk full."); one ending in "." or "!" (or
// any character before ".") is shown unchanged.
std::string ApplicationErrorText(const std::string &message);

// The folder shared by the application's settings, with a trailing '/':
// TOVI_CONFIG_DIR when set, else $XDG_CONFIG_HOME/tovi-video-converter/, else
// ~/.config/tovi-video-converter/. Created (with its parents) on first use. "" when no
// folder can be determined or created; the bare file names are then used.
std::string ConfigDir();

// The profile file to read: a copy in ConfigDir() wins; else the installed data folder's
// file; else the source tree's data folder (a build that was not installed). The
// config-folder path when none exists, so that readers fall back to their defaults.
std::string FindProfileFile();

// A file:// address of the program's README, which Help and Website open: the installed
// copy under the install prefix's share/doc/tovi-video-converter; else, only for a program
// that runs from its build tree, the source tree's; "" otherwise.
std::string ReadmeUrl();
// The same choice from given places: `installedDocDir`'s README.md when it exists, else
// `sourceRoot`'s when `fromBuildTree`.
std::string ReadmeUrlFrom(const std::string &installedDocDir, const std::string &sourceRoot,
                          bool fromBuildTree);

// The folder where the program's shipped data lie (the profile file, skin pictures): the
// data folder of the prefix the program runs from, then the one it was built for, when it
// holds the profile file; else the source tree's.
std::string DataDir();
// The same choice from given places: the program at `programPath`.
std::string DataDirFrom(const std::string &programPath, const std::string &installedDir,
                        const std::string &sourceDir);
// `<prefix>/share/<subfolder>` for a program at `<prefix>/bin/<name>`; "" for a program
// anywhere else (a build tree). An installed copy finds its files through this wherever
// its package or install put the prefix, not only under the prefix it was built for.
std::string ShareDirOfProgram(const std::string &programPath, const std::string &subfolder);

// $HOME/videoconverter: the default output and snapshot folder, and the folder that
// replaces one the user cannot write to.
std::string DefaultOutputDir();

// The user's login name (for the permission message).
std::string LoginName();

// A folder is writable when a temporary file with the prefix "DA" can be created in it
// and deleted again. A folder that does not exist is not writable.
bool IsDirectoryWritable(const std::string &dir);

// Creates a folder and all its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string &dir);

} // namespace tovi
