// What tovi-convert prints on a terminal: the libraries' remarks kept back on a conversion
// that works, a failure told in one line, a progress line that fits the terminal, and
// the profile catalogue as a user reads it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/TestMedia.h"

namespace {

using tovi::test::RunCli;
using tovi::test::RunResult;
using tovi::test::ShellWords;

// A line the media libraries printed: "[muxer @ 55D1...]text", or an encoder's own banner.
bool HasLibraryLine(const std::string &text) {
  static const std::regex library(R"(\[[A-Za-z0-9_,.-]+ @ [0-9A-Fa-fx]+\]|Svt\[|QStandardPaths)");
  return std::regex_search(text, library);
}

std::size_t Count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// Runs `command` (shell text) on a pseudo-terminal `columns` wide and returns all it
// printed there.
std::string RunOnTerminal(const std::string &command, int columns) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  std::string text;
  if (child < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break; // EIO once the child and its children closed the terminal
    text.append(buffer, std::size_t(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// The widest piece between carriage returns and line feeds, in terminal columns (escape
// sequences take none, a UTF-8 character one).
std::size_t WidestPiece(const std::string &text) {
  std::size_t widest = 0, width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      width = 0;
    } else if (c == 0x1B) {
      while (i + 1 < text.size() && !std::isalpha(static_cast<unsigned char>(text[i + 1])))
        ++i;
      ++i; // the final letter
    } else if ((c & 0xC0) != 0x80) {
      widest = std::max(widest, ++width);
    }
  }
  return widest;
}

class CliTerminal : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TOVI_CONFIG_DIR"); }
  std::string Out() const { return " --out '" + out_.path().string() + "'"; }
  tovi::test::TempDir config_, out_;
};

} // namespace

