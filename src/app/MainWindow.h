// The main window: the file list, the output folder with Browse and Open, the drop-down
// profile tree, Add, Remove, Clear, Start, the menus, and the conversion run with its
// progress window.
//
// Threads: everything here runs in the GUI thread. The converter delivers progress and
// preview events in the GUI thread (through the Qt main-thread dispatcher, the worker
// waiting); termination notices arrive on notice threads of their own and are handed
// to the GUI thread as queued calls carrying a copy of the notice, so rows and windows
// are touched in the GUI thread only, one notice after another in arrival order. From
// Start until the all-ended notice the rows stay as they are (the custom hook reads
// them on the worker thread): Add, Remove, Clear, Start, drops and the check boxes are
// off.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/ConversionQueue.h"
#include "appcore/FolderScan.h"
#include "appcore/GlobalObject.h"
#include "appcore/QueueEstimate.h"
#include "app/SingleInstance.h"
#include "appcore/QueueJournal.h"
#include "appcore/UnreadableFiles.h"
#include "appcore/WatchFolder.h"
#include "appcore/WatchRecord.h"
#include "converter/Converter.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QLabel;
class QProgressBar;
class QTimer;
class QTreeWidgetItem;

namespace tovi {

class TFileListView;
class TPreviewPanel;
class TProfileTreeBox;
class TProgressWindow;
class TAboutWindow;
class TSettingsWindow;
class TPreferenceWindow;
class TFileInfoWindow;
class TTrimWindow;
class TQueueNotifier;

class TMainWindow final : public QMainWindow {
  Q_OBJECT
public:
  // `actions` carries out the completion actions (the desktop's, or a test's fake); it
  // must outlive the window. `journalFile`: where the file list is kept for a restart;
  // "" keeps none (another instance keeps it).
  explicit TMainWindow(ICompletionActions &actions, QWidget *parent = nullptr,
                       std::string journalFile = QueueJournalFile());
  ~TMainWindow() override;

  // Adds files as the Add dialog, a drop or the command line do; returns how many rows
  // were added.
  int AddFiles(const std::vector<std::string> &paths);
  // Removes every selected row.
  void RemoveSelected();
  // The selected rows, in list order.
  std::vector<int> SelectedRows() const;
  void ClearList();
  // Start: builds one task per checked row and shows the progress window, which starts
  // them. False when nothing was started.
  bool StartConversion();
  // The output folder as Browse stores it (after its checks); messages as Browse shows.
  // True when `folder` is the one now stored (false when refused or replaced).
  bool SetOutputFolder(const std::string &folder);
  // The output settings dialog (modal); after its OK the profile tree shows the profile
  // chosen in it.
  void OpenSettings();
  // The preferences dialog (modal).
  void OpenPreferences();
  // The file information window (modal) for the selected row; nothing without one.
  void OpenFileInformation();
  // Edit > Trim: opens the Trim window on the selected row (modal, returns at once); Ok
  // writes the chosen range into the row's record and its "Trimmed Length" column.
  void OpenTrim();
  // The selected row's audio tracks and subtitles (Edit menu, the list's context menu).
  void OpenTracks();
  // Exits the application after the next all-ended notice: status 0 when every task of
  // the run finished, 1 otherwise.
  void SetQuitWhenDone(bool quit) { quitWhenDone_ = quit; }
  // After a crash or a power loss: offers the file list the journal kept (a question box,
  // or `ask` when given: it gets the question and answers true for Yes). Yes puts the
  // rows back (done rows stay done) and the next Start converts only the unfinished rows,
  // the interrupted one again under its own name; No drops the journal. Call once, before
  // the list is edited. True when a list was restored.
  bool OfferRestore(const std::function<bool(const std::string &question)> &ask = {});
  // A later start's request: the window comes to the front; its files are added (then
  // --profile, --out and --start applied as on the command line) now, or when the run
  // or the dialog in the way has ended.
  void TakeHandOver(const THandOver &request);
  // A termination signal: a run stops as Cancel stops it, the unfinished outputs (the
  // one being written, and the empty ones opened for the files after it) are removed,
  // the file list stays in the journal for the next start's restore, and the program
  // exits with 128 + the signal's number. Later signals are ignored.
  void EndOnSignal(int signalNumber);
  // The exit status EndOnSignal chose; nullopt before a signal.
  std::optional<int> SignalStatus() const { return signalStatus_; }
  // The Edit menu's "&Crop": the crop dialog on the selected row, modal.
  void OpenCrop();
  // "&Video Effect && Water Mark": the watermark dialog, modal, on the selected row.
  void OpenWatermarkWindow();
  // Watches the folder the preferences name (or stops watching): called on the first
  // showing and after the preferences' OK. Complete files that appear there become rows
  // converted with the watch profile into the output folder, when no run or dialog is in
  // the way; each source is converted once (see TWatchRecord).
  void ApplyWatchSettings();

