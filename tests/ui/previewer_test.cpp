// The frame previewer's window under a real X server (xvfb): frames come from a worker
// thread as the engine sends them, the window is made and painted in the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "media/Bitmap.h"
#include "ui/PreviewWindow.h"
#include "ui/Previewer.h"

using namespace tovi;

namespace {

int gArgc = 1;
char gArg0[] = "ui_previewer_test";
char *gArgv[] = {gArg0, nullptr};

// A bitmap of one colour (BGR bytes).
void Fill(TBitmap &bitmap, int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t *row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

// Runs `call` on a worker thread while this (GUI) thread keeps processing events.
template <typename F> auto OnWorker(F &&call) {
  std::atomic<bool> done{false};
  decltype(call()) result{};
  std::thread worker([&] {
    result = call();
    done = true;
  });
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  return result;
}

// Serves the GUI thread's events until `done` holds (10 s at most); whether it holds.
template <typename F> bool ServeUntil(F &&done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

class PreviewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
      GTEST_SKIP() << "needs a display (xvfb-run)";
  }
};

TEST_F(PreviewerTest, FirstFrameSizesTheWindowLaterFramesDoNot) {
  QApplication app(gArgc, gArgv);
  auto previewer = std::make_unique<TPreviewer>();
  EXPECT_EQ(previewer->Window(), nullptr);

  TBitmap first;
  Fill(first, 64, 48, 0, 0, 255); // red
  EXPECT_TRUE(OnWorker([&] { return previewer->ShowFrame(first, 1, 3723456789LL); }));
  // The worker did not wait for the paint: the window comes once the GUI thread serves it.
  ASSERT_TRUE(ServeUntil([&] { return previewer->Window() != nullptr; }));
  TPreviewWindow *window = previewer->Window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->parentWidget(), nullptr);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->windowType(), Qt::Tool);
  EXPECT_EQ(window->size(), QSize(64, 48));
  EXPECT_EQ(window->windowTitle(), "01:02:03.456");
  EXPECT_EQ(previewer->FrameNumber(), 1);
  EXPECT_EQ(window->grab().toImage().pixelColor(10, 10), QColor(255, 0, 0));

  // Larger and of another colour: drawn from the top-left corner, the window keeps its
  // size. The engine reuses its bitmap at once, so the window must hold a copy.
  TBitmap second;
  Fill(second, 100, 80, 255, 0, 0); // blue
  EXPECT_TRUE(OnWorker([&] { return previewer->ShowFrame(second, 2, 0); }));
  Fill(second, 100, 80, 0, 255, 0);
  ASSERT_TRUE(ServeUntil([&] { return window->windowTitle() == "00:00:00.000"; }));
  EXPECT_EQ(window->size(), QSize(64, 48));
  EXPECT_EQ(window->windowTitle(), "00:00:00.000");
  EXPECT_EQ(window->grab().toImage().pixelColor(63, 47), QColor(0, 0, 255));

  // Closing the window ends the previews; it is not shown again.
  window->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(previewer->Closed());
  EXPECT_FALSE(OnWorker([&] { return previewer->ShowFrame(first, 3, 1000); }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(previewer->FrameNumber(), 2);

  // Destroyed from the job's thread: the window goes in the GUI thread.
  OnWorker([&] {
    previewer.reset();
    return true;
  });
  EXPECT_TRUE(ServeUntil([] { return QApplication::topLevelWidgets().isEmpty(); }));
}

TEST_F(PreviewerTest, ABusyGuiThreadHoldsUpNoFrameAndThenShowsTheNewest) {
  QApplication app(gArgc, gArgv);
  auto previewer = std::make_unique<TPreviewer>();
  TBitmap red, green, blue;
  Fill(red, 64, 48, 0, 0, 255);
  Fill(green, 64, 48, 0, 255, 0);
  Fill(blue, 64, 48, 255, 0, 0);
  // The job hands over three frames while the GUI thread serves nothing: it must get
  // through them on its own.
  std::atomic<bool> done{false};
  std::thread job([&] {
    for (const TBitmap *frame : {&red, &green, &blue})
      previewer->ShowFrame(*frame, 1, 0);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool heldUp = !done;
  // Served now: a job that waited for the GUI thread is let go before the checks.
  ASSERT_TRUE(ServeUntil([&] { return done.load(); }));
  job.join();
  EXPECT_FALSE(heldUp) << "the job waited for the busy GUI thread";
  // Once served, the window shows the newest frame.
  ASSERT_TRUE(ServeUntil([&] { return previewer->Window() != nullptr; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(previewer->Window()->grab().toImage().pixelColor(10, 10), QColor(0, 0, 255));
}

TEST_F(PreviewerTest, TheFactoryMakesQtPreviewersAndAnUnusedOneLeavesNoWindow) {
  QApplication app(gArgc, gArgv);
  InstallQtPreviewer();
  auto made = OnWorker([] { return CreateFramePreviewer(); });
  ASSERT_NE(dynamic_cast<TPreviewer *>(made.get()), nullptr);
  made.reset();
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  SetPreviewerFactory(nullptr);
  EXPECT_EQ(CreateFramePreviewer(), nullptr);
}

} // namespace