// The first command of the README converts with the iPod profile; AV1, VCD and a
// watermark each had their own chatter. A working conversion prints its progress and
// result only; --verbose shows the libraries' lines.
TEST_F(CliTerminal, ConversionsThatWorkPrintNoLibraryLines) {
  const std::string clip = "'" + tovi::test::FixturePath("h264_aac.mp4") + "'";
  RunResult run = RunCli("convert " + clip + Out());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(HasLibraryLine(run.err)) << run.err;
  EXPECT_NE(run.err.find("-> "), std::string::npos) << run.err;

  run = RunCli("convert " + clip + " --verbose" + Out());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(HasLibraryLine(run.err)) << "--verbose shows what the libraries say\n" << run.err;

  run = RunCli("convert " + clip + " --profile 2603" + Out());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(HasLibraryLine(run.err)) << run.err;

  // Qt without a runtime folder says so unless told where its words go.
  run = RunCli("convert " + clip + " --watermark-text Hi@4,4" + Out(), "env -u XDG_RUNTIME_DIR");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(HasLibraryLine(run.err)) << run.err;

  // A VCD's buffer size reaches the program stream muxer, which then has no reason to
  // complain even when asked for everything; the picture is the standard's.
  const std::string vcd = out_.file("vcd.mpg");
  run = RunCli(ShellWords({"run", "--verbose", "-i", tovi::test::FixturePath("long_clip.mp4"), "-t", "2",
                           "-target", "pal-vcd", vcd}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("VBV buffer size not set"), std::string::npos) << run.err;
  const RunResult info = RunCli(ShellWords({"info", vcd}));
  EXPECT_NE(info.out.find("mpeg1video"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("352x288"), std::string::npos) << info.out;
}

// A failure is one line that names the file once and says what is wrong in a user's
// words; what the libraries said before it may explain it, but never names options of
// another program's command line.
TEST_F(CliTerminal, AFailureNamesTheFileOnceWithItsCause) {
  const std::string empty = out_.file("empty.mp4");
  std::ofstream(empty).flush();
  RunResult run = RunCli("convert '" + empty + "'" + Out());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Count(run.err, empty), 1u) << run.err;
  EXPECT_NE(run.err.find("tovi-convert: " + empty + ": not a video or audio file"), std::string::npos)
      << run.err;
  run = RunCli(ShellWords({"run", "-i", empty, out_.file("o.mp4")}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Count(run.err, empty), 1u) << run.err;

  // A Matroska file cut after its track headers: streams without a single picture.
  const std::string cut = out_.file("cut.mkv");
  {
    std::ifstream whole(tovi::test::FixturePath("two_video.mkv"), std::ios::binary);
    std::string head(1500, '\0');
    whole.read(head.data(), std::streamsize(head.size()));
    std::ofstream(cut, std::ios::binary).write(head.data(), whole.gcount());
  }
  run = RunCli(ShellWords({"run", "-i", cut, out_.file("o.mp4")}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.find("analyzeduration"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tovi-convert: " + cut + ": no picture of its video can be decoded"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Could not find codec parameters"), std::string::npos)
      << "the library's explanation stays\n"
      << run.err;
  run = RunCli("convert '" + cut + "'" + Out());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.find("analyzeduration"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cut.mkv failed: no picture of its video can be decoded"), std::string::npos)
      << run.err;

  run = RunCli(ShellWords(
      {"run", "-i", tovi::test::FixturePath("h264_aac.mp4"), "-vcodec", "nosuch", out_.file("o.mp4")}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "tovi-convert: the media libraries have no encoder named 'nosuch'\n");
}

// Each redraw of a line wider than the terminal leaves a stale line behind: the line
// fits, a long name shortened in its middle, and the size counts the bytes written.
TEST_F(CliTerminal, TheProgressLineFitsTheTerminal) {
  const std::string name = std::string(90, 'n') + "_end.mp4";
  const std::string source = out_.file(name);
  std::filesystem::copy_file(tovi::test::FixturePath("long_clip.mp4"), source);
  const std::string converted = RunOnTerminal(
      std::string(TOVI_CONVERT_EXE) + " convert '" + source + "' --profile 2503 --trim 0-8" + Out(), 80);
  ASSERT_NE(converted.find("100%"), std::string::npos) << converted;
  ASSERT_NE(converted.find("\r"), std::string::npos) << "redrawn in place";
  // The line naming the output is a whole line, not redrawn.
  const std::string redrawn = converted.substr(0, converted.find_last_of("\r\n", converted.rfind("-> ")));
  EXPECT_LT(WidestPiece(redrawn), 80u) << converted;
  EXPECT_NE(redrawn.find("_end.mp4  "), std::string::npos) << "the name's end stays\n" << converted;
  EXPECT_NE(redrawn.find("\u2026"), std::string::npos) << converted;

  const std::string ran =
      RunOnTerminal(std::string(TOVI_CONVERT_EXE) + " run -i '" + tovi::test::FixturePath("long_clip.mp4") +
                        "' -t 20 '" + out_.file("run.mp4") + "'",
                    80);
  ASSERT_NE(ran.find("tovi-convert: wrote"), std::string::npos) << ran;
  EXPECT_LT(WidestPiece(ran.substr(0, ran.find("tovi-convert: wrote"))), 80u) << ran;
  // Before the end an MP4's file size is its first header; the bytes written grow.
  EXPECT_EQ(ran.find("size=48 Byte"), std::string::npos) << ran;
}

TEST_F(CliTerminal, TheCatalogueIsSpeltRightAndAPartialNameListsWhatItCouldMean) {
  const RunResult profiles = RunCli("profiles");
  ASSERT_EQ(profiles.exitCode, 0) << profiles.err;
  for (const char *wrong : {"Nitendeo", "formates", "Advenced", "Meida", "Vison"})
    EXPECT_EQ(profiles.out.find(wrong), std::string::npos) << wrong;
  EXPECT_NE(profiles.out.find("Nintendo WII\n    1300  avi   Nintendo Wii AVI Video (*.avi)\n"),
            std::string::npos);
  EXPECT_NE(profiles.out.find(" 1402  3g2   Mobile Phone 3GP2 h263 Video(*.3g2)\n"), std::string::npos);
  EXPECT_NE(profiles.out.find("General Video formats\n"), std::string::npos);

  const std::string clip = "'" + tovi::test::FixturePath("h264_aac.mp4") + "'";
  RunResult run = RunCli("convert " + clip + " --profile HEVC" + Out());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("2501  Phone and Tablet HEVC 1080p (*.mp4)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2502  Phone and Tablet HEVC 2160p 4K (*.mp4)"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(out_.file("h264_aac_(new).mp4")));
  // The corrected spelling selects the profile as the stored one does.
  run = RunCli("convert " + clip + " --profile 'Nintendo Wii MOV'" + Out());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(out_.file("h264_aac_(new).mov"))) << run.err;
}