  // Adds every media file below `folder` (Add Folder, a dropped folder, a folder on the
  // command line): the files are looked at on a worker thread and their rows appear as
  // they are found, in natural order, while the status bar counts them and offers
  // Cancel. A folder given while another is being looked at waits for it. Start is off
  // until the scan ends.
  void AddFolder(const std::string &folder);
  // True from AddFolder until the last folder's scan has ended (or was cancelled).
  bool ScanningFolders() const { return folderScan_ != nullptr || !pendingFolders_.empty(); }
  // Ends the scans; the rows found so far stay.
  void CancelFolderScan();
  // Runs `then` once the folders being looked at are done (at once, from the event loop,
  // when none are): a Start asked for with them waits for their rows.
  void WhenFoldersListed(std::function<void()> then);

  // ---- for tests and screenshots ----
  QMenu *EditMenu() const { return editMenu_; }
  TFileListView *FileList() const { return list_; }
  TProfileTreeBox *ProfileTree() const { return tree_; }
  TPreviewPanel *Preview() const { return preview_; }
  TProgressWindow *ProgressWindow() const { return progress_; }
  // Null until first opened.
  TSettingsWindow *SettingsWindow() const { return settings_; }
  TPreferenceWindow *PreferenceWindow() const { return preference_; }
  TFileInfoWindow *FileInfoWindow() const { return fileInfo_; }
  QAction *FileInformationAction() const { return infoAction_; }
  TTrimWindow *TrimWindow() const { return trim_; }
  QAction *TrimAction() const { return trimAction_; }
  QAction *TracksAction() const { return tracksAction_; }
  QLineEdit *OutputField() const { return outputField_; }
  QAction *CropAction() const { return cropAction_; }
  QAction *AddFolderAction() const { return addFolderAction_; }
  QPushButton *AddFolderButton() const { return addFolder_; }
  // The status bar's scan line, its progress bar and its Cancel button.
  QLabel *ScanStatus() const { return scanStatus_; }
  QProgressBar *ScanProgress() const { return scanBar_; }
  QPushButton *ScanCancelButton() const { return scanCancel_; }
  QPushButton *StartButton() const { return start_; }
  QLabel *Heading() const { return title_; }
  QSplitter *Splitter() const { return splitter_; }    // between the list and the preview
  TAboutWindow *AboutWindow() const { return about_; } // null until first opened
  const std::vector<TFileRow> &Rows() const { return rows_; }
  bool Running() const { return running_; }
  TFFConverter &Converter() { return converter_; }
  // Outcome of the last run: tasks that finished, tasks that did not.
  int FinishedCount() const { return finished_; }
  int FailedCount() const { return failed_; }
  // How many files of the last batch given to AddFiles were not added for a cause
  // (duplicates are not counted).
  int NotAddedCount() const { return notAdded_; }
  // The time left of the run going on (or the last one), on the clock RunClockUs reads.
  const TQueueEstimate &Estimate() const { return estimate_; }
  std::int64_t RunClockUs() const { return runClock_.isValid() ? runClock_.nsecsElapsed() / 1000 : 0; }
  const TWatchFolder &WatchFolder() const { return watch_; }
  const TWatchRecord &WatchRecord() const { return watchRecord_; }

signals:
  // After the all-ended notice has been handled.
  void RunEnded();
  // The last folder scan has ended and its rows are in the list.
  void FolderScanEnded();

protected:
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  void BuildMenus();
  void BrowseOutputFolder();
  // What is typed in the output-folder field, through Browse's checks. True when the
  // field holds the stored folder (typed, kept or emptied); false when refused or replaced.
  bool TakeTypedOutputFolder();
  void OpenOutputFolder();
  void AddFilesFromDialog();
  // One message for a batch: every file that was not added, with its cause (on stderr
  // too; only there with --quit-when-done).
  void ReportSkippedFiles(const std::vector<TSkippedFile> &skipped);
  void ShowAbout();
  // Help and Website: the installed README, or a note that it is missing.
  void OpenDocumentation(const std::string &url);
  void UpdateCommands();
  int EditorRow(bool &anyChecked);
  void RefreshList();
  // The Destination column after the profile or the output folder changed.
  void RefreshDestinations();
  void RefreshRow(int row);
  void SelectRow(int row);
  // A row's check box changed: the row, or every selected row when it is one of them.
  void CheckChanged(QTreeWidgetItem *item);
  bool EnsureLibraries();
  // The converter's events (see the class comment for their threads).
  void OnProgress(const TProgressInfo &info);
  void OnPreviewBitmap(const TPreviewInfo &info);
  void OnTerminate(const TTerminateInfo &info); // GUI thread, in arrival order
  void OnAllEnded();
  // One message naming each file the run failed, with its cause (stderr too).
  void ReportFailures();
  void DetachConverterEvents();
  // Hands the list to the journal: at once for a row's state, gathered for edits.
  void JournalRows(bool stateChanged);
  // Applies the requests TakeHandOver keeps, unless a run or a dialog is in the way.
  void ApplyHandOvers();
  // The title while a run goes on: its share done and time left (paused: says so).
  void ShowRunInTitle();
  // Folders (MainWindowFolders.cpp): the menu entry, the button and the status bar.
  void BuildFolderCommands();
  void AddFolderFromDialog();
  // Starts a scan for each folder among `paths`; returns the other paths.
  std::vector<std::string> TakeFolders(const std::vector<std::string> &paths);
  void StartNextFolderScan();
  // The scan's findings into the list (unless a dialog or an add is in the way) and its
  // counts into the status bar; ends the scan once it is done.
  void TakeScanFindings();
  void EndFolderScans();
  // Start is off while folders are being looked at.
  void UpdateFolderCommands();
  // The watch folder's part (MainWindowWatch.cpp): a complete file arrived; the files
  // waiting become rows and are converted once the window is free; a run of them ended.
  void WatchedFileReady(const TWatchedFile &file);
  // True for a file the watch folder must leave: in the record, waiting, in the run, or
  // the output of a row.
  bool WatchHandles(const TWatchedFile &file) const;
  void StartWatchRun();
  void WatchRunEnded();
  // The keys of the menus' commands; `help` is the Help menu's Help.
  void AssignShortcuts(QAction *help);
  // The size, place, column widths and division the last window left in the settings.
  void RestoreLayout();
  void SaveLayout();

