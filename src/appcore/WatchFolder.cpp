/*
 * Implements the watch folder: settings read from and written to one section of the settings file,
 * a check that they can be used, the completeness test run on a worker, and a move that never
 * replaces a file. TWatchFolder runs a cycle. Watch clears what was seen and starts a periodic
 * timer and a directory notifier, both of which call LookNow. LookNow lists the folder on the
 * single pool worker and queues the list back to Looked on the GUI thread. Looked follows each
 * file's size and time in seen_, and once a file has been unchanged for the settle time it queues
 * CheckCompleteMedia, whose answer reaches Probed, which hands the file to ready_. A generation
 * counter, raised by Stop (and so by Watch) and by the destructor, makes the results of older
 * looks and probes drop.
 */
#include "appcore/WatchFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "converter/AVProbe.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Every key read and written below lives in this one section of the settings file.
constexpr const char *kSection = "watch";
// Between two looks at least this long, however short the settle time.
constexpr int kMinLookMs = 100;

// Reads errno when called, so it must come straight after the call that failed, before anything
// else can change errno.
std::string ErrnoText(const std::string &what) { return what + ": " + std::strerror(errno); }

// True only for paths strictly inside `folder`, not for the folder itself; the added slash keeps
// "/a/bc/x" from counting as below "/a/b".
bool Below(const std::string &path, const std::string &folder) {
  if (folder.empty()) return false;
  const std::string f = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, f.size(), f) == 0;
}

// Gives the absolute, weakly canonical form, so "in/", "./in" and a symlinked spelling compare
// equal; on any filesystem error it keeps the string as given; trailing slashes are cut, except
// for a lone "/".
std::string Normal(const std::string &folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  std::string s = (ec ? fs::path(folder) : p).string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

// The regular files of `folder` (below it too with `subfolders`), hidden ones left out:
// editors and downloaders write their unfinished files under a leading dot. Worker thread.
std::vector<TWatchedFile> ListFiles(const std::string &folder, bool subfolders,
                                    const std::vector<std::string> &skip, std::vector<std::string> &folders) {
  // `folders` is both the queue of folders still to list and the folder list handed back for the
  // notifier; the loop below walks it breadth first.
  std::vector<TWatchedFile> files;
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;
  auto take = [&](const fs::directory_entry &entry) {
    const std::string name = entry.path().filename().string();
    // The leading-dot test applies to folders too, so a hidden folder is never entered or watched.
    if (name.empty() || name[0] == '.') return;
    const std::string path = entry.path().string();
    struct stat st {};
    // stat follows symlinks: a link to a file counts as a file, a link to a folder as a folder,
    // and a dangling link fails and is passed over.
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      // A skip folder, or any folder inside one, is neither listed nor queued, so none of its
      // files are seen.
      for (const std::string &s : skip)
        if (path == s || Below(path, s)) return;
      folders.push_back(path);
      return;
    }
    if (!S_ISREG(st.st_mode)) return;
    // The time in nanoseconds, e.g. tv_sec 10 and tv_nsec 250 give 10'000'000'250, so two writes
    // within the same second still count as a change.
    files.push_back({path, static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  };
  // The watched folder goes first; take appends each subfolder it finds, and the loop reaches it
  // later.
  folders.push_back(folder);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0 && !subfolders) break;
    // A folder that cannot be opened (gone, no permission) is simply not listed; clearing ec at
    // the end lets the next folder still be tried.
    fs::directory_iterator it(folders[i], options, ec), end;
    for (; !ec && it != end; it.increment(ec))
      take(*it);
    ec.clear();
  }
  // Without subfolders, folders found while listing are dropped, so the notifier watches only the
  // folder itself.
  if (!subfolders) folders.resize(1);
  return files;
}

} // namespace

