// The desktop program started the way scripts and file managers start it: files on the
// command line, --start and --quit-when-done, and the exit status that reports the run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "appcore/AppcoreTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "support/WriteFaults.h"

using namespace tovi;
using namespace tovi::test;

namespace {

int gArgc = 1;
char gArg0[] = "app_command_line_test";
char *gArgv[] = {gArg0, nullptr};
constexpr int kNotStarted = -2; // the program could not be started at all

class CommandLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    LoadConverterLibraries();
  }

  // Runs tovi-converter with `args`; the exit status, or -1 when it did not exit.
  int Run(const QStringList &args) {
    QCoreApplication app(gArgc, gArgv);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOVI_CONFIG_DIR", QString::fromStdString(config_.Path().string()));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(TOVI_CONVERTER_BIN, args);
    if (!process.waitForFinished(300'000) || process.exitStatus() != QProcess::NormalExit) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    return process.exitCode();
  }

  // Runs tovi-converter with `args`, its writes limited to `fileSizeLimit` bytes (as on a
  // full disk); the exit status (-1 when it did not exit) and what it wrote to stderr.
  std::pair<int, std::string> RunWithFullDisk(const QStringList &args, rlim_t fileSizeLimit) {
    return RunCapturing(args, [fileSizeLimit] {
      std::signal(SIGXFSZ, SIG_IGN); // kept across exec: a write past the limit gives EFBIG
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = fileSizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
  }

  // Runs tovi-converter with `args` after `modifier` ran in the child before the program
  // starts, with `home` as its home folder when given; as RunWithFullDisk.
  std::pair<int, std::string> RunCapturing(const QStringList &args, const std::function<void()> &modifier,
                                           const std::string &home = {}) {
    QCoreApplication app(gArgc, gArgv);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOVI_CONFIG_DIR", QString::fromStdString(config_.Path().string()));
    if (!home.empty()) env.insert("HOME", QString::fromStdString(home));
    process.setProcessEnvironment(env);
    process.setChildProcessModifier(modifier);
    process.start(TOVI_CONVERTER_BIN, args);
    const bool exited = process.waitForFinished(300'000) && process.exitStatus() == QProcess::NormalExit;
    if (!exited) {
      process.kill();
      process.waitForFinished();
    }
    if (process.error() == QProcess::FailedToStart) return {kNotStarted, {}};
    return {exited ? process.exitCode() : -1, process.readAllStandardError().toStdString()};
  }

  static QString Q(const std::string &s) { return QString::fromStdString(s); }

  ConfigFolder config_;
  TempDir out_;
};

TEST_F(CommandLineTest, StartsConvertsAndQuitsWithSuccess) {
  const int status =
      Run({"--profile", "2200", "--out", Q((out_.path() / "made/by/out").string()), "--start",
           "--quit-when-done", Q(FixturePath("h264_aac.mp4")), Q(FixturePath("mpeg4_mp3.avi"))});
  EXPECT_EQ(status, 0) << "a missing --out folder is made, not refused in a box nobody answers";
  for (const char *name : {"h264_aac_(new).mkv", "mpeg4_mp3_(new).mkv"}) {
    const DecodedMedia m = DecodeFile((out_.path() / "made/by/out" / name).string());
    ASSERT_TRUE(m.opened) << name;
    EXPECT_EQ(m.demuxer, "matroska,webm");
    EXPECT_NEAR(m.videoEnd - m.videoStart, 2.0, 0.25) << name;
    EXPECT_GT(m.audioSamples, 0);
  }
}

// A folder on the command line: --start waits until the files below it are listed, and
// converts the media among them only.
TEST_F(CommandLineTest, AFolderIsConvertedFileByFileOnceItsMediaAreListed) {
  TempDir tree;
  std::filesystem::create_directories(tree.path() / "Holiday" / "day 2");
  std::filesystem::copy_file(FixturePath("h264_aac.mp4"), tree.path() / "Holiday" / "day 2" / "beach");
  std::filesystem::copy_file(FixturePath("mpeg4_mp3.avi"), tree.path() / "Holiday" / "arrival.avi");
  std::ofstream(tree.path() / "Holiday" / "day 2" / "beach.srt")
      << "1\n00:00:00,500 --> 00:00:01,000\nSea\n\n";
  std::ofstream(tree.path() / "Holiday" / "list.txt") << "arrival, beach\n";
  const auto [status, err] = RunCapturing({"--profile", "2200", "--out", Q(out_.path().string()), "--start",
                                           "--quit-when-done", Q((tree.path() / "Holiday").string())},
                                          [] {});
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("Added 2 files from Holiday; skipped 2 that are not media"), std::string::npos) << err;
  for (const char *name : {"beach_(new).mkv", "arrival_(new).mkv"}) {
    const DecodedMedia m = DecodeFile(out_.file(name));
    ASSERT_TRUE(m.opened) << name;
    EXPECT_NEAR(m.videoEnd - m.videoStart, 2.0, 0.25) << name;
    EXPECT_GT(m.audioSamples, 0) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.path()), {}), 2);
}

TEST_F(CommandLineTest, AFailedFileEndsTheRunWithItsCauseOnStderrAndStatus1) {
  const std::string longClip = FixturePath("long_clip.mp4"), shortClip = FixturePath("h264_aac.mp4");
  // No box waits for a click: the program exits by itself.
  const auto [status, err] = RunWithFullDisk({"--profile", "2200", "--out", Q(out_.path().string()),
                                              "--start", "--quit-when-done", Q(longClip), Q(shortClip)},
                                             300'000);
  EXPECT_EQ(status, 1) << err;
  // The summary at the end names the failed file with its cause, and only that file.
  const auto summary = err.find("1 file was not converted:");
  ASSERT_NE(summary, std::string::npos) << err;
  const std::string tail = err.substr(summary);
  EXPECT_NE(tail.find(longClip + ": "), std::string::npos) << err;
  EXPECT_NE(tail.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(tail.find(shortClip), std::string::npos) << err;
  const DecodedMedia good = DecodeFile(out_.file("h264_aac_(new).mkv"));
  ASSERT_TRUE(good.opened) << "the file after the failed one still converts";
  EXPECT_NEAR(good.videoEnd - good.videoStart, 2.0, 0.25);
}

TEST_F(CommandLineTest, NothingToConvertOrBadUsageIsReported) {
  const std::string text = out_.file("notes.mp4");
  std::ofstream(text) << "not a media file";
  // The file is not added, so Start has nothing to run.
  EXPECT_EQ(Run({"--out", Q(out_.path().string()), "--start", "--quit-when-done", Q(text)}), 1);
  EXPECT_EQ(Run({"--profile", "no such profile", Q(FixturePath("h264_aac.mp4"))}), 2);
}

// Files named on the command line that cannot be read: no box waits for a click in an
// unattended run; stderr names each with its cause, the readable file converts, and the
// status says that not everything named was converted.
TEST_F(CommandLineTest, FilesThatCannotBeAddedAreListedOnStderr) {
  const std::string text = out_.file("notes.mp4"), missing = out_.file("gone.mp4");
  std::ofstream(text) << "not a media file";
  const auto [status, err] =
      RunWithFullDisk({"--profile", "2200", "--out", Q(out_.path().string()), "--start", "--quit-when-done",
                       Q(FixturePath("h264_aac.mp4")), Q(text), Q(missing)},
                      RLIM_INFINITY); // no limit: the disk is not full here
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("2 files were not added:\n" + text + ": not a media file the program can read\n" +
                     missing + ": file not found\n"),
            std::string::npos)
      << err;
  const DecodedMedia m = DecodeFile(out_.file("h264_aac_(new).mkv"));
  EXPECT_TRUE(m.opened) << "the readable file is converted all the same";
}

// --out naming a folder on a read-only file system in an unattended run: the cause is
// named on stderr (not in a box nobody answers), and the output goes to the default folder.
TEST_F(CommandLineTest, AReadOnlyOutputFolderIsNamedOnStderr) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's runtime does not survive the mount set-up QProcess runs
  // between fork and exec (the child dies before the program starts); the plain build
  // runs this test.
  GTEST_SKIP() << "the mount set-up before exec cannot run under the address sanitizer";
#endif
  const std::string folder = out_.file("ro"), home = out_.file("home");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(home);
  const auto [status, err] = RunCapturing(
      {"--profile", "2200", "--out", Q(folder), "--start", "--quit-when-done",
       Q(FixturePath("h264_aac.mp4"))},
      [folder] {
        if (!MakeFolderReadOnlyInThisProcess(folder)) ::_exit(kNoReadOnlyMount);
      },
      home);
  if (status == kNoReadOnlyMount || status == kNotStarted)
    GTEST_SKIP() << "no mount namespace for a read-only folder here";
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("Directory " + folder + " is on a read-only file system."), std::string::npos) << err;
  EXPECT_EQ(err.find("permission"), std::string::npos) << err;
  EXPECT_TRUE(DecodeFile(home + "/videoconverter/h264_aac_(new).mkv").opened);
}

} // namespace
