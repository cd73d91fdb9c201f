#include "app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "app/Application.h"
#include "app/FileOpening.h"
#include "app/FolderChooser.h"
#include "app/ProgressWindow.h"
#include "app/QueueNotifier.h"
#include "app/TrimWindow.h"
#include "app/widgets/FieldCommit.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/PreviewPanel.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/FileList.h"
#include "appcore/ProgressTexts.h"
#include "media/MainThread.h"
#include "appcore/Settings.h"
#include "appcore/TrackChoice.h"
#include "appcore/TrimRange.h"
#include "media/Bitmap.h"

namespace tovi {
namespace {

// The open dialog's filter, as name (patterns) pairs. Patterns come in both letter
// cases: some desktops' dialogs match them case-sensitively.
const char *const kOpenFilter =
    "All Supported Video Formats (*.avi *.avm *.asf *.wmv *.avs *.flv *.mkv *.webm *.mov *.3gp *.3g2 *.m4v "
    "*.mp4 *.mpg "
    "*.mpeg *.mpv *.m2v *.ts *.mts *.m2ts *.tp *.dat *.ogm *.ogv *.vob *.rm *.rmvb *.ifo *.nsv "
    "*.swf *.mjpg *.mjpeg *.gif *.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.MKV *.WEBM *.MOV *.3GP "
    "*.3G2 *.M4V *.MP4 *.MPG *.MPEG *.MPV *.M2V *.TS *.MTS *.M2TS *.TP *.DAT *.OGM *.OGV *.VOB "
    "*.RM *.RMVB *.IFO *.NSV *.SWF *.MJPG *.MJPEG *.GIF);;"
    "All Supported Audio Formats (*.mp3 *.aac *.wav *.wma *.ogg *.oga *.opus *.cda *.flac *.m4a *.mid *.mka "
    "*.mp2 *.mpa "
    "*.mpc *.ape *.ofr *.ra *.ram *.wv *.tta *.ac3 *.dts *.spx *.MP3 *.AAC *.WAV *.WMA *.OGG "
    "*.OGA *.OPUS *.CDA *.FLAC *.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE *.OFR *.RA *.RAM *.WV "
    "*.TTA *.AC3 *.DTS *.SPX);;"
    "AVI files (*.avi);;MPEG4 files (*.mp4);;MPEG files (*.mpg *.mpeg);;3GP files (*.3gp *.3g2);;"
    "WebM Video files (*.webm);;Matroska Video files (*.mkv);;Quick Time files (*.mov);;"
    "Itunes Video files (*.m4v);;Windows Media files (*.wmv *.asf);;Real Media files (*.rm *.rmvb);;"
    "Video CD files (*.dat);;Flash Video files (*.flv);;Ogg Video files (*.ogv);;"
    "MJPEG Video files (*.mjpg *.mjpeg);;Animated GIF files (*.gif);;"
    "H.264/MPEG4 AVC Video files (*.mts *.m2ts);;DVD video object files (*.vob);;MPEG-1 Video files (*.mpv);;"
    "Video Transport Stream files (*.ts);;TP Video files (*.tp);;Macromedia Flash files (*.swf);;"
    "MP3 Audio files (*.mp3);;Advanced Audio Coding files (*.aac);;Monkey's Audio files (*.ape);;"
    "Ogg Vorbis Audio files (*.ogg *.oga);;Opus Audio files (*.opus);;Windows Media Audio files (*.wma);;"
    "MusePack Audio files (*.mpc);;MPEG Audio files (*.mpa);;MPEG-4 Audio files (*.m4a);;"
    "Matroska Audio files (*.mka);;DTS Audio files (*.dts);;FLAC Audio files (*.flac);;WAV Audio files "
    "(*.wav);;"
    "Audio Codec 3 files (*.ac3);;Speex Audio files (*.spx);;Real Audio files (*.ra *.ram);;"
    "MPEG Layer II Compressed Audio files (*.mp2);;All files (*)";

QString Q(const std::string &text) { return QString::fromStdString(text); }

std::string BaseName(const std::string &path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TMainWindow::TMainWindow(ICompletionActions &actions, QWidget *parent, std::string journalFile)
    : QMainWindow(parent), actions_(actions), queue_(converter_, global_), journal_(std::move(journalFile)),
      watchRecord_(journal_.Path().empty() ? std::string() : WatchRecordFile()),
      watch_([this](const TWatchedFile &file) { WatchedFileReady(file); },
             [this](const TWatchedFile &file) { return WatchHandles(file); }) {
  // The converter's events reach the handlers below in the GUI thread only through the
  // main-thread dispatcher; without it they would touch the widgets from workers.
  if (!MainThreadDispatcher()) throw std::logic_error("TMainWindow needs the main-thread dispatcher");
  setObjectName("mainWindow");
  setWindowTitle("Tovi Video Converter");
  notifier_ = new TQueueNotifier(actions_, this);
  QCoreApplication::setApplicationName(Q(global_.AppTitle()));

  // The converter's libraries; a failure is only logged: adding files tries again.
  try {
    librariesLoaded_ = converter_.LoadLibraries("");
    if (!librariesLoaded_) std::fprintf(stderr, "tovi-converter: %s\n", converter_.LastErrorText().c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tovi-converter: %s\n", e.what());
  }
  PrepareDesktopConverter(converter_, TAppSettings(global_.SettingsFile()).SegmentSeconds());

  auto *central = new QWidget(this);
  auto *layout = new QVBoxLayout(central);
  title_ = new QLabel(Q(global_.AppTitle() + global_.VersionText()), central);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  title_->setFont(titleFont);
  auto *website = new QPushButton("Website", central);
  auto *titleRow = new QHBoxLayout;
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(website);
  layout->addLayout(titleRow);

  auto *commands = new QHBoxLayout;
  add_ = new QPushButton("Add", central);
  remove_ = new QPushButton("Remove", central);
  clear_ = new QPushButton("Clear", central);
  start_ = new QPushButton("Start", central);
  start_->setObjectName("startButton");
  for (QPushButton *b : {add_, remove_, clear_})
    commands->addWidget(b);
  commands->addStretch(1);
  commands->addWidget(start_);
  layout->addLayout(commands);

  list_ = new TFileListView(central);
  TPreviewList previewList;
  previewList.RowCount = [this] { return static_cast<int>(rows_.size()); };
  previewList.SelectedRow = [this] { return list_->indexOfTopLevelItem(list_->currentItem()); };
  previewList.SelectRow = [this](int row) { SelectRow(row); };
  previewList.FileOf = [this](int row) { return rows_.at(static_cast<std::size_t>(row)).Record.SourceFile; };
  previewList.AddFiles = [this] { AddFilesFromDialog(); };
  preview_ = new TPreviewPanel(global_.SettingsFile(), actions_, std::move(previewList), central);
  // Both grow with the window; the user moves the division between them.
  splitter_ = new QSplitter(Qt::Horizontal, central);
  splitter_->setObjectName("listSplitter");
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(list_);
  splitter_->addWidget(preview_);
  // The list is the window's work: it gets the larger share until the user drags the
  // division (then the kept sizes rule).
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 2);
  layout->addWidget(splitter_, 1);

  auto *bottom = new QGridLayout;
  bottom->addWidget(new QLabel("Output profile:", central), 0, 0);
  tree_ = new TProfileTreeBox(global_.SettingsFile(), central);
  auto *profileRow = new QHBoxLayout;
  profileRow->addWidget(tree_, 1);
  auto *settingsButton = new QPushButton("Settings", central);
  settingsButton->setObjectName("settingsButton");
  auto *preferenceButton = new QPushButton("Preference", central);
  preferenceButton->setObjectName("preferenceButton");
  profileRow->addWidget(settingsButton);
  profileRow->addWidget(preferenceButton);
  bottom->addLayout(profileRow, 0, 1);
  start2_ = new QPushButton("Start", central);
  bottom->addWidget(start2_, 0, 2, 1, 2);
  bottom->addWidget(new QLabel("Output folder:", central), 1, 0);
  outputField_ = new QLineEdit(central);
  outputField_->setObjectName("outputFolder");
  outputField_->setToolTip("Type a folder and press Enter, or choose one with Browse");
  TakeTypedValues(outputField_, [this] { TakeTypedOutputFolder(); });
  bottom->addWidget(outputField_, 1, 1);
  auto *browse = new QPushButton("Browse", central);
  auto *open = new QPushButton("Open", central);
  bottom->addWidget(browse, 1, 2);
  bottom->addWidget(open, 1, 3);
  bottom->setColumnStretch(1, 1);
  layout->addLayout(bottom);
  setCentralWidget(central);

  BuildMenus();
  BuildFolderCommands();
  connect(add_, &QPushButton::clicked, this, &TMainWindow::AddFilesFromDialog);
  connect(remove_, &QPushButton::clicked, this, &TMainWindow::RemoveSelected);
  connect(clear_, &QPushButton::clicked, this, &TMainWindow::ClearList);
  for (QPushButton *b : {start_, start2_})
    connect(b, &QPushButton::clicked, this, [this] { StartConversion(); });
  connect(settingsButton, &QPushButton::clicked, this, [this] {
    tree_->SaveTreeState(); // the dialog's tree opens the categories this one has open
    OpenSettings();
  });
  connect(preferenceButton, &QPushButton::clicked, this, &TMainWindow::OpenPreferences);
  connect(browse, &QPushButton::clicked, this, &TMainWindow::BrowseOutputFolder);
  connect(open, &QPushButton::clicked, this, &TMainWindow::OpenOutputFolder);
  connect(website, &QPushButton::clicked, this, [this] { OpenDocumentation(global_.WebSite()); });
  connect(list_, &TFileListView::FilesDropped, this, [this](const QStringList &paths) {
    std::vector<std::string> files;
    for (const QString &p : paths)
      files.push_back(p.toStdString());
    AddFiles(files);
  });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
    if (column == TFileListView::colSource) CheckChanged(item);
  });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &at) { editMenu_->popup(list_->viewport()->mapToGlobal(at)); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &TMainWindow::UpdateCommands);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // A run has the machine: the selected row's picture waits for the run's end.
    if (running_)
      preview_->UpdatePreviousNext();
    else
      preview_->ShowSelected();
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (list_->currentItem()) preview_->Play();
  });

  // Progress, preview and notices come in the GUI thread, from the component's event
  // queue (the Qt dispatcher is installed, see the constructor's start); the custom hook
  // on the worker thread.
  converter_.SetOnCustomHook([this](TCustomConverter &, PHookInfo info) {
    // Worker thread: the rows are not changed from Start until the all-ended notice.
    queue_.HandleCustomHook(*info, rows_);
  });
  converter_.SetOnProgress([this](TCustomConverter &, PProgressInfo info) { OnProgress(*info); });
  converter_.SetOnPreviewBitmap(
      [this](TCustomConverter &, const TPreviewInfo &info) { OnPreviewBitmap(info); });
  converter_.SetOnTerminate([this](TCustomConverter &, const TTerminateInfo &info) { OnTerminate(info); });

  connect(tree_, &TProfileTreeBox::ProfileChosen, this, [this](int) {
    RefreshDestinations();
    JournalRows(false);
  });

  resize(960, 560);
  RefreshList();
  RestoreLayout();
}

