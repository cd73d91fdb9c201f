// The files of a batch that other machines run: the job list (one complete
// tovi-convert command per line, for GNU parallel or a Slurm job array), the transfer
// list beside it (per job: the file to send and the two files to bring back), and the
// manifest (which output each job makes from which source). Every path in them is
// relative to the folder the batch was written from, so that the same lines work on a
// machine that receives the files into a working folder of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/SegmentManifest.h"

namespace tovi::cli {

inline constexpr const char *kJobListName = "jobs.txt";
inline constexpr const char *kTransferListName = "files.tsv";
inline constexpr const char *kManifestName = "batch.txt";
inline constexpr const char *kRerunListName = "rerun.txt";
inline constexpr const char *kRerunTransferName = "rerun-files.tsv";

enum class TJobKind { WholeFile, VideoPiece, SoundPiece };

struct TBatchJob {
  int Number = 0; // line of the job list, from 1
  TJobKind Kind = TJobKind::WholeFile;
  std::string Source;                  // relative to the batch's base folder (or absolute)
  TSourceIdentity Stamp;               // the source as it was when the batch was written
  std::string Output;                  // the finished file, also for a piece (its pieces sit beside it)
  int Piece = 0;                       // segment number of a video piece
  std::int64_t StartUs = 0, EndUs = 0; // a video piece's source range
  std::string Command;                 // the job list's line
  std::string Send, ReturnA, ReturnB;  // the transfer list's line
};

struct TBatchManifest {
  std::string Base;                     // absolute folder every relative path starts from
  std::vector<std::string> ConvertArgs; // the options every job's convert command has
  bool Trimmed = false;                 // the options cut the source (outputs are shorter)
  std::vector<TBatchJob> Jobs;
};

// Writes the job list, the transfer list and the manifest into `folder` (each written
// under a temporary name and renamed). False with `error` naming the file.
bool WriteBatchFiles(const std::string &folder, const TBatchManifest &manifest, std::string *error);
// Only the job and transfer lists, under other names (the jobs to run again).
bool WriteJobLists(const std::string &jobList, const std::string &transferList,
                   const std::vector<TBatchJob> &jobs, std::string *error);
// Reads `folder`'s manifest; nullopt with `error` naming the file and the cause.
std::optional<TBatchManifest> ReadManifest(const std::string &folder, std::string *error);

// One word for a POSIX shell: as it is when it holds only safe characters, else in
// single quotes.
std::string ShellWord(const std::string &word);
// The pieces folder beside an output and the names in it.
std::string PiecesFolder(const std::string &output);
std::string VideoPieceName(const std::string &output, int piece);
std::string SoundPieceName(const std::string &output);
std::string DoneRecordName(const std::string &output, int piece); // 0: the sound's
std::string PlanFileName(const std::string &output);

} // namespace tovi::cli
