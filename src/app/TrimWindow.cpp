/*
 * Lets the user pick a trim range for one file while previewing it in an embedded player. Begin
 * resets the window, shows it and opens the player. The player's file-open, position and state
 * callbacks go through InGuiThread, so widgets are only touched in the window's thread. Times are
 * kept in microseconds (startUs_, endUs_), while the range bar and the position slider count whole
 * seconds; MarkerOf and TakeMarkers convert between the two so that sub-second times survive moves
 * of the markers. Ok turns the times into an outcome through TrimFromTimes, and done stops the
 * player before the window closes.
 */
#include "app/TrimWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/widgets/FieldCommit.h"
#include "app/widgets/PlayerHost.h"
#include "app/widgets/RangeBar.h"
#include "app/widgets/SeekSlider.h"
#include "appcore/Settings.h"

namespace tovi {

namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

const char *const kZeroTime = "00:00:00";
constexpr std::int64_t kUsPerSecond = 1000000;
// How long a seek may take before it is checked, how far from the wanted time the
// picture may then be (a seek lands on a key frame), and how often it is asked again.
constexpr int kSeekCheckMs = 300;
// A seek is accepted once the shown frame is within 1.5 seconds of the wanted time.
constexpr std::int64_t kSeekToleranceUs = 1500000;
// After the first seek, at most this many repeats are made.
constexpr int kSeekAttempts = 3;

} // namespace

TTrimWindow::TTrimWindow(std::string settingsFile, QWidget *parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)) {
  setObjectName("trimWindow");
  setWindowTitle("Trim");

  host_ = new TPlayerHost(this);
  host_->setMinimumSize(320, 180);
  host_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName("positionBar");
  JumpToClick(position_); // a click picks a time as a drag does
  // Disabled until OnFileOpen has set the slider's range from the duration.
  position_->setEnabled(false);
  range_ = new TRangeBar(this);
  range_->setObjectName("rangeBar");

  play_ = new QPushButton("Play", this);
  pause_ = new QPushButton("Pause", this);
  stop_ = new QPushButton("Stop", this);
  startField_ = new QLineEdit(this);
  endField_ = new QLineEdit(this);
  for (QLineEdit *field : {startField_, endField_}) {
    field->setFixedWidth(110);
    field->setText(Q(TrimTimeText(0)));
    field->setToolTip("Hours:minutes:seconds.milliseconds, e.g. 0:00:03.250; Enter takes it");
  }
  startField_->setObjectName("trimStart");
  endField_->setObjectName("trimEnd");
  // Both fields are committed through TakeTypedTime; its result is ignored here because a failed
  // entry already restored the field and warned.
  TakeTypedValues(startField_, [this] { TakeTypedTime(true); });
  TakeTypedValues(endField_, [this] { TakeTypedTime(false); });
  positionLabel_ = new QLabel(QString(kZeroTime) + " / ", this);
  durationLabel_ = new QLabel(kZeroTime, this);
  default_ = new QPushButton("&Default", this);
  ok_ = new QPushButton("Ok", this);
  cancel_ = new QPushButton("Cancel", this);
  ok_->setDefault(true);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(host_, 1);
  layout->addWidget(position_);
  layout->addWidget(range_);
  auto *controls = new QHBoxLayout;
  for (QPushButton *b : {play_, pause_, stop_})
    controls->addWidget(b);
  controls->addSpacing(16);
  controls->addWidget(new QLabel("Trim Start: ", this));
  controls->addWidget(startField_);
  controls->addWidget(new QLabel("Trim End: ", this));
  controls->addWidget(endField_);
  controls->addStretch(1);
  controls->addWidget(positionLabel_);
  controls->addWidget(durationLabel_);
  layout->addLayout(controls);
  auto *answers = new QHBoxLayout;
  answers->addWidget(default_);
  answers->addStretch(1);
  answers->addWidget(ok_);
  answers->addWidget(cancel_);
  layout->addLayout(answers);
  resize(880, 560); // a picture of about 845 x 387
  // A single shot, started again by SeekTo and CheckSeek, so that one check is pending at a time.
  seekCheck_ = new QTimer(this);
  seekCheck_->setSingleShot(true);
  seekCheck_->setInterval(kSeekCheckMs);
  connect(seekCheck_, &QTimer::timeout, this, &TTrimWindow::CheckSeek);

  connect(play_, &QPushButton::clicked, this, &TTrimWindow::Play);
  connect(pause_, &QPushButton::clicked, this, [this] { player_.Pause(); });
  connect(stop_, &QPushButton::clicked, this, &TTrimWindow::StopPlayer);
  connect(default_, &QPushButton::clicked, this, &TTrimWindow::Default);
  connect(ok_, &QPushButton::clicked, this, &TTrimWindow::accept);
  connect(cancel_, &QPushButton::clicked, this, &TTrimWindow::reject);
  connect(range_, &TRangeBar::MarkerMoved, this, &TTrimWindow::OnMarkerMoved);
  // The blocker stops setValue from raising valueChanged, which would seek a second time; one
  // explicit seek follows.
  connect(range_, &TRangeBar::MarkerReleased, this, [this](int, int value) {
    {
      const QSignalBlocker block(position_);
      position_->setValue(value);
    }
    SeekToPosition();
  });
  // Keys and clicks on the position bar seek at once; a drag seeks when let go.
  connect(position_, &QSlider::valueChanged, this, [this] {
    if (!position_->isSliderDown()) SeekToPosition();
  });
  connect(position_, &QSlider::sliderReleased, this, &TTrimWindow::SeekToPosition);

  // The player may call from another thread, so each callback only queues its work for the
  // window's thread through InGuiThread.
  player_.SetOnFileOpen([this](TCustomPlayer *, std::int64_t duration, int, int, int &, int &) {
    InGuiThread([this, duration] { OnFileOpen(duration); });
  });
  player_.SetOnPosition(
      [this](TCustomPlayer *, std::int64_t pts) { InGuiThread([this, pts] { OnPosition(pts); }); });
  player_.SetOnState(
      [this](TCustomPlayer *, TPlayState state) { InGuiThread([this, state] { OnState(state); }); });
  // Failing here is only noted: Begin tries again and reports.
  if (!player_.LibrariesLoaded()) player_.LoadLibraries("");
}

