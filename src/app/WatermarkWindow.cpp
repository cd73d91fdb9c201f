/*
 * Edits the watermark list of one file record: text and picture marks, each with a box on the
 * frame, an opacity and a range of whole seconds during which it shows. TTimeRangeControls ties a
 * range bar to two typed time fields and arrow buttons, and reports each change as Changed(start,
 * end). TWatermarkWindow keeps list_ (loaded from the record) index for index in step with the
 * rows of lines_ and the layers of view_. Selecting a row loads the item into the controls with
 * loading_ set, so their signals do not write back; later control changes write into the current
 * item and redraw its layer. The player draws into a hidden host, and each frame comes through the
 * relay to OnFrame, which marks the crop and shows only the layers whose range covers the frame's
 * second. Ok takes any typed times and then writes the list into the record, and every close stops
 * the player.
 */
#include "app/WatermarkWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/widgets/FieldCommit.h"
#include "app/widgets/LayerView.h"
#include "app/widgets/PlayerHost.h"
#include "app/widgets/RangeBar.h"
#include "app/widgets/SeekSlider.h"
#include "appcore/Settings.h"
#include "appcore/TrimRange.h"
#include "appcore/WatermarkRenderer.h"
#include "ui/PlayerFrameRelay.h"

namespace tovi {

namespace {

// The preview size: the view and the hidden host are fixed to it, and the player is told it as its
// screen size when a file opens.
constexpr int kViewWidth = 592, kViewHeight = 427;
constexpr QRgb kCropFrameColor = 0xFF008000; // the kept area of the file's crop

QString Q(const std::string &text) { return QString::fromStdString(text); }

// Whole seconds as hours:minutes:seconds, minutes and seconds with two digits (1:05:07).
QString ClockText(std::int64_t seconds) {
  // A negative count shows as 0:00:00; for example 3907 seconds gives 3907/3600 = 1, 3907/60 % 60
  // = 5 and 3907 % 60 = 7, so "1:05:07".
  seconds = std::max<std::int64_t>(0, seconds);
  return QString("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QChar('0'))
      .arg(seconds % 60, 2, 10, QChar('0'));
}

// Only red, green and blue are taken, so the colour is always opaque.
QColor ToQColor(TColor c) { return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c)); }

// One item per standard colour, with a 16x12 swatch and the colour's name; an item's index is its
// index in StandardColors(), which AddText and ApplyStyle rely on when they turn an index back
// into a colour.
void FillColorList(QComboBox *box) {
  for (TColor c : StandardColors()) {
    QPixmap swatch(16, 12);
    swatch.fill(ToQColor(c));
    box->addItem(QIcon(swatch), ToQColor(c).name());
  }
}

// What the layer view shows for an item: the text box or the picture as it is stamped.
QImage LayerPicture(const TWmItem &item) {
  // Text items are drawn from their record's text and style, picture items from their picture
  // file.
  return item.Kind == TWmRec::wkText ? TWatermarkRenderer::TextLayer(item.ToRecord())
                                     : TWatermarkRenderer::PictureLayer(item.PictureFile);
}

} // namespace

// ---- TTimeRangeControls ----

TTimeRangeControls::TTimeRangeControls(QWidget *parent) : QWidget(parent) {
  // Row 0 holds the bar across four columns; rows 1 and 2 hold the start and end, each with a
  // caption, a field and up and down arrows in columns 2 and 3.
  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  bar_ = new TRangeBar(this);
  bar_->setObjectName("timeRange");
  grid->addWidget(bar_, 0, 0, 1, 4);
  const char *captions[2] = {"Start time:", "End Time:"};
  for (int e = 0; e < 2; ++e) {
    grid->addWidget(new QLabel(captions[e], this), 1 + e, 0);
    QLineEdit *field = new QLineEdit(this);
    field->setObjectName(e ? "wmEndTime" : "wmStartTime");
    field->setToolTip("Hours:minutes:seconds, e.g. 0:01:05; Enter takes it");
    TakeTypedValues(field, [this, e] { TakeTypedTime(e); });
    (e ? endField_ : startField_) = field;
    grid->addWidget(field, 1 + e, 1);
    for (int up = 0; up < 2; ++up) {
      auto *arrow = new QPushButton(up ? QString::fromUtf8("\u25B2") : QString::fromUtf8("\u25BC"), this);
      arrow->setFixedWidth(28);
      // Holding an arrow repeats its click, moving the marker one second per repeat.
      arrow->setAutoRepeat(true);
      arrows_[e][up] = arrow;
      grid->addWidget(arrow, 1 + e, 2 + (1 - up));
      connect(arrow, &QPushButton::clicked, this, [this, e, up] {
        // The marker the user did not move gives way, so the range never inverts.
        const int step = up ? 1 : -1;
        // End arrows move the end and pull the start along when the end would pass it: start 10,
        // end 10, down gives min(10, 9) = 9, so 9..9.
        if (e)
          bar_->SetValues(std::min(bar_->Start(), bar_->End() + step), bar_->End() + step);
        else
          bar_->SetValues(bar_->Start() + step, bar_->End());
        Moved();
      });
    }
  }
  connect(bar_, &TRangeBar::MarkerMoved, this, [this] { Moved(); });
  // The bar starts empty (maximum 0) and the fields show 0:00:00 until a file's duration is known.
  SetMaximum(0);
}

