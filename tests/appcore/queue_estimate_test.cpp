// The time left for a whole queue, taken while real conversions run: what it says once a
// quarter of the queue's source time is converted against the time the rest then really
// took, with files of very different lengths, so that counting files would be far off.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

#include "ConversionTestSupport.h"
#include "appcore/QueueEstimate.h"

using namespace tovi;
using namespace tovi::test;

namespace {

// The clock the estimate is fed and the truth is taken with: the processor time this
// process has used. Other programs on a busy machine take a share of the processors
// that changes from one second to the next, which no estimate made from the past can
// foresee; the time the conversions themselves take is what the pace is about.
std::int64_t NowUs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

class QueueEstimateTest : public QueueConversionTest {};

TEST_F(QueueEstimateTest, TimeLeftAtAQuarterOfTheQueueMatchesWhatTheRestTook) {
  // 2 s, 4 s, 40 s and 40 s: a quarter of the source time is reached inside the first long
  // file, after the two short ones.
  std::vector<TFileRow> rows{RowFor(FixturePath("h264_aac.mp4")), RowFor(FixturePath("index_first.mp4")),
                             RowFor(FixturePath("long_clip.mp4")), RowFor(FixturePath("long_clip.mp4"))};
  converter_.SetProgressInterval(100);
  TQueueEstimate estimate;
  std::optional<std::int64_t> quarterAt, leftAtQuarter;
  int endedAtQuarter = 0, ended = 0;
  std::vector<int> finished;
  converter_.SetOnProgress([&](TCustomConverter &, PProgressInfo info) {
    queue_.HandleProgress(*info, rows);
    const std::int64_t now = NowUs();
    estimate.Progress(*info, now);
    if (quarterAt || estimate.Percent().value_or(0) < 25) return;
    leftAtQuarter = estimate.LeftUs(now);
    quarterAt = now;
    endedAtQuarter = ended;
  });
  converter_.SetOnTerminate([&](TCustomConverter &, const TTerminateInfo &info) {
    if (info.TaskIndex < 0) return;
    queue_.HandleTerminate(info, rows, false, false, nullptr);
    estimate.TaskEnded(info.TaskIndex, info.Finished, NowUs());
    ++ended;
    if (info.Finished) finished.push_back(info.TaskIndex);
  });
  ASSERT_TRUE(queue_.StartConversion(rows, options_));
  ASSERT_EQ(queue_.TaskLengths().size(), 4u);
  // The queue knows every file's length before it starts: the probed ones.
  EXPECT_NEAR(static_cast<double>(queue_.TaskLengths()[2]) / 1e6, 40.0, 0.1);
  EXPECT_NEAR(static_cast<double>(queue_.TaskLengths()[1]) / 1e6, 4.0, 0.1);
  const std::int64_t start = NowUs();
  estimate.Start(queue_.TaskLengths(), start);
  converter_.SetPreview(false);
  converter_.StartTask(0);
  const std::int64_t end = NowUs();
  converter_.SetOnTerminate(nullptr);
  converter_.SetOnProgress(nullptr);

  ASSERT_EQ(finished.size(), 4u);
  ASSERT_TRUE(quarterAt.has_value());
  ASSERT_TRUE(leftAtQuarter.has_value());
  const double truth = static_cast<double>(end - *quarterAt);
  const double told = static_cast<double>(*leftAtQuarter);
  EXPECT_NEAR(told, truth, 0.2 * truth) << "told " << told / 1e6 << " s, the rest took " << truth / 1e6
                                        << " s (" << endedAtQuarter << " files done at a quarter)";
  // The files' lengths differ enough that a share of the files done would not do: what
  // the files done so far took per file, for each file left, is far from the truth.
  const double elapsed = static_cast<double>(*quarterAt - start);
  ASSERT_GT(endedAtQuarter, 0);
  const double byCount = elapsed / endedAtQuarter * (4 - endedAtQuarter);
  EXPECT_GT(std::abs(byCount - truth), 0.2 * truth) << byCount / 1e6;

  // At the end nothing is left, and the whole queue is done.
  EXPECT_EQ(estimate.Percent(), 100);
  EXPECT_EQ(estimate.LeftUs(NowUs()), 0);
  for (const TFileRow &row : rows)
    EXPECT_EQ(row.State, TRowState::Done) << row.Caption << ": " << row.Progress;
  const auto tally = queue_.Tally(rows);
  EXPECT_EQ(tally.Converted, 4);
  EXPECT_EQ(tally.Failed, 0);
  EXPECT_FALSE(tally.Cancelled);
}

} // namespace
