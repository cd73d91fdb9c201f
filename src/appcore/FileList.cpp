/*
 * Builds and updates file-list rows for the conversion queue. AddFilesToList opens each new path
 * as a short-lived converter task to learn whether it opens and how long it lasts, then drops the
 * task. PlanDestinations later recomputes output names from the current settings. RowAfterRemove
 * picks the selection after a removal. Settings and the profile file are read once per call.
 */
#include "appcore/FileList.h"

#include <algorithm>
#include <filesystem>

#include "appcore/FolderScan.h"
#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileChoices.h"
#include "appcore/Settings.h"

namespace tovi {

int AddFilesToList(std::vector<TFileRow> &rows, const std::vector<std::string> &paths,
                   TCustomConverter &converter, const TGlobalObject &global, const TWarningSink &warn,
                   const std::atomic<bool> *stop, std::vector<TSkippedFile> *skipped) {
  // Clearing first means the task added below is the converter's only one, and InputProbe(task, 0)
  // reads that file.
  converter.ClearTasks();
  TAppSettings settings(global.SettingsFile());
  const TIniFile profile(global.ProfileFile());
  const int code = settings.FormatCode();
  const std::string section = ProfileSection(code);
  const std::string suffix = "." + profile.ReadString(section, "FileExt", "mp4");
  const std::string zoom = StoredZoom(settings.Ini(), code);

  int added = 0;
  // `stop` is checked before each file, so paths after it are neither opened nor reported.
  for (std::size_t i = 0; i < paths.size() && !(stop && *stop); ++i) {
    const std::string &path = paths[i];
    std::error_code ec;
    // A folder dropped along with files is passed over, as file managers drop both.
    if (path.empty() || std::filesystem::is_directory(path, ec)) continue;
    // The duplicate test is an exact string match, so the same file under another spelling of its
    // path is added twice.
    if (std::any_of(rows.begin(), rows.end(), [&](const TFileRow &r) { return r.Caption == path; })) continue;
    // The output name, and any warning it raises, is worked out before the file is opened, so a
    // file that then fails to open may still have warned.
    const std::string destination = MakeOutputName(settings, path, suffix, warn);
    TInputOptions in;
    InitInputOptions(in);
    in.FileName = path;
    int task = -1;
    std::string error;
    try {
      task = converter.AddTask(path, &in);
      if (task < 0) error = converter.LastErrorText();
    } catch (const std::exception &e) {
      task = -1; // a file the engine refuses is skipped like one it cannot open
      error = e.what();
    }
    if (task < 0) {
      // A file whose open the user stopped was not refused: it is not reported.
      if (skipped && !(stop && *stop)) skipped->push_back({path, UnreadableFileCause(path, error)});
      continue;
    }
    TFileStreamInfo info;
    TAVProbe *probe = converter.InputProbe(task, 0);
    const bool known = probe && probe->GetFileStreamInfo(info) && info.Duration > 0;

    TFileRow row;
    row.Caption = path;
    row.Checked = true;
    // This is the path's index in `paths`, not the row's position. Skipped paths leave gaps in it.
    row.Record.SelectionIndex = static_cast<std::int32_t>(i);
    row.Record.SourceFile = path;
    row.Record.DestinationFile = destination;
    // Truncated to whole seconds: 90.9 s is stored as 90. A probe that fails or reports no
    // positive duration stores 0.
    row.Record.DurationSeconds = known ? static_cast<std::int32_t>(info.Duration / 1000000) : 0;
    row.Record.ZoomMode = zoom;
    rows.push_back(std::move(row));
    ++added;
    // The task is removed and the list emptied again, so no task stays behind between files or
    // after the call.
    converter.RemoveTask(task);
    converter.ClearTasks();
  }
  return added;
}

void PlanDestinations(std::vector<TFileRow> &rows, const TGlobalObject &global) {
  TAppSettings settings(global.SettingsFile());
  const TIniFile profile(global.ProfileFile());
  const std::string suffix =
      "." + profile.ReadString(ProfileSection(settings.FormatCode()), "FileExt", "mp4");
  const std::string folder = settings.OutPutDir();
  for (TFileRow &row : rows) {
    // Rows already converted keep the name their output was written under.
    if (row.State == TRowState::Done) continue;
    // A row with ReplaceOutput set, the half-written file of an interrupted run, reuses that name.
    // Every other row gets a name not yet taken in its own output subfolder.
    row.Record.DestinationFile =
        row.ReplaceOutput.empty()
            ? UnusedOutputName(OutputFolderOf(folder, row.Record.OutputSubfolder), row.Caption, suffix)
            : row.ReplaceOutput;
  }
}

// With 5 rows, removing row 2 selects 2, the row that moved up, and removing row 4 selects 3.
// Removing the only row gives -1.
int RowAfterRemove(int countBefore, int removed) {
  const int countAfter = countBefore - 1;
  if (countAfter <= 0) return -1;
  return removed < countAfter ? removed : countAfter - 1;
}

} // namespace tovi