TMainWindow::~TMainWindow() {
  // The handlers use this window: detach them and end the run before the members go.
  closing_ = true;
  // A normal end: the next start has nothing to restore. (A crash never gets here, and
  // an end on a signal keeps the list.)
  if (!signalStatus_) journal_.Clear();
  // The player draws into a window of this one: stop it while the window still stands.
  preview_->Shutdown();
  DetachConverterEvents();
  converter_.Stop(true);
  delete progress_;
  progress_ = nullptr;
  delete trim_; // stops its player while this window is still whole
  trim_ = nullptr;
}

void TMainWindow::DetachConverterEvents() {
  converter_.SetOnCustomHook(nullptr);
  converter_.SetOnProgress(nullptr);
  converter_.SetOnPreviewBitmap(nullptr);
  converter_.SetOnTerminate(nullptr);
}

void TMainWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  if (!firstShow_) return;
  firstShow_ = false;
  TAppSettings settings(global_.SettingsFile());
  outputField_->setText(Q(CheckOutputFolders(settings)));
  tree_->Rebuild();
  ApplyWatchSettings();
  // The first size fits the screen's free area, whatever the scale the desktop uses.
  if (const QScreen *shown = screen()) {
    const QRect free = shown->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize fitting = size().boundedTo(free.size() - frame).expandedTo(minimumSizeHint());
    if (fitting != size()) resize(fitting);
    // A kept place was brought within reach already; the user may like it half outside.
    if (!placeKept_ && !free.contains(frameGeometry())) move(free.topLeft());
  }
}

