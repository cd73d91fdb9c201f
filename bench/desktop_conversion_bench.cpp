// A conversion started from the window against the same conversion through
// `tovi-convert convert` (the baseline), in the same run on the same file and profile.
// The window's side is its own path without the widgets: the converter set up as the
// main window sets it (PrepareDesktopConverter), the application core's queue, one task
// at a time as the progress window starts it, and every preview picture copied as the
// progress window copies it. The command line runs as its own process.
//
// usage: desktop_conversion_bench [SOURCE [PROFILE [ROUNDS]]]
//   (default: $TOVI_FIXTURE_DIR/long_clip.mp4, profile 205, 3 alternating rounds)
// Prints the median wall time of each and the ratio (goal: at most 1.05).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "appcore/ConversionQueue.h"
#include "appcore/WatermarkRenderer.h"
#include "converter/Converter.h"
#include "media/Bitmap.h"

using namespace tovi;
namespace fs = std::filesystem;

namespace {

// The window's conversion of `source`; false with the cause on stderr.
bool ConvertAsTheWindow(const std::string &source, int profile, const std::string &outDir) {
  TFFConverter converter;
  if (!converter.LoadLibraries("")) {
    std::fprintf(stderr, "%s\n", converter.LastErrorText().c_str());
    return false;
  }
  PrepareDesktopConverter(converter);
  const TGlobalObject global;
  TConversionQueue queue(converter, global);
  std::vector<TFileRow> rows{{source, true, {}, {}}};
  std::vector<unsigned char> picture; // the progress window keeps a copy of each preview
  bool finished = false;
  std::string error;
  converter.SetOnCustomHook([&](TCustomConverter &, PHookInfo info) { queue.HandleCustomHook(*info, rows); });
  converter.SetOnProgress([&](TCustomConverter &, PProgressInfo info) { queue.HandleProgress(*info, rows); });
  converter.SetOnPreviewBitmap([&](TCustomConverter &, const TPreviewInfo &info) {
    if (!info.Bitmap) return;
    const auto bytes = static_cast<std::size_t>(info.Bitmap->RowBytes()) * info.Bitmap->Height();
    picture.assign(info.Bitmap->Bits(), info.Bitmap->Bits() + bytes);
  });
  std::mutex mutex;
  std::condition_variable ended;
  bool allEnded = false;
  converter.SetOnTerminate([&](TCustomConverter &, const TTerminateInfo &info) {
    std::lock_guard lock(mutex);
    if (info.TaskIndex < 0) {
      allEnded = true;
      ended.notify_all();
      return;
    }
    finished = info.Finished;
    error = info.ExceptionMsg;
  });
  TStartOptions options;
  options.ProfileCode = profile;
  options.OutDir = outDir;
  if (!queue.StartConversion(rows, options) || !queue.RowErrors().empty()) {
    std::fprintf(stderr, "cannot start: %s\n",
                 queue.RowErrors().empty() ? "" : queue.RowErrors()[0].second.c_str());
    return false;
  }
  converter.StartTask(1); // as the progress window starts it
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return allEnded; });
  }
  if (!finished) std::fprintf(stderr, "the window's conversion failed: %s\n", error.c_str());
  return finished;
}

bool ConvertWithTheCommandLine(const std::string &source, int profile, const std::string &outDir) {
  const std::string code = std::to_string(profile);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execl(TOVI_CONVERT_EXE, TOVI_CONVERT_EXE, "convert", source.c_str(), "--profile", code.c_str(), "--out",
            outDir.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv) {
  const char *fixtures = std::getenv("TOVI_FIXTURE_DIR");
  const std::string source =
      argc > 1 && *argv[1] ? argv[1] : std::string(fixtures ? fixtures : "tests/media") + "/long_clip.mp4";
  const int profile = argc > 2 ? std::atoi(argv[2]) : 205;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const fs::path work = fs::temp_directory_path() / ("tovi-desktop-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "config");
  ::setenv("TOVI_CONFIG_DIR", (work / "config").c_str(), 1);
  EnsureGuiApplication();

  // Alternating rounds, each output removed before the next, so both meet the same
  // caches and the same folder.
  std::vector<double> window, cli;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    const auto out = (work / "out").string();
    window.push_back(bench::MedianMicros(1, [&] { ok = ok && ConvertAsTheWindow(source, profile, out); }));
    fs::remove_all(out);
    cli.push_back(
        bench::MedianMicros(1, [&] { ok = ok && ConvertWithTheCommandLine(source, profile, out); }));
    fs::remove_all(out);
  }
  fs::remove_all(work);
  if (!ok) {
    std::fprintf(stderr, "a conversion failed\n");
    return 1;
  }
  std::sort(window.begin(), window.end());
  std::sort(cli.begin(), cli.end());
  const double w = window[window.size() / 2] / 1e6, c = cli[cli.size() / 2] / 1e6;
  std::printf("%s, profile %d, %d round(s)\n", source.c_str(), profile, rounds);
  std::printf("tovi-convert convert (baseline): %.2f s\n", c);
  std::printf("the window's conversion:         %.2f s\n", w);
  std::printf("ratio window / command line:     %.3f (goal <= 1.05)\n", w / c);
  return 0;
}
