// tovi-converter: the desktop program.
//   tovi-converter [--profile CODE|NAME] [--out DIR] [--restore] [--start] [--quit-when-done] FILE|FOLDER...
#include <QFileInfo>
#include <QLockFile>
#include <QSplashScreen>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/DesktopActions.h"
#include "app/MainWindow.h"
#include "app/SignalNotifier.h"
#include "app/SingleInstance.h"
#include "app/StartupPicture.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/AppCommandLine.h"
#include "appcore/GlobalObject.h"
#include "appcore/QueueJournal.h"
#include "media/MainThread.h"
#include "ui/Previewer.h"
#include "ui/QtMainThreadDispatcher.h"

int main(int argc, char **argv) {
  // --version answers without a display, as scripts and packagers ask it.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("tovi-converter %s\n", tovi::ProgramVersion().c_str());
    return 0;
  }
  // A write past the file size limit (ulimit -f) then fails like a full disk, with
  // the file named and removed, instead of killing the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  // The preview player draws into X11 windows of ours; a Wayland session runs the
  // program on XWayland so that works. A platform the user chose stays.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("WAYLAND_DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  tovi::TApplication app(argc, argv);
  std::vector<std::string> args;
  for (const QString &a : app.arguments().mid(1))
    args.push_back(a.toStdString());
  const tovi::TAppCommandLine cl = tovi::ParseAppCommandLine(args);
  if (cl.Help) {
    std::printf("%s", tovi::kAppUsage);
    return 0;
  }
  if (cl.Version) {
    std::printf("tovi-converter %s\n", tovi::ProgramVersion().c_str());
    return 0;
  }
  if (!cl.Error.empty()) {
    std::fprintf(stderr, "tovi-converter: %s\n%s", cl.Error.c_str(), tovi::kAppUsage);
    return 2;
  }

  // A later start hands its files to the first instance and ends. An unattended run
  // (--quit-when-done) runs on its own: a script waits for its own files and status.
  const std::string configDir = tovi::ConfigDir();
  tovi::TSingleInstance instance(configDir);
  std::vector<tovi::THandOver> early; // requests that came before the window stood
  std::function<void(const tovi::THandOver &)> onRequest = [&early](const tovi::THandOver &r) {
    early.push_back(r);
  };
  if (!cl.QuitWhenDone) {
    tovi::THandOver request{cl.Files, cl.Start, cl.ProfileCode, {}};
    if (cl.OutDir)
      request.OutDir = QFileInfo(QString::fromStdString(*cl.OutDir)).absoluteFilePath().toStdString();
    const auto role = instance.Claim(request, [&onRequest](const tovi::THandOver &r) { onRequest(r); });
    if (role == tovi::TSingleInstance::TRole::HandedOver) return 0;
    if (!instance.Problem().empty()) std::fprintf(stderr, "tovi-converter: %s\n", instance.Problem().c_str());
  }
  // The file list's journal has one keeper: the first instance, or an unattended run that
  // finds it free. Another instance keeps no journal rather than offer or delete a list
  // that is not its own.
  QLockFile journalLock(QString::fromStdString(tovi::QueueJournalFile()) + ".lock");
  journalLock.setStaleLockTime(0);
  const bool keepsJournal = !configDir.empty() && journalLock.tryLock(0);
  if (!keepsJournal)
    std::fprintf(stderr, "tovi-converter: another Tovi Video Converter keeps the file list; this one "
                         "keeps none for a restart\n");

  QSplashScreen splash(tovi::StartupPicture());
  splash.show();
  app.processEvents();

  // Converter events come to the GUI thread through this dispatcher; engines preview
  // in floating windows of the GUI thread.
  tovi::SetMainThreadDispatcher(std::make_shared<tovi::QtMainThreadDispatcher>());
  tovi::InstallQtPreviewer();

  tovi::TDesktopActions actions;
  tovi::TMainWindow window(actions, nullptr, keepsJournal ? tovi::QueueJournalFile() : std::string());
  window.show();
  splash.finish(&window);
  // Termination (a kill, Ctrl+C, the terminal closing) stops a conversion as Cancel does
  // and keeps the list for the next start.
  tovi::TSignalNotifier terminations({SIGTERM, SIGINT, SIGHUP}, [&window](int s) { window.EndOnSignal(s); });
  // Set before the folder and the files are taken: an unattended run gets their problems
  // on stderr, not in a box nobody answers.
  window.SetQuitWhenDone(cl.QuitWhenDone);

  // A list a crash left is offered before anything else changes the list; an unattended
  // run (--quit-when-done) is not stopped by a question nobody answers.
  if (cl.Restore)
    window.OfferRestore([](const std::string &) { return true; });
  else if (!cl.QuitWhenDone)
    window.OfferRestore();

  if (cl.ProfileCode) window.ProfileTree()->ChooseProfile(*cl.ProfileCode);
  if (cl.OutDir) {
    // A folder named on the command line is made when missing, as scripts expect of
    // --out; relative to the folder the program was started in.
    const std::string folder = QFileInfo(QString::fromStdString(*cl.OutDir)).absoluteFilePath().toStdString();
    tovi::ForceDirectories(folder);
    window.SetOutputFolder(folder);
  }
  if (!cl.Files.empty()) window.AddFiles(cl.Files);
  int notAdded = window.NotAddedCount();
  // Folders on the command line are still being looked at: the start waits for their rows.
  if (cl.Start)
    window.WhenFoldersListed([&window, &cl, &notAdded] {
      notAdded = window.NotAddedCount();
      if (!window.StartConversion() && cl.QuitWhenDone) QCoreApplication::exit(1);
    });
  onRequest = [&window](const tovi::THandOver &r) { window.TakeHandOver(r); };
  for (const tovi::THandOver &r : early)
    window.TakeHandOver(r);
  // A signal inside the start's own dialogs ended their loops: the main loop must not
  // begin. Ending on a signal, its status wins over what the run's end asked for.
  int status = 1;
  if (!window.SignalStatus()) status = app.exec();
  if (window.SignalStatus()) status = *window.SignalStatus();
  // A start from now on waits for the lock instead of handing files to a closing window.
  instance.StopListening();
  tovi::SetMainThreadDispatcher(nullptr);
  // A file named on the command line that could not even be added was not converted.
  if (cl.QuitWhenDone && status == 0 && notAdded > 0) status = 1;
  return status;
}
