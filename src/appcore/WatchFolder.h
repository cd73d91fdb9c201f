// The watch folder: files that appear in a chosen folder (written there, copied or moved
// in) are handed on once they are complete, to be converted with a chosen profile.
//
// "Complete" means: the size and the modification time stayed the same for the settle
// time, no program has the file open for writing (where the file system can tell), and
// the file opens and probes as media. A file that does not probe is left alone until it
// changes, so a text file or a picture beside the media is not probed again and again.
//
// Threads: TWatchFolder lives in the GUI thread; listing the folder and probing a file
// run on a worker of its own, whose results come back as queued calls. Its callbacks run
// in the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovi {

// The watch folder's choices, in section "watch" of the settings file.
struct TWatchSettings {
  bool On = false;
  std::string Folder;
  int ProfileCode = 1;
  std::string DoneFolder; // "" leaves converted sources where they are
  bool Subfolders = false;
  // How long a file must stay unchanged before it is looked at as complete.
  int SettleMs = 3000;
};

TWatchSettings LoadWatchSettings(const std::string &settingsFile);
void SaveWatchSettings(const std::string &settingsFile, const TWatchSettings &settings);

// Why `settings` cannot be used ("" when they can): a watched folder that is not there,
// a done folder that is the watched folder or cannot be made.
std::string WatchSettingsProblem(const TWatchSettings &settings);

// One file of the folder as it was last seen. MTimeNs: nanoseconds since the epoch.
struct TWatchedFile {
  std::string Path;
  std::int64_t Size = 0;
  std::int64_t MTimeNs = 0;
};

// Whether the file at `path` is complete media, looked at on a worker: "" when it is;
// otherwise why not. `beingWritten` is set when a program still has it open for writing
// (then it is looked at again later, not given up).
std::string CheckCompleteMedia(const std::string &path, bool &beingWritten);

// Moves `source` into `folder` under its own name, or "name (2).ext", "name (3).ext"...
// when that is taken: a file there is never replaced. Across file systems the file is
// copied, synced, and the source removed. The new path, or "" with the cause in `problem`.
std::string MoveToFolder(const std::string &source, const std::string &folder, std::string &problem);

class TWatchFolder {
public:
  // GUI thread: `ready` gets each complete file once; `known` answers true for a file
  // that is handled already (converted, failed, or an output of ours), which is then
  // not looked at.
  using TReady = std::function<void(const TWatchedFile &file)>;
  using TKnown = std::function<bool(const TWatchedFile &file)>;
  TWatchFolder(TReady ready, TKnown known);
  // Waits for a look or a probe still running on the worker.
  ~TWatchFolder();
  TWatchFolder(const TWatchFolder &) = delete;
  TWatchFolder &operator=(const TWatchFolder &) = delete;

  // Watches `folder` (below it too when `subfolders`), leaving out the files under
  // `skipFolders` (the done and output folders, should they lie inside). What was seen
  // of another folder is forgotten; the folder is looked at at once.
  void Watch(const std::string &folder, bool subfolders, int settleMs,
             std::vector<std::string> skipFolders = {});
  void Stop();
  bool Watching() const { return !folder_.empty(); }
  const std::string &Folder() const { return folder_; }
  // Looks at the folder now (also done when the folder changes, and periodically).
  void LookNow();
  // The file at `path` is to be looked at afresh (e.g. it was left out of a run).
  void Forget(const std::string &path);

private:
  enum class TStage { Settling, Probing, Handed, NotMedia };
  struct TSeen {
    std::int64_t Size = 0, MTimeNs = 0;
    QElapsedTimer Since; // since the size or time last changed
    TStage Stage = TStage::Settling;
  };
  void Looked(std::uint64_t generation, const std::vector<TWatchedFile> &files);
  void Probed(std::uint64_t generation, const TWatchedFile &file, const std::string &why, bool beingWritten);
  void WatchDirectories(const std::vector<std::string> &folders);

  TReady ready_;
  TKnown known_;
  std::string folder_;
  bool subfolders_ = false;
  int settleMs_ = 3000;
  std::vector<std::string> skip_;
  std::uint64_t generation_ = 0; // results of an earlier Watch or Stop are dropped
  bool looking_ = false;         // a look is on the worker
  bool lookAgain_ = false;       // a change came during it
  std::map<std::string, TSeen> seen_;
  QObject context_; // receives the worker's queued results; GUI thread
  QTimer timer_;
  QFileSystemWatcher watcher_;
  QThreadPool pool_; // one worker: a look or a probe at a time
};

} // namespace tovi
