// The main window from the keyboard and across restarts, through the real windows under
// a real X server: the menu keys act on the list, Escape closes every dialog, Tab reaches
// every button, and the window's size, place, column widths and list/preview division
// come back in the next window, on a screen even when the kept place is off every one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QPalette>
#include <QImage>
#include "app/ProgressWindow.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AnswerBox.h"
#include "WindowTestSupport.h"
#include "app/AboutWindow.h"
#include "app/CropWindow.h"
#include "app/FileInfoWindow.h"
#include "app/PreferenceWindow.h"
#include "app/SettingsWindow.h"
#include "app/TrimWindow.h"
#include "app/WatermarkWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/AppcoreTestSupport.h"

using namespace tovi;
using namespace tovi::test;

namespace {

// Presses `key` where a real key goes: the widget holding the keyboard focus in `window`.
void PressIn(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QWidget *target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, key, modifiers);
}

// Where the keyboard can be inside `dialog`: its own widgets that take the focus.
std::vector<QWidget *> FocusStops(QDialog *dialog) {
  std::vector<QWidget *> stops;
  for (QWidget *w : dialog->findChildren<QWidget *>())
    if (w->window() == dialog && w->isVisibleTo(dialog) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus))
      stops.push_back(w);
  return stops;
}

// Opens the modal dialog of type T with `open` (which returns when it closes) once for
// each widget in it that takes the keyboard focus, and presses Escape with the focus
// there. Returns where Escape left the dialog open (the dialog is then closed by hand so
// that the test goes on), or that the dialog did not show.
template <class T> std::vector<std::string> EscapeFailures(const std::function<void()> &open) {
  std::vector<std::string> failures;
  for (int index = 0;; ++index) {
    T *dialog = nullptr;
    bool pressed = false, beyond = false;
    int ticksAfterKey = 0;
    std::string where;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (!dialog)
        for (QWidget *w : QApplication::topLevelWidgets())
          if (auto *d = dynamic_cast<T *>(w); d && d->isVisible()) dialog = d;
      if (!dialog || !dialog->isVisible()) return;
      if (!pressed) {
        if (!QTest::qWaitForWindowExposed(dialog)) return;
        const std::vector<QWidget *> stops = FocusStops(dialog);
        pressed = true;
        if (index >= static_cast<int>(stops.size())) {
          beyond = true;
          dialog->reject();
          return;
        }
        QWidget *stop = stops[static_cast<std::size_t>(index)];
        where = stop->metaObject()->className() + std::string(" ") + stop->objectName().toStdString();
        stop->setFocus();
        QTest::keyClick(stop, Qt::Key_Escape);
      } else if (++ticksAfterKey > 100) {
        failures.push_back("Escape in " + where + " left the dialog open");
        dialog->reject(); // about two seconds: the key did nothing
      }
    });
    timer.start(20);
    open();
    if (!dialog) return {"the dialog did not show"};
    if (beyond) return failures;
  }
}

QAction *MenuAction(QMainWindow *window, const QString &menuTitle, const QString &text) {
  for (QAction *m : window->menuBar()->actions())
    if (m->menu() && m->text() == menuTitle)
      for (QAction *a : m->menu()->actions())
        if (a->text().section('\t', 0, 0) == text) return a;
  return nullptr;
}

class KeyboardTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    StartApp({.player = true});
    TAppSettings settings(config_.SettingsFile());
    settings.SetFormat("", 2200); // "MKV - Matroska Video (*.mkv)"
    settings.SetMute(true);
    OpenWindow();
    Activate();
  }
  // Keys go to the active window only, as on a desktop. Without a window manager nobody
  // hands the activation back to the main window when a dialog closes: the test does.
  void Activate() {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void TearDown() override {
    if (window_) {
      CancelRunIfAny();
      if (TTrimWindow *trim = window_->TrimWindow(); trim && trim->isVisible()) trim->reject();
    }
    WindowTest::TearDown();
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const TFileRow &r : window_->Rows())
      captions.push_back(r.Caption);
    return captions;
  }
};

