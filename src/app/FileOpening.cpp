#include "app/FileOpening.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <thread>
#include <utility>

namespace tovi {

namespace {
// How long the files may take before the dialog shows: most files open at once, and a
// dialog flashing up on every add would be noise.
constexpr int kDialogAfterMs = 400;
} // namespace

int AddFilesStoppable(QWidget *parent, std::vector<TFileRow> &rows, const std::vector<std::string> &paths,
                      TCustomConverter &converter, const TGlobalObject &global, const TWarningSink &warn,
                      std::vector<TSkippedFile> *skipped) {
  // The wait below runs the event loop: an add that something in it asks for (a timer,
  // a queued call) waits for a later moment rather than work on the same converter.
  static bool busy = false;
  if (busy) return 0;
  busy = true;
  struct TBusy {
    ~TBusy() { busy = false; }
  } clear;
  std::vector<TFileRow> adding = rows;
  std::vector<std::pair<std::string, std::string>> warnings;
  std::vector<TSkippedFile> refused;
  std::atomic<bool> done{false}, stop{false};
  int added = 0;
  // The opener's log lines and events reach this thread through its event loop, which
  // runs below while the opener works.
  std::thread opener([&] {
    added = AddFilesToList(
        adding, paths, converter, global,
        [&warnings](const std::string &title, const std::string &text) {
          warnings.emplace_back(title, text);
        },
        &stop, &refused);
    done = true;
  });

  QEventLoop wait;
  QElapsedTimer since;
  since.start();
  bool dialogShown = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
    // A stop that came before the open it is meant for had begun is repeated.
    if (stop) converter.Stop(false);
    if (done || (!dialogShown && since.elapsed() >= kDialogAfterMs)) wait.quit();
  });
  poll.start(20);
  // Until the dialog shows, the window takes no input: nothing may touch the list or
  // the converter while the opener works.
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  if (!done) {
    QProgressDialog dialog(QObject::tr("Opening files..."), QObject::tr("Stop"), 0, 0, parent);
    dialog.setWindowTitle(QObject::tr("Add files"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
      stop = true;
      converter.Stop(false);
      wait.quit();
    });
    dialogShown = true;
    dialog.show();
    wait.exec();
    // Stopped: the dialog is gone, and the window takes no input until the opener ends.
    if (!done) wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  opener.join();
  rows = std::move(adding);
  if (skipped) *skipped = std::move(refused);
  if (warn)
    for (const auto &[title, text] : warnings)
      warn(title, text);
  return added;
}

void ShowFilesNotAdded(QWidget *parent, const std::vector<TSkippedFile> &skipped) {
  const std::string text = SkippedFilesText(skipped);
  if (text.empty()) return;
  // A whole folder's worth of files dropped would make a box taller than the screen: the
  // first few are named, the full list is behind "Show Details...".
  constexpr std::size_t kNamedInBox = 12;
  QMessageBox box(QMessageBox::Warning, QObject::tr("Files not added"), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  if (skipped.size() > kNamedInBox) {
    std::string shown = text.substr(0, text.find('\n') + 1); // "N files were not added:"
    for (std::size_t i = 0; i < kNamedInBox; ++i)
      shown += skipped[i].Path + ": " + skipped[i].Cause + "\n";
    shown += "... and " + std::to_string(skipped.size() - kNamedInBox) + " more.";
    box.setText(QString::fromStdString(shown));
    box.setDetailedText(QString::fromStdString(text));
  }
  box.exec();
}

} // namespace tovi
