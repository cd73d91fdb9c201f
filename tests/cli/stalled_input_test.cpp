// Ctrl-C while tovi-convert waits for a source that never delivers (a named pipe whose
// writer sends nothing): the command (run, convert, play) stops cleanly, with its exit
// status for the signal, also while it is still opening or probing the source.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/StalledPipe.h"
#include "support/TestMedia.h"

namespace {

using namespace std::chrono_literals;
using tovi::test::TempDir;
using tovi::test::TStalledPipe;

// True once the program holds `file` open: it has begun opening it. (Between fork and
// exec the child still holds the test's own end of the pipe.)
bool HoldsOpen(pid_t pid, const std::string &file) {
  std::error_code ec;
  const std::string process = "/proc/" + std::to_string(pid);
  if (std::filesystem::read_symlink(process + "/exe", ec) != std::filesystem::path(TOVI_CONVERT_EXE))
    return false;
  for (const auto &entry : std::filesystem::directory_iterator(process + "/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string() == file) return true;
  }
  return false;
}

struct TOutcome {
  bool opened = false;        // the program had the pipe open when the signal went
  bool endedBySignal = false; // it ended before the pipe was released
  int exitCode = -1;          // -1: killed by a signal instead of stopping
  std::string err;
};

// Runs tovi-convert with `arguments`, sends SIGINT once it has the pipe open, and waits
// a generous while for it to end; a program still waiting then is released by closing
// the pipe, so that the test fails instead of hanging.
TOutcome InterruptWhileOpening(TStalledPipe &pipe, const std::vector<std::string> &arguments,
                               const std::string &errFile) {
  TOutcome outcome;
  const pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char *> argv{const_cast<char *>(TOVI_CONVERT_EXE)};
    for (const std::string &a : arguments)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TOVI_CONVERT_EXE, argv.data());
    ::_exit(127);
  }
  for (int i = 0; i < 1000 && !outcome.opened; ++i) {
    outcome.opened = HoldsOpen(pid, pipe.Name());
    if (!outcome.opened) std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGINT);
  int status = 0;
  for (int i = 0; i < 1500 && !outcome.endedBySignal; ++i) {
    outcome.endedBySignal = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!outcome.endedBySignal) std::this_thread::sleep_for(10ms);
  }
  if (!outcome.endedBySignal) {
    pipe.Release();
    ::waitpid(pid, &status, 0);
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ostringstream err;
  err << std::ifstream(errFile).rdbuf();
  outcome.err = err.str();
  return outcome;
}

TEST(CliStalledInput, CtrlCEndsTheOpeningAndTheProbeOfASilentPipe) {
  TempDir dir, config;
  ::setenv("TOVI_CONFIG_DIR", config.path().c_str(), 1);
  const std::string out = dir.file("o.mp4");
  const std::string outFolder = dir.file("out");
  std::filesystem::create_directory(outFolder);
  struct TCase {
    const char *what;
    std::vector<std::string> arguments;
  };
  // The pipe's name is filled in per case.
  const std::vector<TCase> cases = {
      {"run: the task's input", {"run", "-i", "", "-vcodec", "mpeg4", out}},
      {"run --target-size: the probe of the length", {"run", "-i", "", "--target-size", "300K", out}},
      {"convert: the queue's probe", {"convert", "", "--profile", "2503", "--out", outFolder}},
      {"play: the player's open", {"play", ""}},
  };
  // The player needs no screen or sound card to open a file.
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (TCase c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.file("silent.mp4");
    TStalledPipe pipe(name, TStalledPipe::Silent);
    ASSERT_TRUE(pipe.Ready());
    for (std::string &a : c.arguments)
      if (a.empty()) a = name;
    const TOutcome outcome = InterruptWhileOpening(pipe, c.arguments, dir.file("err"));
    EXPECT_TRUE(outcome.opened) << "the program never opened the pipe";
    EXPECT_TRUE(outcome.endedBySignal) << "Ctrl-C did not end the open: the program waited for the pipe";
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    EXPECT_NE(outcome.err.find("stopped"), std::string::npos) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(outFolder));
    pipe.Release();
    std::filesystem::remove(name);
  }
  ::unsetenv("TOVI_CONFIG_DIR");
  ::unsetenv("SDL_VIDEODRIVER");
  ::unsetenv("SDL_AUDIODRIVER");
}

} // namespace
