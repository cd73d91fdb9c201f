#include "appcore/FolderScan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileChoices.h"
#include "appcore/Settings.h"
#include "appcore/UnreadableFiles.h"
#include "converter/AVProbe.h"
#include "media/EntryPoints.h"
#include "media/Owners.h"

namespace tovi {

namespace {

namespace fs = std::filesystem;

// Enough of a file's start for every container's signature the library looks for
// (MPEG-TS needs a few packets).
constexpr std::size_t kHeaderBytes = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The order of single characters: the folder separator before everything, so that a
// folder's contents stay together; letters without their case.
int CharKey(char c) {
  if (c == '/') return -1;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  return static_cast<unsigned char>(c);
}

// The demuxer a file's first bytes name without the help of its name; empty when no
// container claims them with the confidence the library itself asks for.
const AVInputFormat *ContainerOfContent(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  // The library reads past the data while it probes: the padding stays zero.
  std::string bytes(kHeaderBytes + AVPROBE_PADDING_SIZE, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(kHeaderBytes));
  const auto got = static_cast<int>(in.gcount());
  if (got <= 0) return nullptr;
  AVProbeData data{};
  data.filename = ""; // the extension proves nothing: only the content counts
  data.buf = reinterpret_cast<unsigned char *>(bytes.data());
  data.buf_size = got;
  int score = AVPROBE_SCORE_RETRY;
  return ff::av_probe_input_format2(&data, 1, &score);
}

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Still pictures: the single-picture readers ("png_pipe", "jpeg_pipe", ...) and picture
// sequences. (A GIF is a picture or a clip: its frames tell.)
bool IsPictureFormat(const std::string &name) { return name == "image2" || EndsWith(name, "_pipe"); }

// True when the opened file holds more than one picture: an animated GIF, not a still one.
bool HasSecondPicture(AVFormatContext *context) {
  PacketPtr packet(ff::av_packet_alloc());
  if (!packet) return false;
  int pictures = 0;
  while (pictures < 2 && ff::av_read_frame(context, packet.get()) >= 0) {
    ++pictures;
    ff::av_packet_unref(packet.get());
  }
  return pictures >= 2;
}

// A playlist names other files (which the scan finds on their own) or places on the
// network: not a file to convert.
bool IsPlaylistFormat(const std::string &name) { return name == "hls" || name == "concat"; }

} // namespace

bool NaturalLess(const std::string &a, const std::string &b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie]))
        ++ie;
      while (je < b.size() && IsDigit(b[je]))
        ++je;
      // Leading zeros do not change the value: "007" and "7" are the same number.
      std::size_t iz = i, jz = j;
      while (iz + 1 < ie && a[iz] == '0')
        ++iz;
      while (jz + 1 < je && b[jz] == '0')
        ++jz;
      const std::size_t la = ie - iz, lb = je - jz;
      if (la != lb) return la < lb;
      if (const int c = a.compare(iz, la, b, jz, lb); c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const int ka = CharKey(a[i]), kb = CharKey(b[j]);
    if (ka != kb) return ka < kb;
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return i >= a.size(); // a prefix comes first
  // Equal but for letter case or leading zeros: any fixed order keeps the sort stable.
  return a < b;
}

TScannedFile LookAtFile(const std::string &path, TCancelToken *token) {
  TScannedFile file;
  file.Path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    file.Cause = "not a plain file";
    return file;
  }
  if (st.st_size == 0) {
    file.Cause = "the file is empty";
    return file;
  }
  const AVInputFormat *format = ContainerOfContent(path);
  if (!format) {
    file.Cause = "not a media file";
    return file;
  }
  const std::string name = format->name;
  if (IsPictureFormat(name)) {
    file.Cause = "a picture";
    return file;
  }
  if (IsPlaylistFormat(name)) {
    file.Cause = "a playlist";
    return file;
  }
  TAVProbe probe;
  // The scan's one cancel also ends the open under way.
  if (token) probe.StopToken().ChainUnder(token);
  // The demuxer the content named: a name that suggests another container changes nothing.
  if (!probe.LoadFile(path, name)) {
    if (token && token->Cancelled()) {
      file.Cause = "the scan was stopped";
      return file;
    }
    file.Kind = TFileKind::Unreadable;
    file.Cause = UnreadableFileCause(path, probe.LastErrorText());
    return file;
  }
  const AVFormatContext *context = probe.FormatContext();
  bool sound = false, moving = false;
  for (unsigned s = 0; context && s < context->nb_streams; ++s) {
    const AVStream *stream = context->streams[s];
    const AVMediaType type = stream->codecpar->codec_type;
    sound = sound || type == AVMEDIA_TYPE_AUDIO;
    // A cover picture rides along in a video stream of its own; alone it is no clip.
    moving = moving || (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC));
  }
  if (name == "gif" && !HasSecondPicture(probe.FormatContext())) {
    file.Cause = "a picture";
    return file;
  }
  if (!sound && !moving) {
    file.Cause = probe.SubtitleStreamCount() > 0 ? "subtitles only" : "no sound and no picture";
    return file;
  }
  file.Kind = TFileKind::Media;
  TFileStreamInfo info;
  if (probe.GetFileStreamInfo(info)) file.DurationUs = info.Duration;
  return file;
}

