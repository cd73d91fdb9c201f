// Finding the media files below a folder: every plain file is looked at by its content
// (a first look at its header, then the probe), never by its name alone, so that the
// pictures, subtitles, text and other sidecar files a media folder holds are passed
// over, and a film without an extension is still found. Files come in natural order
// ("clip2" before "clip10", folder by folder).
//
// A whole library takes a while: TFolderScan does the looking on a worker thread of its
// own, which never waits for its owner; the owner collects the findings (Take) and the
// counts (Progress) when it likes, and one Cancel ends the scan, including a probe under
// way. The libraries must be loaded before a scan begins and stay loaded until it ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appcore/ConversionQueue.h"
#include "appcore/OutputNaming.h"
#include "media/CancelToken.h"

namespace tovi {

class TGlobalObject;

// True when `a` comes before `b` in the order people expect of file names: runs of
// digits compare by their value ("file2" < "file10"), letters without regard to their
// case, and a folder's own files and subfolders come before those of a sibling whose
// name starts with the folder's ("a/x" < "a b/x").
bool NaturalLess(const std::string &a, const std::string &b);

// What a file turned out to be.
enum class TFileKind {
  Media,     // audio or video the converter can take
  NotMedia,  // a picture, subtitles, text, or anything no container claims
  Unreadable // looks like a media container but cannot be opened (its cause says why)
};

struct TScannedFile {
  std::string Path;
  std::string Root; // the folder the scan was given
  TFileKind Kind = TFileKind::NotMedia;
  std::string Cause;            // for NotMedia and Unreadable, in words
  std::int64_t DurationUs = -1; // Media: the container's duration; -1 when unknown
};

// Looks at one file: its content first (no container claims it, or only a picture
// format or a playlist does: not media), then the probe with the container the content
// names (no audio and no moving picture, as in a subtitle file, a cover picture alone or
// a GIF of one frame: not media). `token` (when given) ends a probe under way; the file then counts as not
// media. Needs the libraries loaded. Any thread.
TScannedFile LookAtFile(const std::string &path, TCancelToken *token = nullptr);

// The plain files below `folder` (symbolic links to files included, to folders not
// followed; hidden names, starting with ".", left out), in natural order of their paths.
// Folders that cannot be read are left out; `problem` (when given) gets the first
// such cause, or why `folder` itself cannot be listed.
std::vector<std::string> FilesBelow(const std::string &folder, const TCancelToken *token = nullptr,
                                    std::string *problem = nullptr);

// Appends a checked row for each media file of `found` not yet in `rows` (same caption),
// as the list's Add makes them: the output name with the chosen profile's extension in
// the output folder, the duration in whole seconds and the profile's zoom mode. With the
// settings' KeepFolderStructure, each row's OutputSubfolder is the scanned folder's name
// and the file's folders below it, and the output name is made in that subfolder.
// Returns how many rows were appended. Output-folder warnings go to `warn`.
int AppendScannedRows(std::vector<TFileRow> &rows, const std::vector<TScannedFile> &found,
                      const TGlobalObject &global, const TWarningSink &warn = {});

// `outputFolder` with `subfolder` below it, where a row's output goes. A subfolder that
// is absolute or climbs out ("..") is not followed: `outputFolder` then.
std::string OutputFolderOf(const std::string &outputFolder, const std::string &subfolder);

// The subfolder a file found below `root` keeps: the root's own name and the folders
// between ("Films/Season 1" for "/media/Films/Season 1/e01.mkv" below "/media/Films").
std::string KeptSubfolder(const std::string &root, const std::string &file);

class TFolderScan final {
public:
  struct TProgress {
    bool Listed = false; // the files to look at are known (Total counts)
    int Total = 0;       // plain files found below the folders
    int Looked = 0;      // files looked at so far
    int Media = 0;
    int NotMedia = 0;
    int Unreadable = 0;
    bool Ended = false;     // the worker is done: finished or cancelled
    bool Cancelled = false; // Cancel came before the end
    std::string Problem;    // a folder that could not be listed
  };

  // Starts looking below each of `folders`, in order, on a worker thread.
  explicit TFolderScan(std::vector<std::string> folders);
  // Cancels and waits for the worker (which ends within one file's probe).
  ~TFolderScan();
  TFolderScan(const TFolderScan &) = delete;
  TFolderScan &operator=(const TFolderScan &) = delete;

  // Ends the scan soon; what was found stays to be taken. Any thread.
  void Cancel() { token_.Cancel(); }
  // The files looked at since the last call, in natural order. Any thread.
  std::vector<TScannedFile> Take();
  TProgress Progress() const;

private:
  void Run(const std::vector<std::string> &folders);

  TCancelToken token_;
  mutable std::mutex mutex_; // protects found_ and progress_
  std::vector<TScannedFile> found_;
  TProgress progress_;
  std::thread worker_; // last: starts once the members above stand
};

// Looks at every file below `folder` on the calling thread, in natural order; `token`
// (when given) ends the scan early. For the command line.
std::vector<TScannedFile> ScanFolder(const std::string &folder, TCancelToken *token = nullptr,
                                     std::string *problem = nullptr);

} // namespace tovi
