// tovi-convert profiles and convert, run as the user runs them, with a private settings
// folder (the GUI's settings file format).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliRunner.h"
#include "support/TestMedia.h"

namespace {

using tovi::test::RunCli;
using tovi::test::RunResult;

// Wraps a word in single quotes so that a path with spaces reaches the command line RunCli runs as
// one word.
std::string Quote(const std::string &s) { return "'" + s + "'"; }

// Fixture for running tovi-convert with a private settings folder, pointed to by TOVI_CONFIG_DIR,
// and a fresh temporary output folder for each test.
class CliConvert : public ::testing::Test {
protected:
  // The variable must be set before any RunCli call so that the child process reads and writes
  // this folder's settings file rather than the user's own.
  void SetUp() override { ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1); }
  // Unset again so that later tests in the same process do not inherit this test's folder.
  void TearDown() override { ::unsetenv("TOVI_CONFIG_DIR"); }
  // Gives back the whole settings file the CLI left in the private folder; when no file was
  // written, nothing is streamed and the result is an empty string.
  std::string Settings() const {
    std::ostringstream s;
    s << std::ifstream(config_.file("tovivi4ziridavevudezu.ini")).rdbuf();
    return s.str();
  }
  // config_ holds the settings file and out_ receives the conversions; both are new TempDir
  // objects for each test.
  tovi::test::TempDir config_, out_;
};

} // namespace

// Group headings stand at the start of a line; profile lines are indented and carry the code, the
// extension and the name, and the chosen profile is marked with a star.
TEST_F(CliConvert, ProfilesListsTheCatalogueAndMarksTheChosenProfile) {
  const RunResult run = RunCli("profiles");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Apple iPod\n"), std::string::npos);
  EXPECT_NE(run.out.find("  *    1  mp4   iPod Video H.264 (*.mp4)\n"), std::string::npos)
      << "FormatCode 1 by default";
  EXPECT_NE(run.out.find(" 2309  dv    DV - PAL -Digital Video Format (*.dv)\n"), std::string::npos);
  EXPECT_NE(run.out.find("Phones and Tablets\n    2500  mp4   Phone and Tablet H.264 1080p (*.mp4)\n"),
            std::string::npos);
  EXPECT_NE(run.out.find(" 2802  flac  FLAC 24-bit Lossless Audio (*.flac)\n"), std::string::npos);
  // A stray word after the command is a usage mistake, exit code 2.
  EXPECT_EQ(RunCli("profiles extra").exitCode, 2);
}