void TTimeRangeControls::SetMaximum(int seconds) {
  // A negative maximum is treated as 0.
  bar_->SetMaximum(std::max(0, seconds));
  ShowTimes();
}

void TTimeRangeControls::SetRange(int start, int end) {
  // An end below the start is raised to it, so (5, 3) becomes 5..5; no Changed is emitted, which
  // lets LoadControls set the range without writing it back.
  bar_->SetValues(start, std::max(start, end));
  ShowTimes();
}

int TTimeRangeControls::Start() const { return bar_->Start(); }
int TTimeRangeControls::End() const { return bar_->End(); }

QPushButton *TTimeRangeControls::Arrow(bool endThumb, bool up) const { return arrows_[endThumb][up]; }

// The start is taken first; when it fails, && skips the end, so at most one message appears.
bool TTimeRangeControls::TakeTypedTimes() { return TakeTypedTime(false) && TakeTypedTime(true); }

bool TTimeRangeControls::TakeTypedTime(bool endThumb) {
  QLineEdit *field = endThumb ? endField_ : startField_;
  const QString typed = field->text().trimmed();
  // Text that still shows the marker's own time changes nothing and emits no Changed.
  if (typed == ClockText(endThumb ? bar_->End() : bar_->Start())) return true;
  const std::optional<std::int64_t> us = ParseTrimTime(typed.toStdString());
  if (!us) {
    // The fields are put back to the markers' times before the warning, so the bad text is not
    // left behind.
    ShowTimes();
    QMessageBox::warning(this, "Warning",
                         QString(endThumb ? "End Time" : "Start time") + ": \"" + typed +
                             "\" is not a time. Type hours:minutes:seconds, e.g. 0:01:05.");
    return false;
  }
  // Whole seconds (the unit of a mark's range) within the file; a time past the other
  // marker stops there, as a marker dragged against it does.
  const int seconds = static_cast<int>(std::min<std::int64_t>(*us / 1000000, bar_->Maximum()));
  // A typed end below the start stops at the start, and a typed start above the end stops at the
  // end.
  if (endThumb)
    bar_->SetValues(bar_->Start(), std::max(seconds, bar_->Start()));
  else
    bar_->SetValues(std::min(seconds, bar_->End()), bar_->End());
  Moved();
  return true;
}

void TTimeRangeControls::Moved() {
  ShowTimes();
  // Changed carries the markers in whole seconds, the unit stored in an item's Start and End.
  emit Changed(bar_->Start(), bar_->End());
}

void TTimeRangeControls::ShowTimes() {
  startField_->setText(ClockText(bar_->Start()));
  endField_->setText(ClockText(bar_->End()));
}

// ---- TWatermarkWindow ----

TWatermarkWindow::TWatermarkWindow(TlvFilesRecord &record, bool play, const std::string &helpPage,
                                   const std::string &settingsFile, QWidget *parent)
    : QDialog(parent), record_(record), playFile_(play), helpPage_(helpPage), settingsFile_(settingsFile),
      player_(std::make_unique<TFFPlayer>()), relay_(std::make_unique<TPlayerFrameRelay>()) {
  setObjectName("watermarkWindow");
  setWindowTitle("Water Mark");
  BuildLayout();
  // list_ takes its items from the record; rows and layers are then built from it in the same
  // order.
  list_.Load(record_);
  // A new text's style: the system's font, 26 points, blue on green, opacity 125.
  const TWmStyle style =
      DefaultWmStyle(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString());
  {
    // Signals are blocked so setting the default style neither runs ApplyStyle nor the
    // transparency handler; that is why the transparency field is set by hand below.
    const QSignalBlocker a(font_), b(fontSize_), c(fontColor_), d(backColor_), e(transparency_);
    font_->setCurrentFont(QFont(Q(style.Font.Name)));
    // The size list runs from 7, so an item's index is its size minus 7.
    fontSize_->setCurrentIndex(style.Font.Size - 7);
    fontColor_->setCurrentIndex(StandardColorIndex(style.Font.Color));
    backColor_->setCurrentIndex(StandardColorIndex(style.BackgroundColor));
    transparency_->setValue(style.Opacity);
    transparencyField_->setText(QString::number(style.Opacity));
    backChoice_->setChecked(true);
  }
  // RefreshLine adds the missing rows, giving one row per item.
  for (int i = 0; i < list_.Count(); ++i)
    RefreshLine(i);
  RebuildLayers();
  connect(relay_.get(), &TPlayerFrameRelay::FrameReady, this, &TWatermarkWindow::OnFrame);
  // Without the play flag no file is opened: the duration stays 0, so the time bar's maximum stays
  // 0 and new items get DurationSeconds() of 0.
  if (playFile_) OpenFile();
  // Selects the last item; with an empty list this is -1 and nothing is selected.
  SelectItem(list_.Count() - 1);
  EnableControls();
}