// The callbacks are cleared before Stop, so anything the player reports while stopping does not
// reach a window that is being destroyed.
TTrimWindow::~TTrimWindow() {
  // The picture window goes with the widgets: the player must be done with it first.
  player_.SetOnFileOpen(nullptr);
  player_.SetOnPosition(nullptr);
  player_.SetOnState(nullptr);
  player_.Stop(true);
}

// Runs the work at once in the window's own thread (as for OnFileOpen called inside Open); from
// any other thread it is queued to that thread.
template <class F> void TTrimWindow::InGuiThread(F &&work) {
  if (QThread::currentThread() == thread())
    work();
  else
    QMetaObject::invokeMethod(this, std::forward<F>(work), Qt::QueuedConnection);
}

// Resets every time and marker, so a reused window shows nothing of the previous file.
// placeMarkers_ lets the next OnFileOpen place the markers from the record once the duration is
// known.
void TTrimWindow::Begin(const TlvFilesRecord &record, const std::string &file) {
  file_ = file;
  record_ = record;
  placeMarkers_ = true;
  outcome_ = {};
  durationUs_ = durationSeconds_ = 0;
  startUs_ = endUs_ = 0;
  range_->SetMaximum(0);
  position_->setEnabled(false);
  positionLabel_->setText(QString(kZeroTime) + " / ");
  durationLabel_->setText(kZeroTime);
  ShowMarkers();
  open();
  if (!OpenPlayer())
    QMessageBox::warning(this, "Warning", "Cannot play " + Q(file) + ": " + Q(player_.LastErrorText()));
}

bool TTrimWindow::OpenPlayer() {
  if (!player_.LibrariesLoaded() && !player_.LoadLibraries("")) return false;
  // OnFileOpen runs inside Open and sets the duration and the bars.
  const bool opened = player_.Open(file_, host_->Handle(), false);
  // A failed open leaves the window stopped, so Play tries to open the file again.
  stopped_ = !opened;
  play_->setEnabled(!opened);
  pause_->setEnabled(opened);
  stop_->setEnabled(opened);
  position_->setEnabled(opened);
  if (!opened) host_->ShowIdle();
  return opened;
}

void TTrimWindow::Play() {
  // After Stop the player is closed, so Play opens the file again. placeMarkers_ is false by then,
  // so the markers the user set are kept.
  if (stopped_) {
    OpenPlayer();
    return;
  }
  player_.Resume();
}