TEST_F(CliConvert, ConvertsWithAProfileIntoTheOutputFolderAndSeedsTheSettings) {
  const std::string clip = tovi::test::FixturePath("short_clip.mp4");
  // The profile is named by its text in a different case ("dv - pal" against "DV - PAL"); the
  // second run below names the same profile by its code, 2309.
  const RunResult run =
      RunCli("convert " + Quote(clip) + " --profile 'dv - pal' --out " + Quote(out_.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string output = out_.file("short_clip_(new).dv");
  ASSERT_TRUE(std::filesystem::exists(output)) << run.err;
  // The line announcing an output on stderr has the form "-> <path>".
  EXPECT_NE(run.err.find("-> " + output), std::string::npos) << run.err;
  const RunResult info = RunCli("info " + Quote(output));
  EXPECT_NE(info.out.find("Video: dvvideo"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("720x576"), std::string::npos) << info.out;
  // Converting writes the chosen profile's section into the settings file the window reads, but
  // not FormatCode, so the window's own choice of profile stays as it was.
  EXPECT_NE(Settings().find("[formatInfo2309]"), std::string::npos) << "the GUI's settings file was seeded";
  EXPECT_EQ(Settings().find("FormatCode"), std::string::npos) << "--profile is not written back";

  // The same again: a new name, never the existing file.
  ASSERT_EQ(
      RunCli("convert " + Quote(clip) + " --profile 2309 --out " + Quote(out_.path().string())).exitCode, 0);
  // The first output already exists, so the second run adds "_1" inside the brackets instead of
  // overwriting it.
  EXPECT_TRUE(std::filesystem::exists(out_.file("short_clip_(new_1).dv")));
}

// The container's duration from the info text, in seconds; -1 when absent.
double InfoDuration(const std::string &info) {
  const auto at = info.find("\nDuration: ");
  if (at == std::string::npos) return -1;
  int h = 0, m = 0;
  double sec = 0;
  // 11 is the length of "\nDuration: ", so parsing starts at the hours; for example "0:00:01.02"
  // gives 0*3600 + 0*60 + 1.02 = 1.02. The leading newline means only a line that begins with
  // "Duration: " matches, and fewer than three parsed fields give -1.
  return std::sscanf(info.c_str() + at + 11, "%d:%d:%lf", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
}

TEST_F(CliConvert, EditsTrimAndSeveralJobs) {
  const std::string a = tovi::test::FixturePath("h264_aac.mp4"), b = tovi::test::FixturePath("mpeg4_mp3.avi");
  // Two sources run together with --jobs 2, each with the same trim and the same picture edits.
  const RunResult run =
      RunCli("convert " + Quote(a) + " " + Quote(b) + " --profile 2302 --trim 0.5-1.5 --jobs 2" +
             " --brightness 300 --contrast 10 --watermark-text 'Tovi@4,4,200,0,1' --crop 2,2,4,4" +
             " --zoom lbox --out " + Quote(out_.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char *name : {"h264_aac_(new).mp4", "mpeg4_mp3_(new).mp4"}) {
    const RunResult info = RunCli("info " + Quote(out_.file(name)));
    ASSERT_EQ(info.exitCode, 0) << name << info.err;
    // --trim 0.5-1.5 keeps one second; 0.06 allows for the container rounding the end to a frame
    // or packet boundary.
    EXPECT_NEAR(InfoDuration(info.out), 1.0, 0.06) << info.out;
    // --zoom lbox fits the picture inside the profile's size, so the frame is always the profile's
    // 640x480 whatever the source's shape.
    EXPECT_NE(info.out.find("640x480"), std::string::npos) << "letterboxed into the profile's size";
  }
}

TEST_F(CliConvert, TheDefaultSizeQuestionIsAnsweredByTheFlag) {
  {
    // A profile section whose paraVideoSize "640x" has no height, which makes convert ask whether
    // to fall back to 320x240.
    std::ofstream settings(config_.file("tovivi4ziridavevudezu.ini"));
    settings << "[formatInfo2200]\nparaVideoEncoder=mpeg4\nparaAudioEncoder=libfaac\nparaVideoSize=640x\n"
                "paraZoom=full\nparaVolume=256\n";
  }
  const std::string clip = tovi::test::FixturePath("short_clip.mp4");
  RunResult run = RunCli("convert " + Quote(clip) + " --profile 2200 --out " + Quote(out_.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Without --yes-320x240 the question is answered No, and the output keeps the source's own size,
  // which the check below expects to be 176x144.
  EXPECT_NE(run.err.find("Error output Video Size.Use the default size 320x240? No"), std::string::npos)
      << run.err;
  EXPECT_NE(RunCli("info " + Quote(out_.file("short_clip_(new).mkv"))).out.find("176x144"),
            std::string::npos);

  // The same run with the flag answers Yes; because the first output is still there, this one is
  // named "_(new_1)".
  run =
      RunCli("convert " + Quote(clip) + " --profile 2200 --yes-320x240 --out " + Quote(out_.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("320x240? Yes"), std::string::npos) << run.err;
  EXPECT_NE(RunCli("info " + Quote(out_.file("short_clip_(new_1).mkv"))).out.find("320x240"),
            std::string::npos);
}

TEST_F(CliConvert, BadUsageAndBadFilesGiveTheirExitCodes) {
  const std::string clip = tovi::test::FixturePath("short_clip.mp4");
  const std::string out = " --out " + Quote(out_.path().string());
  // Usage mistakes give exit code 2: an unknown profile, a crop with three numbers instead of
  // four, a brightness out of range, and no input file at all.
  RunResult run = RunCli("convert " + Quote(clip) + " --profile nonsense-profile" + out);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("no profile matches \"nonsense-profile\""), std::string::npos) << run.err;
  EXPECT_EQ(RunCli("convert " + Quote(clip) + " --crop 1,2,3" + out).exitCode, 2);
  EXPECT_EQ(RunCli("convert " + Quote(clip) + " --brightness 900" + out).exitCode, 2);
  EXPECT_EQ(RunCli("convert" + out).exitCode, 2);
  // A failed file gives exit code 1, but the run goes on, and the second file is still converted
  // into an mp3.
  run = RunCli("convert " + Quote(tovi::test::FixturePath("missing.mp4")) + " " + Quote(clip) +
               " --profile 2400" + out);
  EXPECT_EQ(run.exitCode, 1) << "one of two files failed";
  EXPECT_NE(run.err.find("missing.mp4"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(out_.file("short_clip_(new).mp3")));
  run =
      RunCli("convert " + Quote(clip) + " --watermark-image " + Quote(out_.file("none.bmp") + "@1,1") + out);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Cannot load the watermark picture"), std::string::npos) << run.err;
}

// A size target from the command line: junk is refused before anything runs; a target
// the noise clip fills is met (at most the target, at least 90 %) and the closing note
// says what was reached in how many passes.
TEST_F(CliConvert, TargetSizeIsParsedMetAndReported) {
  const std::string clip = tovi::test::FixturePath("size_noise.mp4");
  const std::string out = " --out " + Quote(out_.path().string());
  // A target with an unknown unit is refused with exit 2 before any work, so the output folder
  // stays empty.
  RunResult run = RunCli("convert " + Quote(clip) + " --profile 2303 --target-size 25Q" + out);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("\"25Q\" is not a size target"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
  run = RunCli("convert " + Quote(clip) + " --profile 2303 --target-size 150K" + out);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::int64_t size =
      static_cast<std::int64_t>(std::filesystem::file_size(out_.file("size_noise_(new).mp4")));
  // "150K" means 150*1024 bytes: the output may not exceed it and must reach 90 % of it, which is
  // 135*1024 bytes.
  EXPECT_LE(size, 150 * 1024);
  EXPECT_GE(size, 135 * 1024);
  EXPECT_NE(run.err.find("size targets:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" KB of 150 KB, "), std::string::npos) << run.err;
  // Only the final file may remain in the output folder; any folder used by the passes must be
  // gone.
  for (const auto &entry : std::filesystem::directory_iterator(out_.path()))
    EXPECT_EQ(entry.path().filename().string(), "size_noise_(new).mp4") << "the passes' folder is gone";
}

TEST_F(CliConvert, ProgressIsOneRisingFigurePerFileEndingAt100) {
  const std::string a = tovi::test::FixturePath("h264_aac.mp4"), b = tovi::test::FixturePath("mpeg4_mp3.avi");
  // Runs once with one job and once with two, so progress lines from files converted at the same
  // time are also checked.
  for (const char *jobs : {"1", "2"}) {
    const RunResult run = RunCli("convert " + Quote(a) + " " + Quote(b) + " --profile 2302 --jobs " + jobs +
                                 " --out " + Quote(out_.path().string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "plain lines off a terminal";
    // Every line is whole and says which file it is about; each file's figure rises to 100.
    std::map<std::string, int> last;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("tovi-convert: ")) continue; // a warning of the libraries
      // Every line after a library warning must start with "[n/2]" and the file's name.
      ASSERT_TRUE(line.starts_with("[1/2] h264_aac.mp4") || line.starts_with("[2/2] mpeg4_mp3.avi")) << line;
      int percent = -1;
      const auto at = line.find("%  elapsed ");
      if (at == std::string::npos) continue;
      // The figure sits right-aligned in the three characters before "%", so "100%" and " 42%"
      // both parse, because sscanf skips the leading space.
      ASSERT_EQ(std::sscanf(line.c_str() + at - 3, "%d", &percent), 1) << line;
      // The first five characters, "[1/2]" or "[2/2]", are the key; a key not yet in the map reads
      // as 0, so the first figure only has to be at least 0.
      const std::string file = line.substr(0, 5);
      EXPECT_GE(percent, last[file]) << line;
      last[file] = percent;
    }
    EXPECT_EQ(last["[1/2]"], 100) << run.err;
    EXPECT_EQ(last["[2/2]"], 100) << run.err;
  }
}

TEST_F(CliConvert, AProfileTheSourceCannotFillIsRefusedWithTheReason) {
  const std::string out = " --out " + Quote(out_.path().string());
  // Each case pairs a source that lacks a stream with a profile that needs that stream, and the
  // reason convert must give for refusing it.
  const struct {
    const char *source, *profile, *reason;
  } cases[] = {
      {"video_only.mp4", "400", "needs a video and an audio stream and the source has no audio"}, // PSP
      {"audio_only.mp3", "403", "needs a video and an audio stream and the source has no video"}, // PSP
      {"audio_only.mp3", "2301", "needs a video stream and the source has none"},                 // MPEG-2
      {"audio_only.mp3", "2308", "needs a video stream and the source has none"},                 // DV
      {"video_only.mp4", "2400", "makes an audio file and the source has no audio stream"},       // MP3
  };
  for (const auto &c : cases) {
    const RunResult run =
        RunCli("convert " + Quote(tovi::test::FixturePath(c.source)) + " --profile " + c.profile + out);
    // Every refusal gives exit code 1 and leaves the output folder empty, so no partial file is
    // made.
    EXPECT_EQ(run.exitCode, 1) << c.profile << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.profile << ": " << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(out_.path())) << c.profile;
  }
  // A video profile whose container holds audio alone still takes an audio-only source.
  const RunResult run =
      RunCli("convert " + Quote(tovi::test::FixturePath("audio_only.mp3")) + " --profile 2302" + out);
  // Profile 2302 is a video profile, yet an audio-only source is accepted and gives an mp4 holding
  // only audio.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const RunResult info = RunCli("info " + Quote(out_.file("audio_only_(new).mp4")));
  EXPECT_NE(info.out.find("Audio:"), std::string::npos) << info.out;
}

TEST_F(CliConvert, ATrimStartPastTheEndIsRefused) {
  const RunResult run = RunCli("convert " + Quote(tovi::test::FixturePath("short_clip.mp4")) +
                               " --profile 2302 --trim 10 --out " + Quote(out_.path().string()));
  // A trim start beyond the source's length fails with exit code 1.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("is at or past the end of the input"), std::string::npos) << run.err;
  // No " -> " line means no output was started, as the empty folder below confirms.
  EXPECT_EQ(run.err.find(" -> "), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

TEST_F(CliConvert, HelpAndUsageMistakes) {
  // Every form of help or version prints to stdout, exits 0 and writes nothing to stderr.
  for (const char *words :
       {"--help", "-h", "help", "--version", "version", "info --help", "run --help", "convert --help",
        "convert -h", "play --help", "profiles --help", "version --help"}) {
    const RunResult run = RunCli(words);
    EXPECT_EQ(run.exitCode, 0) << words << run.err;
    EXPECT_FALSE(run.out.empty()) << words;
    EXPECT_EQ(run.err, "") << words;
  }
  EXPECT_NE(RunCli("--version").out.find("tovi-convert "), std::string::npos);
  RunResult run = RunCli("convert x.mp4 --bogus 1");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("unknown option --bogus"), std::string::npos) << run.err;
  run = RunCli("convert x.mp4 --profile");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--profile needs a value"), std::string::npos) << run.err;
  run = RunCli("");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("no command given"), std::string::npos) << run.err;
  run = RunCli("frobnicate");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("unknown command 'frobnicate'"), std::string::npos) << run.err;
  run = RunCli("info --bogus");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("unknown option --bogus"), std::string::npos) << run.err;
  // After "--" a word is a file name, whatever it looks like.
  run = RunCli("info -- --help");
  // After "--", "--help" is taken as a file name; the file does not exist, so the exit code is 1,
  // not help's 0.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  run = RunCli("convert --out " + Quote(out_.path().string()) + " --profile 2302 -- --trim");
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("--trim"), std::string::npos) << "taken as a file: " << run.err;
  run = RunCli("play --volume");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--volume needs a value"), std::string::npos) << run.err;
}

TEST_F(CliConvert, CtrlCAndSigtermStopWithoutLeavingAnIncompleteOutput) {
  const std::string clip = tovi::test::FixturePath("h264_aac.mp4");
  // The run is repeated for each signal, each time with new source and output folders.
  for (const int signal : {SIGINT, SIGTERM}) {
    tovi::test::TempDir sources, out;
    // Several copies in a row: the signal comes while one of them is being converted.
    std::vector<std::string> args = {TOVI_CONVERT_EXE, "convert"};
    // Six copies of a two-second clip, so the signal comes in the middle of the run.
    for (int k = 0; k < 6; ++k) {
      const std::string copy = sources.file("clip" + std::to_string(k) + ".mp4");
      std::filesystem::copy_file(clip, copy);
      args.push_back(copy);
    }
    for (const char *word : {"--profile", "2302", "--out"})
      args.push_back(word);
    args.push_back(out.path().string());
    int fromChild[2];
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, stderr is joined to the pipe, so the parent sees the "->" lines as they are
    // written; 127 marks a failed execv.
    if (pid == 0) {
      ::dup2(fromChild[1], 2);
      ::close(fromChild[0]);
      ::close(fromChild[1]);
      std::vector<char *> argv;
      for (std::string &a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TOVI_CONVERT_EXE, argv.data());
      ::_exit(127);
    }
    ::close(fromChild[1]);
    // The signal follows the first finished file: the next one is under way.
    std::string seen;
    char buffer[1024];
    bool signalled = false;
    // read returns 0 only when every write end is closed, so the parent's copy of the write end
    // must already be closed; otherwise this loop would never end.
    for (ssize_t n; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, size_t(n));
      // The signal is sent once, at the first finished output, while the next copy is being
      // converted.
      if (!signalled && seen.find(" -> ") != std::string::npos) {
        ::kill(pid, signal);
        signalled = true;
      }
    }
    ::close(fromChild[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program must catch the signal and exit normally with 128 plus the signal's number, for
    // example 130 for SIGINT.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping\n" << seen;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << seen;
    // Every output is either a whole conversion or absent; the last files never started.
    int complete = 0;
    // Each output that exists must be a whole conversion of about two seconds; the file cut off by
    // the signal must not be left behind.
    for (int k = 0; k < 6; ++k) {
      const std::string name = out.file("clip" + std::to_string(k) + "_(new).mp4");
      if (!std::filesystem::exists(name)) continue;
      const RunResult info = RunCli("info " + Quote(name));
      ASSERT_EQ(info.exitCode, 0) << name << info.err;
      EXPECT_NEAR(InfoDuration(info.out), 2.0, 0.1) << name << "\n" << info.out;
      ++complete;
    }
    // At least the file that triggered the signal is whole, and fewer than six means the run
    // really stopped early.
    EXPECT_GE(complete, 1);
    EXPECT_LT(complete, 6) << seen;
  }
}

TEST_F(CliConvert, AFailureShowsTheLibraryMessageThatExplainsIt) {
  {
    // An audio bit rate the MP2 encoder does not have.
    std::ofstream settings(config_.file("tovivi4ziridavevudezu.ini"));
    // paraAudioBitRate=300 is a rate the MP2 encoder refuses, so opening the encoder fails.
    settings << "[formatInfo2300]\nparaVideoEncoder=mpeg1video\nparaAudioEncoder=mp2\nparaAudioBitRate=300\n"
                "paraVideoSize=352x288\nparaFrameRate=25\nparaVolume=256\n";
  }
  const RunResult run = RunCli("convert " + Quote(tovi::test::FixturePath("h264_aac.mp4")) +
                               " --profile 2300 --out " + Quote(out_.path().string()));
  EXPECT_EQ(run.exitCode, 1);
  // The encoder library's own message must reach stderr together with the CLI's failure line for
  // the file.
  EXPECT_NE(run.err.find("bitrate 300 is not allowed in mp2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[1/1] h264_aac.mp4 failed: Error while opening encoder"), std::string::npos)
      << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

// A source cut short converts with exit 0 and a line saying where it ended; the intact
// one in the same run says nothing.
TEST_F(CliConvert, ASourceCutShortSaysWhereItEnded) {
  const std::string cut = tovi::test::FixturePath("index_first_half.mp4");
  const std::string whole = tovi::test::FixturePath("index_first.mp4");
  const RunResult run = RunCli("convert " + Quote(cut) + " " + Quote(whole) + " --profile 2200 --out " +
                               Quote(out_.path().string()));
  // A truncated source is not a failure: the run still exits 0.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("index_first_half.mp4: source ended at 0:0"), std::string::npos) << run.err;
  // "index_first_half.mp4" does not contain "index_first.mp4", so this search matches only a note
  // about the intact file.
  EXPECT_EQ(run.err.find("index_first.mp4: source ended"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(out_.file("index_first_half_(new).mkv")));
}

TEST_F(CliConvert, AFolderStandsForTheMediaFilesBelowIt) {
  namespace fs = std::filesystem;
  const tovi::test::TempDir tree;
  fs::create_directories(tree.path() / "b" / "deeper");
  // Media files are found at any depth below the folder given.
  fs::copy_file(tovi::test::FixturePath("h264_aac.mp4"), tree.path() / "b" / "deeper" / "film10.mp4");
  // Found by its content although its name says nothing.
  fs::copy_file(tovi::test::FixturePath("audio_only.mp3"), tree.path() / "a song");
  std::ofstream(tree.path() / "b" / "film10.srt") << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";
  std::ofstream(tree.path() / "notes.txt") << "what is in this folder\n";
  // The length 43 is given explicitly because the bytes contain zeros, and a plain C string would
  // end at the first zero.
  std::ofstream(tree.path() / "b" / "cover.gif", std::ios::binary) << std::string(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
      43);
  const RunResult run = RunCli("convert " + Quote(tree.path().string()) + " --profile 2802 --out " +
                               Quote(out_.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The subtitle, the text file and the picture are the three files skipped; only the clip and the
  // song are converted.
  EXPECT_NE(run.err.find(tree.path().string() + ": 2 media files; skipped 3 that are not media"),
            std::string::npos)
      << run.err;
  // In natural order: "a song" before "b/deeper/film10.mp4".
  EXPECT_LT(run.err.find("[1/2] a song"), run.err.find("[2/2] film10.mp4")) << run.err;
  // Without the keep-folder setting, both outputs land directly in the output folder, whatever
  // subfolder their sources came from.
  std::vector<std::string> outputs;
  for (const auto &entry : fs::directory_iterator(out_.path()))
    outputs.push_back(entry.path().filename().string());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"a song_(new).flac", "film10_(new).flac"}));
  for (const std::string &name : outputs) {
    const RunResult info = RunCli("info " + Quote(out_.file(name)));
    EXPECT_NE(info.out.find("Audio: flac"), std::string::npos) << name << "\n" << info.out;
    EXPECT_NEAR(InfoDuration(info.out), 2.0, 0.2) << name;
  }

  // With the window's preference to keep the folder structure: the same subfolders.
  std::ofstream(config_.file("tovivi4ziridavevudezu.ini")) << "[settings]\nkeepFolderStructure=1\n";
  const tovi::test::TempDir kept;
  ASSERT_EQ(RunCli("convert " + Quote(tree.path().string()) + " --profile 2802 --out " +
                   Quote(kept.path().string()))
                .exitCode,
            0);
  // With the switch on, outputs go under a folder named after the given folder and repeat its
  // subfolders, as in b/deeper/film10_(new).flac.
  const fs::path below = kept.path() / tree.path().filename();
  for (const fs::path &output : {below / "a song_(new).flac", below / "b" / "deeper" / "film10_(new).flac"}) {
    const RunResult info = RunCli("info " + Quote(output.string()));
    EXPECT_NE(info.out.find("Audio: flac"), std::string::npos) << output << "\n" << info.out;
  }
}