  ICompletionActions &actions_;
  TGlobalObject global_;
  TFFConverter converter_;
  TConversionQueue queue_;
  std::vector<TFileRow> rows_;
  bool librariesLoaded_ = false;
  bool running_ = false;
  bool firstShow_ = true;
  bool quitWhenDone_ = false;
  bool closing_ = false;         // the window is closing: notices are no longer handled
  bool allEndedPending_ = false; // the all-ended notice came while the progress window stopped
  int finished_ = 0;
  int failed_ = 0;
  int notAdded_ = 0;
  TQueueJournal journal_;
  bool resumePending_ = false;       // a restored list: the next Start skips its done rows
  std::vector<THandOver> handOvers_; // later starts' requests not yet applied
  bool applyingHandOvers_ = false;   // their files are being added (dialogs may run)
  bool handOverRetry_ = false;       // a later try is planned
  std::optional<int> signalStatus_;  // ending on a signal: the exit status
  TQueueEstimate estimate_;          // the time left of the run
  QElapsedTimer runClock_;           // the clock the estimate is fed with
  bool paused_ = false;
  TQueueNotifier *notifier_; // child: the notification at the end of a run

  QLabel *title_;
  TFileListView *list_;
  TProfileTreeBox *tree_;
  TPreviewPanel *preview_; // child; owns the preview player
  QLineEdit *outputField_;
  QPushButton *add_, *remove_, *clear_, *start_, *start2_;
  QMenu *editMenu_;
  std::vector<QAction *> addActions_, removeActions_, clearActions_, startActions_;
  QAction *cropAction_ = nullptr;
  QAction *watermarkAction_ = nullptr;
  TProgressWindow *progress_ = nullptr;     // child window, created on first use
  TAboutWindow *about_ = nullptr;           // child window, created on first use
  TSettingsWindow *settings_ = nullptr;     // child window, created on first use
  TPreferenceWindow *preference_ = nullptr; // child window, created on first use
  TFileInfoWindow *fileInfo_ = nullptr;     // child window, created on first use
  QAction *infoAction_ = nullptr;           // "Video &Information" in the Edit menu
  TTrimWindow *trim_ = nullptr;             // child window, created on first use
  QAction *trimAction_ = nullptr;
  QAction *tracksAction_ = nullptr; // "&Audio && Subtitles..." in the Edit menu
  std::string trimCaption_;         // the row the Trim window edits, found again by caption
  QSplitter *splitter_ = nullptr;
  bool placeKept_ = false; // the size and place came from the last window's

