/*
 * The crop and effect dialog for one file record. A player plays the source into a hidden host,
 * and a relay hands its frames to a 100 ms timer. The timer shows each frame in the source preview
 * under a rect tracker, and shows an output preview made from the source-pixel margins and the
 * four effect values. Margins flow from the tracker to the shown fields and are scaled to source
 * pixels; typed fields go through the tracker and back the same way. The constructor builds and
 * loads, the first show schedules Start, Ok writes the record, and done or the destructor detach
 * handlers before stopping the player.
 */
#include "app/CropWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/widgets/PlayerHost.h"
#include "app/widgets/RectTracker.h"
#include "app/widgets/SeekSlider.h"
#include "app/widgets/ThemeColors.h"
#include "appcore/Settings.h"
#include "converter/AVProbe.h"

namespace tovi {
namespace {

// The previews' ground: colour 15780518 of the settings' BGR notation.
constexpr int kRefreshMs = 100;

// These index marginFields_ in grid order: Up and Left on the first row, Right and Down on the
// second. This differs from TCropMargins' Top, Left, Bottom, Right order, so ShownMargins and
// ShowMargins map the fields by name.
enum TMarginField { mfUp, mfLeft, mfRight, mfDown };

// The bar and field range of one effect; neutral is the value ResetEffects restores.
struct TEffectRange {
  const char *label;
  int minimum, maximum, neutral;
};
// Index order matches effectFields_ and the Brightness, Contrast, Saturation, Exposure order that
// Adjustments and LoadFromRecord use.
constexpr TEffectRange kEffects[4] = {{"Brightness:", 0, 512, 255},
                                      {"Contrast:", -100, 100, 0},
                                      {"Saturation:", 0, 512, 255},
                                      {"Exposure:", -255, 512, 0}};

// Field-for-field conversions between the picture rect and Qt's rect, both in preview widget
// coordinates.
QRect ToQt(const TPictureRect &r) { return {r.Left, r.Top, r.Width, r.Height}; }
TPictureRect ToPicture(const QRect &r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Runs `call` in `target`'s thread: at once when already there, else queued (dropped if
// the target is gone by then).
template <class Call> void InThreadOf(QObject *target, Call call) {
  if (QThread::currentThread() == target->thread())
    call();
  else
    QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
}

} // namespace

TCropPicture::TCropPicture(QWidget *parent) : QWidget(parent) {
  setFixedSize(TCropWindow::kPreviewWidth, TCropWindow::kPreviewHeight);
}

// `where` is the area in this widget that the image is scaled into when painted; a null image or
// an empty area leaves only the ground.
void TCropPicture::SetPicture(QImage picture, const TPictureRect &where) {
  picture_ = std::move(picture);
  where_ = where;
  update();
}

void TCropPicture::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), PreviewGround(palette()));
  if (!picture_.isNull() && !where_.Empty()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(ToQt(where_), picture_);
  }
}

// The record is held by reference and is changed only by WriteRecord on Ok. BuildLayout must run
// before LoadFromRecord, which fills its widgets.
TCropWindow::TCropWindow(TlvFilesRecord &record, std::string sourceFile, std::string settingsFile,
                         QWidget *parent)
    : QDialog(parent), record_(record), sourceFile_(std::move(sourceFile)),
      settingsFile_(std::move(settingsFile)) {
  setObjectName("cropWindow");
  setWindowTitle("Crop");
  BuildLayout();
  LoadFromRecord();

  // The player's events: in the GUI thread through the main-thread dispatcher; should
  // they come on a player thread (no dispatcher installed), they are queued to it.
  player_.SetOnFileOpen([this](TCustomPlayer *, std::int64_t duration, int, int, int &, int &) {
    InThreadOf(this, [this, duration] { OnFileOpen(duration); });
  });
  player_.SetOnPosition(
      [this](TCustomPlayer *, std::int64_t pts) { InThreadOf(this, [this, pts] { OnPosition(pts); }); });
  player_.SetOnState(
      [this](TCustomPlayer *, TPlayState state) { InThreadOf(this, [this, state] { OnState(state); }); });

  // The timer is created here but started only by Start, once a source has opened.
  connect(tracker_, &TRectTracker::RectChanged, this, &TCropWindow::TrackerMoved);
  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, &TCropWindow::Refresh);
}