TWatchSettings LoadWatchSettings(const std::string &settingsFile) {
  const TIniFile ini(settingsFile);
  TWatchSettings s;
  s.On = ini.ReadBool(kSection, "On", false);
  s.Folder = ini.ReadString(kSection, "Folder", "");
  s.ProfileCode = static_cast<int>(ini.ReadInteger(kSection, "ProfileCode", 1));
  s.DoneFolder = ini.ReadString(kSection, "DoneFolder", "");
  s.Subfolders = ini.ReadBool(kSection, "Subfolders", false);
  // A missing key gives 3000; a stored negative value is also reset to 3000, while 0 is kept and
  // means no settling wait.
  s.SettleMs = static_cast<int>(ini.ReadInteger(kSection, "SettleMs", 3000));
  if (s.SettleMs < 0) s.SettleMs = 3000;
  return s;
}

void SaveWatchSettings(const std::string &settingsFile, const TWatchSettings &s) {
  TIniFile ini(settingsFile);
  ini.WriteBool(kSection, "On", s.On);
  ini.WriteString(kSection, "Folder", s.Folder);
  ini.WriteInteger(kSection, "ProfileCode", s.ProfileCode);
  ini.WriteString(kSection, "DoneFolder", s.DoneFolder);
  ini.WriteBool(kSection, "Subfolders", s.Subfolders);
  // SettleMs is not a choice of the dialog: a value someone set stays.
}

// Checks in order and returns the first problem; watching turned off is never a problem, and an
// empty done folder means nothing is moved, so it needs no further check.
std::string WatchSettingsProblem(const TWatchSettings &s) {
  if (!s.On) return "";
  std::error_code ec;
  if (s.Folder.empty()) return "Choose the folder to watch.";
  if (!fs::is_directory(s.Folder, ec)) return "The watch folder " + s.Folder + " is not a folder.";
  if (s.DoneFolder.empty()) return "";
  // Both sides are normalised, so "/x/in/" and "/x/in" are found to be the same folder.
  if (Normal(s.DoneFolder) == Normal(s.Folder))
    return "The folder for converted sources must not be the watch folder itself.";
  // ForceDirectories creates the done folder as a side effect of this check.
  if (!ForceDirectories(s.DoneFolder) || !IsDirectoryWritable(s.DoneFolder))
    return "The folder for converted sources " + s.DoneFolder + " cannot be written to.";
  return "";
}

std::string CheckCompleteMedia(const std::string &path, bool &beingWritten) {
  beingWritten = false;
  {
    // Opened only for reading, to ask for the lease; a file that cannot even be opened is reported
    // with its errno text.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ErrnoText("cannot open it");
    // A read lease is refused while any program has the file open for writing. Where
    // leases are not to be had (another owner's file, some network file systems) the
    // settle time alone decides.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else if (errno == EAGAIN || errno == EBUSY)
      beingWritten = true;
    ::close(fd);
    if (beingWritten) return "it is still being written";
  }
  // An exception from the probe becomes the reason, so it never leaves the worker task.
  try {
    TAVProbe probe;
    if (!probe.LoadFile(path))
      return probe.LastErrorText().empty() ? "it does not open as media" : probe.LastErrorText();
    // A file that opens but has neither a video nor an audio stream is refused.
    if (probe.VideoStreamCount() <= 0 && probe.AudioStreamCount() <= 0)
      return "it has no picture and no sound";
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

// Tries "clip.mp4", then "clip (2).mp4", "clip (3).mp4" and so on up to number 99999; each try is
// a hard link followed by unlinking the source, which acts as a rename that cannot overwrite.
std::string MoveToFolder(const std::string &source, const std::string &folder, std::string &problem) {
  problem.clear();
  if (!ForceDirectories(folder)) {
    problem = "cannot create the folder " + folder;
    return "";
  }
  const fs::path src(source);
  const std::string stem = src.stem().string(), ext = src.extension().string();
  for (int n = 1; n < 100000; ++n) {
    const std::string name = n == 1 ? src.filename().string() : stem + " (" + std::to_string(n) + ")" + ext;
    const std::string target = (fs::path(folder) / name).string();
    // A hard link is made only where the name is free, so a file that appeared there a
    // moment ago is not replaced.
    if (::link(source.c_str(), target.c_str()) == 0) {
      // The source could not be removed, so the new link is undone and the file is not left in
      // both folders.
      if (::unlink(source.c_str()) != 0) {
        problem = ErrnoText("cannot remove " + source);
        ::unlink(target.c_str());
        return "";
      }
      return target;
    }
    // The name is taken: the next number is tried.
    if (errno == EEXIST) continue;
    // Only these errors mean that links cannot be made here; any other error ends the move.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) {
      problem = ErrnoText("cannot move it to " + target);
      return "";
    }
    // Another file system: a copy into a name made only if it is free.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Another file took the name between the failed link and this open: the next number is tried.
    if (out < 0 && errno == EEXIST) continue;
    if (out < 0) {
      problem = ErrnoText("cannot create " + target);
      return "";
    }
    // If the source cannot be opened, ok starts false and the cleanup below removes the empty
    // target.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buffer[1 << 16];
    while (ok) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0 && errno == EINTR) continue;
      ok = got > 0;
      // A short write continues from `done`; EINTR on read or write retries the same step.
      for (ssize_t done = 0; ok && done < got;) {
        const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        done += w > 0 ? w : 0;
      }
    }
    // The copy is synced to disk before the source, its only other copy, is unlinked.
    ok = ok && ::fsync(out) == 0;
    if (in >= 0) ::close(in);
    // A failed close also counts as a failed copy.
    ok = ::close(out) == 0 && ok;
    // On any failure the partial target is removed and the source stays where it was.
    if (!ok || ::unlink(source.c_str()) != 0) {
      problem = ErrnoText("cannot copy it to " + target);
      ::unlink(target.c_str());
      return "";
    }
    return target;
  }
  // All 99999 names were taken.
  problem = "no free name in " + folder;
  return "";
}