bool TMainWindow::EnsureLibraries() {
  if (librariesLoaded_) return true;
  try {
    librariesLoaded_ = converter_.LoadLibraries("");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tovi-converter: %s\n", e.what());
  }
  return librariesLoaded_;
}

int TMainWindow::AddFiles(const std::vector<std::string> &paths) {
  if (running_ || !EnsureLibraries()) return 0;
  const std::vector<std::string> files = TakeFolders(paths);
  if (files.empty()) {
    notAdded_ = 0;
    return 0;
  }
  std::vector<TSkippedFile> skipped;
  // The wait for the opener runs the event loop: a folder scan's rows wait for its end.
  const QScopedValueRollback<bool> adding(addingFiles_, true);
  const int added = AddFilesStoppable(
      this, rows_, files, converter_, global_,
      [this](const std::string &title, const std::string &text) {
        QMessageBox::warning(this, Q(title), Q(text));
      },
      &skipped);
  if (added > 0) {
    RefreshList();
    SelectRow(0);
    JournalRows(false);
  }
  ReportSkippedFiles(skipped);
  return added;
}

void TMainWindow::ReportSkippedFiles(const std::vector<TSkippedFile> &skipped) {
  notAdded_ = static_cast<int>(skipped.size());
  const std::string text = SkippedFilesText(skipped);
  if (text.empty()) return;
  std::fprintf(stderr, "tovi-converter: %s", text.c_str());
  // An unattended run is not held up by a box nobody answers: stderr has the list.
  if (quitWhenDone_) return;
  ShowFilesNotAdded(this, skipped);
}

