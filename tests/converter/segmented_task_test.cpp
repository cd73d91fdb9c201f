// A segmented task through the converter component itself: what the host's hook, progress
// and notice handlers see, and a stop in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "ConverterTestSupport.h"
#include "converter/SegmentManifest.h"

namespace {

namespace fs = std::filesystem;
using tovi::test::NoticeRecorder;

struct TSeen {
  std::mutex mutex;
  std::map<std::int64_t, int> hookFrames; // hook time stamp -> frame number
  int progressReports = 0;
  std::int64_t lastTotal = 0;
  bool finalReport = false;
  std::int64_t resumedFrom = -2;
};

// Converts 2.3 s .. 18.7 s of the 20 s fixture to H.264 + AAC in MP4, with the hook on.
void Convert(tovi::TFFConverter &converter, const std::string &output, TSeen &seen, NoticeRecorder &notices,
             bool threaded) {
  converter.SetTriggerEventInMainThread(false);
  converter.SetCustomHookPlanning(false);
  converter.SetOnCustomHook([&seen](tovi::TCustomConverter &, tovi::PHookInfo info) {
    std::lock_guard lock(seen.mutex);
    seen.hookFrames[info->PTS] = info->FrameNumber;
  });
  converter.SetOnProgress([&seen](tovi::TCustomConverter &, tovi::PProgressInfo info) {
    std::lock_guard lock(seen.mutex);
    ++seen.progressReports;
    seen.lastTotal = info->TotalDuration;
    seen.finalReport = seen.finalReport || info->FileIndex < 0;
    seen.resumedFrom = info->ResumedFromUs;
  });
  notices.Attach(converter);
  tovi::TInputOptions in;
  tovi::InitInputOptions(in);
  in.StartTime = 2300000;
  tovi::TOutputOptions out;
  tovi::InitOutputOptions(out);
  out.VideoCodec = "libx264";
  out.AudioCodec = "aac";
  out.Duration = 16400000;
  out.CustomHook = true;
  const int task = converter.AddTask(tovi::test::FixturePath("long_20s.mp4"), &in);
  ASSERT_GE(task, 0) << converter.LastErrorText();
  ASSERT_TRUE(converter.SetOutputFile(task, output, &out)) << converter.LastErrorText();
  converter.StartTask(threaded ? 1 : 0);
}

class SegmentedTask : public ::testing::Test {
protected:
  void SetUp() override { tovi::test::LoadConverterLibraries(); }
  tovi::test::TempDir dir_;
};

} // namespace

// The hook sees every picture with the time stamp the whole-file job gives it; progress
// is one task's, ending in one final report; one notice.
TEST_F(SegmentedTask, TheHostSeesWhatTheWholeFileJobShowsIt) {
  TSeen whole, cut;
  {
    tovi::TFFConverter converter;
    NoticeRecorder notices;
    Convert(converter, dir_.file("whole.mp4"), whole, notices, false);
    ASSERT_TRUE(notices.WaitAllEnded());
  }
  tovi::TFFConverter converter;
  tovi::TSegmentSettings settings;
  settings.SegmentSeconds = 4;
  settings.Jobs = 2;
  converter.SetSegmentSettings(settings);
  NoticeRecorder notices;
  Convert(converter, dir_.file("cut.mp4"), cut, notices, true);
  ASSERT_TRUE(notices.WaitAllEnded());
  const auto seen = notices.Notices();
  ASSERT_EQ(seen.size(), 2u) << "one task notice and the all-ended one";
  EXPECT_TRUE(seen[0].Info.Finished) << seen[0].Info.ExceptionMsg;
  EXPECT_TRUE(fs::exists(dir_.file("cut.mp4")));
  EXPECT_FALSE(fs::exists(tovi::TPiecesFolder(dir_.file("cut.mp4")).Path()));

  ASSERT_GT(whole.hookFrames.size(), 400u);
  std::vector<std::int64_t> wholeTimes, cutTimes;
  for (const auto &[pts, frame] : whole.hookFrames)
    wholeTimes.push_back(pts);
  for (const auto &[pts, frame] : cut.hookFrames)
    cutTimes.push_back(pts);
  EXPECT_EQ(cutTimes, wholeTimes) << "the same time stamps";
  // Frame numbers count on across the cuts, as in the whole file.
  for (const auto &[pts, frame] : cut.hookFrames)
    EXPECT_EQ(frame, whole.hookFrames[pts]) << "at " << pts;
  EXPECT_GT(cut.progressReports, 0);
  EXPECT_TRUE(cut.finalReport);
  EXPECT_EQ(cut.lastTotal, 16400000);
  EXPECT_EQ(cut.resumedFrom, -1) << "nothing was kept";
}

// A stop ends every piece job and the task sends one notice, not finished; the pieces
// made stay for the next run, which says where it went on from.
TEST_F(SegmentedTask, AStopEndsThePieceJobsAndTheNextRunGoesOn) {
  const std::string output = dir_.file("stopped.mp4");
  const tovi::TPiecesFolder folder(output);
  {
    tovi::TFFConverter converter;
    tovi::TSegmentSettings settings;
    settings.SegmentSeconds = 2;
    settings.Jobs = 1;
    converter.SetSegmentSettings(settings);
    TSeen seen;
    NoticeRecorder notices;
    Convert(converter, output, seen, notices, true);
    // Stop once the second piece is done.
    while (!fs::exists(folder.DoneRecord(2)) && !notices.WaitAllEnded(std::chrono::milliseconds(1))) {
    }
    converter.Stop(true);
    ASSERT_TRUE(notices.WaitAllEnded());
    const auto got = notices.Notices();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_FALSE(got[0].Info.Finished) << "stopped before its end";
    EXPECT_FALSE(got[0].Info.Exception) << got[0].Info.ExceptionMsg;
    EXPECT_TRUE(fs::exists(folder.DoneRecord(1)));
    const auto plan = folder.ReadPlan();
    ASSERT_TRUE(plan);
    EXPECT_FALSE(folder.PieceDone(*plan, int(plan->Segments.size()))) << "the last piece was never made";
  }
  tovi::TFFConverter converter;
  tovi::TSegmentSettings settings;
  settings.SegmentSeconds = 2;
  converter.SetSegmentSettings(settings);
  TSeen seen;
  NoticeRecorder notices;
  Convert(converter, output, seen, notices, true);
  ASSERT_TRUE(notices.WaitAllEnded());
  EXPECT_TRUE(notices.Notices()[0].Info.Finished) << notices.Notices()[0].Info.ExceptionMsg;
  EXPECT_GE(seen.resumedFrom, 4000000) << "two pieces of at least 2 s were kept";
  EXPECT_FALSE(fs::exists(folder.Path()));
}