TWatchFolder::TWatchFolder(TReady ready, TKnown known) : ready_(std::move(ready)), known_(std::move(known)) {
  // With one thread, a listing and the probes it queues run one after another, never side by side.
  pool_.setMaxThreadCount(1);
  timer_.setSingleShot(false);
  // context_ is the receiver, so these lambdas run on context_'s thread, like the queued worker
  // results.
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { LookNow(); });
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &context_, [this] { LookNow(); });
}

TWatchFolder::~TWatchFolder() {
  ++generation_;
  // Waits until no worker task is still running code that uses this object.
  pool_.waitForDone();
}

void TWatchFolder::Watch(const std::string &folder, bool subfolders, int settleMs,
                         std::vector<std::string> skipFolders) {
  // Stop raises the generation and clears seen_, so nothing from the previous folder carries over.
  Stop();
  folder_ = Normal(folder);
  subfolders_ = subfolders;
  settleMs_ = settleMs;
  skip_.clear();
  for (const std::string &s : skipFolders)
    if (!s.empty()) skip_.push_back(Normal(s));
  // The notifier says at once that something changed; the periodic look sees a file
  // grow (a write does not change the folder) and covers file systems without notices.
  timer_.start(std::max(kMinLookMs, settleMs_ / 3));
  LookNow();
}

void TWatchFolder::Stop() {
  // Results of any listing or probe now in flight carry the old generation and are dropped on
  // arrival.
  ++generation_;
  folder_.clear();
  seen_.clear();
  timer_.stop();
  looking_ = lookAgain_ = false;
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
}

// The next look takes the file as new: settling starts over, and unless known_ claims it, it can
// be handed again.
void TWatchFolder::Forget(const std::string &path) { seen_.erase(path); }

void TWatchFolder::LookNow() {
  if (folder_.empty()) return;
  // Only one look at a time: calls during a look collapse into a single rerun when it finishes.
  if (looking_) {
    lookAgain_ = true;
    return;
  }
  looking_ = true;
  const std::uint64_t generation = generation_;
  // Folder, subfolder flag and skip list are copied into the task, so the worker never reads
  // members the GUI thread may change meanwhile.
  pool_.start([this, generation, folder = folder_, subfolders = subfolders_, skip = skip_] {
    // Worker thread: touches nothing of the object but the queued call.
    std::vector<std::string> folders;
    std::vector<TWatchedFile> files = ListFiles(folder, subfolders, skip, folders);
    QMetaObject::invokeMethod(
        &context_,
        [this, generation, files = std::move(files), folders = std::move(folders)] {
          WatchDirectories(folders);
          Looked(generation, files);
        },
        Qt::QueuedConnection);
  });
}

