// tovi-convert batch assemble: what came back from the runner, checked against the
// batch's manifest. Every output and piece is decoded to its end (a transfer cut short
// or a machine that died mid-file leaves a file that opens but stops early), what is
// missing or damaged is listed with its command for a second run, and a split file
// whose pieces are all there is joined by its plain convert command.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/BatchManifest.h"
#include "cli/Commands.h"
#include "cli/DecodeCheck.h"
#include "cli/RunSelf.h"
#include "converter/SegmentManifest.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/StringFormat.h"

namespace tovi::cli {
namespace {

namespace fs = std::filesystem;

void Say(const std::string &line) { std::fprintf(stderr, "tovi-convert: batch: %s\n", line.c_str()); }
// Says `line` and gives `status` back, for the early ends.
int Ended(const std::string &line, int status) {
  Say(line);
  return status;
}

std::string InBase(const std::string &base, const std::string &path) {
  return fs::path(path).is_absolute() ? path : (fs::path(base) / path).string();
}

// Empty when `fileName` decodes to its end and lasts about `expectedSeconds` (not
// checked when not above 0), else what is wrong with it.
std::string CheckResult(const std::string &fileName, double expectedSeconds) {
  const TDecodeCheck check = DecodeCheckFile(fileName);
  if (!check.Problem.empty()) return check.Problem;
  // A frame or two of slack for the encoders' rounding; a cut file lacks far more.
  if (expectedSeconds > 0 && check.Seconds < expectedSeconds - std::max(1.0, 0.02 * expectedSeconds))
    return fileName + StringFormat(": ends after %.2f s of %.2f s", check.Seconds, expectedSeconds);
  return {};
}

// A damaged result goes, so that its job can make it again under the same name.
void RemoveDamaged(const std::string &fileName) {
  std::error_code ec;
  fs::remove(fileName, ec);
}

} // namespace

int CmdBatchAssemble(int argc, char **argv) {
  std::string folder;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (IsHelpWord(argv[i])) {
      std::printf("usage: tovi-convert batch assemble DIR   (or: --out DIR)\n"
                  "Checks a batch written by tovi-convert batch write; see tovi-convert batch --help.\n");
      return 0;
    }
    std::string given = a;
    if (a == "--out") {
      if (i + 1 >= argc) return Ended("--out needs a value", 2);
      given = argv[++i];
    } else if (a.starts_with("-")) {
      return Ended("unknown option " + a + " (see tovi-convert batch --help)", 2);
    }
    if (!folder.empty() && fs::path(folder).lexically_normal() != fs::path(given).lexically_normal())
      return Ended("one batch folder at a time (" + folder + " or " + given + "?)", 2);
    folder = given;
  }
  if (folder.empty()) return Ended("which batch folder? (tovi-convert batch assemble DIR)", 2);
  std::string why;
  const std::optional<TBatchManifest> manifest = ReadManifest(folder, &why);
  if (!manifest) return Ended(why, 1);
  TFFmpegLoader &loader = TFFmpegLoader::Instance();
  if (!loader.LoadLibraries(CONVERTER_LIBRARIES)) return Ended(loader.LastErrorText(), 1);
  const std::string &base = manifest->Base;

