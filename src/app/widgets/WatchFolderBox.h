// The watch folder's controls in the preferences: on or off, the folder, the profile its
// files are converted with, below-folders too, and the folder converted sources are moved
// to (optional). GUI thread.
#pragma once

#include <QGroupBox>

#include "appcore/WatchFolder.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tovi {

class TWatchFolderBox final : public QGroupBox {
  Q_OBJECT
public:
  explicit TWatchFolderBox(QWidget *parent);

  // Shows `settings`; the settle time is kept as it is (no control shows it).
  void Show(const TWatchSettings &settings);
  TWatchSettings Current() const;

  // ---- for tests and screenshots ----
  QCheckBox *OnBox() const { return on_; }
  QLineEdit *FolderField() const { return folder_; }
  QComboBox *ProfileBox() const { return profile_; }
  QCheckBox *SubfoldersBox() const { return subfolders_; }
  QCheckBox *MoveBox() const { return move_; }
  QLineEdit *DoneField() const { return done_; }

private:
  void UpdateEnabled();
  void Choose(QLineEdit *field);

  TWatchSettings shown_;
  QCheckBox *on_, *subfolders_, *move_;
  QLineEdit *folder_, *done_;
  QComboBox *profile_;
  QPushButton *browse_, *browseDone_;
};

} // namespace tovi
