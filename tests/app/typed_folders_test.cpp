// Folders typed into the main window's output field and the preferences' snapshot
// field: taken with Enter (the dialog stays open) or by leaving the field, created when
// missing, refused with the folder messages when they cannot be used, and Start writes
// into the typed output folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "AnswerBox.h"
#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/PreferenceWindow.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

void Type(QLineEdit *field, const QString &text) {
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

class TypedFoldersTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    StartApp();
    TAppSettings(config_.SettingsFile()).SetFormat("", 2200); // "MKV - Matroska Video (*.mkv)"
    OpenWindow();
  }
  std::string Stored() const { return TAppSettings(config_.SettingsFile()).OutPutDir(); }
};

TEST_F(TypedFoldersTest, ATypedOutputFolderIsCheckedCreatedAndWrittenTo) {
  auto *field = window_->findChild<QLineEdit *>("outputFolder");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->isReadOnly());
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);

  // Relative: refused with the folder message; the field shows the stored folder again.
  QString message;
  AnswerNextBox(&message);
  Type(field, "clips");
  EXPECT_TRUE(message.contains("is not a valid directory")) << message.toStdString();
  EXPECT_EQ(field->text().toStdString(), out_.path().string());
  EXPECT_EQ(Stored(), out_.path().string());

  // A folder that cannot be made: the permission message of Browse, which stores its
  // replacement folder.
  message.clear();
  AnswerNextBox(&message);
  Type(field, "/proc/tovi-typed");
  EXPECT_TRUE(message.contains("/proc/tovi-typed")) << message.toStdString();
  EXPECT_FALSE(fs::exists("/proc/tovi-typed"));
  EXPECT_NE(Stored(), "/proc/tovi-typed");
  EXPECT_EQ(field->text().toStdString(), Stored());

  // A new folder (with a trailing slash) is made and stored; the destination follows it.
  const fs::path typed = out_.path() / "typed" / "clips";
  Type(field, QString::fromStdString(typed.string() + "/"));
  EXPECT_TRUE(fs::is_directory(typed));
  EXPECT_EQ(Stored(), typed.string());
  EXPECT_EQ(field->text().toStdString(), typed.string());
  EXPECT_EQ(fs::path(window_->Rows()[0].Record.DestinationFile).parent_path(), typed);

  ASSERT_TRUE(window_->StartConversion());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  ASSERT_EQ(window_->FinishedCount(), 1);
  EXPECT_TRUE(fs::exists(typed / "h264_aac_(new).mkv")) << "Start writes into the typed folder";
  EXPECT_GT(fs::file_size(typed / "h264_aac_(new).mkv"), 1000u);
}

// Start from the menu (or a key) leaves the focus in the field: what is typed there,
// Enter not pressed, is taken first with the same checks, and a refused folder starts
// nothing.
TEST_F(TypedFoldersTest, StartTakesTheFolderStillBeingTyped) {
  auto *field = window_->findChild<QLineEdit *>("outputFolder");
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);
  QAction *start = nullptr;
  for (QAction *a : window_->EditMenu()->actions())
    if (a->text().section('\t', 0, 0) == "&Start") start = a;
  ASSERT_NE(start, nullptr);
  const auto typeOnly = [&](const QString &text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
  };

  QString message;
  AnswerNextBox(&message);
  typeOnly("clips");
  start->trigger();
  EXPECT_TRUE(message.contains("is not a valid directory")) << message.toStdString();
  EXPECT_FALSE(window_->Running()) << "a refused folder starts nothing";
  EXPECT_EQ(field->text().toStdString(), out_.path().string());

  const fs::path typed = out_.path() / "typed-at-start";
  typeOnly(QString::fromStdString(typed.string()));
  start->trigger();
  EXPECT_EQ(Stored(), typed.string());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  ASSERT_EQ(window_->FinishedCount(), 1);
  ASSERT_TRUE(fs::exists(typed / "h264_aac_(new).mkv")) << "Start writes into the typed folder";
  EXPECT_GT(fs::file_size(typed / "h264_aac_(new).mkv"), 1000u);
  EXPECT_FALSE(fs::exists(out_.path() / "h264_aac_(new).mkv"));
}

TEST_F(TypedFoldersTest, ATypedSnapshotFolderIsTakenWithoutClosingThePreferences) {
  bool ran = false;
  const fs::path typed = out_.path() / "shots";
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *dialog = qobject_cast<TPreferenceWindow *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || ran) return;
    ran = true;
    poll.stop();
    QLineEdit *field = dialog->FolderField();
    EXPECT_FALSE(field->isReadOnly());
    Type(field, QString::fromStdString(typed.string()));
    EXPECT_TRUE(dialog->isVisible()) << "Enter in the field must not press Ok";
    EXPECT_TRUE(fs::is_directory(typed));
    EXPECT_EQ(TAppSettings(config_.SettingsFile()).SnapOutPutDir(), typed.string());
    // Typed and left with Ok from the keyboard: checked as well.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, "shots");
    QString message;
    AnswerNextBox(&message);
    dialog->OkButton()->animateClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }, 5000));
    EXPECT_TRUE(message.contains("is not a valid directory")) << message.toStdString();
    QTest::qWait(100);
    EXPECT_TRUE(dialog->isVisible()) << "refused: the dialog stays for another folder";
    EXPECT_EQ(field->text().toStdString(), typed.string());
    dialog->CancelButton()->click();
  });
  poll.start(20);
  window_->OpenPreferences();
  EXPECT_TRUE(ran);
  EXPECT_EQ(TAppSettings(config_.SettingsFile()).SnapOutPutDir(), typed.string())
      << "the refused text is not stored by Ok";
}

} // namespace
