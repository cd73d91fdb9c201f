/*
 * Draws the live preview and runs the progress dialog of a conversion run. Reports reach
 * ShowProgress. SetPreviewFrame only stores the newest frame and its time, and a 100 ms timer
 * moves that frame into the preview and refreshes the elapsed, remaining and queue times, so
 * frames arriving faster than that do not each cause a repaint. Run resets the labels and the
 * per-task state before showing the window and starting the converter. Every close goes through
 * closeEvent: it asks while the run goes on, then stops the converter and waits, and emits Stopped
 * once the close has finished.
 */
#include "app/ProgressWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "appcore/GlobalObject.h"
#include "appcore/Settings.h"
#include "appcore/TrimRange.h"
#include "app/widgets/SnapshotSaving.h"
#include "app/widgets/ThemeColors.h"
#include "converter/Converter.h"

namespace tovi {
namespace {

// Minimum size of the preview widget and the exact size of the image Rendered produces.
constexpr QSize kPreviewSize(372, 210);

} // namespace

TPreviewPicture::TPreviewPicture(QWidget *parent) : QWidget(parent) {
  setObjectName("preview");
  setMinimumSize(kPreviewSize);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPreviewPicture::SetFrame(QImage frame) {
  frame_ = std::move(frame);
  update();
}

void TPreviewPicture::Clear() {
  frame_ = QImage();
  update();
}

// Used by both painting and Rendered, so the small snapshot matches the screen: the ground first,
// then the frame in the rectangle FitPreviewRect computes for the frame inside size.
void TPreviewPicture::Draw(QPainter &p, QSize size) const {
  p.fillRect(QRect(QPoint(0, 0), size), PreviewGround(palette()));
  if (frame_.isNull()) return;
  const TPreviewRect r = FitPreviewRect(size.width(), size.height(), frame_.width(), frame_.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // FitPreviewRect gives edges, so width and height are Right minus Left and Bottom minus Top.
  p.drawImage(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), frame_);
}

void TPreviewPicture::paintEvent(QPaintEvent *) {
  QPainter p(this);
  Draw(p, size());
}

QImage TPreviewPicture::Rendered() const {
  // Drawn at the fixed preview size, whatever size the widget has on screen.
  QImage image(kPreviewSize, QImage::Format_RGB888);
  QPainter p(&image);
  Draw(p, kPreviewSize);
  return image;
}

TProgressWindow::TProgressWindow(TCustomConverter &converter, std::string settingsFile, QWidget *parent)
    : QDialog(parent), converter_(converter), settingsFile_(std::move(settingsFile)) {
  setWindowTitle("Progress");
  setObjectName("progressWindow");
  setWindowModality(Qt::ApplicationModal);
  auto *layout = new QVBoxLayout(this);
  picture_ = new TPreviewPicture(this);
  layout->addWidget(picture_, 1);

  auto *labels = new QFormLayout;
  // Each value label gets an object name to be found by, and its text can be selected with the
  // mouse.
  const auto value = [&](const char *caption, const char *name) {
    auto *label = new QLabel(this);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labels->addRow(caption, label);
    return label;
  };
  time_ = value("Current Time:", "lblTime");
  length_ = value("Length:", "lblLength");
  size_ = value("File Size:", "lblSize");
  position_ = value("Progress:", "lblProgress");
  file_ = value("File:", "lblOutput");
  elapsed_ = value("Elapsed:", "lblElapsed");
  remaining_ = value("Remaining:", "lblRemaining");
  queueLeft_ = value("All files:", "lblQueueLeft");
  file_->setMinimumWidth(283);
  layout->addLayout(labels);

  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setTextVisible(true);
  layout->addWidget(bar_);

  shutDown_ = new QCheckBox("Shut down computer after conversion", this);
  open_ = new QCheckBox("Open the output folder after conversion", this);
  layout->addWidget(shutDown_);
  layout->addWidget(open_);

  auto *buttons = new QHBoxLayout;
  snap_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "", this);
  snap_->setToolTip("Save snapshot picture");
  pause_ = new QPushButton("Pause", this);
  resume_ = new QPushButton("Resume", this);
  cancel_ = new QPushButton("Cancel", this);
  buttons->addWidget(snap_);
  buttons->addStretch(1);
  buttons->addWidget(pause_);
  buttons->addWidget(resume_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  timer_ = new QTimer(this);
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] {
    // A null or zero-size frame leaves the previous picture in place.
    if (!frame_.isNull() && frame_.width() > 0 && frame_.height() > 0) {
      picture_->SetFrame(frame_);
      // The report's time lags the picture by what the encoder holds back; the label
      // names the time of the picture the user sees.
      if (framePts_ >= 0) {
        shownPts_ = framePts_;
        time_->setText(QString::fromStdString(EndTimeText(shownPts_)));
      }
    }
    ShowTimes();
  });
  // Pause and Resume each enable only the other button, so the same call cannot be made twice in a
  // row.
  connect(pause_, &QPushButton::clicked, this, [this] {
    converter_.Pause();
    pause_->setEnabled(false);
    resume_->setEnabled(true);
    emit PausedChanged(true);
  });
  connect(resume_, &QPushButton::clicked, this, [this] {
    converter_.Resume();
    pause_->setEnabled(true);
    resume_->setEnabled(false);
    emit PausedChanged(false);
  });
  // Cancel only closes the window; the stop happens in closeEvent, so Cancel, Esc and the title
  // bar share one path.
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  connect(snap_, &QPushButton::clicked, this, [this] { SaveSnapshots(); });
  resize(420, 460);
}

