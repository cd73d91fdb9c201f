// Faults a user meets in the desktop program's windows, driven through the real windows
// under a real X server: a progress-window snapshot into a folder that cannot be made, the
// Crop dialog on a selected row that is not checked itself, clicks on the Crop and
// Watermark dialogs' position bars, the crop margins typed and reset, and Start with no
// row checked while the preview plays.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/CropWindow.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/WatermarkWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/PreviewPanel.h"
#include "app/widgets/RectTracker.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 60'000; // a loaded machine opens and plays slowly

// Answers every message box that shows with Ok (polling from the event loop, since a box
// runs a loop of its own) and keeps their texts, until it goes out of scope.
class TBoxAnswerer {
public:
  TBoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          texts_.push_back(box->text().toStdString());
          QAbstractButton *ok = box->button(QMessageBox::Ok);
          (ok ? ok : box->buttons().front())->click();
        }
    });
    timer_.start(20);
  }
  const std::vector<std::string> &Texts() const { return texts_; }

private:
  QTimer timer_;
  std::vector<std::string> texts_;
};

// Runs `drive` inside the modal loop of the dialog of type `Dialog` that `open` shows,
// once `ready` holds for it; a dialog `drive` leaves open is cancelled, and so is one that
// never gets ready. Polls without waiting in between: opening a file turns the event
// loop, and a wait inside that would hold the opening up.
template <class Dialog>
bool WithDialog(const std::function<void()> &open, const std::function<bool(Dialog &)> &ready,
                const std::function<void(Dialog &)> &drive) {
  bool ran = false;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    const bool isReady = ready(*dialog);
    if (!isReady && clock.elapsed() < kWaitMs) return;
    poll.stop();
    EXPECT_TRUE(isReady) << "the dialog never showed the file";
    if (isReady) drive(*dialog);
    ran = isReady;
    if (dialog->isVisible()) dialog->reject();
  });
  poll.start(20);
  open();
  return ran;
}

// The point of `bar`'s groove that stands for `fraction` of its range.
QPoint BarPoint(const QSlider *bar, double fraction) {
  return {static_cast<int>(bar->width() * fraction), bar->height() / 2};
}

// After a click meant to jump to `wanted`: true once the picture `pts` gives has got
// there, false when the clip plays on three seconds from where it was instead.
bool JumpsTo(std::int64_t wanted, const std::function<std::int64_t()> &pts) {
  const std::int64_t from = pts();
  bool reached = false;
  (void)QTest::qWaitFor(
      [&] {
        const std::int64_t now = pts();
        reached = now >= wanted;
        return reached || now >= from + 3'000'000;
      },
      kWaitMs);
  return reached;
}

class WindowFaultsTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    StartApp();
    TAppSettings(config_.SettingsFile()).SetFormat("", 2200); // "MKV - Matroska Video (*.mkv)"
    OpenWindow();
  }
  void TearDown() override {
    CancelRunIfAny(); // a wait that fails is reported and the window still goes
    WindowTest::TearDown();
  }

  void Check(int row, bool on) {
    window_->FileList()->topLevelItem(row)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    ASSERT_EQ(window_->Rows()[static_cast<std::size_t>(row)].Checked, on);
  }
  void Select(int row) { window_->FileList()->setCurrentItem(window_->FileList()->topLevelItem(row)); }

  bool WithCropDialog(const std::function<void(TCropWindow &)> &drive) {
    return WithDialog<TCropWindow>([&] { window_->CropAction()->trigger(); },
                                   [](TCropWindow &d) { return !d.OutputPreview()->Picture().isNull(); },
                                   drive);
  }
  bool WithWatermarkDialog(const std::function<void(TWatermarkWindow &)> &drive) {
    QAction *action = nullptr;
    for (QAction *a : window_->EditMenu()->actions())
      if (a->text() == "&Video Effect && Water Mark") action = a;
    if (!action) return false;
    return WithDialog<TWatermarkWindow>([&] { action->trigger(); },
                                        [](TWatermarkWindow &d) { return d.FramePts() >= 0; }, drive);
  }
};

