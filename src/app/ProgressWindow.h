// The modal progress window of a conversion run: the current file's labels and bar, a
// live preview of the frames being converted, Pause, Resume, Cancel, a snapshot button
// and the two completion choices. Showing it starts the converter (one task at a time
// on a worker thread); closing it, by Cancel or after the run, stops the converter and
// waits for it. A close while the run goes on (Cancel, Esc, the title bar) asks first. GUI thread only: the
// main window feeds it from its event handlers.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>

#include <cstdint>

#include <functional>
#include <string>

#include "appcore/ProgressTexts.h"
#include "appcore/QueueEstimate.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tovi {

class TCustomConverter;

// The live preview: the latest frame scaled to fit, centred on a light blue ground.
class TPreviewPicture final : public QWidget {
public:
  explicit TPreviewPicture(QWidget *parent);
  void SetFrame(QImage frame);
  void Clear();
  // What the widget shows at its 372 x 210 size (the small snapshot).
  QImage Rendered() const;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  void Draw(QPainter &p, QSize size) const;
  QImage frame_;
};

class TProgressWindow final : public QDialog {
  Q_OBJECT
public:
  TProgressWindow(TCustomConverter &converter, std::string settingsFile, QWidget *parent);

  // Prepares the window, shows it (application-modal) and starts the converter's tasks.
  void Run();
  // One progress report of the running task; the bar moves only when the percentage is
  // known.
  void ShowProgress(const TProgressTexts &texts);
  void ShowFinished(); // the current task finished: bar at 100
  // The run has ended: closes the window without asking.
  void CloseAfterRun();
  // Answers the question a close asks while the run goes on (tests, screenshots); unset,
  // a message box asks.
  void SetStopQuestion(std::function<bool(const QString &question)> ask) { askStop_ = std::move(ask); }
  // The newest preview frame (a copy owned by the window) and its time in the output,
  // microseconds (-1 when unknown): Current Time shows the time of the picture shown.
  void SetPreviewFrame(QImage frame, std::int64_t ptsUs = -1);

  // The estimate of the whole queue the Queue Left line reads, with the clock it is fed
  // with (microseconds); the estimate must outlive the window's use of it.
  void SetQueueEstimate(const TQueueEstimate *estimate, std::function<std::int64_t()> clock) {
    estimate_ = estimate;
    clock_ = std::move(clock);
  }

  bool OpenFolderChecked() const;
  bool ShutDownChecked() const;

  QPushButton *PauseButton() const { return pause_; }
  QPushButton *ResumeButton() const { return resume_; }
  QPushButton *CancelButton() const { return cancel_; }
  QPushButton *SnapButton() const { return snap_; }
  QCheckBox *OpenFolderBox() const { return open_; }
  QCheckBox *ShutDownBox() const { return shutDown_; }
  QProgressBar *Bar() const { return bar_; }
  const QImage &PreviewFrame() const { return frame_; }
  // True while a close waits for the converter to stop. The wait runs queued GUI work,
  // so notices can be handled inside it; whatever must not run there (clearing the
  // tasks) waits for Stopped.
  bool Stopping() const { return stopping_; }

signals:
  // Pause and Resume change the main window's commands too.
  void PausedChanged(bool paused);
  // A close has stopped the converter.
  void Stopped();

protected:
  void closeEvent(QCloseEvent *event) override;
  void reject() override; // Esc closes like Cancel

private:
  void SaveSnapshots();

  TCustomConverter &converter_;
  std::string settingsFile_;
  QImage frame_;               // the newest preview frame
  std::int64_t framePts_ = -1; // its time; -1 unknown
  std::int64_t shownPts_ = -1; // the time of the picture on show; -1 none yet
  int task_ = -1;              // the task the labels describe
  QElapsedTimer taskClock_;    // since the current task's first report
  TProgressTexts last_;        // the current task's newest report
  TPreviewPicture *picture_;
  // The elapsed and remaining times of the current file.
  void ShowTimes();

  QLabel *time_, *length_, *size_, *position_, *file_, *elapsed_, *remaining_, *queueLeft_;
  const TQueueEstimate *estimate_ = nullptr;
  std::function<std::int64_t()> clock_;
  QProgressBar *bar_;
  QCheckBox *shutDown_, *open_;
  QPushButton *pause_, *resume_, *cancel_, *snap_;
  QTimer *timer_;
  bool stopping_ = false;
  bool running_ = false; // from Run until CloseAfterRun
  std::function<bool(const QString &)> askStop_;
};

} // namespace tovi