// Per-task state is reset before the window shows and the converter starts last, so the first
// report finds task_ at -1 and starts the task clock. The Open box is ticked again on every run.
void TProgressWindow::Run() {
  for (QLabel *label : {time_, length_, size_, position_, file_, elapsed_, remaining_, queueLeft_})
    label->clear();
  framePts_ = shownPts_ = -1;
  task_ = -1;
  last_ = {};
  open_->setChecked(true);
  pause_->setEnabled(true);
  resume_->setEnabled(false);
  frame_ = QImage();
  picture_->Clear();
  bar_->setValue(0);
  timer_->start();
  running_ = true;
  show();
  converter_.StartTask(1);
}

void TProgressWindow::ShowProgress(const TProgressTexts &texts) {
  // The percentage is optional; out-of-range values are clamped, so 104 shows 100.
  if (texts.Percent) bar_->setValue(std::clamp(*texts.Percent, 0, 100));
  // A new task number restarts the elapsed clock and drops the shown picture time, so the previous
  // file's times do not carry over.
  if (texts.Task != task_) {
    task_ = texts.Task;
    taskClock_.start();
    shownPts_ = -1;
  }
  last_ = texts;
  // A file without pictures has only the report's time.
  if (shownPts_ < 0) time_->setText(QString::fromStdString(texts.Time));
  length_->setText(QString::fromStdString(texts.Length));
  size_->setText(QString::fromStdString(texts.Size));
  position_->setText(QString::fromStdString(texts.Position));
  file_->setText(QString::fromStdString(texts.File));
  ShowTimes();
}

void TProgressWindow::ShowTimes() {
  // Nothing is shown until the first report has set the task and started its clock.
  if (task_ < 0 || !taskClock_.isValid()) return;
  if (estimate_ && clock_) {
    const auto percent = estimate_->Percent();
    const auto left = estimate_->LeftUs(clock_());
    // Shows "unknown" when the estimate has no percentage, and "estimating" while it has a
    // percentage but no time left yet.
    QString text = !percent ? QString("unknown")
                   : left   ? QString::fromStdString(LeftText(*left) + " left")
                            : QString("estimating");
    if (percent) text += QString(" (%1% done)").arg(*percent);
    queueLeft_->setText(text);
  }
  // QElapsedTimer counts milliseconds; the times here are in microseconds, so 2500 ms becomes
  // 2500000 µs and the elapsed label gets 2 whole seconds.
  const std::int64_t elapsedUs = taskClock_.elapsed() * 1000;
  elapsed_->setText(QString::fromStdString(ShortTimeText(elapsedUs / 1000000)));
  const std::string left = RemainingText(elapsedUs, last_.DoneUs, last_.TotalUs);
  // A report without a total length (TotalUs 0 or less) shows "unknown"; an empty RemainingText
  // shows "estimating".
  remaining_->setText(last_.TotalUs <= 0 ? QString("unknown")
                      : left.empty()     ? QString("estimating")
                                         : QString::fromStdString(left));
}

void TProgressWindow::ShowFinished() { bar_->setValue(100); }

// running_ is cleared first, so the close that follows does not ask.
void TProgressWindow::CloseAfterRun() {
  running_ = false;
  close();
}

// Only stored here; the timer shows the frame at its next tick.
void TProgressWindow::SetPreviewFrame(QImage frame, std::int64_t ptsUs) {
  frame_ = std::move(frame);
  framePts_ = ptsUs;
}

bool TProgressWindow::OpenFolderChecked() const { return open_->isChecked(); }
bool TProgressWindow::ShutDownChecked() const { return shutDown_->isChecked(); }

void TProgressWindow::closeEvent(QCloseEvent *event) {
  // Every close stops the run: Cancel's, and the one after the all-ended notice (which
  // finds nothing running). The wait runs queued GUI work in between, so the workers'
  // progress reports cannot deadlock it.
  if (stopping_) {
    event->ignore();
    return;
  }
  if (running_) {
    const QString question = "Stop the conversion? The file being converted is removed; the files not "
                             "converted yet stay in the list.";
    const bool yes = askStop_
                         ? askStop_(question)
                         : QMessageBox::question(this, "Cancel", question, QMessageBox::Yes | QMessageBox::No,
                                                 QMessageBox::No) == QMessageBox::Yes;
    // The run may have ended while the question waited.
    if (!yes && running_) {
      event->ignore();
      return;
    }
  }
  running_ = false;
  // stopping_ stays set for the whole wait in Stop(true). A close requested from GUI work run
  // during the wait is ignored, so closeEvent cannot run inside itself.
  stopping_ = true;
  converter_.Stop(true);
  stopping_ = false;
  timer_->stop();
  event->accept();
  // After the close has finished: what waits for the stop may close this window too.
  QMetaObject::invokeMethod(
      this, [this] { emit Stopped(); }, Qt::QueuedConnection);
}

// Sending reject through close makes Esc go through closeEvent's question instead of hiding the
// dialog directly.
void TProgressWindow::reject() { close(); }

// Nothing is saved before the first frame. The full snapshot copies the newest stored frame, which
// may be newer than the picture on screen; the small one is the preview as drawn at 372 x 210.
void TProgressWindow::SaveSnapshots() {
  if (frame_.isNull()) return;
  const QImage full = frame_.copy();
  const QImage small = picture_->Rendered();
  std::string folder;
  SaveSnapshotFiles(this, settingsFile_, full, small, folder);
}

} // namespace tovi
