// The main window's list selection: several rows may be selected at once (Shift and Ctrl
// clicks, Ctrl+A), and what acts on the selection acts on every selected row.
#include <QHeaderView>
#include <QSignalBlocker>

#include <algorithm>

#include "app/MainWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/PreviewPanel.h"
#include "appcore/FileList.h"

namespace tovi {

std::vector<int> TMainWindow::SelectedRows() const {
  std::vector<int> rows;
  for (QTreeWidgetItem *item : list_->selectedItems())
    if (const int row = list_->indexOfTopLevelItem(item); row >= 0 && row < static_cast<int>(rows_.size()))
      rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMainWindow::RemoveSelected() {
  std::vector<int> chosen = SelectedRows();
  if (chosen.empty()) {
    // The keyboard's current row counts as the selection when nothing is highlighted.
    const int current = list_->indexOfTopLevelItem(list_->currentItem());
    if (current >= 0 && current < static_cast<int>(rows_.size())) chosen.push_back(current);
  }
  if (running_ || chosen.empty()) return;
  const int count = static_cast<int>(rows_.size());
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
    rows_.erase(rows_.begin() + *it);
  RefreshList();
  // The row that moved into the first removed place, else the new last row.
  SelectRow(RowAfterRemove(count - static_cast<int>(chosen.size()) + 1, chosen.front()));
  if (rows_.empty()) preview_->Stop();
  JournalRows(false);
}

void TMainWindow::SelectRow(int row) {
  if (row < 0 || row >= list_->topLevelItemCount()) return;
  QTreeWidgetItem *item = list_->topLevelItem(row);
  list_->setCurrentItem(item); // selects this row alone
  list_->scrollToItem(item);
}

void TMainWindow::CheckChanged(QTreeWidgetItem *item) {
  const int row = list_->indexOfTopLevelItem(item);
  if (running_ || row < 0 || row >= static_cast<int>(rows_.size())) return;
  const bool checked = item->checkState(0) == Qt::Checked;
  // A box ticked on a selected row ticks the whole selection (Space does the same).
  std::vector<int> targets{row};
  if (item->isSelected()) targets = SelectedRows();
  const QSignalBlocker block(list_);
  for (const int r : targets) {
    rows_[static_cast<std::size_t>(r)].Checked = checked;
    list_->topLevelItem(r)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
  list_->viewport()->update();
  JournalRows(false);
}

} // namespace tovi
