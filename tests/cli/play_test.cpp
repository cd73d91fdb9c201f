// tovi-convert play, run as the user runs it, on SDL's dummy drivers (no display, no
// sound device).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/TestMedia.h"

namespace {

// Result of one play run, taken from its shell status, its stderr and its wall-clock time.
struct RunResult {
  int exitCode = -1;
  std::string err;
  double seconds = 0;
};

// Runs play through the shell on the dummy video and audio drivers, with timeout 30 capping a hung
// player (timeout then exits 124); stderr goes to a temporary file, stdout is dropped, and the
// time covers the whole command.
RunResult RunPlay(const std::string &args) {
  tovi::test::TempDir dir;
  // args are pasted into the shell line as they are, so each caller wraps paths in single quotes
  // itself.
  const std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 30 " TOVI_CONVERT_EXE
                              " play " +
                              args + " 2>'" + dir.file("err") + "' >/dev/null";
  RunResult run;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A run ended by a signal has no exit status and keeps -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ostringstream err;
  err << std::ifstream(dir.file("err")).rdbuf();
  run.err = err.str();
  return run;
}

TEST(CliPlay, PlaysToTheEndAndExitsWithZero) {
  for (const char *name : {"h264_aac.mp4", "audio_only.wav"}) {
    SCOPED_TRACE(name);
    const RunResult run = RunPlay("'" + tovi::test::FixturePath(name) + "' --volume 64 --mute");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The lower bound tells real-time playback from decoding at full speed.
    EXPECT_GT(run.seconds, 0.8) << "played at real speed";
    EXPECT_LT(run.seconds, 10.0);
  }
}

TEST(CliPlay, AFileThatCannotBePlayedFailsWithTheReason) {
  const std::string missing = tovi::test::FixturePath("missing.mp4");
  const RunResult run = RunPlay("'" + missing + "'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("tovi-convert: " + missing + ": No such file or directory\n"), std::string::npos)
      << run.err;
}

// Without a display the file would play unseen for its whole length: refused, unless
// the video driver is chosen on purpose (as every other test here does).
TEST(CliPlay, WithoutADisplayItSaysSoAndFails) {
  tovi::test::TempDir dir;
  const std::string file = tovi::test::FixturePath("h264_aac.mp4");
  // env -u clears every variable that could give SDL a display, while audio stays dummy, so the
  // missing display is the only reason for refusal.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy "
                              "timeout 30 " TOVI_CONVERT_EXE " play '" +
                              file + "' 2>'" + dir.file("err") + "' >/dev/null";
  const int status = std::system(command.c_str());
  // Asserted first, since WEXITSTATUS means nothing for a run ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ostringstream err;
  err << std::ifstream(dir.file("err")).rdbuf();
  EXPECT_NE(err.str().find("tovi-convert: cannot play " + file + ": there is no display"), std::string::npos)
      << err.str();
}

TEST(CliPlay, BadArgumentsAreUsageErrors) {
  const std::string file = "'" + tovi::test::FixturePath("h264_aac.mp4") + "'";
  // Exit code 2 marks usage errors, kept apart from the 1 of a file that cannot be played.
  EXPECT_EQ(RunPlay("").exitCode, 2);
  EXPECT_EQ(RunPlay(file + " --volume 200").exitCode, 2);
  EXPECT_EQ(RunPlay(file + " --loop").exitCode, 2);
}

} // namespace
