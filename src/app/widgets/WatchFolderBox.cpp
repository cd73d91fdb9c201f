/*
 * Builds the watch folder group's grid of check boxes, fields, browse buttons and profile list,
 * and maps it to and from a TWatchSettings. Show fills the controls and keeps a copy of the
 * settings. Current starts from that copy and lays the controls' values over it, so any field with
 * no control passes through unchanged. UpdateEnabled runs after Show and on each toggle of the on
 * and move boxes, greying the controls the current choices leave without effect.
 */
#include "app/widgets/WatchFolderBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileDisplay.h"

namespace tovi {

TWatchFolderBox::TWatchFolderBox(QWidget *parent) : QGroupBox("Watch folder", parent) {
  setObjectName("watchFolderBox");
  auto *grid = new QGridLayout(this);
  on_ = new QCheckBox("&Convert the files that appear in this folder:", this);
  on_->setToolTip("A file is converted once it has stopped growing; each file once");
  grid->addWidget(on_, 0, 0, 1, 3);
  folder_ = new QLineEdit(this);
  folder_->setObjectName("watchFolder");
  browse_ = new QPushButton("Bro&wse...", this);
  grid->addWidget(folder_, 1, 0, 1, 2);
  grid->addWidget(browse_, 1, 2);
  subfolders_ = new QCheckBox("Also the folders inside it", this);
  grid->addWidget(subfolders_, 2, 0, 1, 3);
  grid->addWidget(new QLabel("Convert with:", this), 3, 0);
  profile_ = new QComboBox(this);
  profile_->setObjectName("watchProfile");
  // Each item carries its profile code as data, which Show looks up and Current reads back.
  for (const int code : AllProfileCodes())
    profile_->addItem(QString::fromStdString(ShownProfileName(code)), code);
  grid->addWidget(profile_, 3, 1, 1, 2);
  move_ = new QCheckBox("&Move converted sources to:", this);
  grid->addWidget(move_, 4, 0, 1, 3);
  done_ = new QLineEdit(this);
  done_->setObjectName("doneFolder");
  browseDone_ = new QPushButton("Brow&se...", this);
  grid->addWidget(done_, 5, 0, 1, 2);
  grid->addWidget(browseDone_, 5, 2);
  grid->setColumnStretch(1, 1);

  for (QCheckBox *box : {on_, move_})
    connect(box, &QCheckBox::toggled, this, &TWatchFolderBox::UpdateEnabled);
  connect(browse_, &QPushButton::clicked, this, [this] { Choose(folder_); });
  connect(browseDone_, &QPushButton::clicked, this, [this] { Choose(done_); });
  // Sets the first enabled states, because toggled fires only on a change.
  UpdateEnabled();
}

void TWatchFolderBox::Show(const TWatchSettings &s) {
  shown_ = s;
  on_->setChecked(s.On);
  folder_->setText(QString::fromStdString(s.Folder));
  subfolders_->setChecked(s.Subfolders);
  const int index = profile_->findData(s.ProfileCode);
  // A code with no item falls back to the first profile instead of leaving nothing selected.
  profile_->setCurrentIndex(index >= 0 ? index : 0);
  // The move box is checked exactly when a done folder is set; Current writes an empty folder
  // while it is unchecked.
  move_->setChecked(!s.DoneFolder.empty());
  done_->setText(QString::fromStdString(s.DoneFolder));
  UpdateEnabled();
}

TWatchSettings TWatchFolderBox::Current() const {
  TWatchSettings s = shown_;
  s.On = on_->isChecked();
  s.Folder = folder_->text().trimmed().toStdString();
  s.Subfolders = subfolders_->isChecked();
  s.ProfileCode = profile_->currentData().toInt();
  s.DoneFolder = move_->isChecked() ? done_->text().trimmed().toStdString() : std::string();
  return s;
}

void TWatchFolderBox::UpdateEnabled() {
  const bool on = on_->isChecked();
  for (QWidget *w : std::initializer_list<QWidget *>{folder_, browse_, subfolders_, profile_, move_})
    w->setEnabled(on);
  // The done folder's field and button need both boxes checked.
  done_->setEnabled(on && move_->isChecked());
  browseDone_->setEnabled(on && move_->isChecked());
}

void TWatchFolderBox::Choose(QLineEdit *field) {
  const QString chosen = QFileDialog::getExistingDirectory(this, "Choose a folder", field->text());
  // A cancelled dialog returns an empty string, which leaves the field as it was.
  if (!chosen.isEmpty()) field->setText(chosen);
}

} // namespace tovi
