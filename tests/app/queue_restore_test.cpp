// The file list survives a crash: the real program is killed in the middle of a run and
// started again; restored, its Start finishes the list without converting anything twice.
// And the question a restart asks, answered in the window.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "AnswerBox.h"
#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "appcore/QueueJournal.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

// Every wait on a child program or a run is bounded by this; a failing wait ends the test instead
// of hanging it.
constexpr int kWatchdogMs = 300'000; // a loaded machine converts slowly

// QCoreApplication keeps a reference to argc and uses argv after construction, so both live at
// namespace scope rather than on a test's stack.
int gArgc = 1;
char gArg0[] = "app_queue_restore_test";
char *gArgv[] = {gArg0, nullptr};

// Reads the whole file and hands it to ParseQueue, dropping its problem text, so a missing journal
// and one that does not parse both come back as nullopt and the caller's poll simply tries again.
std::optional<TQueueSnapshot> ReadJournal(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::string problem;
  return ParseQueue(text.str(), problem);
}

// False for a snapshot with no rows.
bool Has(const TQueueSnapshot &s, TRowState state) {
  return std::any_of(s.Rows.begin(), s.Rows.end(), [&](const TFileRow &r) { return r.State == state; });
}

// Maps each output's file name to its last write time; a file converted a second time gets a later
// time, which is how the first test sees a duplicate.
std::map<std::string, fs::file_time_type> Outputs(const fs::path &folder) {
  std::map<std::string, fs::file_time_type> files;
  for (const auto &entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = entry.last_write_time();
  return files;
}

TEST(QueueRestore, KilledMidRunRestoresAndFinishesWithoutDuplicates) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  // QProcess and QTest::qWaitFor need an application object; qWaitFor runs its event loop between
  // polls.
  QCoreApplication app(gArgc, gArgv);
  LoadConverterLibraries(); // for decoding the outputs
  TempDir home, sources;
  const fs::path out = home.path() / "out";
  // Under the temporary home's .config, which the child is pointed at through HOME and
  // XDG_CONFIG_HOME below.
  const fs::path journal = home.path() / ".config/tovi-video-converter/queue-journal.json";
  // The middle file is long, so that it is usually still converting when the first is done.
  const std::map<std::string, std::pair<std::string, double>> files{
      {"a", {"h264_aac.mp4", 2.0}}, {"b", {"long_clip.mp4", 40.0}}, {"c", {"h264_aac.mp4", 2.0}}};
  // The sources are appended in map order, a, b, c, after --start.
  QStringList args{"--profile", "2200", "--out", QString::fromStdString(out.string()), "--start"};
  for (const auto &[name, source] : files) {
    // Copies named a.mp4, b.mp4 and c.mp4, so the outputs checked later are a_(new).mkv and so on.
    const fs::path copy = sources.path() / (name + ".mp4");
    fs::copy_file(FixturePath(source.first), copy);
    args << QString::fromStdString(copy.string());
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("TOVI_CONFIG_DIR");
  env.insert("HOME", QString::fromStdString(home.path().string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / ".config").string()));
  QProcess first;
  first.setProcessEnvironment(env);
  // The child's output goes straight to this test's stdout and stderr.
  first.setProcessChannelMode(QProcess::ForwardedChannels);
  first.start(TOVI_CONVERTER_BIN, args);
  ASSERT_TRUE(first.waitForStarted());

  // Killed once a file is done and another is being converted, as the journal says.
  std::optional<TQueueSnapshot> atKill;
  // atKill keeps the last snapshot read; the poll also stops if the program is no longer running,
  // which the next assertion turns into a failure rather than waiting out the watchdog.
  const bool seen = QTest::qWaitFor(
      [&] {
        atKill = ReadJournal(journal);
        return first.state() != QProcess::Running ||
               (atKill && Has(*atKill, TRowState::Done) && Has(*atKill, TRowState::Converting));
      },
      kWatchdogMs);
  ASSERT_EQ(first.state(), QProcess::Running) << "the program ended before it could be killed";
  EXPECT_TRUE(seen) << "watchdog: no file was seen done while another converted";
  first.kill(); // SIGKILL: nothing of the program runs after it
  ASSERT_TRUE(first.waitForFinished());
  ASSERT_TRUE(atKill && Has(*atKill, TRowState::Converting)) << "no run in progress was seen";
  // For each row the journal had as Done at the kill, the write time of its output; at() throws if
  // that output is absent.
  const std::map<std::string, fs::file_time_type> doneBefore = [&] {
    std::map<std::string, fs::file_time_type> done;
    const auto all = Outputs(out);
    for (const TFileRow &r : atKill->Rows)
      if (r.State == TRowState::Done)
        done[fs::path(r.Record.DestinationFile).filename().string()] =
            all.at(fs::path(r.Record.DestinationFile).filename().string());
    return done;
  }();

  QProcess second;
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  // Restores the journal, starts it and exits on its own; its exit code is checked to be 0 below.
  second.start(TOVI_CONVERTER_BIN, {"--restore", "--start", "--quit-when-done"});
  ASSERT_TRUE(second.waitForFinished(kWatchdogMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << "every unfinished file converted";

  const auto after = Outputs(out);
  // Three outputs, one per source: a second name beside a file the kill left behind would make
  // four.
  ASSERT_EQ(after.size(), 3u) << "one output per file, no (new_1) beside a half-written one";
  for (const auto &[name, source] : files) {
    const std::string output = name + "_(new).mkv";
    ASSERT_TRUE(after.count(output)) << output;
    const DecodedMedia m = DecodeFile((out / output).string());
    ASSERT_TRUE(m.opened) << output;
    // Durations come from the decoded streams: the video's span, and audio samples over rate, for
    // example 88200 samples at 44100 Hz gives 2.0 s, within 0.25 s of the source.
    EXPECT_NEAR(m.videoEnd - m.videoStart, source.second, 0.25) << output;
    ASSERT_GT(m.sampleRate, 0) << output;
    EXPECT_NEAR(static_cast<double>(m.audioSamples) / m.sampleRate, source.second, 0.25) << output;
    EXPECT_EQ(m.decodeErrors, 0) << output;
  }
  // An unchanged write time shows the restored run did not write that output again.
  for (const auto &[name, time] : doneBefore)
    EXPECT_EQ(after.at(name), time) << name << " was done before the crash and is not converted again";
  EXPECT_FALSE(fs::exists(journal)) << "a normal exit leaves nothing to restore";
}

TEST(QueueRestore, TheQuestionRestoresOnYesAndForgetsOnNo) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  TestGuiApp gui;
  ConfigFolder config;
  // The journal a crashed run would leave: one row Done, one Converting that is unchecked and has
  // a trim start, to see what a restore keeps and what it resets.
  TQueueSnapshot left;
  left.ProfileCode = 2200;
  for (const char *name : {"h264_aac.mp4", "mpeg4_mp3.avi"}) {
    TFileRow row;
    row.Caption = row.Record.SourceFile = FixturePath(name);
    left.Rows.push_back(row);
  }
  left.Rows[0].State = TRowState::Done;
  left.Rows[1].State = TRowState::Converting;
  left.Rows[1].Checked = false;
  left.Rows[1].Record.TrimStart = 1'000'000;
  NoActions actions;
  {
    // StateChanged writes the snapshot to the journal file the window looks for.
    TQueueJournal(QueueJournalFile()).StateChanged(left);
    TMainWindow window(actions);
    window.show();
    QString question;
    // Set up before OfferRestore, which asks the question; the box's text is kept in question.
    AnswerNextBox(QMessageBox::No, question);
    EXPECT_FALSE(window.OfferRestore());
    EXPECT_TRUE(question.contains("did not close normally")) << question.toStdString();
    EXPECT_TRUE(window.Rows().empty());
    // Answering No deletes the journal, which is why the second block writes it again.
    EXPECT_FALSE(fs::exists(QueueJournalFile())) << "declined: not offered again";
  }
  {
    TQueueJournal(QueueJournalFile()).StateChanged(left);
    TMainWindow window(actions);
    window.show();
    QString question;
    AnswerNextBox(QMessageBox::Yes, question);
    ASSERT_TRUE(window.OfferRestore());
    ASSERT_EQ(window.Rows().size(), 2u);
    const QTreeWidgetItem *done = window.FileList()->topLevelItem(0);
    const QTreeWidgetItem *interrupted = window.FileList()->topLevelItem(1);
    EXPECT_EQ(done->text(TFileListView::colProgress), "100%");
    EXPECT_EQ(interrupted->text(TFileListView::colProgress), "") << "never shown as done";
    EXPECT_EQ(interrupted->checkState(0), Qt::Unchecked);
    EXPECT_EQ(window.Rows()[1].Record.TrimStart, 1'000'000);
    // A row caught converting comes back Waiting with its check state and trim kept.
    EXPECT_EQ(window.Rows()[1].State, TRowState::Waiting);
  }
}

// A long file killed in the middle goes on from the pieces it finished: the restored
// list's Start makes only the missing ones, the row says where it resumed, and the output
// is whole.
TEST(QueueRestore, AFileKilledMidwayResumesFromItsFinishedPieces) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  ConfigFolder config; // the child inherits it
  TempDir sources;
  const fs::path out = sources.path() / "out";
  const fs::path source = sources.path() / "film.mp4";
  fs::copy_file(FixturePath("long_clip.mp4"), source);
  // Short segments, so that some are done well before the file is.
  TAppSettings(config.SettingsFile()).Ini().WriteInteger(SETTINGS_SECTION, "segmentSeconds", 4);
  // The pieces folder sits beside the output and is named after it.
  const fs::path pieces = out / "film_(new).mkv.tovi-parts";

  // The first program is started while this process has one thread (before the windows'
  // threads): a fork of a threaded process cannot run a thread-checked child.
  const std::string outArg = out.string(), sourceArg = source.string();
  // posix_spawn wants a null-terminated array of non-const pointers; outArg and sourceArg keep
  // their strings alive for the call.
  std::vector<char *> argv{const_cast<char *>(TOVI_CONVERTER_BIN),
                           const_cast<char *>("--profile"),
                           const_cast<char *>("2200"),
                           const_cast<char *>("--out"),
                           const_cast<char *>(outArg.c_str()),
                           const_cast<char *>("--start"),
                           const_cast<char *>(sourceArg.c_str()),
                           nullptr};
  pid_t first = -1;
  // Passing environ lets the child inherit the ConfigFolder environment set up above.
  ASSERT_EQ(::posix_spawn(&first, TOVI_CONVERTER_BIN, nullptr, nullptr, argv.data(), environ), 0);
  // The done records at the kill, by the time each was written: a piece made again gets
  // a new record under the same name.
  std::map<std::string, fs::file_time_type> doneAtKill;
  // The error_code overload yields an empty map while the pieces folder does not exist yet instead
  // of throwing; only video-*.done records count.
  const auto doneRecords = [&] {
    std::map<std::string, fs::file_time_type> done;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(pieces, ec))
      if (entry.path().extension() == ".done" && entry.path().stem().string().starts_with("video-"))
        done[entry.path().filename().string()] = entry.last_write_time(ec);
    return done;
  };
  bool ended = false;
  // Polls every 20 ms; waitpid with WNOHANG notices an early exit without blocking.
  for (int waited = 0; waited < kWatchdogMs && !ended; waited += 20) {
    doneAtKill = doneRecords();
    if (doneAtKill.size() >= 3) break;
    int status = 0;
    ended = ::waitpid(first, &status, WNOHANG) == first;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(ended) << "the program ended before it could be killed";
  ::kill(first, SIGKILL);
  // Reaps the child; the records are read again because more pieces may have finished between the
  // last poll and the kill.
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);
  doneAtKill = doneRecords();
  ASSERT_GE(doneAtKill.size(), 3u) << "watchdog: no pieces were seen done";

  // The GUI application and its threads start only after the first program has been reaped.
  TestGuiApp gui;
  LoadConverterLibraries();
  NoActions actions;
  TMainWindow window(actions);
  window.show();
  QString question;
  AnswerNextBox(QMessageBox::Yes, question);
  ASSERT_TRUE(window.OfferRestore());
  ASSERT_EQ(window.Rows().size(), 1u);
  ASSERT_TRUE(window.StartConversion());
  QString resumedText;
  bool remade = false;
  // While the run goes on, keeps the row's text once it mentions a resume and flags any piece
  // record whose write time differs from the one at the kill.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString text = window.FileList()->topLevelItem(0)->text(TFileListView::colProgress);
        if (text.contains("resumed at")) resumedText = text;
        for (const auto &[name, time] : doneRecords())
          if (doneAtKill.count(name) && doneAtKill.at(name) != time) remade = true;
        return !window.Running();
      },
      kWatchdogMs));
  EXPECT_EQ(window.FinishedCount(), 1);
  EXPECT_FALSE(remade) << "a piece finished before the kill was made again";
  EXPECT_FALSE(resumedText.isEmpty()) << "the row never said that it resumed";
  EXPECT_FALSE(fs::exists(pieces)) << "a finished conversion removes its pieces";
  // The joined output must hold the whole 40 seconds of video and audio with no decode errors.
  const DecodedMedia m = DecodeFile((out / "film_(new).mkv").string());
  ASSERT_TRUE(m.opened);
  EXPECT_NEAR(m.videoEnd - m.videoStart, 40.0, 0.25);
  ASSERT_GT(m.sampleRate, 0);
  EXPECT_NEAR(static_cast<double>(m.audioSamples) / m.sampleRate, 40.0, 0.25);
  EXPECT_EQ(m.decodeErrors, 0);
}

} // namespace