void TMainWindow::AddFilesFromDialog() {
  if (running_ || !EnsureLibraries()) return;
  const QStringList files = QFileDialog::getOpenFileNames(this, "Open", QString(), kOpenFilter);
  std::vector<std::string> paths;
  for (const QString &f : files)
    paths.push_back(f.toStdString());
  if (!paths.empty()) AddFiles(paths);
}

void TMainWindow::ClearList() {
  if (running_ || rows_.empty()) return;
  converter_.ClearTasks();
  rows_.clear();
  RefreshList();
  preview_->Stop();
  JournalRows(false);
}

void TMainWindow::RefreshRow(int row) {
  QTreeWidgetItem *item = list_->topLevelItem(row);
  const TFileRow &r = rows_[static_cast<std::size_t>(row)];
  const QSignalBlocker block(list_);
  // The name says which file it is; the folder is in the tooltip.
  item->setText(TFileListView::colSource, Q(BaseName(r.Caption)));
  item->setToolTip(TFileListView::colSource, Q(r.Caption));
  item->setText(TFileListView::colLength, Q(ShortTimeText(r.Record.DurationSeconds)));
  item->setText(TFileListView::colTrimmed, Q(TrimmedLengthText(r.Record)));
  item->setText(TFileListView::colDestination, Q(BaseName(r.Record.DestinationFile)));
  item->setText(TFileListView::colProgress, Q(r.Progress));
  // A failure's cause is longer than the column: the tooltip shows it whole.
  item->setToolTip(TFileListView::colProgress, Q(r.Problem.empty() ? r.Progress : "Failed: " + r.Problem));
  // The row's audio and subtitle choice, and what a start had to do otherwise.
  const std::string tracks = TrackChoiceText(r.Record);
  item->setText(TFileListView::colTracks,
                Q(r.TrackNote.empty() ? tracks : (tracks.empty() ? "" : tracks + "; ") + r.TrackNote));
  item->setToolTip(TFileListView::colTracks, Q(r.TrackNote.empty() ? tracks : r.TrackNote));
  item->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!running_) flags |= Qt::ItemIsUserCheckable;
  item->setFlags(flags);
}

