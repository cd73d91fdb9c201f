// The main window's folders: Add Folder (menu, button, Ctrl+Shift+O), folders dropped on
// the list or named on the command line, and the status bar line that follows their scan.
//
// The scan looks at the files on a worker of its own (appcore's TFolderScan); a timer
// here collects what it found, so the window never waits for a probe. The rows go into
// the list only while nothing else holds it: a modal dialog may be editing a row by
// reference, and AddFiles' wait works on a copy of the rows that it puts back.
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"

namespace tovi {
namespace {

// Often enough that rows appear as they are found, rarely enough to cost nothing.
constexpr int kCollectEveryMs = 40;

QString Q(const std::string &text) { return QString::fromStdString(text); }

// The box layout below `layout` that holds `widget`, else null.
QBoxLayout *LayoutHolding(QLayout *layout, QWidget *widget) {
  if (!layout) return nullptr;
  if (layout->indexOf(widget) >= 0) return qobject_cast<QBoxLayout *>(layout);
  for (int i = 0; i < layout->count(); ++i)
    if (QBoxLayout *found = LayoutHolding(layout->itemAt(i)->layout(), widget)) return found;
  return nullptr;
}

std::string Files(int n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

std::string FolderName(const std::string &folder) {
  const std::string name = std::filesystem::path(folder).filename().string();
  return name.empty() ? folder : name;
}

} // namespace

void TMainWindow::BuildFolderCommands() {
  addFolderAction_ = new QAction("Add &Folder...", this);
  addFolderAction_->setObjectName("addFolderAction");
  addFolderAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  addFolderAction_->setToolTip("Add every video and audio file below a folder");
  connect(addFolderAction_, &QAction::triggered, this, &TMainWindow::AddFolderFromDialog);
  // In the File menu, right after Add (the menu the first Add entry belongs to).
  if (auto *file = qobject_cast<QMenu *>(addActions_.front()->parent()))
    file->insertAction(removeActions_.front(), addFolderAction_);
  addAction(addFolderAction_); // the shortcut works wherever the focus is in the window
  addActions_.push_back(addFolderAction_);

  // The button, beside Add, in the same row and the same place in the Tab order.
  addFolder_ = new QPushButton("Add Folder", add_->parentWidget());
  addFolder_->setObjectName("addFolderButton");
  addFolder_->setToolTip(addFolderAction_->toolTip() + " (Ctrl+Shift+O)");
  if (QBoxLayout *row = LayoutHolding(centralWidget()->layout(), add_))
    row->insertWidget(row->indexOf(add_) + 1, addFolder_);
  QWidget::setTabOrder(add_, addFolder_);
  connect(addFolder_, &QPushButton::clicked, this, &TMainWindow::AddFolderFromDialog);
  connect(addFolderAction_, &QAction::enabledChanged, addFolder_, &QWidget::setEnabled);

  scanStatus_ = new QLabel(this);
  scanStatus_->setObjectName("scanStatus");
  scanBar_ = new QProgressBar(this);
  scanBar_->setObjectName("scanProgress");
  scanBar_->setMaximumWidth(220);
  scanCancel_ = new QPushButton("Cancel", this);
  scanCancel_->setObjectName("scanCancel");
  scanCancel_->setToolTip("Stop looking; the files found so far stay in the list");
  statusBar()->addWidget(scanStatus_, 1);
  statusBar()->addPermanentWidget(scanBar_);
  statusBar()->addPermanentWidget(scanCancel_);
  scanBar_->hide();
  scanCancel_->hide();
  connect(scanCancel_, &QPushButton::clicked, this, &TMainWindow::CancelFolderScan);
  scanTimer_ = new QTimer(this);
  scanTimer_->setInterval(kCollectEveryMs);
  connect(scanTimer_, &QTimer::timeout, this, &TMainWindow::TakeScanFindings);
}

void TMainWindow::AddFolderFromDialog() {
  if (running_ || !EnsureLibraries()) return;
  const QString folder = QFileDialog::getExistingDirectory(this, "Add Folder");
  if (!folder.isEmpty()) AddFolder(folder.toStdString());
}

std::vector<std::string> TMainWindow::TakeFolders(const std::vector<std::string> &paths) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_directory(path, ec))
      AddFolder(path);
    else
      files.push_back(path);
  }
  return files;
}

void TMainWindow::AddFolder(const std::string &folder) {
  if (running_ || closing_ || !EnsureLibraries()) return;
  if (!ScanningFolders()) {
    // A new series: the status line counts from here.
    scannedFolders_.clear();
    scanAdded_ = scanNotMedia_ = 0;
    scanUnreadable_.clear();
    scanProblem_.clear();
    scanCancelled_ = false;
  }
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(folder, ec);
  pendingFolders_.push_back(ec ? folder : full.lexically_normal().string());
  // A trailing slash leaves an empty last part: the folder is named without it.
  if (!pendingFolders_.back().empty() && pendingFolders_.back().back() == '/' &&
      pendingFolders_.back() != "/")
    pendingFolders_.back().pop_back();
  if (!folderScan_) StartNextFolderScan();
  UpdateCommands();
}

void TMainWindow::StartNextFolderScan() {
  const std::string folder = pendingFolders_.front();
  pendingFolders_.erase(pendingFolders_.begin());
  scannedFolders_.push_back(folder);
  folderScan_ = std::make_unique<TFolderScan>(std::vector<std::string>{folder});
  scanStatus_->setText(Q("Looking for files in " + FolderName(folder) + "..."));
  scanStatus_->setToolTip(Q(folder));
  scanBar_->setRange(0, 0); // busy until the files are listed
  scanBar_->show();
  scanCancel_->show();
  scanTimer_->start();
}

