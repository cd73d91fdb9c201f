// The watch folder through the real main window: a file written slowly is converted
// once it is whole, and only once, also across a restart of the window; a file that
// came while the window was closed is converted at its start; converted sources go to
// the done folder under a free name; a file that fails is not tried again.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/PreferenceWindow.h"
#include "app/widgets/WatchFolderBox.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "appcore/WatchFolder.h"
#include "support/WriteFaults.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kMkv = 2200; // H.264/AAC in Matroska
// Short, so that the test is quick; the outcome never depends on it.
constexpr int kSettleMs = 400;

std::vector<char> ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> FilesIn(const fs::path &folder) {
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class WatchFolderTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    StartApp();
  }
  void TearDown() override {
    ASSERT_NO_FATAL_FAILURE(CancelRunIfAny());
    WindowTest::TearDown();
  }

  void Watch(const std::string &doneFolder = {}) {
    TWatchSettings s;
    s.On = true;
    s.Folder = watched_.path().string();
    s.ProfileCode = kMkv;
    s.DoneFolder = doneFolder;
    SaveWatchSettings(config_.SettingsFile(), s);
    TIniFile(config_.SettingsFile()).WriteInteger("watch", "SettleMs", kSettleMs);
  }

  const TFileRow *Row(const std::string &name) const {
    for (const TFileRow &r : window_->Rows())
      if (fs::path(r.Caption).filename() == name) return &r;
    return nullptr;
  }
  // Waits until the row of `name` has ended its conversion and the run is over.
  bool WaitForEnd(const std::string &name) {
    return QTest::qWaitFor(
        [&] {
          const TFileRow *r = Row(name);
          return r && (r->State == TRowState::Done || r->State == TRowState::Failed) && !window_->Running();
        },
        kLongWaitMs);
  }
  // Copies fixture `fixture` into the watched folder as `name` in twelve pieces, resting
  // twice the settle time after each; the window must not take the file up meanwhile.
  // `keepOpen`: one open file throughout, else opened and closed for each piece.
  void WriteInPieces(const std::string &fixture, const std::string &name, bool keepOpen) {
    const std::vector<char> source = ReadAll(FixturePath(fixture));
    ASSERT_GT(source.size(), 10'000u);
    const fs::path target = watched_.path() / name;
    std::ofstream out;
    const std::size_t chunk = source.size() / 12 + 1;
    for (std::size_t at = 0; at < source.size(); at += chunk) {
      if (!out.is_open()) out.open(target, std::ios::binary | std::ios::app);
      out.write(source.data() + at, static_cast<std::streamsize>(std::min(chunk, source.size() - at)));
      out.flush();
      if (!keepOpen) out.close();
      QTest::qWait(2 * kSettleMs);
      if (at + chunk >= source.size()) break; // whole now: it is for the window to take
      ASSERT_EQ(Row(name), nullptr) << name << " taken up after " << at + chunk << " of " << source.size();
    }
  }
  // A whole look at the folder and more: what is going to be picked up has been by then.
  void LetTheFolderSettle() { QTest::qWait(6 * kSettleMs); }

  TempDir watched_;
};

TEST_F(WatchFolderTest, ASlowlyWrittenFileIsConvertedOnceWholeAndOnceOnlyAcrossARestart) {
  Watch();
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  // A program stream reads as media from its first bytes on: with the writer holding it
  // open and resting longer than the settle time between pieces, only the knowledge
  // that it is still being written keeps the half file from being converted.
  ASSERT_NO_FATAL_FAILURE(WriteInPieces("mpeg2_mp2.mpg", "slow.mpg", true));
  ASSERT_TRUE(WaitForEnd("slow.mpg"));
  // An MP4 whose index comes last, written by a program that closes it after each
  // piece: each rest finds a file that does not read as media yet, which must not keep
  // it from being converted once it is whole.
  ASSERT_NO_FATAL_FAILURE(WriteInPieces("h264_aac.mp4", "pieces.mp4", false));
  ASSERT_TRUE(WaitForEnd("pieces.mp4"));
  for (const char *name : {"slow.mpg", "pieces.mp4"}) {
    const TFileRow *row = Row(name);
    ASSERT_EQ(row->State, TRowState::Done) << name << ": " << row->Progress;
    EXPECT_EQ(fs::path(row->Record.DestinationFile).extension(), ".mkv"); // the watch profile's
    EXPECT_EQ(fs::path(row->Record.DestinationFile).parent_path(), out_.path());
    const DecodedMedia m = DecodeFile(row->Record.DestinationFile);
    ASSERT_TRUE(m.opened) << name;
    EXPECT_NEAR(m.videoEnd - m.videoStart, 2.0, 0.2) << name; // the whole file, not a part
    EXPECT_NEAR(static_cast<double>(m.audioSamples) / m.sampleRate, 2.0, 0.2) << name;
    EXPECT_FALSE(row->Checked) << name; // the user's Start does not make it again
  }
  LetTheFolderSettle();
  EXPECT_EQ(window_->Rows().size(), 2u);
  EXPECT_EQ(FilesIn(out_.path()).size(), 2u);

  // Closed; a file comes meanwhile, whole at once.
  window_.reset();
  fs::copy_file(FixturePath("h264_aac.mp4"), watched_.path() / "later.mp4");
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForEnd("later.mp4"));
  EXPECT_EQ(Row("later.mp4")->State, TRowState::Done) << Row("later.mp4")->Progress;
  const DecodedMedia later = DecodeFile(Row("later.mp4")->Record.DestinationFile);
  EXPECT_NEAR(later.videoEnd - later.videoStart, 2.0, 0.2);
  LetTheFolderSettle();
  // The file converted before the restart is not converted again.
  EXPECT_EQ(Row("slow.mpg"), nullptr);
  EXPECT_EQ(Row("pieces.mp4"), nullptr);
  EXPECT_EQ(window_->Rows().size(), 1u);
  EXPECT_EQ(FilesIn(out_.path()).size(), 3u);
}

