// Adding a file that never opens (a named pipe whose writer sends nothing) to the desktop
// program's list: the window stays drawn, an "Opening files" dialog offers Stop, and
// Stop ends the open, so that the list stays as it was and the window is usable again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/MainWindow.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"
#include "media/MainThread.h"
#include "support/StalledPipe.h"
#include "ui/Previewer.h"
#include "ui/QtMainThreadDispatcher.h"

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

int gArgc = 1;
char gArg0[] = "app_adding_files_test";
char *gArgv[] = {gArg0, nullptr};

struct NoActions final : ICompletionActions {
  void OpenOutputFolder(const std::string &) override {}
  void ShutDown() override {}
};

TEST(AddingFiles, StopEndsTheOpenOfAPipeThatSendsNothing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  QApplication app(gArgc, gArgv);
  SetMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
  InstallQtPreviewer();
  LoadConverterLibraries();
  ConfigFolder config;
  TempDir out, dir;
  TAppSettings(config.SettingsFile()).SetOutPutDir(out.path().string());
  NoActions actions;
  {
    TMainWindow window(actions);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.AddFiles({FixturePath("h264_aac.mp4")}), 1);

    for (const auto kind : {TStalledPipe::Silent, TStalledPipe::NoWriter}) {
      SCOPED_TRACE(kind == TStalledPipe::Silent ? "silent writer" : "no writer");
      const std::string name = dir.file(kind == TStalledPipe::Silent ? "silent.mp4" : "lonely.mp4");
      TStalledPipe pipe(name, kind);
      ASSERT_TRUE(pipe.Ready());
      // The user presses Stop once the dialog shows; a watchdog releases the pipe after
      // a generous while, so that an open the stop did not reach fails the test instead
      // of hanging it.
      bool dialogSeen = false;
      QTimer stopper;
      QObject::connect(&stopper, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
          if (auto *dialog = qobject_cast<QProgressDialog *>(w); dialog && dialog->isVisible()) {
            dialogSeen = true;
            if (auto *stop = dialog->findChild<QPushButton *>()) stop->click();
          }
      });
      stopper.start(50);
      std::atomic<bool> added{false}, released{false};
      std::thread watchdog([&] {
        for (int i = 0; i < 600 && !added; ++i)
          std::this_thread::sleep_for(50ms);
        if (!added) {
          released = true;
          pipe.Release();
        }
      });
      const int count = window.AddFiles({name, FixturePath("audio_only.mp3")});
      added = true;
      watchdog.join();
      stopper.stop();
      EXPECT_TRUE(dialogSeen) << "no dialog offered to stop";
      EXPECT_FALSE(released) << "Stop did not end the open: the window waited for the pipe";
      EXPECT_EQ(count, 0) << "the files after a stop are not opened either";
      ASSERT_EQ(window.Rows().size(), 1u);
      EXPECT_EQ(window.Rows()[0].Caption, FixturePath("h264_aac.mp4"));
    }
    // The window adds files as before.
    EXPECT_EQ(window.AddFiles({FixturePath("audio_only.mp3")}), 1);
    EXPECT_EQ(window.Rows().size(), 2u);
  }
  SetMainThreadDispatcher(nullptr);
}

} // namespace