void TTrimWindow::StopPlayer() {
  seekCheck_->stop();
  if (player_.IsPaused()) player_.Resume();
  player_.Stop(true);
  stopped_ = true;
  {
    const QSignalBlocker block(position_);
    // Blocked so that resetting the slider does not seek.
    position_->setValue(0);
  }
  position_->setEnabled(false);
  positionLabel_->setText(QString(kZeroTime) + " / ");
  host_->ShowIdle();
}

void TTrimWindow::Default() {
  // The bar gets whole seconds, but the end time is the exact duration in microseconds, not a
  // rounded number of seconds.
  range_->SetValues(0, static_cast<int>(durationSeconds_));
  startUs_ = 0;
  endUs_ = durationUs_;
  ShowMarkers();
}

void TTrimWindow::ShowMarkers() {
  startField_->setText(Q(TrimTimeText(startUs_)));
  endField_->setText(Q(TrimTimeText(endUs_)));
  startField_->setCursorPosition(0);
  endField_->setCursorPosition(0);
}

// A time maps to its whole second, capped at the bar's maximum. For example, 45.7 s gives 45; any
// time at or past the duration gives the maximum, so the full length always sits on the last tick.
int TTrimWindow::MarkerOf(std::int64_t us) const {
  if (us >= durationUs_) return range_->Maximum();
  return static_cast<int>(std::min<std::int64_t>(us / kUsPerSecond, range_->Maximum()));
}

void TTrimWindow::TakeMarkers() {
  // A marker is read back only if it left its time's second. For example, a typed start of 3.25 s
  // sits on marker 3 and keeps its milliseconds while only the end marker is dragged.
  if (range_->Start() != MarkerOf(startUs_)) startUs_ = range_->Start() * kUsPerSecond;
  // An end marker at the maximum means the exact duration; any other position gives whole seconds.
  if (range_->End() != MarkerOf(endUs_))
    endUs_ = range_->End() >= range_->Maximum() ? durationUs_ : range_->End() * kUsPerSecond;
  // The start never lies after the end.
  startUs_ = std::min(startUs_, endUs_);
}

// Returns false only for text that is not a time. In that case both fields are restored and a
// warning is shown. Unchanged text returns true at once without seeking.
bool TTrimWindow::TakeTypedTime(bool start) {
  QLineEdit *field = start ? startField_ : endField_;
  std::int64_t &time = start ? startUs_ : endUs_;
  const QString typed = field->text().trimmed();
  if (typed == Q(TrimTimeText(time))) return true;
  const std::optional<std::int64_t> us = ParseTrimTime(typed.toStdString());
  if (!us) {
    ShowMarkers();
    QMessageBox::warning(this, "Warning",
                         QString(start ? "Trim Start" : "Trim End") + ": \"" + typed +
                             "\" is not a time. Type hours:minutes:seconds.milliseconds, e.g. 0:00:03.250.");
    return false;
  }
  // Before a file has opened (duration 0), a valid typed time is not stored, and ShowMarkers puts
  // the old time back in the field.
  if (durationUs_ > 0) {
    // Within the file, and never past the other end of the range (as the markers).
    const std::int64_t value = std::clamp<std::int64_t>(*us, 0, durationUs_);
    // For example, with a 60 s file and the end at 20 s, a typed start of 25 s is clamped to 25 s
    // and then limited to 20 s.
    time = start ? std::min(value, endUs_) : std::max(value, startUs_);
    range_->SetValues(MarkerOf(startUs_), MarkerOf(endUs_));
    {
      const QSignalBlocker block(position_);
      position_->setValue(MarkerOf(time));
    }
    SeekTo(time);
  }
  ShowMarkers();
  return true;
}

void TTrimWindow::OnMarkerMoved(int, int value) {
  TakeMarkers();
  ShowMarkers();
  const QSignalBlocker block(position_); // the seek follows when the marker is let go
  position_->setValue(value);
}

void TTrimWindow::SeekToPosition() {
  SeekTo(SliderSeekTarget(position_->value(), position_->maximum(), durationUs_));
}

void TTrimWindow::SeekTo(std::int64_t us) {
  // Nothing to seek in without an open file with a known length.
  if (stopped_ || durationUs_ <= 0) return;
  // Kept so that CheckSeek can compare the shown frame with it.
  wantedSeekUs_ = us;
  player_.Seek(0, false, wantedSeekUs_);
  seekChecks_ = 0;
  seekCheck_->start();
}