  // The jobs of one output: one job for a whole file, the pieces' jobs for a split one.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const TBatchJob *>> byOutput;
  for (const TBatchJob &job : manifest->Jobs) {
    if (!byOutput.count(job.Output)) order.push_back(job.Output);
    byOutput[job.Output].push_back(&job);
  }
  std::vector<TBatchJob> rerun;
  int ready = 0, problems = 0;
  for (const std::string &outputName : order) {
    const std::vector<const TBatchJob *> &jobs = byOutput[outputName];
    const TBatchJob &first = *jobs.front();
    const std::string source = InBase(base, first.Source);
    const std::string output = InBase(base, outputName);
    const bool split = first.Kind != TJobKind::WholeFile;
    const auto stamp = IdentifySource(source, &why);
    if (!stamp || !(*stamp == first.Stamp)) {
      ++problems;
      // Its results were made from what the source was; the manifest keeps that, so
      // only a new batch can describe the file as it is now.
      Say((stamp ? source + " changed since the batch was written" : why) + ": remove " + outputName +
          (split ? " and its pieces" : "") + " if there, and write the batch again");
      continue;
    }
    const double sourceSeconds = manifest->Trimmed ? -1 : ContainerSeconds(source);
    if (fs::exists(output)) {
      const std::string problem = CheckResult(output, sourceSeconds);
      if (problem.empty()) {
        ++ready;
        continue;
      }
      Say(problem + "; removed, to be made again");
      RemoveDamaged(output);
    } else if (!split) {
      Say(outputName + ": missing");
    }
    if (!split) {
      ++problems;
      rerun.push_back(first);
      continue;
    }
    // The pieces must be the ones this folder's plan asks for: a piece made from a copy
    // whose identity differs (a transfer that lost the modification time) would not be
    // taken by the join, which would quietly make it again here.
    const TPiecesFolder pieces(output);
    const std::optional<TSegmentPlanFile> plan = pieces.ReadPlan();
    if (!plan || !(plan->Source == *stamp)) {
      ++problems;
      Say(outputName + ": " + pieces.PlanFile() +
          (plan ? " belongs to another source" : " is missing or damaged") + "; write the batch again");
      continue;
    }
    int missing = 0;
    for (const TBatchJob *job : jobs) {
      const std::string piece = InBase(base, job->ReturnA);
      const std::string recordFile = InBase(base, job->ReturnB);
      const std::string name =
          job->Kind == TJobKind::SoundPiece ? "the sound" : StringFormat("piece %d", job->Piece);
      std::string problem;
      if (!fs::exists(piece) || !fs::exists(recordFile)) {
        problem = outputName + ": " + name + " is missing (" +
                  (fs::exists(piece) ? job->ReturnB : job->ReturnA) + ")";
      } else if (!pieces.PieceDone(*plan, job->Piece)) {
        const std::optional<TPieceRecord> record = pieces.ReadPieceRecord(job->Piece);
        problem =
            outputName + ": " + name + " does not fit the plan: " +
            (!record                             ? "its done record is damaged"
             : !(record->Source == plan->Source) ? "it was made from a copy of the source that differs from "
                                                   "this one (did the transfer keep modification times?)"
             : record->Options != plan->Options  ? "it was made with other options"
                                                 : "its size or checksum differs from its done record") +
            "; removed, to be made again";
        RemoveDamaged(piece);
        RemoveDamaged(recordFile);
      } else {
        const double expected = job->Kind == TJobKind::VideoPiece
                                    ? static_cast<double>(job->EndUs - job->StartUs) / 1e6
                                    : sourceSeconds;
        problem = CheckResult(piece, expected);
        if (!problem.empty()) {
          problem += "; removed, to be made again";
          RemoveDamaged(piece);
          RemoveDamaged(recordFile);
        }
      }
      if (problem.empty()) continue;
      Say(problem);
      ++missing;
      rerun.push_back(*job);
    }
    if (missing > 0) {
      ++problems;
      Say(outputName +
          StringFormat(": %d of %zu pieces to make again before the join", missing, jobs.size()));
      continue;
    }
    // Every piece is there and fits the plan: the file's own convert command joins them.
    Say(outputName + ": joining its " + std::to_string(jobs.size()) + " pieces");
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), manifest->ConvertArgs.begin(), manifest->ConvertArgs.end());
    args.push_back("--");
    args.push_back(first.Source);
    const int status = RunSelf(base, args, nullptr);
    const std::string problem = status != 0
                                    ? outputName + StringFormat(": the join failed (exit status %d)", status)
                                : fs::exists(output) ? CheckResult(output, sourceSeconds)
                                                     : outputName + ": the join made no file";
    if (problem.empty()) {
      ++ready;
    } else {
      ++problems;
      Say(problem);
    }
  }

  std::sort(rerun.begin(), rerun.end(),
            [](const TBatchJob &a, const TBatchJob &b) { return a.Number < b.Number; });
  const fs::path dir(folder);
  const std::string rerunList = (dir / kRerunListName).string();
  const std::string rerunFiles = (dir / kRerunTransferName).string();
  if (rerun.empty()) {
    std::error_code ec;
    fs::remove(rerunList, ec);
    fs::remove(rerunFiles, ec);
  } else if (!WriteJobLists(rerunList, rerunFiles, rerun, &why)) {
    Say(why);
    return 1;
  }
  const int outputs = static_cast<int>(order.size());
  if (problems == 0) {
    std::printf("all %d output(s) are there and decode\n", outputs);
    return 0;
  }
  std::printf("%d of %d outputs are there; %zu job(s) to run again are in %s (with %s),\n"
              "from %s, then assemble again\n",
              ready, outputs, rerun.size(), rerunList.c_str(), rerunFiles.c_str(), base.c_str());
  return 1;
}

} // namespace tovi::cli
