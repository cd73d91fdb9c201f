// What the window tells at the end of a run that did not simply succeed: a file that
// could not be written (shown as failed with its cause, one message for the run), and a
// source that ended before the length it states (shown as done, with where it ended).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <filesystem>
#include <memory>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/widgets/FileListView.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "appcore/Settings.h"
#include "support/WriteFaults.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

// Above the output of the 2 s clip, far below the 40 s one's.
constexpr rlim_t kFileSizeLimit = 300'000;

class RunOutcomeTest : public WindowTest {
protected:
  void TearDown() override {
    ASSERT_NO_FATAL_FAILURE(CancelRunIfAny());
    WindowTest::TearDown();
  }

  // Starts the checked rows and waits for the end of the run, answering (OK) and
  // keeping the text of every message box that shows meanwhile.
  void RunToTheEnd() {
    boxes_.clear();
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          boxes_.push_back(box->text().toStdString());
          box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start(20);
    ASSERT_TRUE(window_->StartConversion());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
    QTest::qWait(300); // a message after the end of the run
  }

  QTreeWidgetItem *Item(int row) const { return window_->FileList()->topLevelItem(row); }
  std::string ProgressText(int row) const {
    return Item(row)->text(TFileListView::colProgress).toStdString();
  }

  std::vector<std::string> boxes_;
};

TEST_F(RunOutcomeTest, AFileThatCannotBeWrittenShowsFailedWithItsCause) {
  const std::string longClip = FixturePath("long_clip.mp4"), shortClip = FixturePath("h264_aac.mp4");
  ASSERT_EQ(window_->AddFiles({longClip, shortClip}), 2);
  {
    const TFileSizeLimit full(kFileSizeLimit);
    ASSERT_NO_FATAL_FAILURE(RunToTheEnd());
  }
  // The row says what went wrong, the tooltip too, and the next file still converted.
  EXPECT_EQ(ProgressText(0).rfind("Failed: ", 0), 0u) << ProgressText(0);
  EXPECT_NE(ProgressText(0).find("File too large"), std::string::npos) << ProgressText(0);
  EXPECT_NE(Item(0)->toolTip(TFileListView::colProgress).toStdString().find("File too large"),
            std::string::npos);
  EXPECT_EQ(ProgressText(1), "100%");
  const DecodedMedia good = DecodeFile(window_->Rows()[1].Record.DestinationFile);
  ASSERT_TRUE(good.opened);
  EXPECT_NEAR(good.videoEnd - good.videoStart, 2.0, 0.25);
  // One message for the run, naming the failed file and its cause, and not the good one.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find(longClip + ": "), std::string::npos) << boxes_[0];
  EXPECT_NE(boxes_[0].find("File too large"), std::string::npos) << boxes_[0];
  EXPECT_EQ(boxes_[0].find(shortClip), std::string::npos) << boxes_[0];
  // Something converted: the output folder opens.
  EXPECT_EQ(actions_.opened.size(), 1u);

  // A run in which nothing converted opens no folder, and a new run clears old causes.
  window_->ClearList();
  ASSERT_EQ(window_->AddFiles({longClip}), 1);
  actions_.opened.clear();
  {
    const TFileSizeLimit full(kFileSizeLimit);
    ASSERT_NO_FATAL_FAILURE(RunToTheEnd());
  }
  EXPECT_EQ(ProgressText(0).rfind("Failed: ", 0), 0u) << ProgressText(0);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(actions_.opened.empty());
  EXPECT_EQ(window_->FailedCount(), 1);
}

TEST_F(RunOutcomeTest, ASourceCutShortIsDoneWithWhereItEnded) {
  ASSERT_EQ(window_->AddFiles({FixturePath("index_first_half.mp4"), FixturePath("h264_aac.mp4")}), 2);
  ASSERT_NO_FATAL_FAILURE(RunToTheEnd());
  EXPECT_TRUE(boxes_.empty());
  const DecodedMedia m = DecodeFile(window_->Rows()[0].Record.DestinationFile);
  ASSERT_TRUE(m.opened);
  ASSERT_LT(m.videoEnd, 3.0); // the file states 4 s and holds 2
  // "done — source ended at 0:02", give or take a frame: the time the output reached.
  const std::string text = ProgressText(0);
  const std::string prefix = "done \u2014 source ended at 0:0";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const double seconds = std::stod(text.substr(prefix.size()));
  EXPECT_NEAR(seconds, m.videoEnd, 0.2) << text;
  EXPECT_EQ(ProgressText(1), "100%"); // a whole source says nothing more
  EXPECT_EQ(window_->FinishedCount(), 2);
}

} // namespace
