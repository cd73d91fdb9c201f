// The main window's part in the user's session: requests handed over by later starts of
// the program, and the end on a termination signal.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/widgets/PreviewPanel.h"
#include "app/widgets/ProfileTreeBox.h"

namespace tovi {
namespace {

// How often a kept request looks again whether the run or the dialog has ended.
constexpr int kHandOverRetryMs = 250;

} // namespace

void TMainWindow::TakeHandOver(const THandOver &request) {
  if (closing_ || signalStatus_) return;
  // To the front at once, so the user sees where the files go.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // A run's progress window stays above the list it belongs to.
  if (progress_ && progress_->isVisible()) progress_->raise();
  handOvers_.push_back(request);
  ApplyHandOvers();
}

void TMainWindow::ApplyHandOvers() {
  if (handOvers_.empty() || closing_ || signalStatus_) return;
  // The list stays as it is during a run, a dialog may be editing a row, and adding
  // files runs dialogs of its own: the requests wait.
  if (running_ || applyingHandOvers_ || QApplication::activeModalWidget()) {
    if (!handOverRetry_) {
      handOverRetry_ = true;
      QTimer::singleShot(kHandOverRetryMs, this, [this] {
        handOverRetry_ = false;
        ApplyHandOvers();
      });
    }
    return;
  }
  applyingHandOvers_ = true;
  bool start = false;
  while (!handOvers_.empty() && !closing_ && !signalStatus_) {
    const THandOver request = handOvers_.front();
    handOvers_.erase(handOvers_.begin());
    if (request.ProfileCode) tree_->ChooseProfile(*request.ProfileCode);
    if (request.OutDir) {
      ForceDirectories(*request.OutDir);
      SetOutputFolder(*request.OutDir);
    }
    if (!request.Files.empty()) AddFiles(request.Files);
    start = start || request.Start;
  }
  applyingHandOvers_ = false;
  if (!start || closing_ || signalStatus_) return;
  // The folders it named are looked at first: the start converts their files too.
  WhenFoldersListed([this] {
    if (closing_ || signalStatus_) return;
    // A later start's --start converts what is not converted yet: rows done by an earlier
    // run of this window are not made again under a "(new_1)" name.
    const bool resume = resumePending_;
    resumePending_ = true;
    if (!StartConversion()) resumePending_ = resume;
  });
}

void TMainWindow::EndOnSignal(int signalNumber) {
  if (signalStatus_) return;
  // As a shell reports a program the signal ended.
  signalStatus_ = 128 + signalNumber;
  std::fprintf(stderr, "tovi-converter: %s: %s; the file list is kept for the next start\n",
               strsignal(signalNumber), running_ ? "the conversion is stopped" : "ending");
  // Edits still gathering go to the journal now; from here on nothing changes it.
  journal_.Flush();
  SaveLayout();
  const bool wasRunning = running_;
  // The window's own close path: the notices of the stop are not handled any more.
  closing_ = true;
  preview_->Shutdown();
  DetachConverterEvents();
  converter_.Stop(true);
  if (wasRunning) queue_.RemoveUnfinishedOutputs(rows_);
  if (progress_) progress_->hide();
  QCoreApplication::exit(*signalStatus_);
}

} // namespace tovi
