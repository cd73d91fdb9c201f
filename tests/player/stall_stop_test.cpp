// One Stop from another thread ends the engine's, the probe's and the player's wait on a
// source that never delivers: a named pipe nobody writes to (the open waits), and one
// that delivers a valid header and then nothing (the stream probe waits for its first
// pictures). Each call comes back as stopped, neither as a failure of the file nor as a
// success, and the next open of the same object is not stopped by the earlier Stop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "converter/AVProbe.h"
#include "converter/FFmpegTask.h"
#include "support/StalledPipe.h"

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kClip = "vp8_vorbis.webm";

// The clip's bytes before its first cluster: the container header with both tracks
// described, and not one packet. The demuxer opens on it; the stream probe then waits
// for pictures and sound to decode.
std::vector<char> HeaderOnly() {
  std::ifstream in(FixturePath(kClip), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  static constexpr char kCluster[] = {'\x1f', '\x43', '\xb6', '\x75'};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(kCluster), std::end(kCluster));
  EXPECT_NE(at, bytes.end()) << kClip << " has no cluster";
  return {bytes.begin(), at};
}

struct TStallCase {
  const char *what;
  TStalledPipe::TKind kind;
  bool header; // the pipe delivers the header first
};

const TStallCase kCases[] = {
    {"stalled open: no writer", TStalledPipe::NoWriter, false},
    {"stalled read: the header, then silence", TStalledPipe::Silent, true},
};

// Runs `call` on a thread of its own, lets it settle into its wait, calls `stop` once
// and says whether the call returned within 10 s (the bound only turns a hang into a
// failure). A call the stop did not reach is released through the pipe.
bool OneStopEnds(TStalledPipe &pipe, const std::function<void()> &call, const std::function<void()> &stop) {
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    call();
    ended = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ended) << "the call did not wait for the pipe";
  stop();
  for (int i = 0; i < 1000 && !ended; ++i)
    std::this_thread::sleep_for(10ms);
  const bool stopped = ended;
  pipe.Release();
  worker.join();
  return stopped;
}

class StallStopTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    UseDummyDrivers();
    LoadPlayerLibraries();
  }
  // A fresh stalled pipe for `c`, fed with the header when the case says so.
  std::unique_ptr<TStalledPipe> Pipe(const TStallCase &c) {
    auto pipe =
        std::make_unique<TStalledPipe>(dir_.file("pipe" + std::to_string(count_++) + ".webm"), c.kind);
    EXPECT_TRUE(pipe->Ready());
    if (c.header) pipe->Feed(HeaderOnly());
    return pipe;
  }
  static bool SaysStopped(const std::string &text) {
    return text.find("opening stopped") != std::string::npos;
  }

  TempDir dir_;
  int count_ = 0;
};

TEST_F(StallStopTest, EngineStopEndsAnInputThatStalls) {
  for (const TStallCase &c : kCases) {
    SCOPED_TRACE(c.what);
    TFFmpeg engine;
    engine.Reset();
    const auto pipe = Pipe(c);
    bool added = true;
    EXPECT_TRUE(OneStopEnds(
        *pipe, [&] { added = engine.AddInputFile(pipe->Name()); }, [&] { engine.Stop(false); }))
        << "the stop did not reach the engine's open";
    EXPECT_FALSE(added) << "a stopped open was taken as an input";
    EXPECT_TRUE(SaysStopped(engine.LastErrorText())) << engine.LastErrorText();
    EXPECT_EQ(engine.InputFileCount(), 0);
    // The Stop was for that open: the next one goes ahead.
    EXPECT_TRUE(engine.AddInputFile(FixturePath(kClip))) << engine.LastErrorText();
    EXPECT_EQ(engine.InputFileCount(), 1);
  }
}

TEST_F(StallStopTest, ProbeStopEndsALoadThatStalls) {
  for (const TStallCase &c : kCases) {
    SCOPED_TRACE(c.what);
    TAVProbe probe;
    const auto pipe = Pipe(c);
    bool loaded = true;
    EXPECT_TRUE(OneStopEnds(
        *pipe, [&] { loaded = probe.LoadFile(pipe->Name()); }, [&] { probe.Stop(); }))
        << "the stop did not reach the probe";
    EXPECT_FALSE(loaded) << "a stopped probe was taken as a description";
    EXPECT_TRUE(SaysStopped(probe.LastErrorText())) << probe.LastErrorText();
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_TRUE(probe.LoadFile(FixturePath(kClip))) << probe.LastErrorText();
    EXPECT_EQ(probe.StreamCount(), 2);
  }
}

TEST_F(StallStopTest, PlayerStopEndsAnOpenOrAPlaybackThatStalls) {
  for (const TStallCase &c : kCases) {
    SCOPED_TRACE(c.what);
    TFFPlayer player;
    const auto pipe = Pipe(c);
    bool opened = true;
    EXPECT_TRUE(OneStopEnds(
        *pipe, [&] { opened = player.Open(pipe->Name(), 0, false); }, [&] { player.Stop(false); }))
        << "the stop did not reach the player's open";
    EXPECT_FALSE(opened) << "a stopped open was taken as playing";
    EXPECT_TRUE(SaysStopped(player.LastErrorText())) << player.LastErrorText();
    TEventLog events;
    events.Attach(player);
    ASSERT_TRUE(player.Open(FixturePath(kClip), 0, false)) << player.LastErrorText();
    EXPECT_TRUE(events.WaitFor(psPlay)) << "the next open did not play";
    player.Stop(true);
  }
  {
    SCOPED_TRACE("playing when the pipe stalls after the whole clip");
    TFFPlayer player;
    TEventLog events;
    events.Attach(player);
    const auto pipe = std::make_unique<TStalledPipe>(dir_.file("playing.webm"), TStalledPipe::Silent);
    ASSERT_TRUE(pipe->Ready());
    std::ifstream in(FixturePath(kClip), std::ios::binary);
    pipe->Feed({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_TRUE(player.Open(pipe->Name(), 0, false)) << player.LastErrorText();
    EXPECT_TRUE(OneStopEnds(
        *pipe, [&] { EXPECT_TRUE(events.WaitFor(psStop, 1, 60000)); }, [&] { player.Stop(false); }))
        << "the stop did not reach the player's read";
    EXPECT_EQ(events.Count(psEnd), 0) << "a stopped playback was reported as played to its end";
    player.Stop(true);
  }
}

} // namespace
