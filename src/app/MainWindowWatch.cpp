// The main window's part in the watch folder: complete files from the watched folder
// become rows of the list and are converted with the watch profile once no run and no
// dialog is in the way; afterwards each source is noted in the record (so it is never
// converted twice, nor a failed one tried again and again) and, when chosen, moved to
// the done folder.
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "appcore/FileList.h"
#include "appcore/Settings.h"

#include <QCheckBox>

namespace tovi {
namespace {

// How often waiting files look again whether the run or the dialog has ended.
constexpr int kWatchRetryMs = 300;

} // namespace

void TMainWindow::ApplyWatchSettings() {
  // Another instance keeps the list: it watches the folder too, so this one does not.
  if (journal_.Path().empty() || closing_) {
    watch_.Stop();
    return;
  }
  const TWatchSettings s = LoadWatchSettings(global_.SettingsFile());
  if (const std::string problem = WatchSettingsProblem(s); !s.On || !problem.empty()) {
    if (!problem.empty())
      std::fprintf(stderr, "tovi-converter: the folder is not watched: %s\n", problem.c_str());
    watch_.Stop();
    return;
  }
  watch_.Watch(s.Folder, s.Subfolders, s.SettleMs,
               {s.DoneFolder, TAppSettings(global_.SettingsFile()).OutPutDir()});
}

bool TMainWindow::WatchHandles(const TWatchedFile &file) const {
  const auto same = [&](const TWatchedFile &f) { return f.Path == file.Path; };
  // An output of a row (being written, or written by a run not yet in the record) is
  // never a new source, also when the output folder is the watched one.
  return watchRecord_.Knows(file) || std::any_of(watchWaiting_.begin(), watchWaiting_.end(), same) ||
         std::any_of(watchRun_.begin(), watchRun_.end(), same) ||
         std::any_of(rows_.begin(), rows_.end(),
                     [&](const TFileRow &r) { return r.Record.DestinationFile == file.Path; });
}

void TMainWindow::WatchedFileReady(const TWatchedFile &file) {
  if (closing_ || WatchHandles(file)) return;
  watchWaiting_.push_back(file);
  StartWatchRun();
}

void TMainWindow::StartWatchRun() {
  if (watchWaiting_.empty() || closing_ || signalStatus_ || watchProfile_) return;
  // The list stays as it is during a run, and a dialog may be editing a row: the files
  // wait.
  if (running_ || applyingHandOvers_ || QApplication::activeModalWidget() || !EnsureLibraries()) {
    if (!watchRetry_) {
      watchRetry_ = true;
      QTimer::singleShot(kWatchRetryMs, this, [this] {
        watchRetry_ = false;
        StartWatchRun();
      });
    }
    return;
  }
  const TWatchSettings settings = LoadWatchSettings(global_.SettingsFile());
  std::vector<std::string> paths;
  for (const TWatchedFile &f : watchWaiting_)
    paths.push_back(f.Path);
  std::vector<TSkippedFile> skipped;
  const auto toStderr = [](const std::string &, const std::string &text) {
    std::fprintf(stderr, "tovi-converter: %s\n", text.c_str());
  };
  AddFilesToList(rows_, paths, converter_, global_, toStderr, nullptr, &skipped);

  // Only the watched files are converted, with the watch profile: the user's own rows
  // keep their check marks for the user's own Start.
  std::vector<char> checked;
  for (TFileRow &row : rows_) {
    checked.push_back(row.Checked);
    row.Checked = false;
  }
  std::vector<char> inRun(rows_.size(), 0);
  for (const TWatchedFile &f : watchWaiting_) {
    const auto why =
        std::find_if(skipped.begin(), skipped.end(), [&](const TSkippedFile &s) { return s.Path == f.Path; });
    if (why != skipped.end()) {
      std::fprintf(stderr, "tovi-converter: watch folder: %s: %s\n", f.Path.c_str(), why->Cause.c_str());
      watchRecord_.Add(f, "", why->Cause);
      continue;
    }
    const auto row =
        std::find_if(rows_.begin(), rows_.end(), [&](const TFileRow &r) { return r.Caption == f.Path; });
    if (row == rows_.end()) continue;
    row->Checked = true;
    row->ReplaceOutput.clear();
    inRun[static_cast<std::size_t>(row - rows_.begin())] = 1;
    watchRun_.push_back(f);
  }
  watchWaiting_.clear();
  const auto restoreChecks = [&] {
    for (std::size_t r = 0; r < rows_.size() && r < checked.size(); ++r)
      if (!inRun[r]) rows_[r].Checked = checked[r];
  };
  if (watchRun_.empty()) {
    restoreChecks();
    RefreshList();
    return;
  }
  watchProfile_ = settings.ProfileCode;
  // A restored list's resume belongs to the user's next Start, not to this run.
  const bool resume = resumePending_;
  resumePending_ = false;
  const bool started = StartConversion();
  resumePending_ = resume;
  restoreChecks();
  RefreshList();
  JournalRows(true);
  if (!started) {
    WatchRunEnded();
    return;
  }
  // Nobody sits before an unattended conversion: the output folder is not opened.
  if (progress_) progress_->OpenFolderBox()->setChecked(false);
}

void TMainWindow::WatchRunEnded() {
  const TWatchSettings settings = LoadWatchSettings(global_.SettingsFile());
  for (const TWatchedFile &f : watchRun_) {
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [&](const TFileRow &r) { return r.Caption == f.Path; });
    if (found == rows_.end()) continue;
    TFileRow &row = *found;
    if (row.State == TRowState::Done) {
      row.Checked = false; // a later Start does not make it again
      watchRecord_.Add(f, row.Record.DestinationFile, "");
      if (settings.DoneFolder.empty()) continue;
      std::string problem;
      const std::string moved = MoveToFolder(f.Path, settings.DoneFolder, problem);
      if (moved.empty()) {
        std::fprintf(stderr, "tovi-converter: watch folder: %s was not moved: %s\n", f.Path.c_str(),
                     problem.c_str());
        row.Progress += " (not moved: " + problem + ")";
        continue;
      }
      row.Caption = moved;
      row.Record.SourceFile = moved;
    } else if (row.State == TRowState::Failed || !row.Progress.empty()) {
      // Failed, or left out by the start with its cause in the row: not tried again
      // until the file changes.
      row.Checked = false;
      const std::string why = row.Problem.empty() ? row.Progress : row.Problem;
      std::fprintf(stderr, "tovi-converter: watch folder: %s was not converted: %s\n", f.Path.c_str(),
                   why.c_str());
      watchRecord_.Add(f, "", why);
    }
    // A row the user's Cancel kept from starting stays waiting, for the user's Start.
  }
  watchRun_.clear();
  watchProfile_.reset();
  if (closing_) return;
  RefreshList();
  JournalRows(true);
  // Files that came during the run, once the handlers of this run's end are done.
  QTimer::singleShot(0, this, [this] { StartWatchRun(); });
}

} // namespace tovi
