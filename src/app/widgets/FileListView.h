// The file list: a checkable report list of the source files with six columns (several
// rows may be selected), an empty look with a background picture and a hint, and drops
// of local files from a file manager. GUI thread only.
#pragma once

#include <QStringList>
#include <QTreeWidget>

namespace tovi {

class TFileListView final : public QTreeWidget {
  Q_OBJECT
public:
  enum TColumn { colSource, colLength, colTrimmed, colDestination, colProgress, colTracks };

  explicit TFileListView(QWidget *parent);

  // Drops are refused while false (a conversion runs).
  void SetAcceptingFiles(bool accept) { acceptingFiles_ = accept; }

signals:
  // Local files dropped on the list, in the order given.
  void FilesDropped(const QStringList &paths);

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  // A click on a selected row's check box and Space tick the box without narrowing the
  // selection, so that the main window can tick every selected row alike.
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  static QStringList LocalFiles(const QMimeData *data);
  // The item whose check box is at `at` (viewport coordinates), else null.
  QTreeWidgetItem *CheckBoxAt(QPoint at);
  static void Toggle(QTreeWidgetItem *item);

  bool acceptingFiles_ = true;
  QTreeWidgetItem *pressedBox_ = nullptr; // a selected row's box pressed, ticked on release
  QPixmap background_;                    // the empty look's picture; null when the data folder has none
};

} // namespace tovi