TEST_F(KeyboardTest, TheMenuKeysAddRemoveStartAndOpenHelp) {
  const std::string a = FixturePath("h264_aac.mp4"), b = FixturePath("mpeg4_mp3.avi"),
                    c = FixturePath("audio_only.mp3"), longClip = FixturePath("long_clip.mp4");
  TFileListView *list = window_->FileList();

  // Ctrl+O: the open dialog, whose choice lands in the list.
  QTimer chooser;
  bool chose = false;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
        chose = true;
        // Typed as the user would; selectFile leaves a field that has the focus alone.
        if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
          name->setText(QString::fromStdString(a));
        else
          dialog->selectFile(QString::fromStdString(a));
        static_cast<QDialog *>(dialog)->accept();
      }
    }
  });
  chooser.start(20);
  list->setFocus();
  PressIn(window_.get(), Qt::Key_O, Qt::ControlModifier);
  chooser.stop();
  EXPECT_TRUE(chose) << "Ctrl+O opened no file dialog";
  EXPECT_EQ(Captions(), std::vector<std::string>{a});

  // Delete: every selected row goes, the others stay in their order.
  Activate();
  ASSERT_EQ(window_->AddFiles({b, c, longClip}), 3);
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  list->setFocus();
  PressIn(window_.get(), Qt::Key_Delete);
  EXPECT_EQ(Captions(), (std::vector<std::string>{b, longClip}));
  // In the output folder field Delete edits the text; the rows stay.
  window_->OutputField()->setFocus();
  window_->OutputField()->setCursorPosition(0);
  const QString folder = window_->OutputField()->text();
  PressIn(window_.get(), Qt::Key_Delete);
  EXPECT_EQ(window_->Rows().size(), 2u);
  EXPECT_EQ(window_->OutputField()->text(), folder.mid(1));
  window_->OutputField()->setText(folder);

  // F1: the Help menu's documentation.
  QTextBrowser opened; // stands in for the desktop's browser
  QDesktopServices::setUrlHandler("file", &opened, "setSource");
  QDesktopServices::setUrlHandler("https", &opened, "setSource");
  QString notInstalled;
  AnswerNextBox(&notInstalled);
  list->setFocus();
  PressIn(window_.get(), Qt::Key_F1);
  QTest::qWait(100);
  QDesktopServices::unsetUrlHandler("file");
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_TRUE(!opened.source().isEmpty() || notInstalled.contains("documentation"))
      << "F1 opened no documentation";

  // Ctrl+Return: the conversion starts, with the keyboard still in the list.
  Activate();
  list->setFocus();
  window_->FileList()->setCurrentItem(window_->FileList()->topLevelItem(1));
  PressIn(window_.get(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(window_->Running());
  CancelRunIfAny();
}

TEST_F(KeyboardTest, EscapeClosesEveryDialog) {
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);
  TMainWindow &w = *window_;
  std::map<std::string, std::vector<std::string>> failures;
  const auto note = [&](const char *name, const std::vector<std::string> &found) {
    if (!found.empty()) failures[name] = found;
  };
  note("settings", EscapeFailures<TSettingsWindow>([&] { w.OpenSettings(); }));
  note("preferences", EscapeFailures<TPreferenceWindow>([&] { w.OpenPreferences(); }));
  note("file information", EscapeFailures<TFileInfoWindow>([&] { w.OpenFileInformation(); }));
  QAction *about = MenuAction(&w, "Help", "&About");
  ASSERT_NE(about, nullptr);
  note("about", EscapeFailures<TAboutWindow>([&] { about->trigger(); }));
  note("crop", EscapeFailures<TCropWindow>([&] { w.OpenCrop(); }));
  note("watermark", EscapeFailures<TWatermarkWindow>([&] { w.OpenWatermarkWindow(); }));

  // Trim opens and returns at once.
  w.OpenTrim();
  ASSERT_NE(w.TrimWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.TrimWindow()));
  PressIn(w.TrimWindow(), Qt::Key_Escape);
  if (!QTest::qWaitFor([&] { return !w.TrimWindow()->isVisible(); }, 2000)) {
    failures["trim"] = {"Escape left the dialog open"};
    w.TrimWindow()->reject();
  }

  // The progress window: Escape asks as Cancel does; yes stops the run and closes it.
  ASSERT_EQ(window_->AddFiles({FixturePath("long_clip.mp4")}), 1);
  ASSERT_TRUE(w.StartConversion());
  TProgressWindow *progress = w.ProgressWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
  int asked = 0;
  progress->SetStopQuestion([&](const QString &) { return ++asked > 0; });
  PressIn(progress, Qt::Key_Escape);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, kLongWaitMs));
  EXPECT_FALSE(progress->isVisible()) << "Escape left the progress window open";

  for (const auto &[name, found] : failures)
    for (const std::string &why : found)
      ADD_FAILURE() << name << ": " << why;
}

TEST_F(KeyboardTest, TabReachesEveryButtonInReadingOrder) {
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);
  std::vector<QWidget *> visited;
  window_->FileList()->setFocus();
  for (int i = 0; i < 200; ++i) {
    QWidget *focus = QApplication::focusWidget();
    if (!focus || (!visited.empty() && focus == visited.front())) break;
    visited.push_back(focus);
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  const auto position = [&](QWidget *widget) {
    const auto it = std::find(visited.begin(), visited.end(), widget);
    return it == visited.end() ? -1 : static_cast<int>(it - visited.begin());
  };
  std::vector<QAbstractButton *> buttons;
  for (QAbstractButton *button : window_->findChildren<QAbstractButton *>())
    if (button->isVisibleTo(window_.get()) && button->isEnabled()) {
      buttons.push_back(button);
      EXPECT_GE(position(button), 0) << "Tab never reaches \"" << button->text().toStdString() << "\" ("
                                     << button->objectName().toStdString() << ")";
    }
  EXPECT_GE(buttons.size(), 10u);
  // Add, Remove, Clear, then Start; Browse before Open: as the window reads.
  const auto named = [&](const QString &text) -> QWidget * {
    for (QAbstractButton *b : buttons)
      if (b->text() == text) return b;
    return nullptr;
  };
  EXPECT_LT(position(named("Add")), position(named("Remove")));
  EXPECT_LT(position(named("Remove")), position(named("Clear")));
  EXPECT_LT(position(named("Browse")), position(named("Open")));
}