std::vector<std::string> FilesBelow(const std::string &folder, const TCancelToken *token,
                                    std::string *problem) {
  std::vector<std::string> files;
  std::error_code ec;
  const auto note = [&](const std::string &cause) {
    if (problem && problem->empty()) *problem = cause;
  };
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    note(folder + ": " + ec.message());
    return files;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      // A folder that vanished or cannot be read: the rest of the tree is still listed.
      note(folder + ": " + ec.message());
      ec.clear();
      continue;
    }
    if (token && token->Cancelled()) break;
    const fs::directory_entry &entry = *it;
    const std::string leaf = entry.path().filename().string();
    if (!leaf.empty() && leaf[0] == '.') {
      if (entry.is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end(), NaturalLess);
  return files;
}

std::string OutputFolderOf(const std::string &outputFolder, const std::string &subfolder) {
  if (subfolder.empty()) return outputFolder;
  const fs::path below = fs::path(subfolder).lexically_normal();
  if (below.is_absolute() || below.empty() || *below.begin() == "..") return outputFolder;
  return (fs::path(outputFolder) / below).string();
}

std::string KeptSubfolder(const std::string &root, const std::string &file) {
  fs::path base = fs::path(root).lexically_normal();
  if (base.filename().empty()) base = base.parent_path(); // "Films/" names "Films"
  const fs::path between = fs::path(file).parent_path().lexically_normal().lexically_relative(base);
  if (between.empty() || *between.begin() == "..") return {};
  fs::path kept = base.filename();
  if (between != ".") kept /= between;
  return kept.string();
}

int AppendScannedRows(std::vector<TFileRow> &rows, const std::vector<TScannedFile> &found,
                      const TGlobalObject &global, const TWarningSink &warn) {
  if (std::none_of(found.begin(), found.end(),
                   [](const TScannedFile &f) { return f.Kind == TFileKind::Media; }))
    return 0;
  TAppSettings settings(global.SettingsFile());
  const TIniFile profile(global.ProfileFile());
  const int code = settings.FormatCode();
  const std::string suffix = "." + profile.ReadString(ProfileSection(code), "FileExt", "mp4");
  const std::string zoom = StoredZoom(settings.Ini(), code);
  const bool keep = settings.KeepFolderStructure();
  int added = 0;
  for (const TScannedFile &f : found) {
    if (f.Kind != TFileKind::Media) continue;
    if (std::any_of(rows.begin(), rows.end(), [&](const TFileRow &r) { return r.Caption == f.Path; }))
      continue;
    TFileRow row;
    row.Caption = f.Path;
    row.Checked = true;
    row.Record.SelectionIndex = static_cast<std::int32_t>(rows.size());
    row.Record.SourceFile = f.Path;
    row.Record.DestinationFile = MakeOutputName(settings, f.Path, suffix, warn);
    if (keep && !f.Root.empty()) {
      // The subfolders are made at Start; until then the name is planned in them.
      row.Record.OutputSubfolder = KeptSubfolder(f.Root, f.Path);
      const std::string folder = fs::path(row.Record.DestinationFile).parent_path().string();
      row.Record.DestinationFile =
          UnusedOutputName(OutputFolderOf(folder, row.Record.OutputSubfolder), f.Path, suffix);
    }
    row.Record.DurationSeconds = f.DurationUs > 0 ? static_cast<std::int32_t>(f.DurationUs / 1000000) : 0;
    row.Record.ZoomMode = zoom;
    rows.push_back(std::move(row));
    ++added;
  }
  return added;
}

TFolderScan::TFolderScan(std::vector<std::string> folders)
    : worker_([this, folders = std::move(folders)] { Run(folders); }) {}

TFolderScan::~TFolderScan() {
  token_.Cancel();
  if (worker_.joinable()) worker_.join();
}

std::vector<TScannedFile> TFolderScan::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(found_, {});
}

TFolderScan::TProgress TFolderScan::Progress() const {
  std::lock_guard lock(mutex_);
  TProgress p = progress_;
  p.Cancelled = p.Cancelled || token_.Cancelled();
  return p;
}

void TFolderScan::Run(const std::vector<std::string> &folders) {
  std::vector<std::pair<std::string, std::string>> files; // root, file
  std::string problem;
  for (const std::string &root : folders)
    for (std::string &f : FilesBelow(root, &token_, &problem))
      files.emplace_back(root, std::move(f));
  {
    std::lock_guard lock(mutex_);
    progress_.Listed = true;
    progress_.Total = static_cast<int>(files.size());
    progress_.Problem = problem;
  }
  for (const auto &[root, path] : files) {
    if (token_.Cancelled()) break;
    TScannedFile file = LookAtFile(path, &token_);
    // A probe the cancel ended says nothing about the file: it is neither counted nor listed.
    if (token_.Cancelled() && file.Kind != TFileKind::Media) break;
    file.Root = root;
    std::lock_guard lock(mutex_);
    ++progress_.Looked;
    ++(file.Kind == TFileKind::Media      ? progress_.Media
       : file.Kind == TFileKind::NotMedia ? progress_.NotMedia
                                          : progress_.Unreadable);
    found_.push_back(std::move(file));
  }
  std::lock_guard lock(mutex_);
  progress_.Cancelled = token_.Cancelled();
  progress_.Ended = true;
}

std::vector<TScannedFile> ScanFolder(const std::string &folder, TCancelToken *token, std::string *problem) {
  std::vector<TScannedFile> found;
  for (const std::string &path : FilesBelow(folder, token, problem)) {
    if (token && token->Cancelled()) break;
    TScannedFile file = LookAtFile(path, token);
    file.Root = folder;
    found.push_back(std::move(file));
  }
  return found;
}

} // namespace tovi
