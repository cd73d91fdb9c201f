// The Qt dispatcher with the media layer's log router: worker messages are handled in
// the GUI thread while it waits in short slices, as the application's waits do. And a
// conversion whose GUI thread is busy: its events wait in the queue, not its worker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "converter/Converter.h"
#include "media/FFmpegLogger.h"
#include "media/MainThread.h"
#include "support/TestMedia.h"
#include "ui/QtMainThreadDispatcher.h"

using namespace tovi;
using namespace std::chrono_literals;

namespace {

int gArgc = 1;
char gArg0[] = "ui_dispatcher_test";
char *gArgv[] = {gArg0, nullptr};

} // namespace

TEST(QtDispatcher, RunsWorkerCallsInTheGuiThreadInOrderWithoutWaiting) {
  QCoreApplication app(gArgc, gArgv);
  auto dispatcher = std::make_shared<QtMainThreadDispatcher>();
  SetMainThreadDispatcher(dispatcher);
  EXPECT_TRUE(IsMainThread());

  std::vector<QThread *> ranOn;
  std::vector<int> order;
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    // The GUI thread serves nothing until the worker has posted everything and ended.
    for (int i = 0; i < 20; ++i)
      PostToMainThread([&, i] {
        ranOn.push_back(QThread::currentThread());
        order.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  ProcessPendingMessages();
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(order[std::size_t(i)], i);
  for (QThread *t : ranOn)
    EXPECT_EQ(t, app.thread());
  SetMainThreadDispatcher(nullptr);
}

TEST(QtDispatcher, LogRouterDeliversInTheGuiThread) {
  QCoreApplication app(gArgc, gArgv);
  SetMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
  TFFLogger &logger = TFFLogger::Instance();
  std::vector<QThread *> threads;
  std::vector<std::string> texts;
  logger.SetOnLog([&](const void *, std::uint32_t, TLogLevel, const std::string &m) {
    threads.push_back(QThread::currentThread());
    texts.push_back(m);
  });
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      for (int j = 0; j < 25; ++j)
        logger.LogFmt(nullptr, llError, "worker %d message %d", i, j);
      ++done;
    });
  while (done < 4)
    ProcessPendingMessages();
  for (auto &w : workers)
    w.join();
  ProcessPendingMessages(); // the workers posted their lines without waiting for them
  ASSERT_EQ(texts.size(), 100u);
  for (QThread *t : threads)
    EXPECT_EQ(t, app.thread());
  logger.SetOnLog(nullptr);
  SetMainThreadDispatcher(nullptr);
}

TEST(QtDispatcher, ABusyGuiThreadHoldsUpNoConversion) {
  QCoreApplication app(gArgc, gArgv);
  SetMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
  test::LoadConverterLibraries();
  test::TempDir dir;
  std::atomic<int> hooked{0};
  std::vector<std::string> events; // the GUI thread's only
  bool offGuiThread = false;
  {
    TFFConverter converter;
    converter.SetProgressInterval(100);
    const int task = converter.AddTask(test::FixturePath("h264_aac.mp4"));
    ASSERT_EQ(task, 0) << converter.LastErrorText();
    TOutputOptions out;
    InitOutputOptions(out);
    out.VideoCodec = "mpeg4";
    out.FrameSize = "96x64";
    out.CustomHook = true; // 10 ms a frame: the job spans several progress intervals
    ASSERT_TRUE(converter.SetOutputFile(task, dir.file("out.mkv"), &out)) << converter.LastErrorText();
    converter.SetOnCustomHook([&](TCustomConverter &, PHookInfo) {
      ++hooked;
      std::this_thread::sleep_for(10ms);
    });
    converter.SetOnProgress([&](TCustomConverter &, PProgressInfo info) {
      offGuiThread |= QThread::currentThread() != app.thread();
      events.push_back(info->FileIndex == -1 ? "final progress" : "progress");
    });
    converter.SetOnTerminate([&](TCustomConverter &, const TTerminateInfo &info) {
      offGuiThread |= QThread::currentThread() != app.thread();
      events.push_back(info.TaskIndex == -1 ? "all ended" : info.Finished ? "finished" : "failed");
    });
    converter.StartTask(1);
    // The GUI thread is busy until the worker has drawn all 50 frames of the clip.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (hooked < 50 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hooked.load(), 50) << "the worker waited for the busy GUI thread";
    const auto serveUntil = std::chrono::steady_clock::now() + 60s;
    while ((events.empty() || events.back() != "all ended") && std::chrono::steady_clock::now() < serveUntil)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    converter.ClearTasks();
  }
  SetMainThreadDispatcher(nullptr);
  EXPECT_FALSE(offGuiThread);
  // Progress first, the final report last among them, then the notice, then all ended.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[events.size() - 3], "final progress");
  EXPECT_EQ(events[events.size() - 2], "finished");
  EXPECT_EQ(events.back(), "all ended");
  for (std::size_t i = 0; i + 3 < events.size(); ++i)
    EXPECT_EQ(events[i], "progress") << i;
}