void TMainWindow::CancelFolderScan() {
  if (!ScanningFolders()) return;
  scanCancelled_ = true;
  pendingFolders_.clear();
  if (folderScan_) folderScan_->Cancel();
  TakeScanFindings(); // a worker already done ends now, else at its next look
}

void TMainWindow::TakeScanFindings() {
  if (closing_) {
    scanTimer_->stop();
    if (folderScan_) folderScan_->Cancel();
    return;
  }
  // A warning box below runs the event loop, and with it this timer: the findings wait
  // for the box to close rather than end the scan twice.
  if (!folderScan_ || takingFindings_) return;
  const QScopedValueRollback<bool> taking(takingFindings_, true);
  // The counts before the findings: once they say "ended", every finding is in this take.
  const TFolderScan::TProgress progress = folderScan_->Progress();
  for (TScannedFile &f : folderScan_->Take()) {
    if (f.Kind == TFileKind::NotMedia) ++scanNotMedia_;
    if (f.Kind == TFileKind::Unreadable) scanUnreadable_.push_back({f.Path, f.Cause});
    if (f.Kind == TFileKind::Media) scanWaiting_.push_back(std::move(f));
  }
  const bool listFree = !running_ && !addingFiles_ && !QApplication::activeModalWidget();
  if (listFree && !scanWaiting_.empty()) {
    const int before = static_cast<int>(rows_.size());
    const std::vector<TScannedFile> waiting = std::exchange(scanWaiting_, {});
    const int added =
        AppendScannedRows(rows_, waiting, global_, [this](const std::string &title, const std::string &text) {
          QMessageBox::warning(this, Q(title), Q(text));
        });
    scanAdded_ += added;
    if (added > 0) {
      if (list_->topLevelItemCount() != before) {
        RefreshList();
      } else {
        // Only the new rows are drawn: a long list is not redrawn for each handful.
        {
          const QSignalBlocker block(list_);
          for (int r = before; r < static_cast<int>(rows_.size()); ++r)
            list_->addTopLevelItem(new QTreeWidgetItem);
        }
        for (int r = before; r < static_cast<int>(rows_.size()); ++r)
          RefreshRow(r);
        list_->header()->setVisible(true);
        UpdateCommands();
      }
      if (before == 0) SelectRow(0);
      JournalRows(false);
    }
  }

  const std::string where = FolderName(scannedFolders_.back());
  if (!progress.Listed) {
    scanStatus_->setText(Q("Looking for files in " + where + "..."));
  } else {
    scanBar_->setRange(0, std::max(progress.Total, 1));
    scanBar_->setValue(progress.Looked);
    scanStatus_->setText(Q("Looking at " + std::to_string(progress.Looked) + " of " + Files(progress.Total) +
                           " in " + where + ": " + std::to_string(scanAdded_) + " added, " +
                           std::to_string(scanNotMedia_) + " not media"));
  }
  if (progress.Ended && scanWaiting_.empty()) {
    if (!progress.Problem.empty()) {
      std::fprintf(stderr, "tovi-converter: %s\n", progress.Problem.c_str());
      if (scanProblem_.empty()) scanProblem_ = progress.Problem;
    }
    folderScan_.reset();
    if (!pendingFolders_.empty() && !scanCancelled_)
      StartNextFolderScan();
    else
      EndFolderScans();
  }
}

void TMainWindow::EndFolderScans() {
  scanTimer_->stop();
  scanBar_->hide();
  scanCancel_->hide();
  const std::string where = scannedFolders_.size() == 1 ? FolderName(scannedFolders_.front())
                                                        : std::to_string(scannedFolders_.size()) + " folders";
  std::string text = std::string(scanCancelled_ ? "Stopped: added " : "Added ") + Files(scanAdded_) +
                     " from " + where + "; skipped " + std::to_string(scanNotMedia_) +
                     (scanNotMedia_ == 1 ? " that is not media" : " that are not media");
  if (!scanUnreadable_.empty())
    text += "; " + Files(static_cast<int>(scanUnreadable_.size())) + " could not be read";
  // A folder that could not be listed (no permission, gone): the first cause is named.
  if (!scanProblem_.empty()) text += " (cannot read " + scanProblem_ + ")";
  scanStatus_->setText(Q(text));
  std::string folders;
  for (const std::string &f : scannedFolders_)
    folders += (folders.empty() ? "" : "\n") + f;
  scanStatus_->setToolTip(Q(folders));
  std::fprintf(stderr, "tovi-converter: %s\n", text.c_str());
  UpdateCommands();
  // Media files that did not open are named with their causes, as Add names them; they
  // count among the files the command line's batch did not add.
  const int before = notAdded_;
  ReportSkippedFiles(std::exchange(scanUnreadable_, {}));
  notAdded_ += before;
  emit FolderScanEnded();
  for (const std::function<void()> &then : std::exchange(afterScan_, {}))
    then();
}

void TMainWindow::WhenFoldersListed(std::function<void()> then) {
  if (ScanningFolders())
    afterScan_.push_back(std::move(then));
  else
    QTimer::singleShot(0, this, std::move(then));
}

void TMainWindow::UpdateFolderCommands() {
  if (!ScanningFolders()) return;
  start_->setEnabled(false);
  start2_->setEnabled(false);
  for (QAction *a : startActions_)
    a->setEnabled(false);
}

} // namespace tovi
