// Adding a file that never opens (a named pipe whose writer sends nothing) to the desktop
// program's list: the window stays drawn, an "Opening files" dialog offers Stop, and
// Stop ends the open, so that the list stays as it was and the window is usable again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"
#include "support/StalledPipe.h"

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

TEST(AddingFiles, StopEndsTheOpenOfAPipeThatSendsNothing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  TestGuiApp gui;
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
}

// A batch with files that cannot be read, dropped on the list: the readable file becomes a
// row, and one message (not a box per file) names each of the others with its cause.
TEST(AddingFiles, FilesThatCannotBeReadAreNamedWithTheirCauseInOneMessage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  TestGuiApp gui;
  ConfigFolder config;
  TempDir out, dir;
  TAppSettings(config.SettingsFile()).SetOutPutDir(out.path().string());
  const std::string good = FixturePath("h264_aac.mp4");
  const std::string text = dir.file("notes.mp4");
  std::ofstream(text) << "Shopping list: milk, bread, a new video converter.\n";
  const std::string missing = dir.file("gone.mp4");
  // The first half of an MP4 whose index is at its end: it starts as an MP4 does, but
  // what the file needs to be read is cut away.
  const std::string cut = dir.file("cut.mp4");
  {
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  NoActions actions;
  {
    TMainWindow window(actions);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::string> boxes;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          boxes.push_back(box->text().toStdString());
          box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start(20);
    emit window.FileList()->FilesDropped({QString::fromStdString(good), QString::fromStdString(text),
                                          QString::fromStdString(missing), QString::fromStdString(cut)});
    QTest::qWait(300); // a second box would show by now
    ASSERT_EQ(window.Rows().size(), 1u);
    EXPECT_EQ(window.Rows()[0].Caption, good);
    EXPECT_EQ(window.FileList()->topLevelItemCount(), 1);
    ASSERT_EQ(boxes.size(), 1u) << "one message for the batch";
    const std::string &message = boxes[0];
    EXPECT_NE(message.find("3 files were not added"), std::string::npos) << message;
    EXPECT_NE(message.find(text + ": not a media file the program can read"), std::string::npos) << message;
    EXPECT_NE(message.find(missing + ": file not found"), std::string::npos) << message;
    EXPECT_NE(message.find(cut + ": header is missing or damaged"), std::string::npos) << message;
    EXPECT_EQ(message.find(good), std::string::npos) << "the added file is not listed";

    // A batch of files that all open says nothing.
    boxes.clear();
    EXPECT_EQ(window.AddFiles({FixturePath("audio_only.mp3")}), 1);
    QTest::qWait(100);
    EXPECT_TRUE(boxes.empty());

    // A long batch keeps the box on the screen: the first files are named, the rest
    // counted.
    std::vector<std::string> many;
    for (int i = 0; i < 14; ++i)
      many.push_back(dir.file("gone" + std::to_string(i) + ".mkv"));
    EXPECT_EQ(window.AddFiles(many), 0);
    QTest::qWait(100);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("14 files were not added:\n" + many[0] + ": file not found\n", 0), 0u)
        << boxes[0];
    EXPECT_NE(boxes[0].find(many[11] + ": file not found\n... and 2 more."), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[0].find(many[12]), std::string::npos) << boxes[0];
  }
}

} // namespace
