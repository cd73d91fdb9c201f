// A GUI thread that stalls for 3 s in the middle of a conversion: the job goes on while
// it sleeps, nothing deadlocks, and the output is whole and the same as the one of a run
// the GUI thread never held up. Once through the real window (progress and preview
// panel), once through the conversion queue of a host that shows the floating frame
// previewer instead of a panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/ConversionTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kStallMs = 3000;
constexpr int kMkv = 2200; // H.264/AAC in Matroska

std::int64_t FileSize(const std::string &path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// What a viewer of the output would get: its pictures (count and a checksum of every
// pixel of the luma plane, in order) and its sound (sample count).
struct Pictures {
  bool opened = false;
  int frames = 0;
  std::uint64_t lumaHash = 1469598103934665603ull;
  long long audioSamples = 0;
  double seconds = 0;
};

Pictures DecodePictures(const std::string &file) {
  Pictures p;
  const DecodedMedia m = DecodeFile(file, [&p](const AVFrame *f) {
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x)
        p.lumaHash = (p.lumaHash ^ f->data[0][y * f->linesize[0] + x]) * 1099511628211ull;
  });
  p.opened = m.opened && m.decodeErrors == 0;
  p.frames = m.videoFrames;
  p.audioSamples = m.audioSamples;
  p.seconds = m.videoEnd - m.videoStart;
  return p;
}

// The held-up run's output (40 s long) decodes to the same pictures and sound as the
// reference run's.
void ExpectSamePictures(const std::string &output, const std::string &reference) {
  const Pictures held = DecodePictures(output), served = DecodePictures(reference);
  ASSERT_TRUE(held.opened && served.opened);
  EXPECT_NEAR(held.seconds, 40.0, 0.5);
  EXPECT_EQ(held.frames, served.frames);
  EXPECT_EQ(held.lumaHash, served.lumaHash);
  EXPECT_EQ(held.audioSamples, served.audioSamples);
}

// What the job did while the GUI thread slept, seen from that thread (which runs nothing
// else meanwhile): the size of the output once the job had surely met any wait for the
// GUI thread (half a second in), its size at the end, and whether the output was
// already whole then.
struct Stall {
  std::int64_t settled = -2, after = -2;
  bool wholeAtStart = false; // the job had ended before the stall: nothing was tested
  bool wholeAtEnd = false;
  bool done = false;
  // The job went on while the GUI thread slept: it wrote after the first half second,
  // or it ended (a fast machine) with its output complete.
  bool JobWentOn() const { return after > std::max<std::int64_t>(settled, 0) || wholeAtEnd; }
};

// Stalls the GUI thread for kStallMs from its next turn of the event loop, as a slot
// that does heavy work would.
void StallGuiThreadSoon(Stall &stall, const std::string &output, double wholeSeconds) {
  QTimer::singleShot(0, [&stall, output, wholeSeconds] {
    const auto whole = [&] {
      const Pictures p = DecodePictures(output);
      return p.opened && std::abs(p.seconds - wholeSeconds) < 0.5;
    };
    stall.wholeAtStart = whole();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stall.settled = FileSize(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs - 500));
    stall.after = FileSize(output);
    stall.wholeAtEnd = whole();
    stall.done = true;
  });
}

class BusyGuiTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    StartApp();
  }

  TempDir keep_;
};

TEST_F(BusyGuiTest, AStalledWindowHoldsUpNoConversion) {
  NoActions actions;
  TMainWindow window(actions);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::string clip = FixturePath("long_clip.mp4"); // 40 s, 176 x 144
  const auto progressText = [&] {
    return window.FileList()->topLevelItem(0)->text(TFileListView::colProgress).toStdString();
  };

  // The reference: a run the GUI thread serves throughout.
  ASSERT_EQ(window.AddFiles({clip}), 1);
  ASSERT_TRUE(window.StartConversion());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, kLongWaitMs));
  ASSERT_EQ(progressText(), "100%");
  const std::string output = window.Rows()[0].Record.DestinationFile;
  const std::string reference = keep_.file("reference" + fs::path(output).extension().string());
  fs::rename(output, reference);

  // The same job, with the GUI thread asleep from its first turn after the start.
  window.ClearList();
  ASSERT_EQ(window.AddFiles({clip}), 1);
  ASSERT_TRUE(window.StartConversion());
  ASSERT_EQ(window.Rows()[0].Record.DestinationFile, output);
  Stall stall;
  StallGuiThreadSoon(stall, output, 40.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stall.done; }, kLongWaitMs));
  ASSERT_FALSE(stall.wholeAtStart) << "the job ended before the GUI thread stalled";
  // The job went on while the window could not take a single report.
  EXPECT_TRUE(stall.JobWentOn()) << "the output stayed at " << stall.after
                                 << " bytes while the GUI thread slept";
  // No deadlock: the reports held back meanwhile arrive and the run ends as usual.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, kLongWaitMs));
  EXPECT_EQ(progressText(), "100%");
  EXPECT_EQ(window.FinishedCount(), 1);
  EXPECT_EQ(window.FailedCount(), 0);

  ExpectSamePictures(output, reference);
}

TEST_F(BusyGuiTest, AStalledGuiThreadHoldsUpNoJobShowingTheFloatingPreviewer) {
  TGlobalObject global;
  TFFConverter converter;
  ASSERT_TRUE(converter.LoadLibraries("")) << converter.LastErrorText();
  TConversionQueue queue(converter, global);
  PrepareDesktopConverter(converter); // the window's thread count: the two runs encode alike
  std::vector<TFileRow> rows;
  std::vector<std::string> ended; // in the GUI thread, in arrival order
  converter.SetOnProgress([&](TCustomConverter &, PProgressInfo info) { queue.HandleProgress(*info, rows); });
  converter.SetOnTerminate([&](TCustomConverter &, const TTerminateInfo &info) {
    if (info.TaskIndex < 0) {
      ended.push_back("all ended");
      return;
    }
    ended.push_back(info.Finished ? "finished" : "failed");
    queue.HandleTerminate(info, rows, false, false, nullptr);
  });
  TStartOptions options;
  options.ProfileCode = kMkv;
  options.OutDir = out_.path().string();
  const auto run = [&](Stall *stall) {
    rows = {RowFor(FixturePath("long_clip.mp4"))};
    ended.clear();
    converter.ClearTasks();
    EXPECT_TRUE(queue.StartConversion(rows, options));
    // A host without a preview panel: the frames go to the floating previewer window.
    converter.SetPreviewBitmap(false);
    converter.StartTask(1);
    if (stall) {
      StallGuiThreadSoon(*stall, rows[0].Record.DestinationFile, 40.0);
      EXPECT_TRUE(QTest::qWaitFor([&] { return stall->done; }, kLongWaitMs));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ended.empty() && ended.back() == "all ended"; }, kLongWaitMs));
    EXPECT_EQ(ended, (std::vector<std::string>{"finished", "all ended"}));
    return rows[0].Record.DestinationFile;
  };

  const std::string output = run(nullptr);
  const std::string reference = keep_.file("reference.mkv");
  fs::rename(output, reference);
  Stall stall;
  ASSERT_EQ(run(&stall), output);
  ASSERT_FALSE(stall.wholeAtStart) << "the job ended before the GUI thread stalled";
  EXPECT_TRUE(stall.JobWentOn())
      << "the job waited for the GUI thread to paint its preview (output stayed at " << stall.after
      << " bytes)";
  converter.ClearTasks();

  ExpectSamePictures(output, reference);
  // The previewer's windows go with their jobs.
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::topLevelWidgets().isEmpty(); }, 10'000));
}

} // namespace
