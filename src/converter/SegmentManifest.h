// The pieces folder of a segmented conversion and the small text files that say what in
// it is finished: the plan (written once when the folder is made) and one done record
// per piece. Every file is written under a temporary name, synced and renamed, so a crash
// or a power cut leaves either the old file or the whole new one; the readers still
// treat every byte as untrusted (a file cut short by a full disk, edited by hand or
// copied back half-way from another machine) and answer "not there" instead of failing.
//
// Threads: no shared state; every function may be called from any thread. Several
// processes may finish different pieces of one folder at the same time (each piece has
// its own record), but only one may write the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovi {

// What identifies a source without reading it all: size, modification time and a hash of its
// first and last MiB (the whole file when it is smaller than 2 MiB).
struct TSourceIdentity {
  std::int64_t Size = -1;
  std::int64_t ModifiedNs = -1; // st_mtim, nanoseconds since 1970
  std::uint64_t HeadHash = 0;
  std::uint64_t TailHash = 0;
  bool operator==(const TSourceIdentity &) const = default;
};
// Reads the file's identity; nullopt with `error` naming the file and the cause.
std::optional<TSourceIdentity> IdentifySource(const std::string &fileName, std::string *error);

// A 64-bit checksum of a whole file (fast, not cryptographic: it catches truncated and damaged
// pieces). nullopt when the file cannot be read.
std::optional<std::uint64_t> FileChecksum(const std::string &fileName);

// A digest of an option text (the caller serialises every option that changes the output).
std::uint64_t OptionsDigest(const std::string &optionText);

// The hash behind the three above, for bytes in memory: the same bytes give the same
// value on every machine and build (pieces made elsewhere are checked here).
std::uint64_t HashBytes(const void *data, std::size_t sizeBytes);

struct TPlannedSegment {
  int Index = 0;            // 1, 2, ...
  std::int64_t StartUs = 0; // source time, microseconds (a keyframe's time)
  std::int64_t EndUs = 0;   // source time; the last segment ends at the end of the range
  bool operator==(const TPlannedSegment &) const = default;
};

struct TSegmentPlanFile {
  TSourceIdentity Source;
  std::uint64_t Options = 0; // OptionsDigest
  int SegmentSeconds = 0;
  std::vector<TPlannedSegment> Segments;
  bool HasSound = false;
  bool operator==(const TSegmentPlanFile &) const = default;
};

// A piece's done record.
struct TPieceRecord {
  TSourceIdentity Source;
  std::uint64_t Options = 0;
  int Index = 0; // 0 = the sound piece
  std::int64_t StartUs = 0, EndUs = 0;
  std::int64_t Size = 0;
  std::uint64_t Checksum = 0;
  bool operator==(const TPieceRecord &) const = default;
};

// The texts of the two files, and their readers (nullopt for anything but a whole file
// of the current format). Public for the tests and for tools that look at a folder
// copied back from another machine.
std::string PlanText(const TSegmentPlanFile &plan);
std::optional<TSegmentPlanFile> ParsePlanText(const std::string &text);
std::string PieceRecordText(const TPieceRecord &record);
std::optional<TPieceRecord> ParsePieceRecordText(const std::string &text);

// The pieces folder of one output: paths and the atomic reads and writes.
class TPiecesFolder {
public:
  explicit TPiecesFolder(std::string outputFileName); // DIR/NAME.EXT -> DIR/NAME.EXT.tovi-parts
  const std::string &Path() const { return path_; }
  std::string PlanFile() const;                   // .../plan.txt
  std::string VideoPiece(int index) const;        // .../video-0007.EXT
  std::string PartialVideoPiece(int index) const; // .../video-0007.partial.EXT
  std::string SoundPiece() const;                 // .../sound.EXT
  std::string PartialSoundPiece() const;          // .../sound.partial.EXT
  std::string DoneRecord(int index) const;        // .../video-0007.done, index 0: .../sound.done

  // Creates the folder (and nothing else); false with `error`.
  bool Create(std::string *error) const;
  // nullopt when there is no readable plan (missing, damaged, other format version).
  std::optional<TSegmentPlanFile> ReadPlan() const;
  bool WritePlan(const TSegmentPlanFile &plan, std::string *error) const; // atomic
  // Renames the partial piece into place, measures it and writes its done record (atomic).
  bool FinishPiece(const TPieceRecord &withoutSizeAndChecksum, std::string *error) const;
  // The done record of piece `index` as written, nullopt when missing or damaged.
  std::optional<TPieceRecord> ReadPieceRecord(int index) const;
  // True when the piece's record exists, matches the plan (source, options, start/end) and the
  // file's size and checksum match the record.
  bool PieceDone(const TSegmentPlanFile &plan, int index) const;
  // Everything in the folder, then the folder. Leaves anything else beside the output alone.
  void Remove() const;
  // Empties the folder (a changed source or changed options).
  void Clear() const;

private:
  std::string Piece(int index, bool partial) const;
  std::string path_;      // DIR/NAME.EXT.tovi-parts
  std::string extension_; // ".EXT" of the output, "" when it has none
};

} // namespace tovi