TEST_F(WatchFolderTest, DoneSourcesMoveUnderAFreeNameAndAFailureIsNotRetried) {
  TempDir done;
  // A file of that name is there already and must stay as it is.
  { std::ofstream(done.path() / "clip.mp4") << "an older file"; }
  TIniFile(config_.SettingsFile()).WriteInteger("watch", "SettleMs", kSettleMs);
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  // Chosen in the preferences, as a user does; watching starts with their OK.
  bool filled = false;
  QTimer::singleShot(0, [&] {
    auto *prefs = window_->PreferenceWindow();
    TWatchFolderBox *box = prefs->WatchBox();
    box->OnBox()->setChecked(true);
    box->FolderField()->setText(QString::fromStdString(watched_.path().string()));
    box->ProfileBox()->setCurrentIndex(box->ProfileBox()->findData(kMkv));
    box->MoveBox()->setChecked(true);
    box->DoneField()->setText(QString::fromStdString(done.path().string()));
    filled = box->ProfileBox()->currentData().toInt() == kMkv;
    prefs->OkButton()->click();
  });
  window_->OpenPreferences();
  ASSERT_TRUE(filled);
  EXPECT_TRUE(LoadWatchSettings(config_.SettingsFile()).On);
  { std::ofstream(watched_.path() / "notes.txt") << "not a film"; }
  fs::copy_file(FixturePath("h264_aac.mp4"), watched_.path() / "clip.mp4");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window_->Rows().size() == 1 && !window_->Running() && window_->Rows()[0].Progress != ""; },
      kLongWaitMs));
  const TFileRow *row = &window_->Rows()[0];
  ASSERT_EQ(row->State, TRowState::Done) << row->Progress;
  EXPECT_FALSE(fs::exists(watched_.path() / "clip.mp4"));
  EXPECT_EQ(ReadAll(done.path() / "clip (2).mp4"), ReadAll(FixturePath("h264_aac.mp4")));
  const std::vector<char> older = ReadAll(done.path() / "clip.mp4");
  EXPECT_EQ(std::string(older.begin(), older.end()), "an older file");
  EXPECT_EQ(row->Caption, (done.path() / "clip (2).mp4").string());     // the row follows its file
  EXPECT_EQ(fs::path(row->Record.DestinationFile).extension(), ".mkv"); // the profile chosen
  EXPECT_NEAR(DecodeFile(row->Record.DestinationFile).videoEnd, 2.0, 0.2);

  // An output that cannot be written: the row says why, and the file is left alone.
  {
    // Copied before the limit holds; the window sees it only once the events run.
    fs::copy_file(FixturePath("long_clip.mp4"), watched_.path() / "long.mp4");
    const TFileSizeLimit full(300'000);
    ASSERT_TRUE(WaitForEnd("long.mp4"));
  }
  EXPECT_EQ(Row("long.mp4")->State, TRowState::Failed);
  EXPECT_NE(Row("long.mp4")->Progress.find("File too large"), std::string::npos) << Row("long.mp4")->Progress;
  EXPECT_TRUE(fs::exists(watched_.path() / "long.mp4")); // only converted sources move
  LetTheFolderSettle();
  EXPECT_FALSE(window_->Running());
  EXPECT_EQ(Row("long.mp4")->State, TRowState::Failed);
  EXPECT_EQ(window_->Rows().size(), 2u); // the text file never became a row
  const auto &entries = window_->WatchRecord().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[1].Why.find("File too large"), std::string::npos) << entries[1].Why;
}

} // namespace
