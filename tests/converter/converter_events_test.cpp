// The converter's events while the main thread is busy: the workers convert at their
// own pace, and once the main thread serves its queue again every event arrives, in
// order, with the picture each preview showed.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ConverterTestSupport.h"
#include "media/Bitmap.h"

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 50; // the 2-second clip at 25 frames a second

// The grey the hook paints frame `n` with, so that a preview can be told by its picture.
int StampGrey(int frame) { return 40 + (frame % 20) * 8; }

struct TEventRecord {
  char Kind = 0; // 'p'rogress, 'b'itmap, 't'erminate
  int Task = 0;
  int Frame = 0;
  int FileIndex = 0;
  bool Finished = false;
  bool MainThread = false;
  int Grey = -1; // preview: the grey in the middle of the picture
};

TEST(ConverterEvents, AStalledMainThreadHoldsUpNoWorkerAndGetsEveryEventInOrder) {
  LoadConverterLibraries();
  auto dispatcher = std::make_shared<TQueuedDispatcher>();
  SetMainThreadDispatcher(dispatcher);
  TempDir dir;
  std::array<std::atomic<int>, 2> hooked{};
  std::vector<TEventRecord> events; // the main thread's only
  {
    TFFConverter converter;
    converter.SetProgressInterval(100);
    converter.SetPreviewBitmap(true);
    for (const char *name : {"a.mkv", "b.mkv"}) {
      const int task = converter.AddTask(FixturePath("h264_aac.mp4"));
      ASSERT_GE(task, 0) << converter.LastErrorText();
      TOutputOptions out;
      InitOutputOptions(out);
      out.VideoCodec = "mpeg4";
      out.AudioCodec = "mp2";
      out.FrameSize = "96x64";
      out.CustomHook = true;
      ASSERT_TRUE(converter.SetOutputFile(task, dir.file(name), &out)) << converter.LastErrorText();
    }
    // The hook paints each frame a grey of its own and slows the job to about half a
    // second, so that it spans several progress intervals and previews.
    converter.SetOnCustomHook([&](TCustomConverter &, PHookInfo info) {
      TBitmap &b = *info->Bitmap;
      for (int y = 0; y < b.Height(); ++y)
        std::memset(b.ScanLine(y), StampGrey(info->FrameNumber), static_cast<std::size_t>(b.Width()) * 3);
      ++hooked[static_cast<std::size_t>(info->TaskIndex)];
      std::this_thread::sleep_for(10ms);
    });
    converter.SetOnProgress([&](TCustomConverter &, PProgressInfo info) {
      events.push_back({'p', info->TaskIndex, info->FrameNumber, info->FileIndex, false, IsMainThread()});
    });
    converter.SetOnPreviewBitmap([&](TCustomConverter &, const TPreviewInfo &info) {
      const TBitmap &b = *info.Bitmap;
      events.push_back({'b', info.TaskIndex, info.FrameNumber, 0, false, IsMainThread(),
                        b.Height() > 0 ? b.ScanLine(b.Height() / 2)[b.Width() / 2 * 3] : -1});
    });
    converter.SetOnTerminate([&](TCustomConverter &, const TTerminateInfo &info) {
      events.push_back({'t', info.TaskIndex, 0, 0, info.Finished, IsMainThread()});
    });
    converter.StartTask(2);

    // The main thread is busy: it serves nothing until both workers have drawn every
    // frame (the deadline only keeps a worker that waits for it from hanging the test).
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((hooked[0] < kFrames || hooked[1] < kFrames) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hooked[0].load(), kFrames) << "a worker waited for the busy main thread";
    EXPECT_EQ(hooked[1].load(), kFrames) << "a worker waited for the busy main thread";
    EXPECT_TRUE(events.empty()) << "a handler ran while the main thread was busy";

    // Now the main thread serves its queue again.
    const auto serveUntil = std::chrono::steady_clock::now() + 60s;
    while ((events.empty() || events.back().Task != -1) && std::chrono::steady_clock::now() < serveUntil)
      dispatcher->WaitAndProcess(10);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().Kind, 't');
    EXPECT_EQ(events.back().Task, -1) << "the all-ended notice comes last";
    converter.ClearTasks();
  }
  SetMainThreadDispatcher(nullptr);

  for (int task = 0; task < 2; ++task) {
    SCOPED_TRACE(task);
    int lastProgress = -1, lastPreview = -1, previews = 0, notices = 0;
    bool finalReport = false;
    for (const TEventRecord &e : events) {
      if (e.Task != task) continue;
      EXPECT_TRUE(e.MainThread);
      EXPECT_EQ(notices, 0) << "an event of the task came after its notice";
      if (e.Kind == 'p') {
        EXPECT_GE(e.Frame, lastProgress);
        lastProgress = e.Frame;
        if (e.FileIndex == -1) {
          finalReport = true;
          EXPECT_EQ(e.Frame, kFrames);
        }
      } else if (e.Kind == 'b') {
        EXPECT_GT(e.Frame, lastPreview);
        lastPreview = e.Frame;
        ++previews;
        // The picture this preview showed, not one the engine drew later.
        EXPECT_LE(std::abs(e.Grey - StampGrey(e.Frame)), 6) << "preview of frame " << e.Frame;
      } else {
        ++notices;
        EXPECT_TRUE(e.Finished);
      }
    }
    EXPECT_TRUE(finalReport) << "the task's final progress report was lost";
    EXPECT_GE(previews, 2);
    EXPECT_EQ(notices, 1);
  }
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TEventRecord &e) { return e.Task == -1; }),
            1);
}

} // namespace
