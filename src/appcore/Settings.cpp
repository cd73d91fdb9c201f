/*
 * Reads and writes the general program settings through one TIniFile, applying a fixed default to
 * each key that is missing and clamping the few numeric keys whose range matters. Each getter
 * reads the file on every call and each setter writes straight back, so no value is cached here.
 * CheckOutputFolders and the two Choose…Folder functions layer the folder rules on top of these
 * accessors. Both choosers share one template that differs only in which setter stores the result.
 */
#include "appcore/Settings.h"

#include <algorithm>

#include "appcore/FolderAccess.h"
#include "appcore/GlobalObject.h"

namespace tovi {

// Until a folder is stored, the default comes from DefaultOutputDir() at each read, so it follows
// whatever that function returns.
std::string TAppSettings::OutPutDir() const {
  return ini_.ReadString(SETTINGS_SECTION, "OutPutDir", DefaultOutputDir());
}
void TAppSettings::SetOutPutDir(const std::string &dir) {
  ini_.WriteString(SETTINGS_SECTION, "OutPutDir", dir);
}
std::string TAppSettings::SnapOutPutDir() const {
  return ini_.ReadString(SETTINGS_SECTION, "SnapOutPutDir", DefaultOutputDir());
}
void TAppSettings::SetSnapOutPutDir(const std::string &dir) {
  ini_.WriteString(SETTINGS_SECTION, "SnapOutPutDir", dir);
}

std::string TAppSettings::FormatName() const {
  return ini_.ReadString(SETTINGS_SECTION, "FormatName", "Apple iPod Video MPEG-4 Movie (*.mp4)");
}
int TAppSettings::FormatCode() const {
  return static_cast<int>(ini_.ReadInteger(SETTINGS_SECTION, "FormatCode", 1));
}
// Name and code are written as a pair, so a later read never sees one profile's name with
// another's code.
void TAppSettings::SetFormat(const std::string &name, int code) {
  ini_.WriteString(SETTINGS_SECTION, "FormatName", name);
  ini_.WriteInteger(SETTINGS_SECTION, "FormatCode", code);
}

int TAppSettings::Volume() const {
  // Full volume until the user sets one: a silent first preview looks like a broken file.
  const auto v = ini_.ReadInteger(SETTINGS_SECTION, "volume", 128);
  // Out-of-range values are replaced rather than clamped. A stored 200 reads as 64, not 128, and
  // -1 also reads as 64.
  return v < 0 || v > 128 ? 64 : static_cast<int>(v);
}
void TAppSettings::SetVolume(int volume) { ini_.WriteInteger(SETTINGS_SECTION, "volume", volume); }
int TAppSettings::SegmentSeconds() const {
  const auto v = ini_.ReadInteger(SETTINGS_SECTION, "segmentSeconds", 20);
  // Clamped, not replaced. For example, -5 reads as 0 (whole-file conversion), and 5000 reads as
  // 3600.
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, 3600));
}
bool TAppSettings::KeepFolderStructure() const {
  return ini_.ReadBool(SETTINGS_SECTION, "keepFolderStructure", false);
}
void TAppSettings::SetKeepFolderStructure(bool on) {
  ini_.WriteBool(SETTINGS_SECTION, "keepFolderStructure", on);
}
bool TAppSettings::Mute() const { return ini_.ReadBool(SETTINGS_SECTION, "mute", false); }
void TAppSettings::SetMute(bool mute) { ini_.WriteBool(SETTINGS_SECTION, "mute", mute); }
int TAppSettings::Priority() const {
  return static_cast<int>(ini_.ReadInteger(SETTINGS_SECTION, "priority", 1));
}
void TAppSettings::SetPriority(int priority) { ini_.WriteInteger(SETTINGS_SECTION, "priority", priority); }
bool TAppSettings::SnapFullSize() const { return ini_.ReadBool(SETTINGS_SECTION, "snapFullSize", true); }
bool TAppSettings::SnapSmallSize() const { return ini_.ReadBool(SETTINGS_SECTION, "snapSmallSize", true); }
bool TAppSettings::SnapBmp() const { return ini_.ReadBool(SETTINGS_SECTION, "snapBmp", true); }
bool TAppSettings::SnapJpg() const { return ini_.ReadBool(SETTINGS_SECTION, "snapJpg", true); }
int TAppSettings::JpgCmp() const {
  return static_cast<int>(ini_.ReadInteger(SETTINGS_SECTION, "jpgCmp", 30));
}
void TAppSettings::SetSnapFullSize(bool on) { ini_.WriteBool(SETTINGS_SECTION, "snapFullSize", on); }
void TAppSettings::SetSnapSmallSize(bool on) { ini_.WriteBool(SETTINGS_SECTION, "snapSmallSize", on); }
void TAppSettings::SetSnapBmp(bool on) { ini_.WriteBool(SETTINGS_SECTION, "snapBmp", on); }
void TAppSettings::SetSnapJpg(bool on) { ini_.WriteBool(SETTINGS_SECTION, "snapJpg", on); }
void TAppSettings::SetJpgCmp(int quality) { ini_.WriteInteger(SETTINGS_SECTION, "jpgCmp", quality); }

