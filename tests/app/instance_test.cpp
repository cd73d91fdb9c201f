// The desktop program as a user's session sees it: a second start while one runs hands
// its files to the first and ends (no false "did not close normally" question, the
// first's list journal untouched); a crashed first leaves nothing that stops the next
// one. And a termination signal mid-run: the program ends by itself, with no unplayable
// or empty file left under an output name and the list kept for a restore.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "appcore/QueueJournal.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kWatchdogMs = 120'000; // a limit for a loaded machine, not a timing check

int gArgc = 1;
char gArg0[] = "app_instance_test";
char *gArgv[] = {gArg0, nullptr};

class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    LoadConverterLibraries(); // for decoding the outputs
  }

  std::unique_ptr<QProcess> Start(const QStringList &args) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOVI_CONFIG_DIR", QString::fromStdString(config_.Path().string()));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(TOVI_CONVERTER_BIN, args);
    EXPECT_TRUE(process->waitForStarted());
    return process;
  }

  // Ends `process` (SIGKILL) unless it already ended; true when it had ended by itself
  // within the watchdog.
  static bool Ended(QProcess &process) {
    if (process.waitForFinished(kWatchdogMs)) return true;
    process.kill();
    process.waitForFinished();
    return false;
  }

  std::optional<TQueueSnapshot> Journal() const {
    std::ifstream in(config_.File("queue-journal.json"), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::string problem;
    return ParseQueue(text.str(), problem);
  }

  // The journal's rows name exactly `files`, in this order.
  bool JournalLists(const std::vector<std::string> &files) const {
    const auto journal = Journal();
    if (!journal || journal->Rows.size() != files.size()) return false;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (journal->Rows[i].Caption != files[i]) return false;
    return true;
  }

  static QString Q(const std::string &s) { return QString::fromStdString(s); }

  QCoreApplication app_{gArgc, gArgv};
  ConfigFolder config_;
  TempDir out_;
};

TEST_F(InstanceTest, ALaterStartHandsItsFilesToTheFirstEvenAfterACrash) {
#if defined(__SANITIZE_ADDRESS__)
  // Killed and handed over to, the program ends with blocks of the session-bus and font
  // libraries still held; the leak checker's fast unwinder stops at modules unloaded by
  // then, so their suppressions cannot match, and a full unwind makes four programs too
  // slow to hand over in time. The plain and thread-sanitizer builds run this test.
  GTEST_SKIP() << "the program's exit under the leak checker is not what this test is about";
#endif
  const std::string a = FixturePath("h264_aac.mp4"), b = FixturePath("mpeg4_mp3.avi"),
                    c = FixturePath("short_clip.mp4"), d = FixturePath("long_clip.mp4");
  auto first = Start({"--out", Q(out_.path().string()), Q(a)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return JournalLists({a}); }, kWatchdogMs))
      << "the first never listed its file";

  // The second start asks nothing (a question would keep it waiting) and ends at once.
  auto second = Start({Q(b)});
  ASSERT_TRUE(Ended(*second)) << "the second start waited (a restore question?) instead of handing over";
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return JournalLists({a, b});
      },
      kWatchdogMs))
      << "the second start's file is not in the first's list (nor its journal)";
  ASSERT_EQ(first->state(), QProcess::Running);

  // A crash leaves the lock and the socket behind: the next start is the first again
  // (restoring the crashed one's list) and takes the starts after it.
  first->kill();
  first->waitForFinished();
  auto third = Start({"--restore", Q(c)});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return JournalLists({a, b, c});
      },
      kWatchdogMs))
      << "the start after a crash did not restore the list and add its file";
  auto fourth = Start({Q(d)});
  ASSERT_TRUE(Ended(*fourth)) << "the start after the crash's successor did not hand over";
  EXPECT_EQ(fourth->exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return JournalLists({a, b, c, d}); }, kWatchdogMs));

  // Ended by a signal, the first keeps its list for the next start.
  ::kill(static_cast<pid_t>(third->processId()), SIGTERM);
  ASSERT_TRUE(Ended(*third));
  EXPECT_EQ(third->exitStatus(), QProcess::NormalExit) << "the program handles the signal";
  EXPECT_EQ(third->exitCode(), 128 + SIGTERM);
  EXPECT_TRUE(JournalLists({a, b, c, d}));
}

