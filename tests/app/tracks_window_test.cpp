// The row's audio and subtitle choice made in its dialog: it reaches the row's column and
// the queue journal, and the window's conversion gives the chosen track's sound with the
// subtitle lines burned into the pictures while they are shown; a profile that cannot
// show kept subtitles burns them and the row says so.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowTestSupport.h"
#include "app/TracksWindow.h"
#include "app/widgets/FileListView.h"
#include "appcore/QueueJournal.h"
#include "support/TrackMedia.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kMkv = 2200;

class TracksWindowTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    StartApp();
    TAppSettings(config_.SettingsFile()).SetFormat("MKV - Matroska Video (*.mkv)", kMkv);
    OpenWindow();
  }

  // Opens the dialog on row 0 through the Edit menu's action and lets `edit` work on it.
  template <class Edit> void Choose(Edit edit) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto *dialog = qobject_cast<TTracksWindow *>(QApplication::activeModalWidget());
      if (!dialog) return;
      seen = true;
      edit(*dialog);
      dialog->OkButton()->click();
    });
    window_->FileList()->setCurrentItem(window_->FileList()->topLevelItem(0));
    ASSERT_TRUE(window_->TracksAction()->isEnabled());
    window_->TracksAction()->trigger();
    ASSERT_TRUE(seen) << "the dialog did not open";
  }

  // The output of a run of the one row.
  std::string Convert() {
    for (const auto &entry : fs::directory_iterator(out_.path()))
      fs::remove(entry.path());
    EXPECT_TRUE(window_->StartConversion());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
    for (const auto &entry : fs::directory_iterator(out_.path()))
      return entry.path().string();
    return {};
  }

  static std::optional<TQueueSnapshot> Journal(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string problem;
    return ParseQueue(text.str(), problem);
  }
};

} // namespace

TEST_F(TracksWindowTest, TrackTwoAndBurnedSubtitlesChosenInTheDialogAreConvertedAndKept) {
  ASSERT_EQ(window_->AddFiles({FixturePath("two_audio_subs.mkv")}), 1);

  // The dialog offers both tracks and all of them; track 2 and burning are chosen.
  Choose([](TTracksWindow &d) {
    QComboBox *audio = d.AudioBox();
    EXPECT_GE(audio->findData(QString("all")), 0);
    EXPECT_NE(audio->itemText(audio->findData(QString("2"))).indexOf("fre"), -1);
    audio->setCurrentIndex(audio->findData(QString("2")));
    d.BurnButton()->setChecked(true);
  });
  const TlvFilesRecord &record = window_->Rows()[0].Record;
  EXPECT_EQ(record.AudioTrack, "2");
  EXPECT_EQ(record.Subtitles, "burn");
  const QString column = window_->FileList()->topLevelItem(0)->text(TFileListView::colTracks);
  EXPECT_TRUE(column.contains("audio 2") && column.contains("burned")) << column.toStdString();

  // The choice is in the queue journal, so a restart brings it back.
  const std::string journal = config_.File("queue-journal.json");
  std::optional<TQueueSnapshot> kept;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        kept = Journal(journal);
        return kept && kept->Rows.size() == 1 && kept->Rows[0].Record.Subtitles == "burn";
      },
      10'000));
  ASSERT_TRUE(kept && kept->Rows.size() == 1);
  EXPECT_EQ(kept->Rows[0].Record.AudioTrack, "2");

  const TOutput burned = Decode(Convert());
  ASSERT_EQ(burned.pitches.size(), 1u);
  EXPECT_NEAR(burned.pitches[0], fixtures::kAltToneHz, 2.0) << "the sound of track 2";
  EXPECT_EQ(burned.subtitleCodec, "");

  // The same row without subtitles: the burned lines are in the pictures while shown.
  Choose([](TTracksWindow &d) { d.NoneButton()->setChecked(true); });
  EXPECT_EQ(window_->Rows()[0].Record.AudioTrack, "2") << "an unchanged choice stays";
  const TOutput plain = Decode(Convert());
  CheckBurned(burned, plain, FixtureCues(), "through the window");

  // Kept subtitles for a phone's 3GP player, which shows no subtitle track: the row says
  // they were burned in, and why.
  Choose([](TTracksWindow &d) { d.KeepButton()->setChecked(true); });
  TAppSettings(config_.SettingsFile()).SetFormat("Mobile Phone 3GP h263 Video(*.3gp)", 1400);
  const TOutput phone = Decode(Convert());
  EXPECT_EQ(phone.subtitleCodec, "");
  const QString note = window_->FileList()->topLevelItem(0)->text(TFileListView::colTracks);
  EXPECT_TRUE(note.contains("burned in") && note.contains("3GP")) << note.toStdString();
}