// The row selected for Crop is not checked, another is: the dialog plays the selected
// row's file (not an empty dialog), and a click on its position bar plays from there.
// The crop margins then take typing and Reset, also when the dialog opens on a crop.
TEST_F(WindowFaultsTest, TheCropDialogPlaysTheSelectedRowSeeksWhereClickedAndResetsItsCrop) {
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4"), FixturePath("long_clip.mp4")}), 2); // 2 s, 40 s
  ASSERT_NO_FATAL_FAILURE(Check(1, false));
  Select(1);
  const bool ran = WithCropDialog([&](TCropWindow &dialog) {
    // A click at three quarters of the bar: the clip plays on from about 30 s.
    QSlider *bar = dialog.PositionBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, BarPoint(bar, 0.75));
    EXPECT_TRUE(JumpsTo(25'000'000, [&] { return dialog.OutputPreviewPts(); }))
        << "the picture went on at " << dialog.OutputPreviewPts() << " us";
    EXPECT_GE(bar->value(), bar->maximum() / 2) << "the knob went back";

    // No crop yet: the margins can be typed, Reset has nothing to do.
    dialog.Pages()->setCurrentIndex(0); // the "Crop" page
    ASSERT_EQ(dialog.Pages()->tabText(0), "Crop");
    QSpinBox *up = dialog.MarginField(0);
    EXPECT_TRUE(up->isEnabled());
    EXPECT_FALSE(dialog.CropResetButton()->isEnabled());
    up->setFocus();
    up->selectAll();
    QTest::keyClicks(up, "30");
    QTest::keyClick(up, Qt::Key_Tab); // the value counts once the field is left
    EXPECT_EQ(dialog.ShownMargins(), (TCropMargins{30, 0, 0, 0}));
    EXPECT_EQ(dialog.Tracker()->Rect().top(), dialog.PictureRect().Top + 30)
        << "the tracker follows the field";
    EXPECT_GT(dialog.SourceMargins().Top, 0);
    ASSERT_TRUE(dialog.CropResetButton()->isEnabled());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  });
  ASSERT_TRUE(ran);
  EXPECT_GT(window_->Rows()[1].Record.CropTop, 0);

  // Opened on the crop just set: Reset is there at once, and clears the crop.
  EXPECT_TRUE(WithCropDialog([&](TCropWindow &dialog) {
    EXPECT_EQ(dialog.ShownMargins(), (TCropMargins{30, 0, 0, 0}));
    dialog.Pages()->setCurrentIndex(0);
    EXPECT_TRUE(dialog.MarginField(3)->isEnabled());
    ASSERT_TRUE(dialog.CropResetButton()->isEnabled());
    QTest::mouseClick(dialog.CropResetButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.ShownMargins(), (TCropMargins{}));
    EXPECT_EQ(dialog.Tracker()->Rect(), QRect(dialog.PictureRect().Left, dialog.PictureRect().Top,
                                              dialog.PictureRect().Width, dialog.PictureRect().Height));
    EXPECT_FALSE(dialog.CropResetButton()->isEnabled());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  }));
  const TlvFilesRecord &rec = window_->Rows()[1].Record;
  EXPECT_EQ(rec.CropTop + rec.CropLeft + rec.CropBottom + rec.CropRight, 0);
  EXPECT_EQ(rec.CropTopShown, 0);
}

TEST_F(WindowFaultsTest, AClickOnTheWatermarkDialogsPositionBarPlaysFromThere) {
  ASSERT_EQ(window_->AddFiles({FixturePath("long_clip.mp4")}), 1); // 40 s
  Select(0);
  EXPECT_TRUE(WithWatermarkDialog([&](TWatermarkWindow &dialog) {
    QSlider *bar = dialog.PositionBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isEnabled() && bar->maximum() > 0; }, kWaitMs));
    QTest::mouseClick(bar, Qt::LeftButton, {}, BarPoint(bar, 0.75));
    EXPECT_TRUE(JumpsTo(25'000'000, [&] { return dialog.FramePts(); }))
        << "the picture went on at " << dialog.FramePts() << " us";
    EXPECT_GE(bar->value(), 25) << "the knob went back";
  }));
}

// Start with no row checked says so and leaves the playing preview alone.
TEST_F(WindowFaultsTest, StartWithNothingCheckedLeavesThePreviewPlaying) {
  ASSERT_EQ(window_->AddFiles({FixturePath("long_clip.mp4")}), 1);
  TPreviewPanel &panel = *window_->Preview();
  QTest::mouseClick(panel.PlayButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Player().CurrentPosition() > 0; }, kWaitMs));
  ASSERT_NO_FATAL_FAILURE(Check(0, false));

  TBoxAnswerer boxes;
  EXPECT_FALSE(window_->StartConversion());
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Please select a file by clicking the check box!"}));
  EXPECT_FALSE(window_->Running());
  EXPECT_TRUE(panel.PauseButton()->isEnabled()) << "the preview was stopped";
  const std::int64_t at = panel.Player().CurrentPosition();
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.Player().CurrentPosition() > at + 200'000; }, kWaitMs))
      << "the preview does not play on";
}

// A snapshot folder that cannot be made (a file is in the way): the message names it and
// why, and the pictures go to the replacement folder the message names.
TEST_F(WindowFaultsTest, AProgressSnapshotIntoAFolderThatCannotBeMadeSaysWhyAndLandsInTheDefault) {
  TempDir home;
  // The replacement folder is $HOME/videoconverter: a home of the test's own.
  struct THomeGuard {
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    ~THomeGuard() { ::setenv("HOME", saved.c_str(), 1); }
  } guard;
  ::setenv("HOME", home.path().c_str(), 1);
  { std::ofstream(home.file("plain")) << "x"; }
  const std::string bad = home.file("plain/snaps");
  TAppSettings settings(config_.SettingsFile());
  settings.SetSnapOutPutDir(bad);
  settings.Ini().WriteBool("settings", "snapJpg", false);

  ASSERT_EQ(window_->AddFiles({FixturePath("long_clip.mp4")}), 1);
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  ASSERT_TRUE(window_->Running());
  TProgressWindow *progress = window_->ProgressWindow();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return progress->isVisible() && progress->Bar()->value() > 0; }, kLongWaitMs));
  QTest::mouseClick(progress->PauseButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !progress->PreviewFrame().isNull(); }, kWaitMs));
  {
    TBoxAnswerer boxes;
    QTest::mouseClick(progress->SnapButton(), Qt::LeftButton);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    const std::string &text = boxes.Texts()[0];
    EXPECT_NE(text.find(bad), std::string::npos) << text;
    EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
    EXPECT_NE(text.find(home.file("videoconverter")), std::string::npos) << text;
  }
  const QImage full(QString::fromStdString(home.file("videoconverter/Snapshot_full.bmp")));
  EXPECT_EQ(full.size(), progress->PreviewFrame().size());
  EXPECT_TRUE(fs::exists(home.file("videoconverter/Snapshot_small.bmp")));
}

} // namespace
