// What a person sees in the main window beyond conversions: the heading and About name
// the product and its version once, the Destination column shows what Start writes,
// the list's columns read as names and times, Exit asks only when something can be
// lost, the volume starts audible and follows a click, and the Add dialog offers the
// common video files.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>

#include "WindowTestSupport.h"
#include "app/AboutWindow.h"
#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/PreviewPanel.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

constexpr int kWebm = 2602, kMp3 = 2400;

// Runs `body` on the first visible top-level window of type T once it shows (inside its
// modal loop), then closes it; `open` shows it.
template <class T> bool WithDialog(const std::function<void()> &open, const std::function<void(T *)> &body) {
  bool ran = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *dialog = dynamic_cast<T *>(w); dialog && dialog->isVisible() && !ran) {
        ran = true;
        timer.stop();
        body(dialog);
        if (dialog->isVisible()) dialog->reject();
        return;
      }
  });
  timer.start(20);
  open();
  return ran;
}

std::string CommandOutput(const std::string &command) {
  std::string out;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      out += buffer;
    ::pclose(pipe);
  }
  return out;
}

class WindowDetailsTest : public WindowTest {
protected:
  QAction *MenuAction(const QString &text) const {
    for (QAction *a : window_->findChildren<QAction *>())
      if (a->text() == text) return a;
    return nullptr;
  }
  QString Column(int row, int column) const { return window_->FileList()->topLevelItem(row)->text(column); }
};

TEST_F(WindowDetailsTest, HeadingAboutAndVersionNameTheProductAsTheWindowTitleDoes) {
  const QString expected = window_->windowTitle() + " " + TOVI_PROJECT_VERSION;
  EXPECT_EQ(window_->Heading()->text(), expected);
  // Both programs answer --version with the build's own version.
  EXPECT_EQ(CommandOutput(std::string(TOVI_CONVERTER_BIN) + " --version 2>/dev/null"),
            std::string("tovi-converter ") + TOVI_PROJECT_VERSION + "\n");
  QAction *about = MenuAction("&About");
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(WithDialog<TAboutWindow>([&] { about->trigger(); },
                                       [&](TAboutWindow *d) {
                                         auto *title = d->findChild<QLabel *>("aboutTitle");
                                         ASSERT_NE(title, nullptr);
                                         EXPECT_EQ(title->text(), expected);
                                       }));
}

TEST_F(WindowDetailsTest, DestinationShowsWhatStartWritesAfterProfileAndFolderChanges) {
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4"), FixturePath("audio_only.mp3")}), 2);
  ASSERT_TRUE(window_->ProfileTree()->ChooseProfile(kWebm));
  EXPECT_EQ(Column(0, TFileListView::colDestination), "h264_aac_(new).webm");
  EXPECT_EQ(Column(1, TFileListView::colDestination), "audio_only_(new).webm");
  ASSERT_TRUE(window_->ProfileTree()->ChooseProfile(kMp3));
  EXPECT_EQ(Column(0, TFileListView::colDestination), "h264_aac_(new).mp3");

  TempDir other;
  window_->SetOutputFolder(other.path().string());
  for (const TFileRow &row : window_->Rows())
    EXPECT_EQ(fs::path(row.Record.DestinationFile).parent_path(), other.path()) << row.Record.DestinationFile;
  // A file already there takes the name: the column moves on to the free one.
  { std::ofstream(other.file("h264_aac_(new).mp3")) << "x"; }
  window_->SetOutputFolder(other.path().string());
  EXPECT_EQ(Column(0, TFileListView::colDestination), "h264_aac_(new_1).mp3");

  const std::string shown = window_->Rows()[1].Record.DestinationFile;
  ASSERT_TRUE(window_->StartConversion());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  EXPECT_EQ(window_->FailedCount(), 0);
  EXPECT_TRUE(fs::is_regular_file(shown)) << shown << " is what the column showed";
  EXPECT_TRUE(fs::is_regular_file(other.file("h264_aac_(new_1).mp3")));
  EXPECT_GT(fs::file_size(other.file("h264_aac_(new_1).mp3")), 1000u);
}

TEST_F(WindowDetailsTest, ListColumnsReadAsNamesAndTimesAndExitAsksOnlyWithSomethingToLose) {
  // Every question is counted and answered: Yes while the list is empty (so a wrong
  // question cannot hold the test up), No afterwards.
  int asked = 0;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
        ++asked;
        box->button(answer)->click();
      }
  });
  answerer.start(20);

  // An empty, idle window closes without a question.
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(asked, 0) << "asked with nothing to lose";
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));

  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);
  EXPECT_EQ(Column(0, TFileListView::colSource), "h264_aac.mp4");
  EXPECT_EQ(window_->FileList()->topLevelItem(0)->toolTip(TFileListView::colSource),
            QString::fromStdString(FixturePath("h264_aac.mp4")));
  EXPECT_EQ(Column(0, TFileListView::colLength), "0:00:02");

  // With a list the question comes; No keeps the window.
  asked = 0;
  answer = QMessageBox::No;
  window_->close();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(WindowDetailsTest, VolumeStartsAudibleAndAClickSetsItWhereItLands) {
  auto *volume = window_->findChild<QSlider *>("previewVolume");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->value(), volume->maximum()) << "a fresh settings file plays at full volume";
  QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(volume->width() / 4, volume->height() / 2));
  EXPECT_NEAR(volume->value(), volume->maximum() / 4, volume->maximum() / 8);
  EXPECT_EQ(TAppSettings(config_.SettingsFile()).Volume(), volume->value());
}

TEST_F(WindowDetailsTest, AddDialogOffersWebmMatroskaAndQuickTimeVideo) {
  QAction *add = MenuAction("&Add");
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(WithDialog<QFileDialog>([&] { add->trigger(); },
                                      [&](QFileDialog *d) {
                                        const QStringList filters = d->nameFilters();
                                        ASSERT_FALSE(filters.isEmpty());
                                        const QString all = filters.first();
                                        EXPECT_TRUE(all.startsWith("All Supported Video Formats"));
                                        for (const char *pattern : {"*.webm", "*.mkv", "*.mov", "*.WEBM"})
                                          EXPECT_TRUE(all.contains(pattern)) << pattern;
                                        EXPECT_TRUE(filters.contains("WebM Video files (*.webm)"));
                                      }));
}

} // namespace