void TTrimWindow::CheckSeek() {
  // A negative wanted time means there is no seek to check.
  if (stopped_ || wantedSeekUs_ < 0) return;
  std::int64_t shownUs = -1;
  player_.CurrentFrame(shownUs); // the picture on screen (paused or not)
  // For example, a wanted time of 10 s is met by a frame at 9.2 s; a frame at 5 s makes the player
  // seek again.
  if (shownUs >= 0 && std::llabs(shownUs - wantedSeekUs_) <= kSeekToleranceUs) return;
  // Checks 1 to 3 seek again; the fourth gives up.
  if (++seekChecks_ > kSeekAttempts) return; // e.g. key frames far apart: leave it there
  player_.Seek(0, false, wantedSeekUs_);
  seekCheck_->start();
}

void TTrimWindow::OnFileOpen(std::int64_t durationUs) {
  // A negative duration is treated as 0, which leaves seeking disabled in SeekTo.
  durationUs_ = std::max<std::int64_t>(durationUs, 0);
  durationSeconds_ = RoundedSeconds(durationUs_);
  durationLabel_->setText(Q(ShortTimeText(durationSeconds_)));
  const int maximum = static_cast<int>(durationSeconds_);
  {
    const QSignalBlocker block(position_);
    position_->setRange(0, maximum);
    position_->setValue(0);
    // A tenth of the length per page, at least 1 second: 45 s gives 4, and 5 s gives 1.
    position_->setPageStep(std::max(maximum / 10, 1));
  }
  // A reopen after Stop keeps the markers the user has set.
  range_->SetMaximum(maximum);
  // Set only for the first open after Begin, so the record's times are read once per file.
  if (placeMarkers_) {
    placeMarkers_ = false;
    const TTrimTimes times = TimesFromRecord(record_, durationUs_);
    startUs_ = times.StartUs;
    endUs_ = times.EndUs;
    range_->SetValues(MarkerOf(startUs_), MarkerOf(endUs_));
    ShowMarkers();
  }
  // The mute setting is read from the settings file on every open.
  player_.SetMute(TAppSettings(settingsFile_).Mute());
  position_->setEnabled(true);
}

void TTrimWindow::OnPosition(std::int64_t ptsUs) {
  positionLabel_->setText(Q(ShortTimeText(RoundedSeconds(ptsUs))) + " / ");
  // Updating the slider here would fight the user's drag.
  if (position_->isSliderDown() || range_->Dragging()) return; // the user is choosing a time
  const QSignalBlocker block(position_);
  // Blocked so that following playback does not cause a seek.
  position_->setValue(SliderPosition(ptsUs, durationUs_, position_->maximum()));
}

void TTrimWindow::OnState(TPlayState state) {
  switch (state) {
  case psPlay:
  case psResume:
  case psStep:
    play_->setEnabled(false);
    pause_->setEnabled(true);
    stop_->setEnabled(true);
    break;
  case psPause:
    play_->setEnabled(true);
    pause_->setEnabled(false);
    break;
  case psStop:
    stopped_ = true;
    play_->setEnabled(true);
    pause_->setEnabled(false);
    stop_->setEnabled(false);
    position_->setEnabled(false);
    host_->ShowIdle();
    break;
  case psEnd:
    // Back to the beginning, paused: Play starts the file again.
    play_->setEnabled(true);
    pause_->setEnabled(false);
    // The player is left at the start, paused, so the Play button resumes from there.
    player_.Seek(0, false, 0);
    player_.Pause();
    break;
  }
}

// Returns without closing if either field holds text that is not a time, or if the times are
// refused.
void TTrimWindow::accept() {
  // A time still being typed counts (Ok pressed from the keyboard leaves the field as it is).
  if (!TakeTypedTime(true) || !TakeTypedTime(false)) return;
  // A refused range keeps the dialog open with the outcome's message; any other outcome becomes
  // the dialog's result.
  const TTrimOutcome outcome = TrimFromTimes(startUs_, endUs_, durationUs_);
  if (outcome.Kind == TTrimOutcome::tkRefuse) {
    QMessageBox::warning(this, "Warning", Q(outcome.Message));
    return;
  }
  outcome_ = outcome;
  QDialog::accept();
}

void TTrimWindow::done(int result) {
  // The picture window is hidden next: the player must not draw into it any more.
  if (!stopped_) StopPlayer();
  QDialog::done(result);
}

} // namespace tovi