// This covers a dialog destroyed without passing through done.
TCropWindow::~TCropWindow() { ShutDown(); }

void TCropWindow::BuildLayout() {
  auto *layout = new QVBoxLayout(this);
  auto *previews = new QHBoxLayout;
  sourceView_ = new TCropPicture(this);
  sourceView_->setObjectName("sourcePreview");
  // The tracker is a child of the source preview, so its rects are in preview coordinates; it
  // stays hidden until Start finds a picture.
  tracker_ = new TRectTracker(sourceView_);
  tracker_->SetMinimumExtent(kMinTrackerExtent);
  tracker_->hide();
  outputView_ = new TCropPicture(this);
  outputView_->setObjectName("outputPreview");
  previews->addWidget(sourceView_);
  previews->addWidget(outputView_);
  layout->addLayout(previews);
  // The player draws into this panel, which is never shown: the dialog shows the
  // hooked frames instead.
  host_ = new TPlayerHost(this);
  host_->setFixedSize(kPreviewWidth, kPreviewHeight);
  host_->hide();

  auto *transport = new QHBoxLayout;
  play_ = new QPushButton("Play", this);
  pause_ = new QPushButton("Pause", this);
  stop_ = new QPushButton("Stop", this);
  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName("positionBar");
  JumpToClick(position_);
  timeLabel_ = new QLabel(this);
  durationLabel_ = new QLabel(this);
  volume_ = new QSlider(Qt::Horizontal, this);
  volume_->setRange(0, MAX_AUDIO_VOLUME);
  volume_->setFixedWidth(90);
  mute_ = new QPushButton("Mute", this);
  mute_->setCheckable(true);
  for (QPushButton *b : {play_, pause_, stop_})
    transport->addWidget(b);
  transport->addWidget(position_, 1);
  transport->addWidget(timeLabel_);
  transport->addWidget(durationLabel_);
  transport->addWidget(new QLabel("Volume:", this));
  transport->addWidget(volume_);
  transport->addWidget(mute_);
  layout->addLayout(transport);

  pages_ = new QTabWidget(this);
  cropPage_ = new QWidget(pages_);
  auto *crop = new QGridLayout(cropPage_);
  const char *marginLabels[4] = {"Up:", "Left:", "Right:", "Down:"};
  for (int i = 0; i < 4; ++i) {
    marginFields_[i] = new QSpinBox(cropPage_);
    marginFields_[i]->setRange(0, 9999);
    // A typed margin counts when it is complete (Enter or leaving the field), not at
    // each digit.
    marginFields_[i]->setKeyboardTracking(false);
    marginFields_[i]->setEnabled(false); // until the picture's size is known
    // Row i/2 and column pair (i%2)*2 put Up and Left on row 0 and Right and Down on row 1; Reset
    // sits at row 2, column 3.
    crop->addWidget(new QLabel(marginLabels[i], cropPage_), i / 2, (i % 2) * 2);
    crop->addWidget(marginFields_[i], i / 2, (i % 2) * 2 + 1);
    // Values set by ShowMargins also emit this signal; MarginTyped ignores them through
    // showingMargins_.
    connect(marginFields_[i], &QSpinBox::valueChanged, this, &TCropWindow::MarginTyped);
  }
  cropReset_ = new QPushButton("Reset", cropPage_);
  cropReset_->setEnabled(false); // nothing to reset without a crop
  crop->addWidget(cropReset_, 2, 3);

  auto *effectPage = new QWidget(pages_);
  auto *effects = new QGridLayout(effectPage);
  for (int i = 0; i < 4; ++i) {
    effectSliders_[i] = new QSlider(Qt::Horizontal, effectPage);
    effectFields_[i] = new QSpinBox(effectPage);
    effectSliders_[i]->setRange(kEffects[i].minimum, kEffects[i].maximum);
    effectFields_[i]->setRange(kEffects[i].minimum, kEffects[i].maximum);
    effects->addWidget(new QLabel(kEffects[i].label, effectPage), i, 0);
    effects->addWidget(effectSliders_[i], i, 1);
    effects->addWidget(effectFields_[i], i, 2);
    // Each bar and its field mirror each other; setting an equal value emits nothing,
    // so the pair does not loop.
    connect(effectSliders_[i], &QSlider::valueChanged, effectFields_[i], &QSpinBox::setValue);
    connect(effectFields_[i], &QSpinBox::valueChanged, effectSliders_[i], &QSlider::setValue);
    // A slider move reaches its field, which emits too, so any effect change marks the output
    // preview for rebuilding on the next Refresh, even without a new frame.
    connect(effectFields_[i], &QSpinBox::valueChanged, this, [this] { dirty_ = true; });
  }
  auto *effectReset = new QPushButton("Reset", effectPage);
  effects->addWidget(effectReset, 4, 2);
  // Carried through for the record; never shown.
  zoom_ = new QComboBox(effectPage);
  zoom_->addItems({"Full screen", "Letterbox"});
  zoom_->hide();
  processText_ = new QCheckBox("Process  Added Text", effectPage);
  processImage_ = new QCheckBox("Process  Added Image", effectPage);
  processText_->hide();
  processImage_->hide();
  pages_->addTab(cropPage_, "Crop");
  pages_->addTab(effectPage, "Effect");
  // The dialog opens on the Effect page.
  pages_->setCurrentWidget(effectPage);
  layout->addWidget(pages_);

  auto *buttons = new QHBoxLayout;
  default_ = new QPushButton("&Default", this);
  ok_ = new QPushButton("Ok", this);
  cancel_ = new QPushButton("Cancel", this);
  ok_->setDefault(true);
  buttons->addWidget(default_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  connect(play_, &QPushButton::clicked, this, &TCropWindow::Play);
  connect(pause_, &QPushButton::clicked, this, [this] { player_.Pause(); });
  connect(stop_, &QPushButton::clicked, this, &TCropWindow::Stop);
  // While the knob is held, seeking_ stops both SeekToBar and position reports from moving it; the
  // release seeks once to where it was let go.
  connect(position_, &QSlider::sliderPressed, this, [this] { seeking_ = true; });
  connect(position_, &QSlider::sliderReleased, this, [this] {
    seeking_ = false;
    SeekToBar();
  });
  // Keys move the knob without holding it; a click puts it down, then holds it.
  connect(position_, &QSlider::valueChanged, this, [this] {
    if (!position_->isSliderDown()) SeekToBar();
  });
  // Volume and mute are written to the settings on every change; LoadFromRecord blocks these
  // signals so that loading writes nothing back.
  connect(volume_, &QSlider::valueChanged, this, [this](int v) {
    player_.SetAudioVolume(v);
    TAppSettings(settingsFile_).SetVolume(v);
  });
  connect(mute_, &QPushButton::toggled, this, [this](bool on) {
    player_.SetMute(on);
    TAppSettings(settingsFile_).SetMute(on);
  });
  connect(cropReset_, &QPushButton::clicked, this, &TCropWindow::ResetCrop);
  // Default resets only the crop, the same as the crop page's Reset.
  connect(default_, &QPushButton::clicked, this, &TCropWindow::ResetCrop);
  connect(effectReset, &QPushButton::clicked, this, &TCropWindow::ResetEffects);
  // Only Ok writes the record; Cancel leaves it as it was.
  connect(ok_, &QPushButton::clicked, this, [this] {
    WriteRecord();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TCropWindow::LoadFromRecord() {
  ShowMargins({record_.CropTopShown, record_.CropLeftShown, record_.CropBottomShown, record_.CropRightShown});
  // Until a picture is known the source margins stay as recorded, so Ok on a file
  // that cannot be played keeps the two kinds of margins consistent.
  sourceMargins_ = {record_.CropTop, record_.CropLeft, record_.CropBottom, record_.CropRight};
  const int values[4] = {record_.Brightness, record_.Contrast, record_.Saturation, record_.Exposure};
  // Each field also moves its slider and sets dirty_ through the connections made in BuildLayout.
  for (int i = 0; i < 4; ++i)
    effectFields_[i]->setValue(values[i]);
  zoom_->setCurrentIndex(ZoomListIndex(record_.ZoomMode));
  processText_->setChecked(record_.ProcessText);
  processImage_->setChecked(record_.ProcessImage);
  TAppSettings settings(settingsFile_);
  // The blockers last to the end of the function, so loading the volume and mute neither reaches
  // the player nor rewrites the settings.
  const QSignalBlocker blockVolume(volume_), blockMute(mute_);
  volume_->setValue(settings.Volume());
  mute_->setChecked(settings.Mute());
  timeLabel_->setText("00:00:00");
  durationLabel_->setText("00:00:00");
}

void TCropWindow::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  // After the window is up, so that a slow file open does not hold its first paint.
  QTimer::singleShot(0, this, &TCropWindow::Start);
}

// The transport stays disabled until OpenSource succeeds. An empty source path leaves everything
// disabled and the refresh timer off.
void TCropWindow::Start() {
  play_->setEnabled(false);
  pause_->setEnabled(false);
  stop_->setEnabled(false);
  position_->setEnabled(false);
  if (sourceFile_.empty()) return;
  OpenSource();
  // If the open failed, Start returns here, so there is no probe and no refresh.
  if (stopped_) return;

  TAVProbe &probe = player_.Probe();
  TVideoStreamInfo info;
  // A video counts only with a stream whose info reads back with a positive width and height.
  hasVideo_ = probe.VideoStreamCount() >= 1 &&
              probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex(), info) && info.Width > 0 &&
              info.Height > 0;
  // Without a picture the margins are zeroed on both sides, so Ok writes no crop, and the effect
  // controls are disabled.
  if (!hasVideo_) {
    tracker_->hide();
    ShowMargins({});
    sourceMargins_ = {};
    for (QSpinBox *f : marginFields_)
      f->setEnabled(false);
    for (int i = 0; i < 4; ++i) {
      effectSliders_[i]->setEnabled(false);
      effectFields_[i]->setEnabled(false);
    }
    processText_->setEnabled(false);
    processImage_->setEnabled(false);
  } else {
    // The player shows the picture upright and the margins are cut from it so.
    sourceWidth_ = info.ShownWidth();
    sourceHeight_ = info.ShownHeight();
    // The player's frames are converted with the source's own matrix, as the output's are.
    const AVCodecParameters *par =
        probe.FormatContext() ? probe.FormatContext()->streams[probe.FirstVideoStreamIndex()]->codecpar
                              : nullptr;
    sourceMatrix_ = par ? ColorStandardOf(par->color_space, par->color_range,
                                          static_cast<AVPixelFormat>(par->format), info.Width, info.Height)
                              .Matrix
                        : GuessColorMatrix(info.Width, info.Height);
    // picture_ is the source's fitted area in the preview. The tracker is bounded to it and starts
    // from the recorded shown margins, and TrackerMoved then reads back what the tracker kept.
    picture_ = FitPictureInBox(sourceWidth_, sourceHeight_, kPreviewWidth, kPreviewHeight);
    tracker_->SetBounds(ToQt(picture_));
    tracker_->SetRect(ToQt(TrackerFromMargins(picture_, ShownMargins(), kMinTrackerExtent)));
    tracker_->show();
    TrackerMoved();
    EnableCropPage();
  }
  // The source size is known; the probe is not consulted again.
  probe.CloseFile();
  refresh_->start();
}

// The libraries are loaded only once. The relay is cleared and reattached before each open, so
// each run starts with fresh frames. A thrown exception counts as a failed open.
void TCropWindow::OpenSource() {
  bool opened = false;
  try {
    if (player_.LibrariesLoaded() || player_.LoadLibraries("")) {
      relay_.Clear();
      relay_.Attach(player_);
      stopped_ = false;
      paused_ = false;
      opened = player_.Open(sourceFile_, host_->Handle(), false);
    }
  } catch (const std::exception &) {
    opened = false;
  }
  // On failure the relay is detached and stopped_ is set, which Play checks to try opening again.
  if (!opened) {
    relay_.Detach();
    stopped_ = true;
    play_->setEnabled(false);
    pause_->setEnabled(false);
    return;
  }
  // Play stays disabled because an opened file is taken as playing; OnState enables it on pause or
  // stop.
  play_->setEnabled(false);
  pause_->setEnabled(true);
  stop_->setEnabled(true);
  position_->setEnabled(true);
}

// The timer stops first so Refresh no longer reads the relay while the player is torn down.
void TCropWindow::ShutDown() {
  refresh_->stop();
  // Handlers first: nothing reaches the dialog while the player winds down.
  player_.SetOnFileOpen(nullptr);
  player_.SetOnPosition(nullptr);
  player_.SetOnState(nullptr);
  relay_.Detach();
  player_.Stop(true);
}

// done runs for Ok, Cancel and closing, so the player always stops before the dialog returns its
// result.
void TCropWindow::done(int result) {
  ShutDown();
  QDialog::done(result);
}

// The fields are read in grid order and placed in the struct's Top, Left, Bottom, Right order.
TCropMargins TCropWindow::ShownMargins() const {
  return {marginFields_[mfUp]->value(), marginFields_[mfLeft]->value(), marginFields_[mfDown]->value(),
          marginFields_[mfRight]->value()};
}

TPictureAdjustments TCropWindow::Adjustments() const {
  return {effectFields_[0]->value(), effectFields_[1]->value(), effectFields_[2]->value(),
          effectFields_[3]->value()};
}

// The flag covers each setValue, because each change emits valueChanged straight into MarginTyped.
void TCropWindow::ShowMargins(const TCropMargins &shown) {
  showingMargins_ = true;
  marginFields_[mfUp]->setValue(shown.Top);
  marginFields_[mfLeft]->setValue(shown.Left);
  marginFields_[mfRight]->setValue(shown.Right);
  marginFields_[mfDown]->setValue(shown.Bottom);
  showingMargins_ = false;
}

// Shown margins are the gaps between the tracker and picture_ in preview pixels. They are then
// scaled to source pixels by the ratio of sourceWidth_ and sourceHeight_ to the fitted picture.
void TCropWindow::TrackerMoved() {
  const TCropMargins shown = MarginsFromTracker(picture_, ToPicture(tracker_->Rect()));
  ShowMargins(shown);
  sourceMargins_ = ScaleMarginsToSource(shown, picture_, sourceWidth_, sourceHeight_);
  dirty_ = true;
  EnableCropPage();
}

// Typed values go through the tracker, which keeps its bounds and minimum extent. TrackerMoved
// then overwrites the fields with what was kept, and the guard stops that from recursing.
void TCropWindow::MarginTyped() {
  if (showingMargins_ || !hasVideo_) return;
  // The tracker keeps what fits the picture; the fields then show what it kept.
  tracker_->SetRect(ToQt(TrackerFromMargins(picture_, ShownMargins(), kMinTrackerExtent)));
  TrackerMoved();
}

void TCropWindow::EnableCropPage() {
  for (QSpinBox *field : marginFields_)
    field->setEnabled(hasVideo_);
  const TCropMargins shown = ShownMargins();
  // Reset is enabled only with a picture and at least one nonzero margin; with all four at zero it
  // is disabled.
  cropReset_->setEnabled(hasVideo_ && (shown.Top || shown.Left || shown.Bottom || shown.Right));
}

// The bar value is mapped to a time in proportion to the bar's maximum and the file's duration.
void TCropWindow::SeekToBar() {
  if (stopped_ || seeking_) return;
  player_.Seek(0, false, TimeForBarPosition(position_->value(), position_->maximum(), durationUs_));
}

// A tracker covering the whole picture gives four zero margins.
void TCropWindow::ResetCrop() {
  if (!hasVideo_) return;
  tracker_->SetRect(ToQt(picture_));
  TrackerMoved();
}

// Setting each field to its neutral value marks the output for rebuilding; the hidden process
// boxes are cleared too.
void TCropWindow::ResetEffects() {
  for (int i = 0; i < 4; ++i)
    effectFields_[i]->setValue(kEffects[i].neutral);
  processText_->setChecked(false);
  processImage_->setChecked(false);
}

// Both kinds of margins are kept: shown margins in preview pixels and crop margins in source
// pixels. The zoom index maps back to a mode, with the record's current mode as the fallback.
void TCropWindow::WriteRecord() {
  const TCropMargins shown = ShownMargins();
  record_.CropTopShown = shown.Top;
  record_.CropLeftShown = shown.Left;
  record_.CropBottomShown = shown.Bottom;
  record_.CropRightShown = shown.Right;
  record_.CropTop = sourceMargins_.Top;
  record_.CropBottom = sourceMargins_.Bottom;
  record_.CropLeft = sourceMargins_.Left;
  record_.CropRight = sourceMargins_.Right;
  record_.ZoomMode = ZoomModeForIndex(zoom_->currentIndex(), record_.ZoomMode);
  const TPictureAdjustments a = Adjustments();
  record_.Brightness = a.Brightness;
  record_.Contrast = a.Contrast;
  record_.Saturation = a.Saturation;
  record_.Exposure = a.Exposure;
  record_.ProcessText = processText_->isChecked();
  record_.ProcessImage = processImage_->isChecked();
}

// A frame's cacheKey tells whether it is new. With the same frame and nothing dirty, nothing is
// redrawn. The source view changes only with a new frame, but the output is rebuilt on either
// cause, and the count and pts of the last output are kept.
void TCropWindow::Refresh() {
  std::int64_t pts = -1;
  QImage frame = relay_.LatestFrame(&pts);
  if (frame.isNull()) return;
  const bool newFrame = frame.cacheKey() != shownFrameKey_;
  if (!newFrame && !dirty_) return;
  shownFrameKey_ = frame.cacheKey();
  dirty_ = false;
  QImage output = MakeOutputPreview(frame, sourceMargins_, Adjustments(), sourceMatrix_);
  const TPictureRect fitted = FitPictureInBox(output.width(), output.height(), kPreviewWidth, kPreviewHeight);
  if (newFrame) sourceView_->SetPicture(std::move(frame), picture_);
  outputView_->SetPicture(std::move(output), fitted);
  ++outputCount_;
  outputPts_ = pts;
}

// Paused resumes the run; stopped opens the file again from its start; while playing, this does
// nothing.
void TCropWindow::Play() {
  if (paused_) {
    player_.Resume();
  } else if (stopped_) {
    OpenSource();
  }
}

// A paused player is resumed before it is stopped. Afterwards only Play stays enabled, and the bar
// and both clocks read zero.
void TCropWindow::Stop() {
  if (paused_) player_.Resume();
  player_.Stop(true);
  stopped_ = true;
  paused_ = false;
  position_->setValue(0);
  timeLabel_->setText("00:00:00");
  durationLabel_->setText("00:00:00");
  play_->setEnabled(true);
  pause_->setEnabled(false);
  stop_->setEnabled(false);
  position_->setEnabled(false);
}

// The bar's range is its width in pixels, at least 1, so one step is about one pixel. Mute comes
// from the settings, which the Mute button writes on each toggle.
void TCropWindow::OnFileOpen(std::int64_t durationUs) {
  durationUs_ = durationUs;
  durationLabel_->setText(QString::fromStdString(ClockText(durationUs)));
  position_->setRange(0, std::max(position_->width(), 1));
  player_.SetAudioVolume(volume_->value());
  player_.SetMute(TAppSettings(settingsFile_).Mute());
}

// The clock follows every report; the bar is left alone while the user holds or drags it.
void TCropWindow::OnPosition(std::int64_t pts) {
  timeLabel_->setText(QString::fromStdString(ClockText(pts)));
  if (seeking_ || position_->isSliderDown()) return;
  const QSignalBlocker block(position_); // a report is no seek
  position_->setValue(BarPositionForTime(position_->maximum(), pts, durationUs_));
}

// Only this handler and Stop set the transport buttons after an open; psStep changes nothing.
void TCropWindow::OnState(TPlayState state) {
  switch (state) {
  case psPlay:
  case psResume:
    paused_ = false;
    play_->setEnabled(false);
    pause_->setEnabled(true);
    break;
  case psPause:
    paused_ = true;
    play_->setEnabled(true);
    pause_->setEnabled(false);
    break;
  case psStop:
    stopped_ = true;
    paused_ = false;
    play_->setEnabled(true);
    pause_->setEnabled(false);
    stop_->setEnabled(false);
    position_->setEnabled(false);
    break;
  case psEnd:
    // The last picture stays shown; Play opens the file again from its start. (Seeking
    // back and pausing at the end, then resuming, can leave the player waiting on its
    // picture queue, so the end is treated as a stop.)
    stopped_ = true;
    paused_ = false;
    play_->setEnabled(true);
    pause_->setEnabled(false);
    break;
  case psStep: break;
  }
}

} // namespace tovi
