// The main window's list and preview as a person uses them, under a real X server: a
// selected row shows its first picture without playing, Next shows the next file, the
// progress window's texts agree with its picture and say how long is left, a row a
// profile refuses says so, several rows are selected and acted on at once, the preview
// grows with the window, and the window fits the screen at a doubled scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <memory>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/PlayerHost.h"
#include "app/widgets/PreviewPanel.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"
#include "fixtures/Pattern.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 60'000; // a loaded machine opens and plays slowly
constexpr int kMp3 = 2400;      // audio only, from every source
constexpr int kMpeg2 = 2301;    // MPEG-2 program stream: needs a picture

int FrameNumber(const QImage &picture) {
  if (picture.isNull()) return -1;
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  return fixtures::ReadFrameNumberFromRGB(rgb.constBits(), static_cast<int>(rgb.bytesPerLine()), rgb.width(),
                                          rgb.height());
}

// "1:02.40" or "0:19" as seconds; -1 when the text is not such a time.
double SecondsOf(const QString &text) {
  const QRegularExpressionMatch m = QRegularExpression(R"(^(\d+):(\d\d)(\.\d\d)?$)").match(text);
  if (!m.hasMatch()) return -1;
  return m.captured(1).toInt() * 60 + m.captured(2).toInt() +
         (m.captured(3).isEmpty() ? 0.0 : m.captured(3).toDouble());
}

// "12.5 KB" as bytes; -1 when the text is no size with a unit.
double BytesOf(const QString &text) {
  const QRegularExpressionMatch m = QRegularExpression(R"(^(\d+(\.\d)?) (bytes|KB|MB|GB)$)").match(text);
  if (!m.hasMatch()) return -1;
  const QString unit = m.captured(3);
  const double scale = unit == "bytes" ? 1 : unit == "KB" ? 1024.0 : unit == "MB" ? 1048576.0 : 1073741824.0;
  return m.captured(1).toDouble() * scale;
}

class ListAndPreviewTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  // The application and the window; `scale` is the desktop's scale factor (empty: none).
  void Open(const char *scale = nullptr) {
    if (scale) qputenv("QT_SCALE_FACTOR", scale);
    StartApp({.player = true});
    OpenWindow();
  }
  void TearDown() override {
    WindowTest::TearDown();
    qunsetenv("QT_SCALE_FACTOR");
  }
  TPreviewPanel &Panel() { return *window_->Preview(); }
  QString Column(int row, int column) const { return window_->FileList()->topLevelItem(row)->text(column); }
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    TFileListView *list = window_->FileList();
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, QPoint(r.center().x(), r.center().y()));
  }
  // What the player drew, read back from the screen, cut to the picture's place (centred
  // at the picture's shape).
  QImage ShownPicture(int frameWidth, int frameHeight) {
    QWidget *surface = Panel().Host()->Surface();
    const QImage screen = surface->screen()->grabWindow(surface->winId()).toImage();
    const double ratio = double(frameWidth) / frameHeight;
    int h = screen.height();
    int w = int(std::lrint(h * ratio)) & ~1;
    if (w > screen.width()) {
      w = screen.width();
      h = int(std::lrint(w / ratio)) & ~1;
    }
    return screen.copy((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
  }
  // The file open in the preview, its picture's size, and whether it stands still.
  bool Shows(const std::string &file, QSize size) {
    TFFPlayer &player = Panel().Player();
    const TBitmap *frame = player.CurrentFrame();
    return player.FileName() == file && frame && QSize(frame->Width(), frame->Height()) == size;
  }
};

TEST_F(ListAndPreviewTest, ASelectedRowShowsItsFirstPictureAndNextShowsTheNextFile) {
  Open();
  const std::string clip = FixturePath("long_clip.mp4");    // 176 x 144, 40 s
  const std::string wide = FixturePath("wide_640x360.mp4"); // 640 x 360, 0.4 s
  const std::string small = FixturePath("rate_30.mp4");     // 160 x 120, 0.8 s
  ASSERT_EQ(window_->AddFiles({clip, wide, small}), 3);
  TPreviewPanel &panel = Panel();

  // The first row is selected: its first picture shows, standing, with the file's length.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(clip, QSize(176, 144)); }, kWaitMs));
  // The opening shows the first pictures, then the picture stands: one of the start.
  int first = -1;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const int before = FrameNumber(ShownPicture(176, 144));
        QTest::qWait(400);
        first = FrameNumber(ShownPicture(176, 144));
        return first == before && first >= 0;
      },
      kWaitMs));
  EXPECT_LE(first, 2) << "a picture of the file's start";
  EXPECT_EQ(panel.DurationLabel()->text(), "0:00:40");
  EXPECT_EQ(panel.PositionLabel()->text(), "0:00:00");
  EXPECT_TRUE(panel.PlayButton()->isEnabled()) << "nothing plays until Play";
  EXPECT_FALSE(panel.PauseButton()->isEnabled());
  QTest::qWait(400);
  EXPECT_EQ(FrameNumber(ShownPicture(176, 144)), first) << "nothing plays";

  // A click on another row shows that row's picture.
  ClickRow(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(wide, QSize(640, 360)); }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FrameNumber(ShownPicture(640, 360)) >= 0; }, kWaitMs));

  // Playing the first row, paused, then Next: the next file plays, with its own length
  // and place, not the first file's picture.
  ClickRow(0);
  QTest::mouseClick(panel.PlayButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.PositionLabel()->text() >= "0:00:01"; }, kWaitMs));
  QTest::mouseClick(panel.PauseButton(), Qt::LeftButton);
  QTest::mouseClick(panel.NextButton(), Qt::LeftButton);
  EXPECT_EQ(window_->FileList()->indexOfTopLevelItem(window_->FileList()->currentItem()), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(wide, QSize(640, 360)); }, kWaitMs));
  EXPECT_EQ(panel.DurationLabel()->text(), "0:00:00"); // 0.4 s, to the nearest second
  EXPECT_NE(panel.PositionLabel()->text(), "00:00:00");
  EXPECT_LT(panel.PositionLabel()->text(), "0:00:01") << "not the first file's place";
  // Next again from the end of that short file: the third file's picture and length.
  bool ended = false;
  QObject::connect(&panel, &TPreviewPanel::StateHandled, [&](TPlayState s) { ended = ended || s == psEnd; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kWaitMs));
  QTest::mouseClick(panel.NextButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(small, QSize(160, 120)); }, kWaitMs));
  EXPECT_EQ(panel.DurationLabel()->text(), "0:00:01");
  EXPECT_TRUE(QTest::qWaitFor([&] { return FrameNumber(ShownPicture(160, 120)) >= 0; }, kWaitMs));
}