void TMainWindow::RefreshDestinations() {
  if (running_) return; // a run has fixed its names
  PlanDestinations(rows_, global_);
  RefreshList();
}

void TMainWindow::RefreshList() {
  {
    const QSignalBlocker block(list_);
    while (list_->topLevelItemCount() > static_cast<int>(rows_.size()))
      delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
    while (list_->topLevelItemCount() < static_cast<int>(rows_.size()))
      list_->addTopLevelItem(new QTreeWidgetItem);
  }
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
    RefreshRow(r);
  list_->header()->setVisible(!rows_.empty()); // the empty look has no columns
  list_->viewport()->update();
  UpdateCommands();
}

void TMainWindow::UpdateCommands() {
  const bool idle = !running_;
  const bool any = !rows_.empty();
  const bool selected = any && list_->currentItem() != nullptr;
  add_->setEnabled(idle);
  remove_->setEnabled(idle && selected);
  clear_->setEnabled(idle && any);
  start_->setEnabled(idle && any);
  start2_->setEnabled(idle && any);
  tree_->setEnabled(idle);
  list_->SetAcceptingFiles(idle);
  for (QAction *a : addActions_)
    a->setEnabled(idle);
  for (QAction *a : removeActions_)
    a->setEnabled(idle && selected);
  for (QAction *a : clearActions_)
    a->setEnabled(idle && any);
  for (QAction *a : startActions_)
    a->setEnabled(idle && any && selected);
  if (infoAction_) infoAction_->setEnabled(any && selected);
  cropAction_->setEnabled(idle && any && selected);
  trimAction_->setEnabled(idle && any && selected);
  tracksAction_->setEnabled(idle && any && selected);
  watermarkAction_->setEnabled(idle && any && selected);
  UpdateFolderCommands();
}

bool TMainWindow::TakeTypedOutputFolder() {
  // A typed folder goes through Browse's checks; the field shows what is stored. The
  // field holds the stored folder again before a message can take the focus from it.
  const QString typed = outputField_->text();
  const std::string stored = TAppSettings(global_.SettingsFile()).OutPutDir();
  if (typed.toStdString() == stored) return true;
  outputField_->setText(Q(stored));
  if (typed.trimmed().isEmpty()) return true; // emptied: the stored folder stays
  const std::string folder = TypedFolder(this, typed, global_.AppTitle());
  return !folder.empty() && SetOutputFolder(folder);
}

bool TMainWindow::SetOutputFolder(const std::string &folder) {
  TAppSettings settings(global_.SettingsFile());
  const TFolderChoice choice = ChooseOutputFolder(settings, folder, outputField_->text().toStdString());
  if (!choice.Message.empty()) {
    if (quitWhenDone_)
      std::fprintf(stderr, "tovi-converter: %s\n", choice.Message.c_str());
    else
      QMessageBox::warning(this, "Warning", Q(choice.Message));
  }
  if (choice.Result == TFolderChoice::TResult::Written ||
      choice.Result == TFolderChoice::TResult::Substituted)
    outputField_->setText(Q(choice.WrittenPath));
  RefreshDestinations();
  return choice.Result == TFolderChoice::TResult::Written ||
         choice.Result == TFolderChoice::TResult::Unchanged;
}