class LayoutTest : public WindowTest {
protected:
  QSplitter *Division() const {
    auto *splitter = window_->findChild<QSplitter *>("listSplitter");
    EXPECT_NE(splitter, nullptr) << "no division between the list and the preview";
    return splitter;
  }
};

TEST_F(LayoutTest, SizePlaceColumnsAndDivisionComeBackInTheNextWindow) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window_->resize(1000, 620);
  window_->move(screen.left() + 70, screen.top() + 50);
  TFileListView *list = window_->FileList();
  list->setColumnWidth(TFileListView::colLength, 111);
  list->setColumnWidth(TFileListView::colDestination, 222);
  QSplitter *division = Division();
  ASSERT_NE(division, nullptr);
  division->setSizes({300, 680});
  QTest::qWait(50);
  const QList<int> kept = division->sizes();
  const QPoint place = window_->pos();
  ASSERT_TRUE(window_->close());
  window_.reset();

  OpenWindow();
  EXPECT_EQ(window_->size(), QSize(1000, 620));
  EXPECT_EQ(window_->pos(), place);
  EXPECT_EQ(window_->FileList()->columnWidth(TFileListView::colLength), 111);
  EXPECT_EQ(window_->FileList()->columnWidth(TFileListView::colDestination), 222);
  ASSERT_NE(Division(), nullptr);
  const QList<int> restored = Division()->sizes();
  ASSERT_EQ(restored.size(), 2);
  EXPECT_NEAR(restored[0], kept[0], 2);
  EXPECT_NEAR(restored[1], kept[1], 2);
  ASSERT_TRUE(window_->close());
  window_.reset();

  // Kept on a monitor that is no longer there: back on this screen, at its kept size.
  TAppSettings settings(config_.SettingsFile());
  settings.Ini().WriteInteger("mainwindow", "Left", screen.right() + 3000);
  settings.Ini().WriteInteger("mainwindow", "Top", screen.bottom() + 2000);
  settings.Ini().WriteInteger("mainwindow", "Width", 900);
  settings.Ini().WriteInteger("mainwindow", "Height", 500);
  OpenWindow();
  EXPECT_EQ(window_->size(), QSize(900, 500));
  EXPECT_TRUE(screen.contains(window_->frameGeometry()))
      << "the window is at " << window_->x() << "," << window_->y();
  ASSERT_TRUE(window_->close());
  window_.reset();

  // Half over the screen's right edge, its top in reach: left where the user put it.
  const QPoint halfOut(screen.right() - 400, screen.top() + 100);
  settings.Ini().WriteInteger("mainwindow", "Left", halfOut.x());
  settings.Ini().WriteInteger("mainwindow", "Top", halfOut.y());
  OpenWindow();
  EXPECT_EQ(window_->pos(), halfOut);
  EXPECT_EQ(window_->size(), QSize(900, 500));
}

// Text against the ground it is drawn on: a difference of lightness a reader can take in.
int Contrast(const QColor &a, const QColor &b) { return std::abs(a.lightness() - b.lightness()); }

TEST_F(LayoutTest, ADarkThemeKeepsTheTextReadable) {
  window_.reset();
  QPalette dark;
  const QColor ground(30, 30, 32), text(230, 230, 230);
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
    dark.setColor(role, ground);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(role, text);
  QApplication::setPalette(dark);
  OpenWindow();
  // Every profile's name in the drop-down tree stands out from the list's ground.
  QTreeWidget *tree = window_->ProfileTree()->List();
  const QColor base = tree->palette().color(QPalette::Base);
  int profiles = 0;
  for (int c = 0; c < tree->topLevelItemCount(); ++c)
    for (int p = 0; p < tree->topLevelItem(c)->childCount(); ++p, ++profiles) {
      QTreeWidgetItem *item = tree->topLevelItem(c)->child(p);
      const QBrush shown = item->foreground(0);
      const QColor color =
          shown.style() == Qt::NoBrush ? tree->palette().color(QPalette::Text) : shown.color();
      ASSERT_GE(Contrast(color, base), 100) << item->text(0).toStdString() << " is hard to read";
    }
  EXPECT_GT(profiles, 50);
  // The ground around the conversion's picture is no bright slab in a dark window.
  TPreviewPicture picture(window_.get());
  const QImage drawn = picture.Rendered();
  ASSERT_FALSE(drawn.isNull());
  EXPECT_LT(QColor(drawn.pixel(5, 5)).lightness(), 128);
  QApplication::setPalette(QPalette());
}

} // namespace
