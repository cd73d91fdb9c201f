// The main window's menus and the dialogs they open: crop, trim, watermark, settings,
// preferences, file information, About and the documentation.
#include <QAction>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>

#include "app/AboutWindow.h"
#include "app/CropWindow.h"
#include "app/FileInfoWindow.h"
#include "app/MainWindow.h"
#include "app/PreferenceWindow.h"
#include "app/SettingsWindow.h"
#include "app/TracksWindow.h"
#include "app/TrimWindow.h"
#include "app/WatermarkWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/PreviewPanel.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/Settings.h"
#include "appcore/TrimRange.h"
#include "converter/AVProbe.h"

namespace tovi {
namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

} // namespace

void TMainWindow::BuildMenus() {
  QMenu *file = menuBar()->addMenu("&File");
  editMenu_ = menuBar()->addMenu("&Edit");
  for (QMenu *menu : {file, editMenu_}) {
    addActions_.push_back(menu->addAction("&Add", this, &TMainWindow::AddFilesFromDialog));
    removeActions_.push_back(menu->addAction("&Remove", this, &TMainWindow::RemoveSelected));
    clearActions_.push_back(menu->addAction("&Clear", this, &TMainWindow::ClearList));
    startActions_.push_back(menu->addAction("&Start", this, [this] { StartConversion(); }));
  }
  file->addAction("Se&ttings", this, &TMainWindow::OpenSettings);
  infoAction_ = editMenu_->addAction("Video &Information", this, &TMainWindow::OpenFileInformation);
  editMenu_->addSeparator();
  cropAction_ = editMenu_->addAction("&Crop", this, &TMainWindow::OpenCrop);
  trimAction_ = editMenu_->addAction("&Trim", this, &TMainWindow::OpenTrim);
  tracksAction_ = editMenu_->addAction("&Audio && Subtitles...", this, &TMainWindow::OpenTracks);
  editMenu_->addSeparator();
  watermarkAction_ =
      editMenu_->addAction("&Video Effect && Water Mark", this, &TMainWindow::OpenWatermarkWindow);
  file->addSeparator();
  file->addAction("&Exit", this, &QWidget::close);
  QMenu *help = menuBar()->addMenu("Help");
  QAction *helpAction = help->addAction("&Help", this, [this] { OpenDocumentation(global_.HelpPage()); });
  help->addAction("&About", this, &TMainWindow::ShowAbout);
  AssignShortcuts(helpAction);
}

// The row the crop and watermark dialogs edit: the selected one, or the first (then
// selected) when no row is checked, in which case the dialog opens without playing.
// -1 while a run goes on or nothing is selected.
int TMainWindow::EditorRow(bool &anyChecked) {
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  if (running_ || row < 0 || row >= static_cast<int>(rows_.size())) return -1;
  anyChecked = std::any_of(rows_.begin(), rows_.end(), [](const TFileRow &r) { return r.Checked; });
  if (anyChecked) return row;
  SelectRow(0);
  return 0;
}

void TMainWindow::OpenWatermarkWindow() {
  bool anyChecked = false;
  const int row = EditorRow(anyChecked);
  if (row < 0) return;
  preview_->Stop(); // one player at a time: the dialog plays the file itself
  TWatermarkWindow dialog(rows_[static_cast<std::size_t>(row)].Record, anyChecked, global_.HelpPage(),
                          global_.SettingsFile(), this);
  dialog.exec();
  RefreshRow(row);
  JournalRows(false);
}

void TMainWindow::OpenCrop() {
  bool anyChecked = false;
  const int row = EditorRow(anyChecked);
  if (row < 0) return;
  preview_->Stop(); // one player at a time: the dialog plays the file itself
  TFileRow &target = rows_[static_cast<std::size_t>(row)];
  // The selected row plays even when it is not checked itself, as long as some row is.
  TCropWindow dialog(target.Record, anyChecked ? target.Caption : std::string(), global_.SettingsFile(),
                     this);
  dialog.exec();
  preview_->LoadVolumeAndMute(); // the dialog has its own volume and mute controls
  JournalRows(false);
}

void TMainWindow::OpenTrim() {
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  if (running_ || row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (!trim_) {
    trim_ = new TTrimWindow(global_.SettingsFile(), this);
    connect(trim_, &QDialog::accepted, this, [this] {
      // The list cannot change under the modal window; the caption check is a guard.
      const TTrimOutcome &outcome = trim_->Outcome();
      for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        TFileRow &edited = rows_[static_cast<std::size_t>(r)];
        if (edited.Caption != trimCaption_ || outcome.Kind != TTrimOutcome::tkStore) continue;
        edited.Record.TrimStart = outcome.TrimStart;
        edited.Record.TrimLength = outcome.TrimLength;
        RefreshRow(r);
        JournalRows(false);
      }
    });
  }
  preview_->Stop(); // one player at a time: the window plays the file itself
  const TFileRow &chosen = rows_[static_cast<std::size_t>(row)];
  trimCaption_ = chosen.Caption;
  trim_->Begin(chosen.Record, chosen.Caption);
}

void TMainWindow::OpenTracks() {
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  if (running_ || row < 0 || row >= static_cast<int>(rows_.size()) || !EnsureLibraries()) return;
  TFileRow &chosen = rows_[static_cast<std::size_t>(row)];
  TSourceTracks tracks;
  try {
    TAVProbe probe;
    if (probe.LoadFile(chosen.Caption)) tracks = DescribeTracks(probe);
  } catch (const std::exception &) { // the libraries are missing: nothing to list
  }
  TTracksWindow dialog(chosen.Record, tracks, this);
  if (dialog.exec() != QDialog::Accepted) return;
  chosen.TrackNote.clear(); // said of the choice before
  RefreshRow(row);
  JournalRows(false);
}

void TMainWindow::OpenDocumentation(const std::string &url) {
  if (url.empty()) {
    QMessageBox::information(this, Q(global_.AppTitle()),
                             "The documentation is not installed. It is installed with the program under "
                             "share/doc/tovi-video-converter.");
    return;
  }
  QDesktopServices::openUrl(QUrl(Q(url)));
}

void TMainWindow::ShowAbout() {
  if (!about_) about_ = new TAboutWindow(global_, this);
  about_->exec();
}

void TMainWindow::OpenSettings() {
  if (running_) return; // the rows' profile must not change under a run
  if (!settings_) settings_ = new TSettingsWindow(global_, this);
  if (settings_->exec() == QDialog::Accepted) {
    tree_->Rebuild();
    RefreshDestinations();
    JournalRows(false);
  }
}

void TMainWindow::OpenPreferences() {
  if (!preference_) preference_ = new TPreferenceWindow(global_, actions_, this);
  preference_->exec();
  // The preferences may have moved the output folder.
  outputField_->setText(Q(TAppSettings(global_.SettingsFile()).OutPutDir()));
  RefreshDestinations();
  ApplyWatchSettings(); // the watch folder's choices may have changed
}

void TMainWindow::OpenFileInformation() {
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  if (row < 0 || row >= static_cast<int>(rows_.size()) || !EnsureLibraries()) return;
  if (!fileInfo_) fileInfo_ = new TFileInfoWindow(this);
  fileInfo_->ShowFile(rows_[static_cast<std::size_t>(row)].Record.SourceFile);
  fileInfo_->exec();
}

} // namespace tovi
