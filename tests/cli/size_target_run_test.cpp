// tovi-convert run --target-size as a script reads it: every JSON progress line says
// which encode it belongs to, and a run stopped during the statistics pass does not
// claim that the output holds anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/TestMedia.h"

namespace {

using tovi::test::FixturePath;
using tovi::test::RunCli;
using tovi::test::RunResult;
using tovi::test::ShellWords;
using tovi::test::TempDir;

// Keeps, in order, only the lines that carry a progress event. Other events and plain text are
// dropped, so a run with no progress gives an empty list.
std::vector<std::string> ProgressLines(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"event\":\"progress\"") != std::string::npos) lines.push_back(line);
  return lines;
}

// Runs a size-targeted encode of the noise clip. It checks that every progress line names pass 1,
// 2 or 3, that passes never go back, and that the first two passes seen are 1 then 2.
TEST(CliSizeTargetRun, ProgressLinesNameTheirPass) {
  TempDir dir;
  const std::string out = dir.file("o.mp4");
  const RunResult run =
      RunCli(ShellWords({"run", "-i", FixturePath("size_noise.mp4"), "-vcodec", "libx264", "-acodec", "aac",
                         "ab=64k", "--target-size", "120K", "--progress=json", out}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The digit must be followed by a comma, so a value such as 12 does not match and fails the
  // assertion below.
  const std::regex pass("\"pass\":([123]),");
  const std::regex percent("\"percent\":([0-9.]+)");
  int last = 0;
  double lastPercent = 0;
  std::vector<int> seen;
  for (const std::string &line : ProgressLines(run.out)) {
    std::smatch p, q;
    ASSERT_TRUE(std::regex_search(line, p, pass)) << line;
    const int number = std::stoi(p[1]);
    EXPECT_GE(number, last) << "passes run in order: " << line;
    // Because passes never go back, each pass is recorded once, at its first line; for example,
    // passes 1,1,2,2 give {1,2}.
    if (number != last) seen.push_back(number);
    // The percentage starts over only with a new pass.
    if (std::regex_search(line, q, percent)) {
      const double value = std::stod(q[1]);
      // A drop such as pass 1 at 100 followed by pass 2 at 3 is allowed, since lastPercent is only
      // compared within one pass and restarts from the new value.
      if (number == last) {
        EXPECT_GE(value, lastPercent) << line;
      }
      lastPercent = value;
    }
    last = number;
  }
  ASSERT_GE(seen.size(), 2u) << run.out;
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 2);
}

// Interrupts a real-time-paced encode at its first progress line and expects exit status 130,
// which is 128 plus SIGINT's number 2, with no output left behind.
TEST(CliSizeTargetRun, AStopInTheStatisticsPassLeavesNoOutputAndSaysSo) {
  TempDir dir;
  const std::string out = dir.file("o.mp4");
  const std::string input = FixturePath("size_noise.mp4");
  const std::string errFile = dir.file("err");
  int fromChild[2];
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fromChild[1], 1);
    ::close(fromChild[0]);
    ::close(fromChild[1]);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    // -re reads the input at its own pace: the first pass takes the clip's 2 seconds.
    ::execl(TOVI_CONVERT_EXE, TOVI_CONVERT_EXE, "run", "-re", "-i", input.c_str(), "-vcodec", "libx264",
            "-acodec", "aac", "--target-size", "120K", "--progress=json", out.c_str(),
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(fromChild[1]);
  std::string seen;
  char buffer[1024];
  bool interrupted = false;
  // The whole accumulated text is searched because a progress marker can be split across two
  // reads. Reading goes on until the child closes stdout, so the loop also drains the output
  // written after SIGINT.
  for (ssize_t n; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, size_t(n));
    if (!interrupted && seen.find("\"event\":\"progress\"") != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  ::close(fromChild[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ostringstream err;
  err << std::ifstream(errFile).rdbuf();
  ASSERT_TRUE(interrupted) << seen;
  // If pass 2 had already started, the stop did not happen in the statistics pass and the
  // remaining checks would prove nothing.
  EXPECT_EQ(seen.find("\"pass\":2"), std::string::npos) << "the stop came too late to test: " << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << err.str();
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(err.str().find("holds the part converted so far"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("nothing was written"), std::string::npos) << err.str();
  // The passes' folder goes too: only the error file is left.
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string(), errFile);
}

} // namespace