TEST_F(ListAndPreviewTest, ProgressTextsAgreeWithThePictureAndARefusedRowSaysSo) {
  Open();
  // Every message box is answered (the refusal's warning among them).
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
          ok->click();
        else if (QAbstractButton *yes = box->button(QMessageBox::Yes))
          yes->click();
      }
  });
  answerer.start(50);

  ASSERT_EQ(window_->AddFiles({FixturePath("long_clip.mp4"), FixturePath("audio_only.mp3")}), 2);
  ASSERT_TRUE(window_->ProfileTree()->ChooseProfile(kMp3));
  ASSERT_TRUE(window_->StartConversion());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  ASSERT_EQ(Column(1, TFileListView::colProgress), "100%");

  // A picture profile cannot take the sound file: its row says so instead of "100%".
  ASSERT_TRUE(window_->ProfileTree()->ChooseProfile(kMpeg2));
  ASSERT_TRUE(window_->StartConversion());
  EXPECT_TRUE(Column(1, TFileListView::colProgress).startsWith("Not converted: "))
      << Column(1, TFileListView::colProgress).toStdString();

  // Paused part way, the window's texts describe the picture it shows.
  TProgressWindow *progress = window_->ProgressWindow();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return progress->Bar()->value() >= 20 && !progress->PreviewFrame().isNull(); }, kLongWaitMs));
  QTest::mouseClick(progress->PauseButton(), Qt::LeftButton);
  auto *time = progress->findChild<QLabel *>("lblTime");
  auto *size = progress->findChild<QLabel *>("lblSize");
  auto *elapsed = progress->findChild<QLabel *>("lblElapsed");
  auto *remaining = progress->findChild<QLabel *>("lblRemaining");
  ASSERT_TRUE(time && size);
  // Frames already on their way may still come; then the picture stands.
  int frame = -1;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const int before = FrameNumber(progress->PreviewFrame());
        QTest::qWait(400);
        frame = FrameNumber(progress->PreviewFrame());
        return frame == before && frame > 0;
      },
      kLongWaitMs));
  // The label follows the picture on the window's next refresh, which a loaded machine
  // may hold back; a label that keeps another time never matches.
  (void)QTest::qWaitFor([&] { return std::abs(SecondsOf(time->text()) - frame / 25.0) <= 0.1; }, 10'000);
  const double shown = SecondsOf(time->text());
  EXPECT_NEAR(shown, frame / 25.0, 0.1)
      << "Current Time " << time->text().toStdString() << ", picture " << frame;
  const std::string output = window_->Rows()[0].Record.DestinationFile;
  ASSERT_TRUE(fs::exists(output));
  // Pictures already in the encoder when Pause came may still be written; the label
  // catches up on the next report. A label that keeps counting nothing never does.
  (void)QTest::qWaitFor([&] { return double(fs::file_size(output)) <= BytesOf(size->text()) * 1.05 + 1; },
                        10'000);
  const double bytes = BytesOf(size->text());
  EXPECT_GT(bytes, 0) << "File Size " << size->text().toStdString();
  EXPECT_LE(double(fs::file_size(output)), bytes * 1.05 + 1) << "what is on the disk was counted";
  ASSERT_TRUE(elapsed && remaining);
  const QRegularExpression clock(R"(^\d+:\d\d:\d\d$)");
  EXPECT_TRUE(clock.match(elapsed->text()).hasMatch()) << elapsed->text().toStdString();
  EXPECT_TRUE(clock.match(remaining->text()).hasMatch()) << remaining->text().toStdString();

  QTest::mouseClick(progress->ResumeButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  EXPECT_EQ(Column(0, TFileListView::colProgress), "100%");
  EXPECT_TRUE(Column(1, TFileListView::colProgress).startsWith("Not converted: "));
}

TEST_F(ListAndPreviewTest, SeveralRowsAreSelectedCheckedAndRemovedTogether) {
  Open();
  const std::string a = FixturePath("h264_aac.mp4"), b = FixturePath("rate_30.mp4"),
                    c = FixturePath("wide_640x360.mp4");
  ASSERT_EQ(window_->AddFiles({a, b, c}), 3);
  // The trimmed length reads as the length does.
  EXPECT_EQ(Column(0, TFileListView::colTrimmed), "0:00:02");

  ClickRow(0);
  ClickRow(2, Qt::ControlModifier);
  ASSERT_EQ(window_->FileList()->selectedItems().size(), 2);
  EXPECT_TRUE(window_->FileList()->topLevelItem(0)->isSelected());
  EXPECT_TRUE(window_->FileList()->topLevelItem(2)->isSelected());
  // Space on the selection unticks both; the row between keeps its tick.
  QTest::keyClick(window_->FileList(), Qt::Key_Space);
  EXPECT_FALSE(window_->Rows()[0].Checked);
  EXPECT_TRUE(window_->Rows()[1].Checked);
  EXPECT_FALSE(window_->Rows()[2].Checked);
  EXPECT_EQ(window_->FileList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  // A click on one selected row's box ticks the selection again and keeps it. (Where
  // the box lies is the style's business: the click moves along the row until it ticks;
  // a click beside the box selects the row alone, so the selection is made again.)
  TFileListView *list = window_->FileList();
  const QRect row0 = list->visualItemRect(list->topLevelItem(0));
  bool ticked = false;
  for (int x = row0.left() + 1; x < row0.left() + 40 && !ticked; x += 2) {
    ClickRow(0);
    ClickRow(2, Qt::ControlModifier);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, row0.center().y()));
    ticked = window_->Rows()[0].Checked;
  }
  ASSERT_TRUE(ticked) << "no check box found";
  EXPECT_TRUE(window_->Rows()[2].Checked);
  EXPECT_EQ(list->selectedItems().size(), 2);

  // Remove takes both.
  for (QPushButton *button : window_->findChildren<QPushButton *>())
    if (button->text() == "Remove") QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(window_->Rows().size(), 1u);
  EXPECT_EQ(window_->Rows()[0].Caption, b);
}

TEST_F(ListAndPreviewTest, ThePreviewGrowsWithTheWindowWhichFitsTheScreenAtDoubleScale) {
  Open();
  // Larger: the preview takes part of the new room, in both directions.
  const QSize before = Panel().Host()->size();
  window_->resize(window_->width() + 600, window_->height() + 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Host()->width() > before.width() + 100; }, 5'000))
      << "the preview kept its width " << before.width();
  EXPECT_GT(Panel().Host()->height(), before.height() + 100);
  // And back.
  window_->resize(window_->width() - 600, window_->height() - 300);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Panel().Host()->width() <= before.width() + 2; }, 5'000));
  TearDown();

  // At twice the scale the first size fits the screen's free area.
  Open("2");
  const QRect free = window_->screen()->availableGeometry();
  EXPECT_TRUE(free.contains(window_->frameGeometry()))
      << "window " << window_->frameGeometry().width() << "x" << window_->frameGeometry().height() << " at "
      << window_->frameGeometry().x() << "," << window_->frameGeometry().y() << " on a free area of "
      << free.width() << "x" << free.height();
}

} // namespace
