/*
 * The source-file list widget. The constructor sets up its columns, its selection and its drop
 * acceptance. The drag handlers accept a drag only while acceptingFiles_ is set and the data holds
 * at least one local file URL, and emit FilesDropped on a drop. The mouse handlers share
 * pressedBox_: a press on a selected row's check box is held back and turned into a toggle on
 * release. paintEvent draws the empty look only while the list has no rows.
 */
#include "app/widgets/FileListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "appcore/GlobalObject.h"

namespace tovi {

TFileListView::TFileListView(QWidget *parent) : QTreeWidget(parent) {
  setObjectName("fileList");
  setColumnCount(5);
  setHeaderLabels({"Source", "Length", "Trimmed Length", "Destination File", "Progress", "Tracks"});
  // The starting widths, widened where a caption would not fit in the user's font.
  const int widths[] = {140, 65, 90, 120, 60};
  // Each column gets its caption's width plus 24 pixels if that is wider than its start width. For
  // example, a "Trimmed Length" caption measuring 100 pixels gives a column of 124 instead of 90.
  for (int c = 0; c < 5; ++c)
    setColumnWidth(
        c, std::max(widths[c], header()->fontMetrics().horizontalAdvance(headerItem()->text(c)) + 24));
  header()->setStretchLastSection(false);
  // The last column no longer stretches, so space the window gains goes to the Source column.
  header()->setSectionResizeMode(colSource, QHeaderView::Stretch);
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  const QString picture = QString::fromStdString(DataDir() + "/skin/lvBack.png");
  // Without the picture, background_ stays null and the empty look shows only the hint text.
  if (QFileInfo::exists(picture)) background_.load(picture);
}

// Remote URLs are skipped; null data, or data without URLs, gives an empty list.
QStringList TFileListView::LocalFiles(const QMimeData *data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

void TFileListView::dragEnterEvent(QDragEnterEvent *event) {
  // Enter and move use the same test, so the cursor shows a refusal for the whole drag while files
  // are not accepted.
  if (acceptingFiles_ && !LocalFiles(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFileListView::dragMoveEvent(QDragMoveEvent *event) {
  if (acceptingFiles_ && !LocalFiles(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFileListView::dropEvent(QDropEvent *event) {
  const QStringList files = LocalFiles(event->mimeData());
  if (!acceptingFiles_ || files.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit FilesDropped(files);
}

QTreeWidgetItem *TFileListView::CheckBoxAt(QPoint at) {
  QTreeWidgetItem *item = itemAt(at);
  if (!item || !(item->flags() & Qt::ItemIsUserCheckable)) return nullptr;
  // The option is built as the item delegate would build it for the Source column, so the style
  // reports where the check indicator is drawn. Rows without the checkable flag give null.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualItemRect(item);
  option.rect.setWidth(columnWidth(colSource));
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
  return box.contains(at) ? item : nullptr;
}

void TFileListView::Toggle(QTreeWidgetItem *item) {
  item->setCheckState(colSource, item->checkState(colSource) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void TFileListView::mousePressEvent(QMouseEvent *event) {
  QTreeWidgetItem *item = CheckBoxAt(event->position().toPoint());
  // This applies only to a plain left press on the box of a row that is one of several selected
  // rows. Any other press clears pressedBox_ and selects as usual.
  if (item && item->isSelected() && event->button() == Qt::LeftButton &&
      event->modifiers() == Qt::NoModifier && selectedItems().size() > 1) {
    // The release ticks the box; the press must not select the row alone.
    pressedBox_ = item;
    event->accept();
    return;
  }
  pressedBox_ = nullptr;
  QTreeWidget::mousePressEvent(event);
}

void TFileListView::mouseReleaseEvent(QMouseEvent *event) {
  // pressedBox_ is cleared whatever happens, so a later release cannot tick a stale row. Releasing
  // away from the same box ticks nothing but is still consumed.
  QTreeWidgetItem *pressed = std::exchange(pressedBox_, nullptr);
  if (pressed && event->button() == Qt::LeftButton) {
    if (CheckBoxAt(event->position().toPoint()) == pressed) Toggle(pressed);
    event->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

void TFileListView::keyPressEvent(QKeyEvent *event) {
  // Space ticks the current row whichever column holds the keyboard focus.
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
      event->modifiers() == Qt::NoModifier && currentItem() &&
      (currentItem()->flags() & Qt::ItemIsUserCheckable)) {
    Toggle(currentItem());
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void TFileListView::paintEvent(QPaintEvent *event) {
  QTreeWidget::paintEvent(event);
  // Rows are drawn by the base class; the hint only shows while the list is empty.
  if (topLevelItemCount() > 0) return;
  // The empty look: the background picture centred, and how to fill the list.
  QPainter p(viewport());
  const QRect area = viewport()->rect();
  if (!background_.isNull()) {
    // Scaled to the screen's pixels, not the layout's, so that a scaled desktop shows it sharp.
    const qreal density = devicePixelRatioF();
    // The scale is computed in device pixels. For example, a 400×300 area at density 1.5 scales
    // the picture to fit 600×450. deviceIndependentSize turns that back into layout units for
    // centring.
    QPixmap scaled = background_.scaled(area.size() * density, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(density);
    const QSize shown = scaled.deviceIndependentSize().toSize();
    p.drawPixmap(area.center() - QPoint(shown.width() / 2, shown.height() / 2), scaled);
  }
  // The placeholder colour keeps the hint readable in light and dark palettes alike.
  p.setPen(palette().color(QPalette::PlaceholderText));
  p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
             "Drop video or audio files here, or press Add to choose them.");
}

} // namespace tovi