  TWatchRecord watchRecord_;               // what the watch folder handled, across runs
  TWatchFolder watch_;                     // declared after the record its callback reads
  std::vector<TWatchedFile> watchWaiting_; // complete files not yet given to a run
  std::vector<TWatchedFile> watchRun_;     // the files of the run going on
  std::optional<int> watchProfile_;        // set during a run of watched files
  bool watchRetry_ = false;                // a later try is planned
  // Folder scans.
  QAction *addFolderAction_ = nullptr;
  QPushButton *addFolder_ = nullptr;
  QLabel *scanStatus_ = nullptr;
  QProgressBar *scanBar_ = nullptr;
  QPushButton *scanCancel_ = nullptr;
  QTimer *scanTimer_ = nullptr;              // collects the findings while a scan runs
  bool addingFiles_ = false;                 // AddFiles has the rows (its wait runs the event loop)
  std::vector<std::string> pendingFolders_;  // given while another was looked at
  std::vector<std::string> scannedFolders_;  // this series of scans, for the status line
  std::vector<TScannedFile> scanWaiting_;    // found, not yet in the list (a dialog was open)
  int scanAdded_ = 0, scanNotMedia_ = 0;     // this series' counts
  std::vector<TSkippedFile> scanUnreadable_; // this series' media files that did not open
  bool scanCancelled_ = false;
  bool takingFindings_ = false;                  // TakeScanFindings runs (a box of its own may show)
  std::string scanProblem_;                      // the first folder that could not be listed
  std::vector<std::function<void()>> afterScan_; // WhenFoldersListed's waiting calls
  // Last: ends (cancelled, its worker joined) before the libraries the probe uses go.
  std::unique_ptr<TFolderScan> folderScan_;
};

} // namespace tovi
