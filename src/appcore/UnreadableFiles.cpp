#include "appcore/UnreadableFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "media/EntryPoints.h"
#include "media/Texts.h"

namespace tovi {

namespace {

// Enough for every container's signature the library looks for at the start of a file
// (MPEG-TS needs a few packets).
constexpr std::size_t kProbeBytes = 64 * 1024;

// The error's text without the "<path>: " the converter puts in front.
std::string WithoutPath(const std::string &path, const std::string &error) {
  const std::string prefix = path + ": ";
  return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

} // namespace

std::string ContainerByContent(const std::string &path) {
  // Only a plain file: reading a pipe or a device here could wait for ever.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // The library reads past the data while it probes: the padding stays zero.
  std::string bytes(kProbeBytes + AVPROBE_PADDING_SIZE, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(kProbeBytes));
  const auto got = static_cast<int>(in.gcount());
  if (got <= 0) return {};
  AVProbeData data{};
  data.filename = ""; // the name's extension proves nothing: only the content counts
  data.buf = reinterpret_cast<unsigned char *>(bytes.data());
  data.buf_size = got;
  // Below this score the library itself would read more before it believes a guess.
  int score = AVPROBE_SCORE_RETRY;
  const AVInputFormat *format = ff::av_probe_input_format2(&data, 1, &score);
  if (!format) return {};
  return format->long_name ? format->long_name : format->name;
}

std::string UnreadableFileCause(const std::string &path, const std::string &openError) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "file not found";
    if (errno == EACCES) return "no permission to read it";
  } else {
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) return "no permission to read it";
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "the file is empty";
  }
  const std::string text = WithoutPath(path, openError);
  // A file the library gave up on while reading its start: invalid data, or an end (or a
  // read error) in the middle of the header, as in a copy cut short.
  const bool unreadableStart = text == ErrorCodeText(AVERROR_INVALIDDATA) ||
                               text == ErrorCodeText(AVERROR_EOF) || text == ErrorCodeText(AVERROR(EIO)) ||
                               text == ErrorCodeText(AVERROR(EINVAL));
  if (unreadableStart) {
    if (!ContainerByContent(path).empty()) return "header is missing or damaged";
    return text == ErrorCodeText(AVERROR_INVALIDDATA) ? "not a media file the program can read"
                                                      : "damaged or cut short";
  }
  return text.empty() ? "the file cannot be opened" : text;
}

std::string SkippedFilesText(const std::vector<TSkippedFile> &skipped) {
  if (skipped.empty()) return {};
  std::string text = skipped.size() == 1 ? "1 file was not added:\n"
                                         : std::to_string(skipped.size()) + " files were not added:\n";
  for (const TSkippedFile &f : skipped)
    text += f.Path + ": " + f.Cause + "\n";
  return text;
}

} // namespace tovi
