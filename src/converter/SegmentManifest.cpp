/*
 * Keeps the state of a segmented conversion on disk so it can be resumed: a folder beside the
 * output holds a plan of segments, the finished pieces and one done record per piece. Plan and
 * records are short line texts sealed with a 64-bit hash of their contents (THasher), written
 * through a synced temporary file and a rename, and refused whole on any mismatch when read back.
 * The expected order is Create, WritePlan, then per piece writing its partial file and calling
 * FinishPiece; on a resume ReadPlan and PieceDone decide which pieces are kept by comparing source
 * identity, options digest, range, size and full checksum. Clear empties the folder and Remove
 * deletes it.
 */
#include "converter/SegmentManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "media/FileUtils.h"

namespace tovi {
namespace {

// ---- the hash ---------------------------------------------------------------------
// Four independent lanes over 32-byte blocks keep the multiplier busy: one lane alone
// waits on its own multiply for every word. A 100 MB piece hashes in tens of
// milliseconds, so checking every piece on a resume costs little next to reading it.

constexpr std::uint64_t kPrime1 = 0x9E3779B97F4A7C15ULL;
// Changing any of these constants changes every seal and checksum, so every plan and record
// already on disk would be refused.
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0xD6E8FEB86659FD93ULL;
// One block is four lanes of one 8-byte word each.
constexpr std::size_t kBlockBytes = 32;

// Reads eight bytes as little-endian on every host, so a value written on one byte order checks on
// the other.
std::uint64_t Load64(const unsigned char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint64_t Mix(std::uint64_t lane, std::uint64_t word) {
  lane ^= word * kPrime2;
  lane = std::rotl(lane, 29);
  return lane * kPrime1;
}

// Final spreading of high bits into low ones by shift-xor and multiply, so every hex digit of the
// result depends on the whole state.
std::uint64_t Avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

// Streaming hash whose result depends only on the byte sequence, not on how it is split across
// Update calls, because the pending buffer fixes block boundaries by absolute position;
// FileChecksum relies on this to equal HashBytes over the same content.
class THasher {
public:
  void Update(const unsigned char *data, std::size_t size) {
    total_ += size;
    // A partly filled block is completed first. Example: Update with 40 bytes hashes one block and
    // keeps 8; then 30 bytes: 24 complete that block, 6 stay pending, and total_ is 70.
    if (pendingSize_ > 0) {
      const std::size_t take = std::min(size, kBlockBytes - pendingSize_);
      std::memcpy(pending_.data() + pendingSize_, data, take);
      pendingSize_ += take;
      data += take;
      size -= take;
      if (pendingSize_ < kBlockBytes) return;
      Block(pending_.data());
      pendingSize_ = 0;
    }
    for (; size >= kBlockBytes; data += kBlockBytes, size -= kBlockBytes)
      Block(data);
    std::memcpy(pending_.data(), data, size);
    pendingSize_ = size;
  }

  std::uint64_t Final() const {
    // The total length is mixed in first, so inputs of different lengths start from different
    // states.
    std::uint64_t h = total_ * kPrime4;
    for (std::uint64_t lane : lanes_)
      h = std::rotl(h ^ Mix(0, lane), 27) * kPrime1 + kPrime4;
    // The pending tail is folded as whole 8-byte words, then single bytes; it is never padded into
    // a block.
    std::size_t at = 0;
    for (; at + 8 <= pendingSize_; at += 8)
      h = std::rotl(h ^ Mix(0, Load64(pending_.data() + at)), 27) * kPrime1 + kPrime4;
    for (; at < pendingSize_; ++at)
      h = std::rotl(h ^ (pending_[at] * kPrime3), 11) * kPrime1;
    return Avalanche(h);
  }

private:
  void Block(const unsigned char *p) {
    lanes_[0] = Mix(lanes_[0], Load64(p));
    lanes_[1] = Mix(lanes_[1], Load64(p + 8));
    lanes_[2] = Mix(lanes_[2], Load64(p + 16));
    lanes_[3] = Mix(lanes_[3], Load64(p + 24));
  }

  std::array<std::uint64_t, 4> lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  std::array<unsigned char, kBlockBytes> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

// ---- files ------------------------------------------------------------------------

std::string ErrnoText(const std::string &what, const std::string &fileName, int error) {
  return what + " " + fileName + ": " + std::strerror(error);
}

// Owns one descriptor and closes it at scope end; a negative value owns nothing, as after a failed
// open.
class TFd {
public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own error (a delayed write fault shows there).
  int Close() {
    const int rc = ::close(fd_);
    // Marked closed so the destructor does not close the same number again, possibly after it was
    // reused.
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

// Reads up to `size` bytes at `offset`; the count read, -1 on an error (errno set).
ssize_t ReadAt(int fd, unsigned char *buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked, so it loops; an interrupted call is retried and a
    // zero read (end of file) returns the short count.
    const ssize_t n = ::pread(fd, buffer + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += std::size_t(n);
  }
  return ssize_t(done);
}

void SyncFolder(const std::string &folder) {
  // Syncing the folder makes a create or rename inside it durable; a folder that cannot be opened
  // is skipped without a report.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string FolderOf(const std::string &fileName) {
  // A bare file name has no folder part, so the current folder is synced.
  const std::string folder = ExtractPath(fileName);
  return folder.empty() ? "." : folder;
}

// Writes `text` to `fileName` through a temporary file beside it that is synced before the
// rename: otherwise a power loss can leave the new name on an empty or partial file. The
// temporary name is unique, so two processes writing the same record never share one.
bool WriteFileAtomically(const std::string &fileName, const std::string &text, std::string *error) {
  std::string temp = fileName + ".tmp-XXXXXX";
  // mkostemp replaces the X's in temp in place, so temp then holds the real name used by the
  // rename and unlink.
  TFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (error) *error = ErrnoText("Cannot create a file beside", fileName, errno);
    return false;
  }
  std::string problem;
  for (std::size_t done = 0; problem.empty() && done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write returning 0 makes no progress and would loop forever, so it is reported as ENOSPC.
    if (n <= 0)
      problem = ErrnoText("Cannot write", temp, n < 0 ? errno : ENOSPC);
    else
      done += std::size_t(n);
  }
  if (problem.empty() && ::fsync(fd.get()) != 0) problem = ErrnoText("Cannot sync", temp, errno);
  // The close result is checked even after a good fsync, but only the first problem is kept.
  if (fd.Close() != 0 && problem.empty()) problem = ErrnoText("Cannot close", temp, errno);
  if (problem.empty() && ::rename(temp.c_str(), fileName.c_str()) != 0)
    problem = ErrnoText("Cannot rename the new file to", fileName, errno);
  // On any failure the temporary file is removed and the target, if any, keeps its old content
  // since no rename happened.
  if (!problem.empty()) {
    ::unlink(temp.c_str());
    if (error) *error = problem;
    return false;
  }
  SyncFolder(FolderOf(fileName));
  return true;
}

// The first `limit` bytes of a small file; nullopt when it cannot be read or is larger
// (a record is a few hundred bytes: anything big is not one of ours).
std::optional<std::string> ReadSmallFile(const std::string &fileName, std::size_t limit) {
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // One byte more than the limit is read so an oversized file shows itself: with a limit of 4096 a
  // count of 4097 is refused.
  std::string text(limit + 1, '\0');
  const ssize_t n = ReadAt(fd.get(), reinterpret_cast<unsigned char *>(text.data()), text.size(), 0);
  if (n < 0 || std::size_t(n) > limit) return std::nullopt;
  text.resize(std::size_t(n));
  return text;
}

// ---- the text format --------------------------------------------------------------
// Line-oriented and strict: a first line with the kind and format version, fields in a
// fixed order, and a last line with the hash of everything before it, so that a file cut
// short or changed by a single character is refused as a whole.

constexpr std::string_view kPlanHeader = "tovi-pieces-plan 1";
constexpr std::string_view kRecordHeader = "tovi-piece-done 1";
constexpr std::string_view kCheckKey = "check ";
// Caps checked by ReadSmallFile before parsing; kMaxSegments also bounds the list ParsePlanText
// sizes from its count line.
constexpr std::size_t kMaxRecordBytes = 4096;
constexpr std::size_t kMaxPlanBytes = 16 << 20;
constexpr std::size_t kMaxSegments = 1000000;

std::string Hex(std::uint64_t value) {
  char text[17];
  // Always 16 zero-padded lowercase digits, the exact width ParseHex insists on.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string SourceLine(const TSourceIdentity &s) {
  return "source " + std::to_string(s.Size) + " " + std::to_string(s.ModifiedNs) + " " + Hex(s.HeadHash) +
         " " + Hex(s.TailHash) + "\n";
}

std::string Sealed(std::string body) {
  // The check line hashes every byte before it, header included, and is itself the last line.
  return body + std::string(kCheckKey) + Hex(HashBytes(body.data(), body.size())) + "\n";
}

// Reads the lines of a sealed text; nullopt when the seal is missing or does not match.
class TLineReader {
public:
  static std::optional<TLineReader> Open(const std::string &text, std::string_view header) {
    // The text must end in a newline; the search for the previous newline starts before the final
    // one so it finds the start of the check line.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    const std::size_t last = text.rfind('\n', text.size() - 2);
    // With a single line sealAt is 0, the sealed body is empty and the header comparison below
    // refuses it.
    const std::size_t sealAt = last == std::string::npos ? 0 : last + 1;
    std::string_view seal(text.data() + sealAt, text.size() - sealAt - 1);
    if (!seal.starts_with(kCheckKey)) return std::nullopt;
    seal.remove_prefix(kCheckKey.size());
    std::uint64_t check = 0;
    // A seal that does not match its body means a cut-short or altered file, refused as a whole.
    if (!ParseHex(seal, check) || check != HashBytes(text.data(), sealAt)) return std::nullopt;
    TLineReader reader(std::string_view(text.data(), sealAt));
    if (reader.NextLine() != header) return std::nullopt;
    return reader;
  }

  // The fields of the next line after `key`; nullopt when the line has another key or
  // a number of fields other than `count`.
  std::optional<std::vector<std::string_view>> Fields(std::string_view key, std::size_t count) {
    std::string_view line = NextLine();
    std::vector<std::string_view> fields;
    // Fields are separated by exactly one space: a doubled, leading or trailing space yields an
    // empty field and refuses the line. Example: "range 0 5000000" with key range and count 2
    // gives {"0", "5000000"}.
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      fields.push_back(line.substr(0, space));
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      if (fields.back().empty()) return std::nullopt;
    }
    // count + 1 because the key itself is the first field.
    if (fields.size() != count + 1 || fields[0] != key) return std::nullopt;
    fields.erase(fields.begin());
    return fields;
  }
  bool AtEnd() const { return rest_.empty(); }

  static bool ParseHex(std::string_view text, std::uint64_t &value) {
    if (text.size() != 16) return false;
    // Base 16 accepts upper-case digits too; exactly 16 digits, all consumed.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
  }
  template <typename T> static bool ParseInt(std::string_view text, T &value) {
    // The whole text must be the number: "12x" and "+5" are refused; a minus sign is accepted for
    // signed T.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
  }

private:
  explicit TLineReader(std::string_view rest) : rest_(rest) {}
  std::string_view NextLine() {
    // Every line of a sealed body ends in a newline, so the no-newline branch only marks the end.
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      rest_ = {};
      return {};
    }
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  std::string_view rest_;
};

bool ReadSource(TLineReader &reader, TSourceIdentity &source) {
  const auto f = reader.Fields("source", 4);
  // A negative size is refused even under a matching seal.
  return f && TLineReader::ParseInt((*f)[0], source.Size) && source.Size >= 0 &&
         TLineReader::ParseInt((*f)[1], source.ModifiedNs) &&
         TLineReader::ParseHex((*f)[2], source.HeadHash) && TLineReader::ParseHex((*f)[3], source.TailHash);
}

bool ReadHexField(TLineReader &reader, std::string_view key, std::uint64_t &value) {
  const auto f = reader.Fields(key, 1);
  return f && TLineReader::ParseHex((*f)[0], value);
}

template <typename T> bool ReadIntField(TLineReader &reader, std::string_view key, T &value) {
  const auto f = reader.Fields(key, 1);
  return f && TLineReader::ParseInt((*f)[0], value);
}

} // namespace

// One-shot form of THasher; equal to FileChecksum over a file holding the same bytes.
std::uint64_t HashBytes(const void *data, std::size_t sizeBytes) {
  THasher hasher;
  hasher.Update(static_cast<const unsigned char *>(data), sizeBytes);
  return hasher.Final();
}

// A changed option text gives another digest, so pieces made with the old options fail PieceDone.
std::uint64_t OptionsDigest(const std::string &optionText) {
  return HashBytes(optionText.data(), optionText.size());
}

std::optional<std::uint64_t> FileChecksum(const std::string &fileName) {
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Only regular files are checksummed; a folder or device gives nullopt.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::size_t kChunkBytes = 1 << 20;
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkBytes]);
  THasher hasher;
  for (;;) {
    // Read in 1 MiB chunks; short reads are harmless because THasher does not depend on chunk
    // sizes.
    const ssize_t n = ::read(fd.get(), buffer.get(), kChunkBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.Update(buffer.get(), std::size_t(n));
  }
  return hasher.Final();
}

std::optional<TSourceIdentity> IdentifySource(const std::string &fileName, std::string *error) {
  const auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return std::nullopt;
  };
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(ErrnoText("Cannot open", fileName, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(ErrnoText("Cannot read the size of", fileName, errno));
  if (!S_ISREG(st.st_mode)) return fail("Cannot identify " + fileName + ": it is not a regular file");
  TSourceIdentity identity;
  identity.Size = std::int64_t(st.st_size);
  // Size and modification time in nanoseconds are cheap to compare; the two edge hashes add the
  // content of the first and last MiB.
  identity.ModifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec);
  // Head and tail overlap for a file under 2 MiB, so all of it is covered then.
  constexpr std::int64_t kEdgeBytes = 1 << 20;
  // Example: a 3 MiB file hashes bytes 0 to 1 MiB and 2 to 3 MiB; an empty file hashes zero bytes
  // from a one-byte buffer, so the allocation is never of size zero.
  const std::size_t edge = std::size_t(std::min(identity.Size, kEdgeBytes));
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[std::max<std::size_t>(edge, 1)]);
  for (const bool head : {true, false}) {
    const off_t offset = head ? 0 : off_t(identity.Size - std::int64_t(edge));
    const ssize_t n = ReadAt(fd.get(), buffer.get(), edge, offset);
    if (n < 0) return fail(ErrnoText("Cannot read", fileName, errno));
    // A short read means the file shrank after fstat, so no identity is given for a file that is
    // changing.
    if (std::size_t(n) != edge)
      return fail("Cannot read " + fileName + ": it became shorter while being read");
    (head ? identity.HeadHash : identity.TailHash) = HashBytes(buffer.get(), edge);
  }
  return identity;
}

std::string PlanText(const TSegmentPlanFile &plan) {
  // Fields are written in the order ParsePlanText reads them; the segments count precedes the
  // segment lines so the parser can size the list first.
  std::string body = std::string(kPlanHeader) + "\n" + SourceLine(plan.Source) + "options " +
                     Hex(plan.Options) + "\nsegment-seconds " + std::to_string(plan.SegmentSeconds) +
                     "\nsound " + (plan.HasSound ? "1" : "0") + "\nsegments " +
                     std::to_string(plan.Segments.size()) + "\n";
  for (const TPlannedSegment &s : plan.Segments)
    body += "segment " + std::to_string(s.Index) + " " + std::to_string(s.StartUs) + " " +
            std::to_string(s.EndUs) + "\n";
  return Sealed(std::move(body));
}

std::optional<TSegmentPlanFile> ParsePlanText(const std::string &text) {
  auto reader = TLineReader::Open(text, kPlanHeader);
  if (!reader) return std::nullopt;
  TSegmentPlanFile plan;
  int sound = -1;
  std::size_t count = 0;
  // A field out of order or out of range rejects the plan: segment-seconds below 0, sound other
  // than 0 or 1, or a count above kMaxSegments, checked before the resize.
  if (!ReadSource(*reader, plan.Source) || !ReadHexField(*reader, "options", plan.Options) ||
      !ReadIntField(*reader, "segment-seconds", plan.SegmentSeconds) || plan.SegmentSeconds < 0 ||
      !ReadIntField(*reader, "sound", sound) || (sound != 0 && sound != 1) ||
      !ReadIntField(*reader, "segments", count) || count > kMaxSegments)
    return std::nullopt;
  plan.HasSound = sound == 1;
  plan.Segments.resize(count);
  for (TPlannedSegment &s : plan.Segments) {
    const auto f = reader->Fields("segment", 3);
    // Video segment indexes start at 1; index 0 names the sound piece.
    if (!f || !TLineReader::ParseInt((*f)[0], s.Index) || s.Index < 1 ||
        !TLineReader::ParseInt((*f)[1], s.StartUs) || !TLineReader::ParseInt((*f)[2], s.EndUs))
      return std::nullopt;
  }
  // Extra lines after the segments refuse the plan even though the seal matched.
  if (!reader->AtEnd()) return std::nullopt;
  return plan;
}

std::string PieceRecordText(const TPieceRecord &r) {
  return Sealed(std::string(kRecordHeader) + "\n" + SourceLine(r.Source) + "options " + Hex(r.Options) +
                "\nindex " + std::to_string(r.Index) + "\nrange " + std::to_string(r.StartUs) + " " +
                std::to_string(r.EndUs) + "\nsize " + std::to_string(r.Size) + "\nchecksum " +
                Hex(r.Checksum) + "\n");
}

std::optional<TPieceRecord> ParsePieceRecordText(const std::string &text) {
  auto reader = TLineReader::Open(text, kRecordHeader);
  if (!reader) return std::nullopt;
  TPieceRecord r;
  // Index 0 is accepted here because a record may describe the sound piece.
  if (!ReadSource(*reader, r.Source) || !ReadHexField(*reader, "options", r.Options) ||
      !ReadIntField(*reader, "index", r.Index) || r.Index < 0)
    return std::nullopt;
  const auto range = reader->Fields("range", 2);
  if (!range || !TLineReader::ParseInt((*range)[0], r.StartUs) ||
      !TLineReader::ParseInt((*range)[1], r.EndUs))
    return std::nullopt;
  if (!ReadIntField(*reader, "size", r.Size) || r.Size < 0 ||
      !ReadHexField(*reader, "checksum", r.Checksum) || !reader->AtEnd())
    return std::nullopt;
  return r;
}

// ---- TPiecesFolder ----------------------------------------------------------------

TPiecesFolder::TPiecesFolder(std::string outputFileName) : path_(std::move(outputFileName) + ".tovi-parts") {
  // The extension of the output: the muxer of a piece is chosen by it, like the output's.
  const std::string name = ExtractName(path_.substr(0, path_.size() - std::strlen(".tovi-parts")));
  // Example: output /out/film.mkv gives the folder /out/film.mkv.tovi-parts and extension .mkv; a
  // name with no dot, or only a leading one such as .mkv, gets no extension.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) extension_ = name.substr(dot);
}

std::string TPiecesFolder::PlanFile() const { return path_ + "/plan.txt"; }

std::string TPiecesFolder::Piece(int index, bool partial) const {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", index);
  // Index 0 is the sound piece; video index 7 becomes video-0007. The .partial mark goes before
  // the extension, as in video-0007.partial.mkv, so the muxer is still chosen by the extension.
  const std::string stem = path_ + (index == 0 ? std::string("/sound") : "/video-" + std::string(number));
  return stem + (partial ? ".partial" : "") + extension_;
}

std::string TPiecesFolder::VideoPiece(int index) const { return Piece(index, false); }
std::string TPiecesFolder::PartialVideoPiece(int index) const { return Piece(index, true); }
std::string TPiecesFolder::SoundPiece() const { return Piece(0, false); }
std::string TPiecesFolder::PartialSoundPiece() const { return Piece(0, true); }

std::string TPiecesFolder::DoneRecord(int index) const {
  const std::string piece = Piece(index, false);
  // The extension is replaced by .done: video-0007.done, sound.done.
  return piece.substr(0, piece.size() - extension_.size()) + ".done";
}

bool TPiecesFolder::Create(std::string *error) const {
  // 0777 is narrowed by the umask; after a new folder is made its parent is synced so the folder
  // survives a power cut.
  if (::mkdir(path_.c_str(), 0777) == 0) {
    SyncFolder(FolderOf(path_));
    return true;
  }
  const int cause = errno;
  struct stat st {};
  // An existing folder is accepted, which is what a resume finds.
  if (cause == EEXIST && ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (error)
    *error = cause == EEXIST
                 ? "Cannot create the pieces folder " + path_ + ": a file of that name is in the way"
                 : ErrnoText("Cannot create the pieces folder", path_, cause);
  return false;
}

std::optional<TSegmentPlanFile> TPiecesFolder::ReadPlan() const {
  const auto text = ReadSmallFile(PlanFile(), kMaxPlanBytes);
  // A missing, oversized, cut-short or altered plan all give nullopt, the same as no plan.
  return text ? ParsePlanText(*text) : std::nullopt;
}

bool TPiecesFolder::WritePlan(const TSegmentPlanFile &plan, std::string *error) const {
  return WriteFileAtomically(PlanFile(), PlanText(plan), error);
}

bool TPiecesFolder::FinishPiece(const TPieceRecord &withoutSizeAndChecksum, std::string *error) const {
  const int index = withoutSizeAndChecksum.Index;
  const std::string partial = Piece(index, true);
  const std::string piece = Piece(index, false);
  const auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  {
    // The piece's bytes reach the disk before its name and record do: a record must never
    // outlive a power cut that the piece itself did not survive.
    TFd fd(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(ErrnoText("Cannot finish the piece", partial, errno));
    if (::fsync(fd.get()) != 0) return fail(ErrnoText("Cannot sync", partial, errno));
  }
  // The rename comes only after the sync, and the folder is synced so the new name is durable
  // before a record names it.
  if (::rename(partial.c_str(), piece.c_str()) != 0)
    return fail(ErrnoText("Cannot rename the piece to", piece, errno));
  SyncFolder(path_);
  TPieceRecord record = withoutSizeAndChecksum;
  // Size and Checksum of the argument are replaced by values measured from the renamed piece.
  record.Size = FileSizeOf(piece);
  const auto checksum = FileChecksum(piece);
  // A piece that cannot be measured gets no record, so PieceDone keeps treating it as not done.
  if (record.Size < 0 || !checksum) return fail("Cannot read the finished piece " + piece);
  record.Checksum = *checksum;
  return WriteFileAtomically(DoneRecord(index), PieceRecordText(record), error);
}

std::optional<TPieceRecord> TPiecesFolder::ReadPieceRecord(int index) const {
  const auto text = ReadSmallFile(DoneRecord(index), kMaxRecordBytes);
  return text ? ParsePieceRecordText(*text) : std::nullopt;
}

bool TPiecesFolder::PieceDone(const TSegmentPlanFile &plan, int index) const {
  const auto record = ReadPieceRecord(index);
  // The record must belong to this index, this source file and these options; a change in any of
  // them discards the piece.
  if (!record || record->Index != index || record->Source != plan.Source || record->Options != plan.Options)
    return false;
  if (index == 0) {
    // A sound record counts only when the plan expects sound.
    if (!plan.HasSound) return false;
  } else {
    const auto segment = std::find_if(plan.Segments.begin(), plan.Segments.end(),
                                      [&](const TPlannedSegment &s) { return s.Index == index; });
    // A video piece must cover exactly the range the current plan gives its segment.
    if (segment == plan.Segments.end() || segment->StartUs != record->StartUs ||
        segment->EndUs != record->EndUs)
      return false;
  }
  const std::string piece = Piece(index, false);
  // The size first: it is free, and most damage (a cut-short copy) shows there.
  if (FileSizeOf(piece) != record->Size) return false;
  const auto checksum = FileChecksum(piece);
  // The full checksum reads the whole piece, so a damaged piece of the right size is still
  // refused.
  return checksum && *checksum == record->Checksum;
}

void TPiecesFolder::Remove() const {
  std::error_code ec;
  // Deletes the folder with every piece, the plan and the records; a failure is not reported.
  std::filesystem::remove_all(path_, ec);
}

void TPiecesFolder::Clear() const {
  // Names first, removal after: a folder is not read reliably while it changes.
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  // The folder itself stays, so Create is not needed again; an error while listing ends the
  // listing and what was collected is still removed.
  std::filesystem::directory_iterator it(path_, ec), end;
  for (; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const auto &entry : entries)
    std::filesystem::remove_all(entry, ec);
}

} // namespace tovi