// Brings the notifier's set into line with the folders just listed: folders gone are removed, new
// ones added, unchanged ones left alone.
void TWatchFolder::WatchDirectories(const std::vector<std::string> &folders) {
  if (folder_.empty()) return;
  QStringList wanted;
  for (const std::string &f : folders)
    wanted << QString::fromStdString(f);
  const QStringList now = watcher_.directories();
  for (const QString &f : now)
    if (!wanted.contains(f)) watcher_.removePath(f);
  for (const QString &f : wanted)
    if (!now.contains(f)) watcher_.addPath(f);
}

void TWatchFolder::Looked(std::uint64_t generation, const std::vector<TWatchedFile> &files) {
  // A look started before the last Stop or Watch is ignored.
  if (generation != generation_) return;
  looking_ = false;
  std::map<std::string, TSeen> still;
  for (const TWatchedFile &file : files) {
    bool skipped = false;
    // Files are filtered against the skip folders here as well, not only in the listing.
    for (const std::string &s : skip_)
      skipped = skipped || Below(file.Path, s);
    if (skipped) continue;
    auto found = seen_.find(file.Path);
    if (known_ && known_(file)) {
      // Handled as it is now: looked at again only once it changes, also should the
      // record fail to keep it.
      TSeen handled;
      handled.Size = file.Size;
      handled.MTimeNs = file.MTimeNs;
      handled.Stage = TStage::Handed;
      still[file.Path] = handled;
      continue;
    }
    TSeen seen;
    // Unchanged size and time keep the stage and the timer; any change starts Settling afresh with
    // a new timer, even for a file that was Handed or NotMedia. E.g. with 3000 ms settle and a
    // look each second, an untouched file is probed at the first look at least three seconds after
    // its last change.
    if (found != seen_.end() && found->second.Size == file.Size && found->second.MTimeNs == file.MTimeNs) {
      seen = found->second;
    } else {
      seen.Size = file.Size;
      seen.MTimeNs = file.MTimeNs;
      seen.Since.start();
    }
    if (seen.Stage == TStage::Settling && seen.Since.elapsed() >= settleMs_) {
      // Marked Probing before the task is queued, so later looks do not queue another probe of the
      // same file.
      seen.Stage = TStage::Probing;
      pool_.start([this, generation, file] {
        // Worker thread.
        bool beingWritten = false;
        const std::string why = CheckCompleteMedia(file.Path, beingWritten);
        QMetaObject::invokeMethod(
            &context_,
            [this, generation, file, why, beingWritten] { Probed(generation, file, why, beingWritten); },
            Qt::QueuedConnection);
      });
    }
    still[file.Path] = seen;
  }
  // A file that went (moved away, deleted) is forgotten; should it come back it is new.
  seen_ = std::move(still);
  // A change came during this look: one more look is made now.
  if (lookAgain_) {
    lookAgain_ = false;
    LookNow();
  }
}

void TWatchFolder::Probed(std::uint64_t generation, const TWatchedFile &file, const std::string &why,
                          bool beingWritten) {
  // Dropped when stale, when the file has vanished from seen_, or when it is no longer Probing
  // because a later look saw it change.
  if (generation != generation_) return;
  auto found = seen_.find(file.Path);
  if (found == seen_.end() || found->second.Stage != TStage::Probing) return;
  TSeen &seen = found->second;
  if (seen.Size != file.Size || seen.MTimeNs != file.MTimeNs) return; // it changed meanwhile
  if (beingWritten) {
    // Looked at again once it has settled anew.
    seen.Stage = TStage::Settling;
    seen.Since.start();
    return;
  }
  // NotMedia holds until a look sees a new size or time, which puts the file back to Settling.
  if (!why.empty()) {
    seen.Stage = TStage::NotMedia;
    std::fprintf(stderr, "tovi-converter: watch folder: %s is left alone until it changes: %s\n",
                 file.Path.c_str(), why.c_str());
    return;
  }
  // Set to Handed before the callback, so later looks of the unchanged file do not hand it again.
  seen.Stage = TStage::Handed;
  if (ready_) ready_(file);
}

} // namespace tovi