// Stopping clears the player's callbacks, so no event reaches the window after it is gone.
TWatermarkWindow::~TWatermarkWindow() { StopPlayer(); }

void TWatermarkWindow::BuildLayout() {
  auto *columns = new QHBoxLayout(this);
  auto *left = new QVBoxLayout;
  auto *title = new QLabel("Watermark", this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  left->addWidget(title);

  auto *buttons = new QHBoxLayout;
  // These buttons are found again later by their caption through Button(), so a caption changed
  // here must be changed there too.
  for (const char *caption : {"Add Text", "Add Image", "Delete", "Up", "Down"}) {
    auto *b = new QPushButton(caption, this);
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  left->addLayout(buttons);
  lines_ = new QListWidget(this);
  lines_->setObjectName("watermarkList");
  lines_->setTextElideMode(Qt::ElideRight);
  lines_->setMinimumHeight(110);
  left->addWidget(lines_);
  // The editor lives on the list's viewport so EditText can lay it over one row; it stays hidden
  // until then.
  editor_ = new QLineEdit(lines_->viewport());
  QFont editorFont = editor_->font();
  editorFont.setPointSize(11);
  editor_->setFont(editorFont);
  editor_->hide();

  auto *bars = new QGridLayout;
  // Each bar ranges 0..max and its field accepts up to five digits, empty included.
  const auto addBar = [&](int row, const char *caption, QSlider *&bar, QLineEdit *&field, int max) {
    bars->addWidget(new QLabel(caption, this), row, 0);
    bar = new QSlider(Qt::Horizontal, this);
    bar->setRange(0, max);
    field = new QLineEdit(this);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,5}"), field));
    field->setFixedWidth(52);
    bars->addWidget(bar, row, 1);
    bars->addWidget(field, row, 2);
  };
  // The position bars are given the frame's width and height by OnFileOpened; 100 is their range
  // until a file opens.
  addBar(0, "Horizontal Position:", horizontal_, horizontalField_, 100);
  addBar(1, "Vertical Position:", vertical_, verticalField_, 100);
  addBar(2, "Transparency:", transparency_, transparencyField_, 255);
  left->addLayout(bars);
  left->addWidget(new QLabel("Set the period of time when a watermark will be \nshow in the video", this));
  range_ = new TTimeRangeControls(this);
  left->addWidget(range_);

  auto *fontGrid = new QGridLayout;
  fontGrid->addWidget(new QLabel("Font Color:", this), 0, 0);
  fontColor_ = new QComboBox(this);
  FillColorList(fontColor_);
  fontGrid->addWidget(fontColor_, 0, 1);
  fontGrid->addWidget(new QLabel("Font:", this), 1, 0);
  font_ = new QFontComboBox(this);
  fontGrid->addWidget(font_, 1, 1);
  fontGrid->addWidget(new QLabel("Font Size:", this), 2, 0);
  fontSize_ = new QComboBox(this);
  // 64 sizes, 7 to 70, matching the size-minus-7 indexing used throughout.
  for (int size = 7; size <= 70; ++size)
    fontSize_->addItem(QString::number(size));
  fontGrid->addWidget(fontSize_, 2, 1);
  fontGrid->addWidget(new QLabel("Font Style:", this), 3, 0);
  auto *styles = new QHBoxLayout;
  bold_ = new QCheckBox("Bold", this);
  italic_ = new QCheckBox("Italic", this);
  underline_ = new QCheckBox("Underline", this);
  strikeOut_ = new QCheckBox("Strikeout", this);
  for (QCheckBox *c : {bold_, italic_, underline_, strikeOut_})
    styles->addWidget(c);
  fontGrid->addLayout(styles, 3, 1);
  left->addLayout(fontGrid);
  auto *background = new QGroupBox("Font background color", this);
  auto *backRow = new QHBoxLayout(background);
  backChoice_ = new QRadioButton("Background color", background);
  transparentChoice_ = new QRadioButton("Transparent", background);
  backColor_ = new QComboBox(background);
  FillColorList(backColor_);
  backRow->addWidget(backChoice_);
  backRow->addWidget(transparentChoice_);
  backRow->addWidget(backColor_);
  left->addWidget(background);
  left->addStretch(1);
  columns->addLayout(left);

  auto *right = new QVBoxLayout;
  // The player draws into a hidden panel; what the dialog shows comes from its hook.
  host_ = new TPlayerHost(this);
  // Same size as the view, so the frames the player makes for its screen match what the view
  // shows.
  host_->setFixedSize(kViewWidth, kViewHeight);
  host_->hide();
  view_ = new TLayerView(this);
  view_->setFixedSize(kViewWidth, kViewHeight);
  right->addWidget(view_);
  auto *timeRow = new QHBoxLayout;
  timeLabel_ = new QLabel("0:00:00", this);
  durationLabel_ = new QLabel("0:00:00", this);
  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName("previewPosition");
  JumpToClick(position_);
  timeRow->addWidget(timeLabel_);
  timeRow->addWidget(position_, 1);
  timeRow->addWidget(durationLabel_);
  right->addLayout(timeRow);
  auto *commands = new QHBoxLayout;
  play_ = new QPushButton("Play", this);
  pause_ = new QPushButton("Pause", this);
  auto *help = new QPushButton("&Help", this);
  auto *ok = new QPushButton("Ok", this);
  auto *cancel = new QPushButton("Cancel", this);
  // With auto-default off, Enter in a field is taken by the field rather than pressing Ok or
  // another button.
  for (QPushButton *b : {play_, pause_, help, ok, cancel})
    b->setAutoDefault(false);
  commands->addWidget(play_);
  commands->addWidget(pause_);
  commands->addStretch(1);
  commands->addWidget(help);
  commands->addWidget(ok);
  commands->addWidget(cancel);
  right->addLayout(commands);
  right->addStretch(1);
  columns->addLayout(right);
  // Playback controls stay off until a file is open.
  play_->setEnabled(false);
  pause_->setEnabled(false);
  position_->setEnabled(false);

  connect(Button("Add Text"), &QPushButton::clicked, this, &TWatermarkWindow::AddText);
  connect(Button("Add Image"), &QPushButton::clicked, this, &TWatermarkWindow::AddImage);
  connect(Button("Delete"), &QPushButton::clicked, this, &TWatermarkWindow::DeleteItem);
  connect(Button("Up"), &QPushButton::clicked, this, [this] { MoveItem(true); });
  connect(Button("Down"), &QPushButton::clicked, this, [this] { MoveItem(false); });
  connect(help, &QPushButton::clicked, this, [this] {
    if (!helpPage_.empty()) QDesktopServices::openUrl(QUrl(Q(helpPage_)));
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Play also enables the position bar again, which the end of the file turned off.
  connect(play_, &QPushButton::clicked, this, [this] {
    player_->Resume();
    play_->setEnabled(false);
    pause_->setEnabled(true);
    position_->setEnabled(true);
  });
  connect(pause_, &QPushButton::clicked, this, [this] {
    player_->Pause();
    pause_->setEnabled(false);
    play_->setEnabled(true);
  });
  // While dragging_ is set, OnFrame leaves the knob where the user holds it.
  connect(position_, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
  connect(position_, &QSlider::sliderMoved, this, [this](int seconds) {
    // Seconds are widened to 64 bits before scaling: 3000 s times 1,000,000 would overflow a
    // 32-bit int.
    if (FileOpen()) player_->Seek(sfAny, false, std::int64_t{seconds} * 1000000);
  });
  connect(position_, &QSlider::sliderReleased, this, [this] {
    dragging_ = false;
    // Releasing seeks once more to where the knob ended.
    if (FileOpen()) player_->Seek(sfAny, false, std::int64_t{position_->value()} * 1000000);
  });
  // Keys move the knob without holding it (the frames' reports set it with signals blocked).
  connect(position_, &QSlider::valueChanged, this, [this](int seconds) {
    // During a drag sliderMoved already seeks, so only changes made without holding the knob, such
    // as keys, seek here.
    if (!position_->isSliderDown() && FileOpen())
      player_->Seek(sfAny, false, std::int64_t{seconds} * 1000000);
  });

  connect(lines_, &QListWidget::currentRowChanged, this, &TWatermarkWindow::SelectItem);
  connect(lines_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem *line) { EditText(lines_->row(line)); });
  // The text changes live as it is typed: the row's caption, the layer and the controls are
  // refreshed each time.
  connect(editor_, &QLineEdit::textEdited, this, [this](const QString &text) {
    const int i = Current();
    if (i < 0 || list_.Item(i).Kind != TWmRec::wkText) return;
    list_.SetText(i, text.toStdString());
    RefreshLine(i);
    UpdateLayer(i);
    LoadControls();
  });
  // Enter or leaving the editor hides it; the text is already stored.
  connect(editor_, &QLineEdit::editingFinished, editor_, &QWidget::hide);
  // Clicking a layer selects its row, and the row change selects the item through SelectItem.
  connect(view_, &TLayerView::LayerPressed, this, [this](int index) { lines_->setCurrentRow(index); });
  connect(view_, &TLayerView::LayerGeometryChanged, this, [this](int index, const QRect &box) {
    TWmItem &item = list_.Item(index);
    item.Left = box.x();
    item.Top = box.y();
    item.Width = box.width();
    item.Height = box.height();
    // A text layer is drawn again so the text fits its new box.
    if (item.Kind == TWmRec::wkText) UpdateLayer(index); // a new box redraws the text in it
    if (index == Current()) LoadControls();
  });

  // Runs for both position bars; skipped while loading_ so loading an item does not write its own
  // values back.
  const auto positionChanged = [this] {
    const int i = Current();
    if (loading_ || i < 0) return;
    TWmItem &item = list_.Item(i);
    item.Left = horizontal_->value();
    item.Top = vertical_->value();
    UpdateLayer(i);
    horizontalField_->setText(QString::number(item.Left));
    verticalField_->setText(QString::number(item.Top));
  };
  connect(horizontal_, &QSlider::valueChanged, this, positionChanged);
  connect(vertical_, &QSlider::valueChanged, this, positionChanged);
  // A number typed into a bar's field moves the bar there (clamped to its range) and the
  // mark with it; an empty field shows the item's value again.
  for (const auto &[bar, field] :
       {std::pair{horizontal_, horizontalField_}, std::pair{vertical_, verticalField_},
        std::pair{transparency_, transparencyField_}})
    TakeTypedValues(field, [this, bar = bar, field = field] {
      // A valid number is clamped to the bar's range: 150 into Transparency stays 150, 99999 into
      // Horizontal Position on a 1920-wide frame becomes 1920; empty or non-number text gives
      // number false and the item's value is shown again.
      const int i = Current();
      if (i < 0) return;
      bool number = false;
      const int typed = field->text().toInt(&number);
      if (number) {
        {
          // The value is set with signals blocked and the signal is then sent by hand, so the item
          // and field are rewritten even when the clamped value equals the bar's current one.
          const QSignalBlocker block(bar);
          bar->setValue(std::clamp(typed, bar->minimum(), bar->maximum()));
        }
        emit bar->valueChanged(bar->value()); // writes the item and the fields, as a drag does
        return;
      }
      const TWmItem &item = list_.Item(i);
      field->setText(QString::number(bar == horizontal_ ? item.Left
                                     : bar == vertical_ ? item.Top
                                                        : item.Opacity));
    });
  // The field follows the bar even while loading; only the item write is skipped then.
  connect(transparency_, &QSlider::valueChanged, this, [this](int value) {
    transparencyField_->setText(QString::number(value));
    const int i = Current();
    if (loading_ || i < 0) return;
    list_.Item(i).Opacity = value;
    view_->SetLayerOpacity(i, value);
  });
  connect(range_, &TTimeRangeControls::Changed, this, [this](int start, int end) {
    const int i = Current();
    if (loading_ || i < 0) return;
    list_.Item(i).Start = start;
    list_.Item(i).End = end;
    // Visibility is worked out again at the time of the last frame shown.
    ShowLayersAt(framePts_);
  });
  for (QComboBox *box : {fontColor_, fontSize_, backColor_})
    connect(box, &QComboBox::currentIndexChanged, this, &TWatermarkWindow::ApplyStyle);
  connect(font_, &QFontComboBox::currentFontChanged, this, &TWatermarkWindow::ApplyStyle);
  for (QCheckBox *c : {bold_, italic_, underline_, strikeOut_})
    connect(c, &QCheckBox::toggled, this, &TWatermarkWindow::ApplyStyle);
  connect(backChoice_, &QRadioButton::toggled, this, &TWatermarkWindow::ApplyStyle);
}

// Matches the visible caption with mnemonic ampersands removed, so "&Help" matches "Help"; null
// when no button has that caption.
QPushButton *TWatermarkWindow::Button(const QString &text) const {
  for (QPushButton *b : findChildren<QPushButton *>())
    if (b->text().remove('&') == text) return b;
  return nullptr;
}

int TWatermarkWindow::Current() const {
  const int i = lines_->currentRow();
  // -1 when no row is current or the row is past the end of the list.
  return i >= 0 && i < list_.Count() ? i : -1;
}

// Truncated: a 90.9-second file gives 90.
int TWatermarkWindow::DurationSeconds() const { return static_cast<int>(durationUs_ / 1000000); }

void TWatermarkWindow::OpenFile() {
  // The player's libraries are loaded once; a failure is reported and nothing is opened.
  if (!player_->LibrariesLoaded() && !player_->LoadLibraries("")) {
    QMessageBox::warning(this, "Warning", Q(player_->LastErrorText()));
    return;
  }
  // Events come in the GUI thread (the application's dispatcher); should one arrive on a
  // player thread, it is passed on to the GUI thread.
  player_->SetOnFileOpen([this](TCustomPlayer *, std::int64_t duration, int width, int height,
                                int &screenWidth, int &screenHeight) {
    // The player reads the screen size through these references before the window's own handling
    // runs.
    screenWidth = kViewWidth;
    screenHeight = kViewHeight;
    QMetaObject::invokeMethod(
        this, [this, duration, width, height] { OnFileOpened(duration, width, height); },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
  });
  player_->SetOnState([this](TCustomPlayer *, TPlayState state) {
    QMetaObject::invokeMethod(
        this, [this, state] { OnState(state); },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
  });
  // The relay is attached before Open so the first frames reach OnFrame, and detached again when
  // Open fails.
  relay_->Attach(*player_);
  if (!player_->Open(record_.SourceFile, host_->Handle(), false)) {
    relay_->Detach();
    QMessageBox::warning(this, "Warning", Q(player_->LastErrorText()));
    return;
  }
  pause_->setEnabled(true);
  position_->setEnabled(true);
}

void TWatermarkWindow::OnFileOpened(std::int64_t durationUs, int frameWidth, int frameHeight) {
  // A negative duration is taken as 0, so the bars get a maximum of 0.
  durationUs_ = std::max<std::int64_t>(0, durationUs);
  frameWidth_ = frameWidth;
  frameHeight_ = frameHeight;
  durationLabel_->setText(ClockText(DurationSeconds()));
  // The position bar, like the time range, counts whole seconds.
  position_->setRange(0, DurationSeconds());
  range_->SetMaximum(DurationSeconds());
  {
    // Changing the ranges may move the bars' values; blocking keeps that from writing into the
    // current item, and LoadControls below sets them from the item.
    const QSignalBlocker a(horizontal_), b(vertical_);
    horizontal_->setRange(0, std::max(0, frameWidth));
    vertical_->setRange(0, std::max(0, frameHeight));
  }
  view_->SetFrameSize(QSize(frameWidth, frameHeight));
  // The mute choice is read from the settings file at each open.
  player_->SetMute(TAppSettings(settingsFile_).Mute());
  LoadControls();
}

void TWatermarkWindow::OnState(TPlayState state) {
  // Only the end of the file is handled, and not once StopPlayer has run.
  if (state != psEnd || stopped_) return;
  // At the end: back to the start, paused; Play plays the file again.
  {
    // Blocked so the valueChanged handler does not seek as well; the seek to 0 follows explicitly.
    const QSignalBlocker block(position_);
    position_->setValue(0);
  }
  player_->Seek(sfAny, false, 0);
  player_->Pause();
  play_->setEnabled(true);
  pause_->setEnabled(false);
  // The position bar stays off until Play is pressed.
  position_->setEnabled(false);
}

void TWatermarkWindow::OnFrame() {
  std::int64_t pts = -1;
  QImage frame = relay_->LatestFrame(&pts);
  if (frame.isNull()) return;
  framePts_ = pts;
  // Rounded to the nearest second: pts 1,600,000 shows 0:00:02.
  timeLabel_->setText(ClockText((pts + 500000) / 1000000));
  if (!dragging_ && durationUs_ > 0) {
    const QSignalBlocker block(position_);
    // The knob is scaled in 64 bits: maximum 90, pts 45,000,000 and duration 90,500,000 give 44.
    position_->setValue(static_cast<int>(std::int64_t{position_->maximum()} * pts / durationUs_));
  }
  ShowLayersAt(pts);
  // The kept area of the file's crop, as a green frame on the picture.
  {
    // Converted so the painter can draw on it whatever format the relay delivered.
    frame = frame.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&frame);
    QPen pen{QColor::fromRgb(kCropFrameColor)};
    pen.setWidth(2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The rectangle runs from the crop's left and top to the last kept column and row: a 640x480
    // frame with CropLeft 10 and no other crop gives (10, 0) to (639, 479).
    const QRect kept(QPoint(record_.CropLeft, record_.CropTop),
                     QPoint(frame.width() - record_.CropRight - 1, frame.height() - record_.CropBottom - 1));
    painter.drawRect(kept.adjusted(1, 1, 0, 0));
  }
  view_->SetFrame(frame);
}

void TWatermarkWindow::ShowLayersAt(std::int64_t pts) {
  if (pts < 0) return; // no frame yet: every layer stays visible for placing
  // Whole seconds, inclusive at both ends: pts 5,900,000 is second 5, so an item with range 5..5
  // shows.
  const std::int64_t t = pts / 1000000;
  for (int i = 0; i < list_.Count(); ++i)
    view_->SetLayerVisible(i, list_.Item(i).Start <= t && t <= list_.Item(i).End);
}

void TWatermarkWindow::RefreshLine(int index) {
  const TWmItem &item = list_.Item(index);
  // Missing rows are appended first, so this both creates a new item's row and refreshes an
  // existing one.
  while (lines_->count() <= index)
    lines_->addItem(new QListWidgetItem);
  QListWidgetItem *line = lines_->item(index);
  line->setText(Q(item.Caption()));
  line->setIcon(style()->standardIcon(item.Kind == TWmRec::wkText ? QStyle::SP_FileDialogDetailedView
                                                                  : QStyle::SP_FileIcon));
}

void TWatermarkWindow::RebuildLayers() {
  view_->ClearLayers();
  for (int i = 0; i < list_.Count(); ++i) {
    const TWmItem &item = list_.Item(i);
    view_->InsertLayer(i, LayerPicture(item), QRect(item.Left, item.Top, item.Width, item.Height),
                       item.Opacity, item.Kind == TWmRec::wkText);
  }
  // A rebuild loses the view's selection and visibility, so both are applied again.
  view_->SetSelected(Current());
  ShowLayersAt(framePts_);
}

void TWatermarkWindow::UpdateLayer(int index) {
  const TWmItem &item = list_.Item(index);
  view_->SetLayerPicture(index, LayerPicture(item));
  view_->SetLayerBox(index, QRect(item.Left, item.Top, item.Width, item.Height));
  view_->SetLayerOpacity(index, item.Opacity);
}

void TWatermarkWindow::AddText() {
  // The new text takes its style from the current controls; max(0, ...) keeps an unset colour
  // index from reading before the colour list.
  const TWmStyle style{
      TWmFont{font_->currentFont().family().toStdString(), fontSize_->currentIndex() + 7, bold_->isChecked(),
              italic_->isChecked(), underline_->isChecked(), strikeOut_->isChecked(),
              StandardColors()[static_cast<std::size_t>(std::max(0, fontColor_->currentIndex()))]},
      StandardColors()[static_cast<std::size_t>(std::max(0, backColor_->currentIndex()))],
      backChoice_->isChecked(), transparency_->value()};
  const QSize frame = view_->FrameSize();
  // AddText returns the new item's index; the row and the layer are created at that same index to
  // keep the three in step.
  const int i = list_.AddText(style, frame.width(), frame.height(), DurationSeconds());
  RefreshLine(i);
  const TWmItem &item = list_.Item(i);
  view_->InsertLayer(i, LayerPicture(item), QRect(item.Left, item.Top, item.Width, item.Height),
                     item.Opacity);
  lines_->setCurrentRow(i);
  EnableControls();
  // The new text is opened for typing at once.
  EditText(i);
}

std::string TWatermarkWindow::ChoosePictureFile() {
  // When pictureChooser_ is set it supplies the file and no dialog is shown.
  if (pictureChooser_) return pictureChooser_();
  // Any picture Qt reads; a PNG's transparency is kept in the output.
  QFileDialog chooser(
      this, "Open", QString(),
      "Picture files (*.bmp *.png *.jpg *.jpeg *.gif *.ppm);;Bitmap files (*.bmp);;All files (*)");
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setOption(QFileDialog::DontUseNativeDialog, true);
  // An empty string means nothing was chosen, and AddImage then adds nothing.
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  return chooser.selectedFiles().first().toStdString();
}

void TWatermarkWindow::AddImage() {
  const std::string file = ChoosePictureFile();
  if (file.empty()) return;
  const QSize frame = view_->FrameSize();
  int i = -1;
  try {
    // A picture AddPicture refuses throws TWatermarkError; its message is shown and the list, rows
    // and layers stay as they were.
    i = list_.AddPicture(file, transparency_->value(), frame.width(), frame.height(), DurationSeconds());
  } catch (const TWatermarkError &e) {
    QMessageBox::warning(this, "Warning", e.what());
    return;
  }
  RefreshLine(i);
  const TWmItem &item = list_.Item(i);
  view_->InsertLayer(i, LayerPicture(item), QRect(item.Left, item.Top, item.Width, item.Height), item.Opacity,
                     false);
  lines_->setCurrentRow(i);
  EnableControls();
}

void TWatermarkWindow::DeleteItem() {
  const int i = Current();
  if (i < 0) return;
  editor_->hide();
  // Delete returns the index to select next; the layer and the row are removed at the same index.
  const int next = list_.Delete(i);
  view_->RemoveLayer(i);
  {
    // Signals are blocked while the row goes so currentRowChanged does not run SelectItem
    // mid-removal; SelectItem is called once below.
    const QSignalBlocker block(lines_);
    delete lines_->takeItem(i);
  }
  lines_->setCurrentRow(next);
  SelectItem(next);
  EnableControls();
}

void TWatermarkWindow::MoveItem(bool up) {
  const int i = Current();
  if (i < 0) return;
  // MoveUp and MoveDown return the new index, the same index when the item is already at that end.
  const int to = up ? list_.MoveUp(i) : list_.MoveDown(i);
  if (to == i) return;
  // List order is stamping order: a line further up lies under the ones below it.
  view_->MoveLayer(i, to);
  // Both rows are refreshed because their items changed places.
  RefreshLine(i);
  RefreshLine(to);
  lines_->setCurrentRow(to);
}

void TWatermarkWindow::SelectItem(int index) {
  // Any index past the list becomes -1, no selection.
  if (index >= list_.Count()) index = -1;
  if (lines_->currentRow() != index) {
    // Blocked because currentRowChanged calls SelectItem, which would run it twice.
    const QSignalBlocker block(lines_);
    lines_->setCurrentRow(index);
  }
  view_->SetSelected(index);
  LoadControls();
  EnableControls();
}

void TWatermarkWindow::EditText(int index) {
  if (index < 0 || index >= list_.Count() || list_.Item(index).Kind != TWmRec::wkText) return;
  const QRect line = lines_->visualItemRect(lines_->item(index));
  editor_->setGeometry(21, line.y(), lines_->viewport()->width() - 25, 20);
  editor_->setText(Q(list_.Item(index).Text));
  editor_->selectAll();
  editor_->show();
  editor_->setFocus();
}

void TWatermarkWindow::LoadControls() {
  const int i = Current();
  if (i < 0) return;
  const TWmItem &item = list_.Item(i);
  // While loading_ is set the control handlers do not write into the item, so setting the controls
  // leaves it unchanged.
  loading_ = true;
  // A box outside a bar's range keeps its coordinate: the bar only shows the nearest end.
  horizontal_->setValue(item.Left);
  vertical_->setValue(item.Top);
  horizontalField_->setText(QString::number(item.Left));
  verticalField_->setText(QString::number(item.Top));
  transparency_->setValue(item.Opacity);
  range_->SetRange(item.Start, item.End);
  if (item.Kind == TWmRec::wkText) {
    fontColor_->setCurrentIndex(StandardColorIndex(item.Font.Color));
    font_->setCurrentFont(QFont(Q(item.Font.Name)));
    // Clamped to 7..70 so the index stays within the 64 sizes.
    fontSize_->setCurrentIndex(std::clamp(item.Font.Size, 7, 70) - 7);
    bold_->setChecked(item.Font.Bold);
    italic_->setChecked(item.Font.Italic);
    underline_->setChecked(item.Font.Underline);
    strikeOut_->setChecked(item.Font.StrikeOut);
    (item.OpaqueBackground ? backChoice_ : transparentChoice_)->setChecked(true);
    backColor_->setCurrentIndex(StandardColorIndex(item.BackgroundColor));
  }
  loading_ = false;
}

void TWatermarkWindow::EnableControls() {
  const int i = Current();
  const bool any = i >= 0;
  const bool text = any && list_.Item(i).Kind == TWmRec::wkText;
  // Position, opacity and time controls need any selected item; the font controls below need a
  // text item.
  for (QWidget *w : std::initializer_list<QWidget *>{horizontal_, vertical_, transparency_, range_,
                                                     horizontalField_, verticalField_, transparencyField_})
    w->setEnabled(any);
  for (QWidget *w : std::initializer_list<QWidget *>{fontColor_, font_, fontSize_, bold_, italic_, underline_,
                                                     strikeOut_, backChoice_, transparentChoice_, backColor_})
    w->setEnabled(text);
  Button("Delete")->setEnabled(any);
  // Up is off for the first item and Down for the last.
  Button("Up")->setEnabled(any && i > 0);
  Button("Down")->setEnabled(any && i + 1 < list_.Count());
}

void TWatermarkWindow::ApplyStyle() {
  const int i = Current();
  if (loading_ || i < 0 || list_.Item(i).Kind != TWmRec::wkText) return;
  TWmItem &item = list_.Item(i);
  item.Font.Name = font_->currentFont().family().toStdString();
  item.Font.Size = fontSize_->currentIndex() + 7;
  item.Font.Bold = bold_->isChecked();
  item.Font.Italic = italic_->isChecked();
  item.Font.Underline = underline_->isChecked();
  item.Font.StrikeOut = strikeOut_->isChecked();
  if (fontColor_->currentIndex() >= 0)
    item.Font.Color = StandardColors()[static_cast<std::size_t>(fontColor_->currentIndex())];
  if (backColor_->currentIndex() >= 0)
    item.BackgroundColor = StandardColors()[static_cast<std::size_t>(backColor_->currentIndex())];
  item.OpaqueBackground = backChoice_->isChecked();
  // The box is refitted to the new font before the layer is drawn again.
  list_.FitTextBox(i);
  UpdateLayer(i);
}

void TWatermarkWindow::StopPlayer() {
  // Runs once: later calls return at once.
  if (stopped_) return;
  stopped_ = true;
  relay_->Detach();
  // Callbacks are cleared before stopping so no event from the player reaches the window
  // afterwards.
  player_->SetOnState(nullptr);
  player_->SetOnFileOpen(nullptr);
  if (player_->IsPaused()) player_->Resume();
  player_->Stop(true);
  host_->ShowIdle();
}

void TWatermarkWindow::done(int result) {
  if (result == QDialog::Accepted) {
    // A time still being typed counts; one that is not a time keeps the dialog open.
    if (!range_->TakeTypedTimes()) return;
    list_.WriteTo(record_);
  }
  StopPlayer();
  QDialog::done(result);
}

} // namespace tovi
