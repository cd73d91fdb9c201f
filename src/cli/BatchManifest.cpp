/*
 * Writes and reads the three files of a batch (job list, transfer list and tab-separated manifest)
 * and names the pieces folder and its files beside an output. WriteBatchFiles builds the manifest
 * text: the heading, the base, one option line per argument, the trimmed flag and one line per
 * job. It then writes the two lists through WriteJobLists and the manifest last, each through
 * WriteWhole's temporary-and-rename step. ReadManifest splits each line at tabs and reverses that
 * layout, checking field counts and the identity format. Every piece name derives from
 * PiecesFolder, so the output name alone locates them.
 */
#include "cli/BatchManifest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/StringFormat.h"

namespace tovi::cli {
namespace {

// ReadManifest rejects any file whose first line differs, so a change to the line layout must
// change this heading too.
constexpr const char *kManifestHeading = "tovi-batch\t1";

// Always yields at least one field, so f[0] exists even for an empty line; "a\t\tb" gives "a", "",
// "b", and a trailing tab gives an empty last field.
std::vector<std::string> SplitTabs(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    // When tab is npos, substr takes the rest of the line.
    fields.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// Writes `text` under a temporary name and renames it into place: a reader never sees
// half a list, and a failed write leaves the earlier one.
bool WriteWhole(const std::string &fileName, const std::string &text, std::string *error) {
  const std::string temporary = fileName + ".tmp";
  FILE *f = std::fopen(temporary.c_str(), "w");
  if (!f) {
    *error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fsync before the rename, so the name never points at data still only in memory.
  const bool flushed = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  // errno is saved before fclose can change it; a short write that left errno 0 reports EIO
  // instead.
  const int saved = errno;
  if (std::fclose(f) != 0 || !written || !flushed) {
    *error = "cannot write " + temporary + ": " + std::strerror(saved != 0 ? saved : EIO);
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
    *error = "cannot rename " + temporary + " to " + fileName + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

const char *KindWord(TJobKind kind) {
  // Any kind other than the two named ones writes "sound"; these words must match the ones
  // ReadManifest accepts.
  return kind == TJobKind::WholeFile ? "file" : kind == TJobKind::VideoPiece ? "video" : "sound";
}

std::string Extension(const std::string &output) {
  // Keeps the dot: "out/clip.mp4" gives ".mp4", and an output without an extension gives "".
  return std::filesystem::path(output).extension().string();
}

} // namespace

std::string ShellWord(const std::string &word) {
  // Example: "my file's" becomes 'my file'\''s', and an empty word becomes ''.
  const bool plain =
      !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=./,:@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string PiecesFolder(const std::string &output) { return output + ".tovi-parts"; }
std::string VideoPieceName(const std::string &output, int piece) {
  // Output "out/clip.mp4" with piece 3 gives "out/clip.mp4.tovi-parts/video-0003.mp4".
  return PiecesFolder(output) + StringFormat("/video-%04d", piece) + Extension(output);
}
std::string SoundPieceName(const std::string &output) {
  return PiecesFolder(output) + "/sound" + Extension(output);
}
std::string DoneRecordName(const std::string &output, int piece) {
  // Piece 0 gives the sound's record "sound.done"; any other number gives "video-NNNN.done".
  return PiecesFolder(output) +
         (piece == 0 ? std::string("/sound.done") : StringFormat("/video-%04d.done", piece));
}
std::string PlanFileName(const std::string &output) { return PiecesFolder(output) + "/plan.txt"; }

bool WriteJobLists(const std::string &jobList, const std::string &transferList,
                   const std::vector<TBatchJob> &jobs, std::string *error) {
  std::string commands, transfers;
  for (const TBatchJob &job : jobs) {
    commands += job.Command + "\n";
    // Lines are written in job order, so line N of both lists describes the same job.
    transfers += job.Send + "\t" + job.ReturnA + "\t" + job.ReturnB + "\n";
  }
  // Short-circuits: the transfer list is not written when the job list fails, and error holds that
  // first failure.
  return WriteWhole(jobList, commands, error) && WriteWhole(transferList, transfers, error);
}

bool WriteBatchFiles(const std::string &folder, const TBatchManifest &manifest, std::string *error) {
  std::string text = std::string(kManifestHeading) + "\nbase\t" + manifest.Base + "\n";
  for (const std::string &arg : manifest.ConvertArgs)
    text += "option\t" + arg + "\n";
  text += std::string("trimmed\t") + (manifest.Trimmed ? "1" : "0") + "\n";
  for (const TBatchJob &job : manifest.Jobs)
    text += StringFormat("job\t%d\t%s\t", job.Number, KindWord(job.Kind)) + job.Source +
            StringFormat("\t%lld\t%lld:%016llx:%016llx\t", static_cast<long long>(job.Stamp.Size),
                         static_cast<long long>(job.Stamp.ModifiedNs),
                         static_cast<unsigned long long>(job.Stamp.HeadHash),
                         static_cast<unsigned long long>(job.Stamp.TailHash)) +
            job.Output +
            StringFormat("\t%d\t%lld\t%lld\t", job.Piece, static_cast<long long>(job.StartUs),
                         static_cast<long long>(job.EndUs)) +
            job.Send + "\t" + job.ReturnA + "\t" + job.ReturnB + "\t" + job.Command + "\n";
  const std::filesystem::path dir(folder);
  // The manifest is written only after both lists succeed.
  return WriteJobLists((dir / kJobListName).string(), (dir / kTransferListName).string(), manifest.Jobs,
                       error) &&
         WriteWhole((dir / kManifestName).string(), text, error);
}

std::optional<TBatchManifest> ReadManifest(const std::string &folder, std::string *error) {
  const std::string fileName = (std::filesystem::path(folder) / kManifestName).string();
  std::ifstream in(fileName);
  if (!in) {
    *error = fileName + ": " + std::strerror(errno) + " (not a folder written by tovi-convert batch write?)";
    return std::nullopt;
  }
  std::string line;
  if (!std::getline(in, line) || line != kManifestHeading) {
    *error = fileName + ": not a batch manifest of this version";
    return std::nullopt;
  }
  TBatchManifest manifest;
  int lineNumber = 1;
  const auto bad = [&](const std::string &why) {
    *error = fileName + StringFormat(", line %d: ", lineNumber) + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "base" && f.size() == 2) {
      manifest.Base = f[1];
    } else if (f[0] == "option" && f.size() == 2) {
      manifest.ConvertArgs.push_back(f[1]);
    } else if (f[0] == "trimmed" && f.size() == 2) {
      manifest.Trimmed = f[1] == "1";
    } else if (f[0] == "job" && f.size() == 14) {
      TBatchJob job;
      try {
        job.Number = std::stoi(f[1]);
        // Unknown words first map to SoundPiece and are then rejected on the next line.
        job.Kind = f[2] == "file"    ? TJobKind::WholeFile
                   : f[2] == "video" ? TJobKind::VideoPiece
                                     : TJobKind::SoundPiece;
        if (f[2] != "file" && f[2] != "video" && f[2] != "sound") return bad("unknown job kind " + f[2]);
        job.Source = f[3];
        // "time:headhash:tailhash" after the size.
        const std::size_t colon = f[5].find(':');
        // After the time, 16 hex digits, a colon at colon+17 and 16 more digits: "123:" plus 16,
        // ":" and 16 is 37 characters, which is 3 + 34.
        if (colon == std::string::npos || f[5].size() != colon + 34 || f[5][colon + 17] != ':')
          return bad("a source identity is damaged");
        job.Stamp = {std::stoll(f[4]), std::stoll(f[5].substr(0, colon)),
                     std::stoull(f[5].substr(colon + 1, 16), nullptr, 16),
                     std::stoull(f[5].substr(colon + 18), nullptr, 16)};
        job.Output = f[6];
        job.Piece = std::stoi(f[7]);
        job.StartUs = std::stoll(f[8]);
        job.EndUs = std::stoll(f[9]);
      } catch (const std::exception &) {
        return bad("a number is damaged");
      }
      job.Send = f[10];
      job.ReturnA = f[11];
      job.ReturnB = f[12];
      job.Command = f[13];
      manifest.Jobs.push_back(std::move(job));
    } else if (!line.empty()) {
      return bad("cannot read \"" + line.substr(0, 60) + "\"");
    }
  }
  // Relative paths start from the base, so a manifest without a base line, or with an empty one,
  // is refused.
  if (manifest.Base.empty()) return bad("no base folder");
  return manifest;
}

} // namespace tovi::cli
