/*
 * Builds the preferences dialog and moves its values between the settings file and the widgets.
 * Each new showing loads the stored preferences and watch settings into the widgets. Default
 * refills the widgets from DefaultPreferences without writing anything. Ok reads the widgets back
 * through Current and saves the preferences and the watch settings, but only after the typed
 * snapshot folder and the watch settings pass their checks. The snapshot folder differs from the
 * rest: Brows and a taken typed folder go through SetSnapshotFolder, which writes it at once, so a
 * later Cancel does not undo it. The size pair and the format pair each keep at least one box
 * ticked, and the quality spin box and slider mirror each other.
 */
#include "app/PreferenceWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/FolderChooser.h"
#include "app/widgets/FieldCommit.h"
#include "app/widgets/WatchFolderBox.h"
#include "appcore/ConversionQueue.h"
#include "appcore/Settings.h"

namespace tovi {
namespace {

// Tooltip of the quality spin box; the \r\n pairs break it into lines.
const char *const kQualityHint =
    "Use Compression Quality to set the compression quality of the \r\nJPEG image when writing out a "
    "snapshot jpeg image. Higher compression \r\nresults in a poorer picture quality, but a smaller file "
    "size. \r\n\r\n The higher the Compression Quality value (up to a maximum of 100), \r\nthe better the "
    "image quality, but the larger the file size. \r\nThe lower the Compression Quality value (to a minimum "
    "of 1),\r\n the smaller the resulting file size, but at the expense of picture quality.";

// Shorthand for turning the std::string values of settings and messages into QString.
QString Q(const std::string &text) { return QString::fromStdString(text); }

// Clicking one box of a pair off while the other is off too turns it back on: one of
// the two stays ticked.
void KeepOneTicked(QCheckBox *a, QCheckBox *b) {
  // clicked is emitted only for a user's click, after the box has toggled, so `on` is the new
  // state. setChecked does not emit clicked, so turning the box back on here cannot set off the
  // other lambda and loop.
  QObject::connect(a, &QCheckBox::clicked, a, [a, b](bool on) {
    if (!on && !b->isChecked()) a->setChecked(true);
  });
  QObject::connect(b, &QCheckBox::clicked, b, [a, b](bool on) {
    if (!on && !a->isChecked()) b->setChecked(true);
  });
}

} // namespace

TPreferenceWindow::TPreferenceWindow(const TGlobalObject &global, ICompletionActions &desktop,
                                     QWidget *parent)
    : QDialog(parent), global_(global), desktop_(desktop) {
  setWindowTitle("Preference");
  setObjectName("preferenceWindow");
  setModal(true);
  resize(480, 560);
  auto *layout = new QVBoxLayout(this);

  auto *snapshot = new QGroupBox("Snapshot", this);
  auto *grid = new QGridLayout(snapshot);
  grid->addWidget(new QLabel("Snapshot folder:", snapshot), 0, 0, 1, 3);
  folder_ = new QLineEdit(snapshot);
  folder_->setObjectName("snapshotFolder");
  folder_->setToolTip("Type a folder and press Enter, or choose one with Brows");
  // Runs TakeTypedFolder when the typed value is taken (Enter or leaving the field), not on every
  // keystroke.
  TakeTypedValues(folder_, [this] { TakeTypedFolder(); });
  open_ = new QPushButton("&Open", snapshot);
  browse_ = new QPushButton("&Brows", snapshot);
  grid->addWidget(folder_, 1, 0, 1, 3);
  grid->addWidget(open_, 1, 3);
  grid->addWidget(browse_, 1, 4);

  grid->addWidget(new QLabel("Snapshot size:", snapshot), 2, 0);
  fullSize_ = new QCheckBox("Full Size", snapshot);
  smallSize_ = new QCheckBox("Small Size", snapshot);
  grid->addWidget(fullSize_, 2, 1);
  grid->addWidget(smallSize_, 2, 2);
  grid->addWidget(new QLabel("Snapshot format:", snapshot), 3, 0);
  bmp_ = new QCheckBox("BMP", snapshot);
  jpg_ = new QCheckBox("JPG", snapshot);
  grid->addWidget(bmp_, 3, 1);
  grid->addWidget(jpg_, 3, 2);

  grid->addWidget(new QLabel("Jpg Compression Quality:", snapshot), 4, 0);
  qualitySpin_ = new QSpinBox(snapshot);
  // Spin box and slider share the range 1 to 100, so the mirroring connections below never clamp
  // one to a value the other rejects.
  qualitySpin_->setRange(1, 100);
  qualitySpin_->setToolTip(kQualityHint);
  qualitySlider_ = new QSlider(Qt::Horizontal, snapshot);
  qualitySlider_->setRange(1, 100);
  grid->addWidget(qualitySpin_, 4, 1);
  grid->addWidget(qualitySlider_, 4, 2, 1, 3);
  auto *note = new QLabel("(The higher the value, the better the image quality.)", snapshot);
  grid->addWidget(note, 5, 0, 1, 5);
  layout->addWidget(snapshot);

  auto *work = new QGroupBox("Work priority", this);
  auto *radios = new QHBoxLayout(work);
  priority_ = new QButtonGroup(this);
  int id = 0;
  // Button ids follow the caption order: Idle 0, Normal 1, Lower 2, Lowest 3. These ids are what
  // Current stores as Priority and what ShowPreferences looks up.
  for (const char *caption : {"Idle", "Normal", "Lower", "Lowest"}) {
    auto *radio = new QRadioButton(caption, work);
    priority_->addButton(radio, id++);
    radios->addWidget(radio);
  }
  layout->addWidget(work);
  auto *folders = new QGroupBox("Added folders", this);
  auto *foldersLayout = new QVBoxLayout(folders);
  keepFolders_ = new QCheckBox("Keep the folder structure under the output folder", folders);
  keepFolders_->setObjectName("keepFolderStructure");
  keepFolders_->setToolTip("Files added with a folder are written to the same subfolders below the output "
                           "folder (Films/Season 1/...), not all side by side");
  foldersLayout->addWidget(keepFolders_);
  layout->addWidget(folders);
  watch_ = new TWatchFolderBox(this);
  layout->addWidget(watch_);
  layout->addStretch(1);

  auto *buttons = new QHBoxLayout;
  default_ = new QPushButton("&Default", this);
  ok_ = new QPushButton("&Ok", this);
  cancel_ = new QPushButton("&Cancel", this);
  buttons->addWidget(default_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  ok_->setDefault(true);

  KeepOneTicked(fullSize_, smallSize_);
  KeepOneTicked(bmp_, jpg_);
  // The quality is for JPEG snapshots only. Connected after KeepOneTicked, so the box
  // already shows its final state.
  for (QCheckBox *box : {bmp_, jpg_})
    connect(box, &QCheckBox::clicked, this, [this] {
      qualitySpin_->setEnabled(jpg_->isChecked());
      qualitySlider_->setEnabled(jpg_->isChecked());
    });
  // Each setter emits valueChanged only when the value changes, so the pair settles after one
  // round trip: moving the slider to 80 sets the spin box to 80, whose signal sets the slider to
  // 80, which is unchanged and emits nothing.
  connect(qualitySlider_, &QSlider::valueChanged, qualitySpin_, &QSpinBox::setValue);
  connect(qualitySpin_, &QSpinBox::valueChanged, qualitySlider_, &QSlider::setValue);

  connect(open_, &QPushButton::clicked, this, &TPreferenceWindow::OpenFolder);
  connect(browse_, &QPushButton::clicked, this, &TPreferenceWindow::Browse);
  // Default only refills the snapshot, priority and folder widgets; the watch box is untouched and
  // nothing is written until Ok.
  connect(default_, &QPushButton::clicked, this, [this] { ShowPreferences(DefaultPreferences()); });
  connect(ok_, &QPushButton::clicked, this, &TPreferenceWindow::OnOk);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TPreferenceWindow::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return; // the window manager re-showing it, not a new showing
  // Reloading on each new showing discards whatever a cancelled earlier showing left in the
  // widgets.
  TAppSettings settings(global_.SettingsFile());
  ShowPreferences(LoadPreferences(settings));
  watch_->Show(LoadWatchSettings(global_.SettingsFile()));
}

// Fills every widget from p without writing the settings file. The quality controls are enabled
// here directly, because setChecked does not emit clicked, so the handler set up in the
// constructor does not run.
void TPreferenceWindow::ShowPreferences(const TPreferences &p) {
  folder_->setText(Q(p.SnapFolder));
  folder_->setCursorPosition(0);
  fullSize_->setChecked(p.FullSize);
  smallSize_->setChecked(p.SmallSize);
  bmp_->setChecked(p.Bmp);
  jpg_->setChecked(p.Jpg);
  qualitySpin_->setEnabled(p.Jpg);
  qualitySlider_->setEnabled(p.Jpg);
  qualitySpin_->setValue(p.JpgQuality);
  qualitySlider_->setValue(p.JpgQuality);
  keepFolders_->setChecked(p.KeepFolderStructure);
  // A Priority with no matching button (for example -1 from Current) leaves no radio chosen,
  // rather than keeping the previous one.
  if (QAbstractButton *radio = priority_->button(p.Priority)) {
    radio->setChecked(true);
  } else if (QAbstractButton *chosen = priority_->checkedButton()) {
    priority_->setExclusive(false); // an exclusive group cannot be left with none chosen
    chosen->setChecked(false);
    priority_->setExclusive(true);
  }
}

TPreferences TPreferenceWindow::Current() const {
  TPreferences p;
  p.SnapFolder = folder_->text().toStdString();
  p.FullSize = fullSize_->isChecked();
  p.SmallSize = smallSize_->isChecked();
  p.Bmp = bmp_->isChecked();
  p.Jpg = jpg_->isChecked();
  p.JpgQuality = qualitySpin_->value();
  p.Priority = priority_->checkedId(); // -1 when none is chosen
  p.KeepFolderStructure = keepFolders_->isChecked();
  return p;
}

// ChooseSnapshotFolder compares the new folder with the field's current text. Any message is shown
// first; the field changes only when the folder was written or substituted, and then shows the
// path actually written.
void TPreferenceWindow::SetSnapshotFolder(const std::string &folder) {
  TAppSettings settings(global_.SettingsFile());
  const TFolderChoice choice = ChooseSnapshotFolder(settings, folder, folder_->text().toStdString());
  if (!choice.Message.empty()) QMessageBox::warning(this, "Warning", Q(choice.Message));
  if (choice.Result == TFolderChoice::TResult::Written ||
      choice.Result == TFolderChoice::TResult::Substituted)
    folder_->setText(Q(choice.WrittenPath));
}

// With stored folder A and typed folder B, the field goes back to A, TypedFolder checks B, and if
// B is accepted SetSnapshotFolder writes it and puts the written path in the field. If the typed
// text equals the stored folder, nothing is checked.
bool TPreferenceWindow::TakeTypedFolder() {
  const QString typed = folder_->text();
  const std::string stored = TAppSettings(global_.SettingsFile()).SnapOutPutDir();
  if (typed.toStdString() == stored) return true;
  folder_->setText(Q(stored)); // Brows' rule compares with the stored folder
  const std::string folder = TypedFolder(this, typed, global_.AppTitle());
  if (!folder.empty()) SetSnapshotFolder(folder);
  // A blank entry counts as taken even when TypedFolder returns nothing, so Ok goes on. A refused
  // non-blank entry returns false.
  return !folder.empty() || typed.trimmed().isEmpty();
}

// The chooser starts from the field's text; an empty result changes nothing.
void TPreferenceWindow::Browse() {
  const std::string chosen = ChooseWritableFolder(this, folder_->text(), global_.AppTitle());
  if (!chosen.empty()) SetSnapshotFolder(chosen);
}

// Opens the stored folder, not the field's text, and only when the field holds more than two
// characters.
void TPreferenceWindow::OpenFolder() {
  const std::string folder = TAppSettings(global_.SettingsFile()).SnapOutPutDir();
  if (folder_->text().size() > 2) desktop_.OpenOutputFolder(folder);
}

// Order of steps: the typed folder is taken first, then the watch settings are checked. Only when
// both pass are the preferences and watch settings saved and the dialog accepted. A refusal keeps
// the dialog open, and nothing from Current or the watch box is written.
void TPreferenceWindow::OnOk() {
  if (!TakeTypedFolder()) return; // Ok from the keyboard leaves a typed folder in the field
  const TWatchSettings watch = watch_->Current();
  if (const std::string problem = WatchSettingsProblem(watch); !problem.empty()) {
    QMessageBox::warning(this, "Watch folder", Q(problem));
    return;
  }
  TAppSettings settings(global_.SettingsFile());
  SavePreferences(settings, Current());
  SaveWatchSettings(global_.SettingsFile(), watch);
  accept();
}

} // namespace tovi
