// The tracks window ("Audio and Subtitles"): which audio tracks of the selected row's
// source are converted (its default, all, or one of them) and what becomes of the
// subtitles (kept as a track, burned into the picture, left out), from the source or
// from a subtitle file; a file beside the source with its name is offered. OK writes the
// choice into the row's record. GUI thread only.
#pragma once

#include <QDialog>

#include "appcore/FileRecord.h"
#include "appcore/TrackChoice.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tovi {

class TTracksWindow final : public QDialog {
  Q_OBJECT
public:
  // `tracks` describes the source of `record`, which OK changes.
  TTracksWindow(TlvFilesRecord &record, const TSourceTracks &tracks, QWidget *parent);

  // ---- for tests and screenshots ----
  QComboBox *AudioBox() const { return audio_; }
  QRadioButton *KeepButton() const { return keep_; }
  QRadioButton *BurnButton() const { return burn_; }
  QRadioButton *NoneButton() const { return none_; }
  QLineEdit *FileField() const { return file_; }
  QPushButton *BesideButton() const { return beside_; }
  QPushButton *OkButton() const { return ok_; }

private:
  void Store();

  TlvFilesRecord &record_;
  QComboBox *audio_;
  QRadioButton *keep_, *burn_, *none_;
  QLineEdit *file_;
  QPushButton *beside_ = nullptr, *ok_;
};

} // namespace tovi