TEST_F(InstanceTest, ATerminationSignalMidRunLeavesNoBrokenOrEmptyOutputAndKeepsTheList) {
  const std::string longClip = FixturePath("long_clip.mp4"), shortClip = FixturePath("h264_aac.mp4");
  // Whole files: the signal must come while the long one converts, and in segments on every
  // core a slowed-down program (the thread checker) may finish it before the window gets
  // to the signal. Stopping a segmented file is tested on its own.
  TAppSettings(config_.SettingsFile()).Ini().WriteInteger(SETTINGS_SECTION, "segmentSeconds", 0);
  auto program =
      Start({"--profile", "2200", "--out", Q(out_.path().string()), "--start", Q(longClip), Q(shortClip)});
  // Signalled once the first file is being converted, as the journal says.
  const bool converting = QTest::qWaitFor(
      [&] {
        const auto journal = Journal();
        return program->state() != QProcess::Running ||
               (journal && !journal->Rows.empty() && journal->Rows[0].State == TRowState::Converting);
      },
      kWatchdogMs);
  ASSERT_TRUE(converting && program->state() == QProcess::Running) << "no conversion was seen running";
  ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
  ASSERT_TRUE(Ended(*program)) << "the program did not end on SIGTERM";
  EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << "the program handles the signal";
  EXPECT_NE(program->exitCode(), 0) << "a stopped run is no success";

  // Whatever stands in the output folder is a whole conversion: no placeholder, no cut file.
  for (const auto &entry : fs::directory_iterator(out_.path())) {
    const std::string name = entry.path().filename().string();
    // The pieces a segmented conversion finished stay for the next start to resume from.
    if (entry.is_directory() && name.ends_with(".tovi-parts")) continue;
    EXPECT_GT(entry.file_size(), 0u) << name << " is an empty placeholder";
    const DecodedMedia m = DecodeFile(entry.path().string());
    ASSERT_TRUE(m.opened) << name;
    const double expected = name.rfind("long_clip", 0) == 0 ? 40.0 : 2.0;
    EXPECT_NEAR(m.videoEnd - m.videoStart, expected, 0.25) << name << " is cut short";
  }
  const auto journal = Journal();
  ASSERT_TRUE(journal) << "the list is not kept for a restore";
  ASSERT_EQ(journal->Rows.size(), 2u);
  EXPECT_NE(journal->Rows[0].State, TRowState::Done);

  // The next start restores the list and converts both files whole under their names.
  auto next = Start({"--restore", "--start", "--quit-when-done"});
  ASSERT_TRUE(Ended(*next));
  EXPECT_EQ(next->exitCode(), 0);
  for (const auto &[name, seconds] :
       {std::pair{"long_clip_(new).mkv", 40.0}, std::pair{"h264_aac_(new).mkv", 2.0}}) {
    const DecodedMedia m = DecodeFile(out_.file(name));
    ASSERT_TRUE(m.opened) << name;
    EXPECT_NEAR(m.videoEnd - m.videoStart, seconds, 0.25) << name;
  }
}

// In the first instance: what a later start hands over during a run waits for its end
// (the list is fixed while a run reads it); its --start then converts only the new file.
TEST(HandOverTest, FilesHandedOverDuringARunAreAddedAfterItAndOnlyTheyConvert) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  TestGuiApp gui;
  ConfigFolder config;
  TempDir out;
  TAppSettings(config.SettingsFile()).SetOutPutDir(out.path().string());

  // Any name survives the trip over the socket, a line break in it included.
  THandOver odd{{"/tmp/a\nb \xc3\xa9.mp4", "/tmp/\"q\".mkv"}, true, 2200, "/tmp/out dir"};
  const auto back = DecodeHandOver(EncodeHandOver(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Files, odd.Files);
  EXPECT_TRUE(back->Start);
  EXPECT_EQ(back->ProfileCode, 2200);
  EXPECT_EQ(back->OutDir, odd.OutDir);
  EXPECT_FALSE(DecodeHandOver("{\"files\": [\"/etc/passwd\"]}")) << "not a request of this program";

  NoActions actions;
  {
    TMainWindow window(actions);
    window.show();
    ASSERT_EQ(window.AddFiles({FixturePath("long_clip.mp4")}), 1);
    ASSERT_TRUE(window.StartConversion());
    window.TakeHandOver(*DecodeHandOver(EncodeHandOver({{FixturePath("h264_aac.mp4")}, true, {}, {}})));
    EXPECT_EQ(window.Rows().size(), 1u) << "the list changed under a running conversion";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return window.Rows().size() == 2 && !window.Running() && window.Rows()[1].State == TRowState::Done;
        },
        kWatchdogMs))
        << "the handed-over file was not added and converted after the run";
    EXPECT_EQ(window.Rows()[0].State, TRowState::Done);
  }
  std::vector<std::string> outputs;
  for (const auto &entry : fs::directory_iterator(out.path()))
    outputs.push_back(entry.path().stem().string());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"h264_aac_(new)", "long_clip_(new)"}))
      << "the file done before was converted again";
}

} // namespace
