// The same job converted again in the same process gives the same pictures: at one
// encoder thread and at the desktop's count, after other work has left the heap full of
// other bytes, and when the worker is held up at every preview (as by a busy window).
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTestSupport.h"
#include "DecodedMedia.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

// One decoded picture as a viewer gets it: when it shows and a checksum of its luma.
struct Picture {
  std::int64_t pts = 0;
  std::uint64_t luma = 0;
  bool operator==(const Picture &) const = default;
};

std::vector<Picture> DecodePictures(const std::string &file) {
  std::vector<Picture> pictures;
  const DecodedMedia m = DecodeFile(file, [&](const AVFrame *f) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x)
        hash = (hash ^ f->data[0][y * f->linesize[0] + x]) * 1099511628211ull;
    pictures.push_back({f->best_effort_timestamp, hash});
  });
  EXPECT_TRUE(m.opened && m.decodeErrors == 0) << file;
  return pictures;
}

// Where two runs' pictures first part, in words ("" when they are the same).
std::string FirstDifference(const std::vector<Picture> &a, const std::vector<Picture> &b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!(a[i] == b[i]))
      return "picture " + std::to_string(i) + " (pts " + std::to_string(a[i].pts) + " / " +
             std::to_string(b[i].pts) + ") differs";
  if (a.size() != b.size()) return std::to_string(a.size()) + " pictures against " + std::to_string(b.size());
  return "";
}

// Fills every block the allocator hands out or takes back with `byte` while alive: what
// a process that has done other work (other jobs, previews, windows) leaves behind.
struct LeftoverBytes {
  explicit LeftoverBytes(int byte) { mallopt(M_PERTURB, byte); }
  ~LeftoverBytes() { mallopt(M_PERTURB, 0); }
};

class RepeatableOutput : public QueueConversionTest {
protected:
  // Converts the 2-second H.264/AAC clip to the Matroska profile; the output's pictures.
  std::vector<Picture> Convert(int run) {
    std::vector<TFileRow> rows{RowFor(FixturePath("h264_aac.mp4"))};
    const ConversionRun result = RunConversion(converter_, queue_, rows, options_);
    EXPECT_EQ(result.notices.size(), 1u);
    if (result.notices.size() != 1 || !result.notices[0].Finished) {
      ADD_FAILURE() << "run " << run << " failed";
      return {};
    }
    const std::string output = rows[0].Record.DestinationFile;
    std::vector<Picture> pictures = DecodePictures(output);
    fs::remove(output); // the next run writes the same name
    converter_.ClearTasks();
    return pictures;
  }
};

TEST_F(RepeatableOutput, TheSameJobGivesTheSamePicturesOnEveryRun) {
  for (const int threads : {1, 0}) { // 0: one per core, as the desktop converts
    SCOPED_TRACE("thread count " + std::to_string(threads));
    converter_.SetThreadCount(threads);
    const std::vector<Picture> first = Convert(1);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(FirstDifference(first, Convert(2)), "") << "the second run";
    {
      LeftoverBytes leftovers(0x5A);
      EXPECT_EQ(FirstDifference(first, Convert(3)), "") << "a run after other work";
    }
    // A worker held up at every preview, as one waiting for a busy window was.
    converter_.SetPreviewBitmap(true);
    converter_.SetOnPreviewBitmap([](TCustomConverter &, const TPreviewInfo &) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    EXPECT_EQ(FirstDifference(first, Convert(4)), "") << "a run held up at its previews";
    converter_.SetPreviewBitmap(false);
    converter_.SetOnPreviewBitmap(nullptr);
  }
}

} // namespace
