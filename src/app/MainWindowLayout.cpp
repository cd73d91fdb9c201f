// The main window's keyboard shortcuts, and its size, place, column widths and list/preview
// division kept in the settings file from one start to the next.
#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QSplitter>

#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"
#include "appcore/WindowLayout.h"

namespace tovi {
namespace {

// The Edit menu repeats File's commands: only one of each pair holds the shortcut (two
// would make the key ambiguous, and neither would fire); the other shows it in its text.
void ShowShortcutIn(QAction *copy, const QKeySequence &key) {
  copy->setText(copy->text() + '\t' + key.toString(QKeySequence::NativeText));
}

void GiveShortcut(const std::vector<QAction *> &pair, const QList<QKeySequence> &keys) {
  if (pair.empty() || keys.isEmpty()) return;
  pair.front()->setShortcuts(keys);
  for (std::size_t i = 1; i < pair.size(); ++i)
    ShowShortcutIn(pair[i], keys.front());
}

std::vector<TScreenRect> FreeScreenAreas() {
  std::vector<TScreenRect> areas;
  QList<QScreen *> screens = QGuiApplication::screens();
  // The primary screen first: a window that fits nowhere goes there.
  if (QScreen *primary = QGuiApplication::primaryScreen()) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (const QScreen *screen : screens) {
    const QRect free = screen->availableGeometry();
    areas.push_back({free.x(), free.y(), free.width(), free.height()});
  }
  return areas;
}

} // namespace

void TMainWindow::AssignShortcuts(QAction *help) {
  GiveShortcut(addActions_, {QKeySequence::Open});
  GiveShortcut(removeActions_, {QKeySequence::Delete});
  // Return alone belongs to the focused field or list; the keypad's Enter counts too.
  GiveShortcut(startActions_,
               {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  help->setShortcuts(QKeySequence::HelpContents);
}

void TMainWindow::RestoreLayout() {
  const std::optional<TWindowLayout> kept = ReadWindowLayout(TAppSettings(global_.SettingsFile()));
  if (!kept) return;
  // A place kept on a monitor that is gone, or beyond a smaller desktop, comes back where
  // the user can see and grab the window.
  const TScreenRect place = FitOnScreens(kept->Place, FreeScreenAreas());
  resize(place.Width, place.Height);
  move(place.Left, place.Top);
  placeKept_ = true;
  if (kept->Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  if (static_cast<int>(kept->ColumnWidths.size()) == list_->columnCount())
    for (int c = 0; c < list_->columnCount(); ++c)
      // The source column takes the room the others leave.
      if (c != TFileListView::colSource)
        list_->setColumnWidth(c, kept->ColumnWidths[static_cast<std::size_t>(c)]);
  if (static_cast<int>(kept->SplitterSizes.size()) == splitter_->count())
    splitter_->setSizes(QList<int>(kept->SplitterSizes.begin(), kept->SplitterSizes.end()));
}

void TMainWindow::SaveLayout() {
  TAppSettings settings(global_.SettingsFile());
  TWindowLayout layout;
  layout.Maximized = isMaximized();
  if (layout.Maximized || isFullScreen()) {
    // The size the window returns to is the one it had before; keep that.
    if (const std::optional<TWindowLayout> before = ReadWindowLayout(settings))
      layout.Place = before->Place;
    else
      layout.Place = {normalGeometry().x(), normalGeometry().y(), normalGeometry().width(),
                      normalGeometry().height()};
  } else {
    layout.Place = {pos().x(), pos().y(), width(), height()};
  }
  for (int c = 0; c < list_->columnCount(); ++c)
    layout.ColumnWidths.push_back(list_->columnWidth(c));
  for (const int size : splitter_->sizes())
    layout.SplitterSizes.push_back(size);
  WriteWindowLayout(settings, layout);
}

} // namespace tovi
