/*
 * Builds the "Audio and Subtitles" dialog for one row's record from a description of its source's
 * tracks. Each choice widget is preset from the record. Only the OK button's Store writes the
 * choice back into the record, so Cancel leaves it untouched. The record is held by reference and
 * must outlive the dialog.
 */
#include "app/TracksWindow.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "appcore/IniFile.h"

namespace tovi {
namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

} // namespace

TTracksWindow::TTracksWindow(TlvFilesRecord &record, const TSourceTracks &tracks, QWidget *parent)
    : QDialog(parent), record_(record) {
  setWindowTitle("Audio and Subtitles");
  auto *layout = new QVBoxLayout(this);

  auto *audioGroup = new QGroupBox("Audio", this);
  auto *audioLayout = new QVBoxLayout(audioGroup);
  audio_ = new QComboBox(audioGroup);
  // Item data: the record's value for the choice.
  audio_->addItem("The source's default track", QString());
  // "All tracks" is offered only when there are at least two tracks to choose from.
  if (tracks.Audio.size() > 1) audio_->addItem("All tracks", QString(ALL_AUDIO_TRACKS));
  // Track items store 1-based numbers: the first listed track (i = 0) stores "1".
  for (std::size_t i = 0; i < tracks.Audio.size(); ++i)
    audio_->addItem("Track " + Q(tracks.Audio[i]), QString::number(i + 1));
  // A language chosen on the command line and kept in the record stays offered as such.
  if (!record.AudioTrack.empty() && audio_->findData(Q(record.AudioTrack)) < 0)
    audio_->addItem("Language or track " + Q(record.AudioTrack), Q(record.AudioTrack));
  // findData gives -1 when no item matches; the max with 0 then selects the source's default
  // track.
  audio_->setCurrentIndex(std::max(audio_->findData(Q(record.AudioTrack)), 0));
  audioLayout->addWidget(audio_);
  // The combo box stays usable without audio tracks; only the default item is in it then.
  if (tracks.Audio.empty()) audioLayout->addWidget(new QLabel("The source has no sound.", audioGroup));
  layout->addWidget(audioGroup);

  auto *subtitleGroup = new QGroupBox("Subtitles", this);
  auto *subtitleLayout = new QVBoxLayout(subtitleGroup);
  // The found subtitles are listed one per line under the heading, indented by two spaces.
  std::string found = tracks.Subtitles.empty() ? "The source has no subtitles." : "In the source:";
  for (const std::string &s : tracks.Subtitles)
    found += "\n  " + s;
  subtitleLayout->addWidget(new QLabel(Q(found), subtitleGroup));
  keep_ = new QRadioButton("&Keep them as a track the player can turn on\n"
                           "(burned in where the profile's device cannot show one)",
                           subtitleGroup);
  burn_ = new QRadioButton("&Burn them into the picture", subtitleGroup);
  none_ = new QRadioButton("&Leave them out", subtitleGroup);
  // The stored mode is compared in lower case; any value other than the burn and none modes, an
  // empty one included, checks Keep.
  const std::string mode = LowerCase(record.Subtitles);
  (mode == SUBTITLES_BURN ? burn_ : mode == SUBTITLES_NONE ? none_ : keep_)->setChecked(true);
  for (QRadioButton *b : {keep_, burn_, none_})
    subtitleLayout->addWidget(b);

  auto *fileRow = new QHBoxLayout;
  file_ = new QLineEdit(Q(record.SubtitleFile), subtitleGroup);
  file_->setPlaceholderText("the source's own subtitles");
  file_->setToolTip("A subtitle file (.srt, .ass) used instead of the source's own subtitles");
  auto *browse = new QPushButton("B&rowse...", subtitleGroup);
  fileRow->addWidget(new QLabel("From file:", subtitleGroup));
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(browse);
  subtitleLayout->addLayout(fileRow);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(this, "Subtitle file", file_->text(),
                                                        "Subtitles (*.srt *.ass *.ssa);;All files (*)");
    if (!chosen.isEmpty()) file_->setText(chosen);
  });
  // The button exists only when a file beside the source was found; otherwise beside_ stays null.
  if (!tracks.FileBeside.empty()) {
    beside_ = new QPushButton("&Use " + QFileInfo(Q(tracks.FileBeside)).fileName(), subtitleGroup);
    beside_->setToolTip("Found beside the source: " + Q(tracks.FileBeside));
    const QString beside = Q(tracks.FileBeside);
    connect(beside_, &QPushButton::clicked, this, [this, beside] { file_->setText(beside); });
    subtitleLayout->addWidget(beside_, 0, Qt::AlignLeft);
  }
  layout->addWidget(subtitleGroup);

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // Store runs before accept so that the record changes only through OK.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    Store();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void TTracksWindow::Store() {
  // The current item's data is the value written: "" for the default, the all-tracks value, a
  // 1-based track number, or the language kept from the record.
  record_.AudioTrack = audio_->currentData().toString().toStdString();
  // Keep writes an empty mode, which the constructor reads back as Keep.
  record_.Subtitles = burn_->isChecked() ? SUBTITLES_BURN : none_->isChecked() ? SUBTITLES_NONE : "";
  // Surrounding spaces are dropped; an empty field stores an empty path, which the placeholder
  // presents as the source's own subtitles.
  record_.SubtitleFile = file_->text().trimmed().toStdString();
}

} // namespace tovi
