// How closely the picture follows the sound: a small H.264 + AAC clip (the test fixture
// long_clip.mp4, 176 x 144 at 25 fps; run from the build folder after the fixtures are
// generated, or give another file as the first argument) played at real speed on SDL's
// dummy drivers, quiet and then beside busy threads (one more than the machine has
// cores). The picture clock minus the sound clock is sampled every 20 ms after the first
// second; printed are its mean and worst, their ratio to one picture's time, and the
// pictures shown, left out and hurried (made due at once to catch up).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "player/Player.h"

using namespace tovi;

namespace {

constexpr double kPlaySeconds = 8.0, kSettleSeconds = 1.0, kFrameSeconds = 0.04;

struct TSyncResult {
  double meanMs = 0, worstMs = 0;
  int samples = 0;
  TPlaybackCounters counters;
};

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool Play(const std::string &file, TSyncResult &result) {
  TFFPlayer player;
  player.SetTriggerEventInMainThread(false);
  std::mutex m;
  std::condition_variable cv;
  bool playing = false;
  player.SetOnState([&](TCustomPlayer *, TPlayState s) {
    if (s != psPlay) return;
    std::lock_guard<std::mutex> lock(m);
    playing = true;
    cv.notify_all();
  });
  if (!player.Open(file, 0, false)) {
    std::fprintf(stderr, "av_sync_bench: %s\n", player.LastErrorText().c_str());
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return playing; })) {
      std::fprintf(stderr, "av_sync_bench: the file does not start playing\n");
      return false;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  double sum = 0;
  while (Since(start) < kPlaySeconds) {
    double video = 0, audio = 0;
    if (Since(start) > kSettleSeconds && player.GetClocks(video, audio)) {
      const double offsetMs = std::fabs(video - audio) * 1000;
      sum += offsetMs;
      result.worstMs = std::max(result.worstMs, offsetMs);
      ++result.samples;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.counters = player.Counters();
  player.Stop(true);
  result.meanMs = result.samples ? sum / result.samples : 0;
  return result.samples > 0;
}

void Print(const char *name, const TSyncResult &r) {
  std::printf("  %-26s A/V offset mean %6.1f ms (ratio %.2f of a picture), worst %6.1f ms (ratio %.2f)"
              "   shown %d  left out %d  hurried %d  (%d samples)\n",
              name, r.meanMs, r.meanMs / 1000 / kFrameSeconds, r.worstMs, r.worstMs / 1000 / kFrameSeconds,
              r.counters.Shown, r.counters.Dropped, r.counters.Hurried, r.samples);
}

} // namespace

int main(int argc, char **argv) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string file = argc > 1 ? argv[1] : "media/long_clip.mp4";
  if (!std::filesystem::exists(file)) {
    std::fprintf(stderr,
                 "av_sync_bench: %s not found (run from the build folder after ctest -R fixtures.generate, "
                 "or name a file)\n",
                 file.c_str());
    return 1;
  }
  auto &loader = TFFmpegLoader::Instance();
  if (!loader.LoadLibraries(PLAYER_LIBRARIES)) {
    std::fprintf(stderr, "%s\n", loader.LastErrorText().c_str());
    return 1;
  }
  TSyncResult quiet;
  if (!Play(file, quiet)) return 1;

  const unsigned busyCount = std::max(1u, std::thread::hardware_concurrency()) + 1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < busyCount; ++i)
    busy.emplace_back([&stop] {
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed))
        spin = spin + 1;
    });
  TSyncResult loaded;
  const bool ok = Play(file, loaded);
  stop = true;
  for (std::thread &t : busy)
    t.join();
  if (!ok) return 1;

  std::printf("%s, %.0f s played, dummy audio driver, %u cores\n", file.c_str(), kPlaySeconds,
              std::thread::hardware_concurrency());
  Print("quiet", quiet);
  const std::string loadName = std::to_string(busyCount) + " busy threads";
  Print(loadName.c_str(), loaded);
  return 0;
}
