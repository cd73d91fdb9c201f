/*
 * Builds a fixed-size modal dialog of labels and read-only fields once, then fills them on each
 * ShowFile call from a media probe's description of the file. A file that cannot be read leaves
 * every field empty except the name, and the probe's error or the thrown exception's text becomes
 * the name label's tooltip.
 */
#include "app/FileInfoWindow.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "converter/AVProbe.h"

namespace tovi {
namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

// Read-only rather than labels, so the values can still be selected and copied.
QLineEdit *NewField(QWidget *parent) {
  auto *field = new QLineEdit(parent);
  field->setReadOnly(true);
  return field;
}

} // namespace

TFileInfoWindow::TFileInfoWindow(QWidget *parent) : QDialog(parent) {
  setWindowTitle("File information");
  setObjectName("fileInfoWindow");
  setModal(true);
  setFixedSize(420, 460);
  auto *layout = new QVBoxLayout(this);

  auto *file = new QFormLayout;
  name_ = new QLabel(this);
  name_->setFixedWidth(270);
  duration_ = new QLabel(this);
  container_ = new QLabel(this);
  file->addRow("File Name:", name_);
  file->addRow("Duration:", duration_);
  file->addRow("Container:", container_);
  layout->addLayout(file);

  auto *video = new QGroupBox("Video ", this);
  auto *videoForm = new QFormLayout(video);
  format_ = NewField(video);
  resolution_ = NewField(video);
  bitRate_ = NewField(video);
  frameRate_ = NewField(video);
  totalFrames_ = NewField(video);
  videoForm->addRow("Codec:", format_);
  videoForm->addRow("Resolution:", resolution_);
  videoForm->addRow("Bit Rate:", bitRate_);
  videoForm->addRow("Frame Rate:", frameRate_);
  videoForm->addRow("Total Frame:", totalFrames_);
  layout->addWidget(video);

  auto *audio = new QGroupBox("Audio", this);
  auto *audioForm = new QFormLayout(audio);
  audioFormat_ = NewField(audio);
  audioBitRate_ = NewField(audio);
  sampleRate_ = NewField(audio);
  channels_ = NewField(audio);
  audioForm->addRow("Codec:", audioFormat_);
  audioForm->addRow("Bit Rate:", audioBitRate_);
  audioForm->addRow("Sample Rate:", sampleRate_);
  audioForm->addRow("Channel:", channels_);
  layout->addWidget(audio);
  layout->addStretch(1);

  ok_ = new QPushButton("&Ok", this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok_, 0, Qt::AlignRight);
}

void TFileInfoWindow::ShowFile(const std::string &fileName) {
  // Cleared first so that a failed read never shows the previous file's values.
  shown_ = TFileInformation{};
  QString problem;
  try {
    TAVProbe probe;
    if (probe.LoadFile(fileName))
      shown_ = DescribeFile(probe);
    else
      problem = Q(probe.LastErrorText());
  } catch (const std::exception &e) { // the libraries are missing
    // The exception's text goes to the name tooltip, in place of a probe error.
    problem = QString::fromUtf8(e.what());
  }
  // Only when the probe gave no name: the part after the last '/', so "/a/b.mp4" gives "b.mp4";
  // with no '/', npos + 1 wraps to 0 and the whole string is used.
  if (shown_.Name.empty()) shown_.Name = ShortFileName(fileName.substr(fileName.find_last_of('/') + 1));
  name_->setText(Q(shown_.Name));
  // The full path when the read worked, otherwise the reason it failed.
  name_->setToolTip(problem.isEmpty() ? Q(fileName) : problem);
  duration_->setText(Q(shown_.Duration));
  container_->setText(Q(shown_.Container));
  container_->setToolTip(Q(shown_.Format));
  format_->setText(Q(shown_.VideoFormat));
  resolution_->setText(Q(shown_.Resolution));
  bitRate_->setText(Q(shown_.BitRate));
  frameRate_->setText(Q(shown_.FrameRate));
  totalFrames_->setText(Q(shown_.TotalFrames));
  audioFormat_->setText(Q(shown_.AudioFormat));
  audioBitRate_->setText(Q(shown_.AudioBitRate));
  sampleRate_->setText(Q(shown_.SampleRate));
  channels_->setText(Q(shown_.Channels));
  // The focus goes to Ok, the default button, so Enter closes the dialog.
  ok_->setFocus();
}

} // namespace tovi