// The key is the category number in decimal, so category 3 uses the key "3" in section
// "lstformat".
bool TAppSettings::CategoryCollapsed(int category) const {
  return ini_.ReadBool("lstformat", std::to_string(category), true);
}
void TAppSettings::SetCategoryCollapsed(int category, bool collapsed) {
  ini_.WriteBool("lstformat", std::to_string(category), collapsed);
}

// Only the output folder is returned. A bad snapshot folder is replaced and stored silently.
std::string CheckOutputFolders(TAppSettings &settings) {
  std::string out = settings.OutPutDir();
  if (!IsDirectoryWritable(out)) {
    out = DefaultOutputDir();
    settings.SetOutPutDir(out);
  }
  if (!IsDirectoryWritable(settings.SnapOutPutDir())) settings.SetSnapOutPutDir(DefaultOutputDir());
  return out;
}

namespace {

template <class Store>
TFolderChoice ChooseFolder(const std::string &chosen, const std::string &current, Store store) {
  TFolderChoice choice;
  // Returns the default TFolderChoice (Unchanged, empty Message and WrittenPath) without calling
  // store, so nothing is written.
  if (chosen.empty() || chosen == current) return choice;
  // A chosen path such as "/a" (2 characters) is refused before any file-system check, and nothing
  // is stored.
  if (chosen.size() < 4) {
    choice.Result = TFolderChoice::TResult::Invalid;
    choice.Message = "The path " + chosen + " is not a valid directory.";
    return choice;
  }
  // The warning names the real cause: a read-only file system is not a permission the
  // user lacks, and a folder that is not there is neither.
  const std::string problem = FolderProblemText(chosen);
  // An empty problem text is taken to mean the folder is usable.
  if (problem.empty()) {
    choice.Result = TFolderChoice::TResult::Written;
    choice.WrittenPath = chosen;
  } else {
    choice.Result = TFolderChoice::TResult::Substituted;
    choice.Message = problem;
    choice.WrittenPath = DefaultOutputDir();
  }
  // Reached for both Written and Substituted, so a substituted DefaultOutputDir() is persisted
  // too, not just shown.
  store(choice.WrittenPath);
  return choice;
}

} // namespace

TFolderChoice ChooseOutputFolder(TAppSettings &settings, const std::string &chosen,
                                 const std::string &current) {
  // The lambda captures settings by reference. This is fine here because ChooseFolder calls it
  // before returning.
  return ChooseFolder(chosen, current, [&](const std::string &dir) { settings.SetOutPutDir(dir); });
}

TFolderChoice ChooseSnapshotFolder(TAppSettings &settings, const std::string &chosen,
                                   const std::string &current) {
  return ChooseFolder(chosen, current, [&](const std::string &dir) { settings.SetSnapOutPutDir(dir); });
}

} // namespace tovi