void TMainWindow::BrowseOutputFolder() {
  const std::string chosen = ChooseWritableFolder(this, outputField_->text(), global_.AppTitle());
  if (!chosen.empty()) SetOutputFolder(chosen);
}

void TMainWindow::OpenOutputFolder() {
  const std::string folder = TAppSettings(global_.SettingsFile()).OutPutDir();
  if (outputField_->text().size() > 2) actions_.OpenOutputFolder(folder);
}

bool TMainWindow::StartConversion() {
  if (running_ || ScanningFolders()) return false;
  // A folder still being typed counts (a menu or a key starts with the focus left in the
  // field); a refused one stops the Start, so nothing goes where the user did not see.
  if (!TakeTypedOutputFolder()) return false;
  if (rows_.empty() || !EnsureLibraries()) return false;
  TStartOptions options;
  options.Warn = [this](const std::string &title, const std::string &text) {
    QMessageBox::warning(this, Q(title), Q(text));
  };
  options.SkipDone = resumePending_;
  options.AskDefaultSize = [this](const std::string &question) {
    return QMessageBox::question(this, "Confirm", Q(question), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  if (watchProfile_) {
    // The watch folder's run asks nobody: messages go to stderr and the rows.
    options.ProfileCode = watchProfile_;
    options.Warn = [](const std::string &, const std::string &text) {
      std::fprintf(stderr, "tovi-converter: %s\n", text.c_str());
    };
    options.AskDefaultSize = [](const std::string &) { return false; };
  }
  // The preview stops only once something is to be converted: a Start refused (nothing
  // checked) leaves it playing.
  const bool anyChecked =
      std::any_of(rows_.begin(), rows_.end(), [](const TFileRow &r) { return r.Checked; });
  if (anyChecked) preview_->Stop(); // the preview and the conversion do not share the machine
  try {
    if (!queue_.StartConversion(rows_, options)) return false;
  } catch (...) {
    converter_.ClearTasks();
    HandleApplicationError(std::current_exception());
    return false;
  }
  if (!queue_.RowErrors().empty() && !watchProfile_) {
    std::string text;
    for (const auto &[row, why] : queue_.RowErrors())
      text += rows_[static_cast<std::size_t>(row)].Caption + ": " + why + "\n";
    QMessageBox::warning(this, "Warning", Q(text));
  }
  RefreshList();
  JournalRows(true); // the rows' output names and Queued states
  if (converter_.TaskCount() == 0) return false;
  resumePending_ = false;
  converter_.SetPreviewBitmap(true);
  running_ = true;
  finished_ = failed_ = 0;
  RefreshList();
  if (!progress_) {
    progress_ = new TProgressWindow(converter_, global_.SettingsFile(), this);
    connect(progress_, &TProgressWindow::Stopped, this, [this] {
      if (allEndedPending_) OnAllEnded();
    });
    connect(progress_, &TProgressWindow::PausedChanged, this, [this](bool paused) {
      // The queue's clock stops with the run: a pause is no slower conversion.
      paused_ = paused;
      if (paused)
        estimate_.Pause(RunClockUs());
      else
        estimate_.Resume(RunClockUs());
      ShowRunInTitle();
    });
  }
  runClock_.start();
  estimate_.Start(queue_.TaskLengths(), RunClockUs());
  paused_ = false;
  progress_->SetQueueEstimate(&estimate_, [this] { return RunClockUs(); });
  progress_->Run();
  return true;
}

void TMainWindow::ShowRunInTitle() {
  const std::string title = RunningTitle(estimate_.Percent(), estimate_.LeftUs(RunClockUs()));
  setWindowTitle(Q(paused_ ? title + " (paused)" : title));
}

void TMainWindow::OnProgress(const TProgressInfo &info) {
  const auto &taskRows = queue_.TaskRows();
  if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(taskRows.size())) return;
  const int row = taskRows[static_cast<std::size_t>(info.TaskIndex)];
  const TRowState before = rows_[static_cast<std::size_t>(row)].State;
  queue_.HandleProgress(info, rows_);
  estimate_.Progress(info, RunClockUs());
  if (rows_[static_cast<std::size_t>(row)].State != before) JournalRows(true);
  if (row < list_->topLevelItemCount()) {
    // The row's own time left goes beside its percentage while it converts.
    std::string text = rows_[static_cast<std::size_t>(row)].Progress;
    if (const auto left = estimate_.TaskLeftUs(info.TaskIndex, RunClockUs()); left && !text.empty())
      text += ", " + LeftText(*left) + " left";
    list_->topLevelItem(row)->setText(TFileListView::colProgress, Q(text));
  }
  ShowRunInTitle();
  if (progress_)
    progress_->ShowProgress(
        ProgressTexts(info, converter_.TaskCount(), rows_[static_cast<std::size_t>(row)].Caption));
}

void TMainWindow::OnPreviewBitmap(const TPreviewInfo &info) {
  // GUI thread: the event's copy of the picture is valid only now, so copy it.
  if (!progress_ || !info.Bitmap || info.Bitmap->Width() <= 0 || info.Bitmap->Height() <= 0) return;
  const TBitmap &b = *info.Bitmap;
  const QImage view(b.Bits(), b.Width(), b.Height(), b.RowBytes(), QImage::Format_BGR888);
  progress_->SetPreviewFrame(view.copy(), info.PTS);
}

void TMainWindow::OnTerminate(const TTerminateInfo &info) {
  if (closing_) return;
  if (info.TaskIndex < 0) {
    // Inside the progress window's stop wait the tasks must not be cleared yet.
    if (progress_ && progress_->Stopping())
      allEndedPending_ = true;
    else
      OnAllEnded();
    return;
  }
  const bool openFolder = progress_ && progress_->OpenFolderChecked();
  const bool shutDown = progress_ && progress_->ShutDownChecked();
  const int row = queue_.HandleTerminate(info, rows_, openFolder, shutDown, &actions_);
  estimate_.TaskEnded(info.TaskIndex, info.Finished, RunClockUs());
  if (info.Finished) {
    ++finished_;
    if (progress_) progress_->ShowFinished();
  } else {
    ++failed_;
    if (info.Exception)
      std::fprintf(stderr, "tovi-converter: %s: %s\n",
                   row >= 0 ? rows_[static_cast<std::size_t>(row)].Caption.c_str() : "?",
                   info.ExceptionMsg.c_str());
    // What a cancelled task wrote carries the name of a finished conversion, so it goes;
    // a stopped correction leaves the second pass's whole output standing.
    else if (row >= 0 && rows_[static_cast<std::size_t>(row)].State == TRowState::Failed &&
             queue_.TaskPass(info.TaskIndex) != 3) {
      std::error_code ec;
      std::filesystem::remove(rows_[static_cast<std::size_t>(row)].Record.DestinationFile, ec);
    }
  }
  if (row >= 0 && row < list_->topLevelItemCount()) RefreshRow(row);
  JournalRows(true);
}

void TMainWindow::OnAllEnded() {
  allEndedPending_ = false;
  converter_.ClearTasks();
  // A size-target output that missed its window is encoded once more; the progress
  // window stays for it. A run the user cancelled (the window closed) goes no further.
  if (progress_ && progress_->isVisible() && queue_.StartCorrections(rows_)) {
    RefreshList();
    estimate_.Start(queue_.TaskLengths(), RunClockUs());
    progress_->Run();
    return;
  }
  running_ = false;
  if (progress_ && progress_->isVisible()) progress_->CloseAfterRun();
  setWindowTitle("Tovi Video Converter");
  RefreshList();
  // The closing note: each size-target row's outcome, an output over its target first
  // in the words, so that it is not taken for one that met it.
  if (!queue_.SizeResults().empty()) {
    std::string note;
    bool over = false;
    for (const TSizeResult &r : queue_.SizeResults()) {
      note += std::filesystem::path(rows_[static_cast<std::size_t>(r.Row)].Caption).filename().string() +
              ": " + r.Text + "\n";
      over = over || r.Over;
    }
    if (over) ++failed_;
    std::fprintf(stderr, "tovi-converter: size targets:\n%s", note.c_str());
    if (!quitWhenDone_ && !watchProfile_) {
      if (over)
        QMessageBox::warning(this, "Size target", Q("Some outputs are larger than their target:\n" + note));
      else
        QMessageBox::information(this, "Size target", Q(note));
    }
  }
  // The desktop says the queue has ended, unless the user ended it.
  if (const auto tally = queue_.Tally(rows_); !tally.Cancelled && !signalStatus_)
    notifier_->Notify(tally.Converted, tally.Failed, queue_.OutputFolder());
  ReportFailures();
  if (watchProfile_) WatchRunEnded();
  emit RunEnded();
  if (quitWhenDone_) QCoreApplication::exit(failed_ == 0 && finished_ > 0 ? 0 : 1);
}

void TMainWindow::ReportFailures() {
  std::string list;
  int count = 0;
  for (const TFileRow &r : rows_) {
    if (r.State != TRowState::Failed || r.Problem.empty()) continue;
    list += r.Caption + ": " + r.Problem + "\n";
    ++count;
  }
  if (count == 0) return;
  const std::string heading =
      count == 1 ? "1 file was not converted:\n" : std::to_string(count) + " files were not converted:\n";
  std::fprintf(stderr, "tovi-converter: %s%s", heading.c_str(), list.c_str());
  if (!quitWhenDone_ && !watchProfile_)
    QMessageBox::warning(this, "Conversion failed", Q(heading + "\n" + list));
}

void TMainWindow::JournalRows(bool stateChanged) {
  if (closing_) return;
  TQueueSnapshot snapshot;
  snapshot.ProfileCode = TAppSettings(global_.SettingsFile()).FormatCode();
  snapshot.Rows = rows_;
  if (stateChanged)
    journal_.StateChanged(snapshot);
  else
    journal_.Changed(snapshot);
}

bool TMainWindow::OfferRestore(const std::function<bool(const std::string &question)> &ask) {
  std::string problem;
  std::optional<TQueueSnapshot> left = journal_.LeftOver(problem);
  if (!problem.empty())
    std::fprintf(stderr, "tovi-converter: the kept file list is ignored: %s\n", problem.c_str());
  if (!left || running_) return false;
  const auto done = std::count_if(left->Rows.begin(), left->Rows.end(),
                                  [](const TFileRow &r) { return r.State == TRowState::Done; });
  const std::string question =
      "Tovi Video Converter did not close normally last time. Restore its file list (" +
      std::to_string(left->Rows.size()) + " files, " + std::to_string(done) +
      " converted)?\n\nStart then converts the files that were not finished; a file that was being "
      "converted is converted again.";
  const bool yes =
      ask ? ask(question)
          : QMessageBox::question(this, "Restore the file list", Q(question),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
  if (!yes) {
    // A signal that ended the question is no answer: the list stays for the next start.
    if (!signalStatus_) journal_.Clear();
    return false;
  }
  PrepareResume(left->Rows);
  rows_ = std::move(left->Rows);
  resumePending_ = true;
  // The rows were made for this profile; choosing it also writes it to the settings.
  if (left->ProfileCode > 0 && left->ProfileCode != TAppSettings(global_.SettingsFile()).FormatCode())
    tree_->ChooseProfile(left->ProfileCode);
  RefreshList();
  SelectRow(0);
  JournalRows(true);
  return true;
}

void TMainWindow::closeEvent(QCloseEvent *event) {
  // Only a list or a run can be lost: an empty, idle window closes without a question.
  const bool anythingToLose = running_ || !rows_.empty();
  if (anythingToLose &&
      QMessageBox::question(this, "Warning", "Do you really want to exit?",
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    event->ignore();
    return;
  }
  tree_->SaveTreeState();
  SaveLayout();
  closing_ = true;
  preview_->Shutdown();
  DetachConverterEvents();
  converter_.Stop(true);
  if (progress_) progress_->hide();
  event->accept();
}

} // namespace tovi
