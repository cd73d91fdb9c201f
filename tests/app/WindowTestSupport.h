// What the window tests share: the application each test makes and ends as the program
// does, completion actions that do nothing but note what was asked, and a fixture with a
// fresh settings folder, an output folder and the main window.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/Settings.h"
#include "media/MainThread.h"
#include "ui/Previewer.h"
#include "ui/QtMainThreadDispatcher.h"

namespace tovi::test {

inline constexpr int kLongWaitMs = 180'000; // a loaded machine converts slowly

// Completion actions that open nothing and never shut the machine down; they only note
// the folders asked for and the shut-downs.
struct NoActions final : ICompletionActions {
  std::vector<std::string> opened;
  int shutDowns = 0;
  void OpenOutputFolder(const std::string &folder) override { opened.push_back(folder); }
  void ShutDown() override { ++shutDowns; }
};

// Which of the process-wide pieces a test's application sets up besides the dispatcher.
struct GuiParts {
  bool previewer = true; // the Qt picture previewer of the converter
  bool converter = true; // the converter's libraries
  bool player = false;   // the player's libraries (SDL)
};

// One application per test, as in the program: the main-thread dispatcher is installed
// after it is made and removed before it goes.
class TestGuiApp {
public:
  explicit TestGuiApp(GuiParts parts = {}) {
    SetMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
    if (parts.previewer) InstallQtPreviewer();
    if (parts.converter) LoadConverterLibraries();
    if (parts.player) LoadPlayerLibraries();
  }
  ~TestGuiApp() { SetMainThreadDispatcher(nullptr); }
  TestGuiApp(const TestGuiApp &) = delete;
  TestGuiApp &operator=(const TestGuiApp &) = delete;

private:
  // The program's own name, so that the application is named after the test binary.
  int argc_ = 1;
  char *argv_[2] = {program_invocation_name, nullptr};
  QApplication app_{argc_, argv_};
};

// A fresh settings folder whose output folder is out_, the application, and the main
// window. The default SetUp opens the window at once; a test that writes more settings
// first overrides SetUp with StartApp, its settings and OpenWindow.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    StartApp();
    OpenWindow();
  }
  void TearDown() override {
    window_.reset();
    gui_.reset();
  }

  // Makes the application and stores out_ as the output folder.
  void StartApp(GuiParts parts = {}) {
    gui_ = std::make_unique<TestGuiApp>(parts);
    TAppSettings(config_.SettingsFile()).SetOutPutDir(out_.path().string());
  }
  void OpenWindow() {
    window_ = std::make_unique<TMainWindow>(actions_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Stops a run still going (yes to the stop question) and waits for its end.
  void CancelRunIfAny() {
    if (!window_ || !window_->Running()) return;
    window_->ProgressWindow()->SetStopQuestion([](const QString &) { return true; });
    window_->ProgressWindow()->CancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  }

  std::unique_ptr<TestGuiApp> gui_;
  ConfigFolder config_;
  TempDir out_;
  NoActions actions_;
  std::unique_ptr<TMainWindow> window_;
};

} // namespace tovi::test
