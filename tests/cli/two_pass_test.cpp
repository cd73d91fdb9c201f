// Two-pass encoding from the command line: the statistics go where -passlogfile says,
// also for an encoder that writes them itself (libx264), so that the second pass finds
// them from any working folder and nothing is left in the folder the user stood in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "converter/AVProbe.h"
#include "support/TestMedia.h"

namespace {

namespace fs = std::filesystem;
using tovi::test::FixturePath;
using tovi::test::RunCli;
using tovi::test::RunResult;
using tovi::test::ShellWords;
using tovi::test::TempDir;

std::vector<std::string> Entries(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(CliTwoPass, X264StatisticsFollowThePassLogFileAcrossWorkingFolders) {
  TempDir logs, first, second, out;
  const std::string prefix = logs.file("stats");
  const std::string input = FixturePath("size_noise.mp4");
  // 200 kbit/s over the 2-second clip: about 50 KB of picture, far below what the noise
  // takes unconstrained, so that the second pass has to use what the first one measured.
  const auto pass = [&](int number, const TempDir &folder, const std::string &output) {
    return RunCli(ShellWords({"run", "-i", input, "-vcodec", "libx264", "-b", "200k", "-an", "-pass",
                              std::to_string(number), "-passlogfile", prefix, output}),
                  "cd '" + folder.path().string() + "' &&");
  };
  const RunResult one = pass(1, first, out.file("pass1.mp4"));
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_TRUE(Entries(first.path()).empty())
      << "statistics written into the working folder: " << Entries(first.path()).front();
  EXPECT_FALSE(Entries(logs.path()).empty()) << "no statistics beside the pass log prefix";

  const RunResult two = pass(2, second, out.file("pass2.mp4"));
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(two.err.find("stats file"), std::string::npos) << two.err;
  EXPECT_TRUE(Entries(second.path()).empty());

  // The second pass is a whole H.264 picture track of the clip's length near the rate.
  tovi::test::LoadConverterLibraries();
  tovi::TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out.file("pass2.mp4"))) << probe.LastErrorText();
  tovi::TFileStreamInfo info;
  ASSERT_TRUE(probe.GetFileStreamInfo(info));
  EXPECT_NEAR(double(info.Duration) / 1e6, 2.0, 0.1);
  tovi::TVideoStreamInfo video;
  ASSERT_TRUE(probe.GetVideoStreamInfo(-1, video));
  EXPECT_NE(video.CodecName.find("264"), std::string::npos) << video.CodecName;
  const double kbits = double(fs::file_size(out.file("pass2.mp4"))) * 8 / 1000 / 2.0;
  EXPECT_GT(kbits, 150);
  EXPECT_LT(kbits, 250);
}

} // namespace
