// tovi-convert batch: hands a batch to a runner that already exists (GNU parallel on
// this machine or over ssh, a Slurm job array) and puts the results together again.
// Tovi never schedules machines itself: `write` only lists independent convert commands
// and what each one makes, `assemble` checks what came back, lists what must run again
// and joins a split file's pieces by running the plain convert of that file, which
// resumes from the pieces that are there.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "appcore/OutputNaming.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileDisplay.h"
#include "appcore/Settings.h"
#include "cli/BatchManifest.h"
#include "cli/Commands.h"
#include "cli/RunSelf.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/FileUtils.h"
#include "media/StringFormat.h"

namespace tovi::cli {
namespace {

namespace fs = std::filesystem;

// Printed to stdout for help, and appended to the error when no subcommand is given.
constexpr const char *kUsage =
    "usage: tovi-convert batch write --out DIR [CONVERT OPTION]... [FILE]... [--split FILE]...\n"
    "       tovi-convert batch assemble DIR   (or: batch assemble --out DIR)\n"
    "\n"
    "write   lists one tovi-convert convert command per FILE, and per --split FILE one\n"
    "        command per segment and one for the sound, in DIR/jobs.txt for GNU parallel\n"
    "        or a Slurm job array; DIR/files.tsv names per job the file to send and the\n"
    "        files to bring back (parallel --transferfile/--return); DIR/batch.txt is the\n"
    "        manifest. The outputs go to DIR. Paths are relative to the current folder:\n"
    "        run the jobs from here. The convert options are those of tovi-convert convert\n"
    "        (the profile is written into every command, so every machine uses the same);\n"
    "        --jobs and --pieces are the runner's and the batch's business.\n"
    "assemble checks every output and piece the manifest expects (each decoded to its end),\n"
    "        joins the split files whose pieces are all there, and lists the commands to\n"
    "        run again in DIR/rerun.txt (with DIR/rerun-files.tsv).\n"
    "Exit status: 0 everything is there, 1 something is missing or failed, 2 bad usage.\n"
    "See docs/distributed.md for the parallel, ssh and Slurm recipes.\n";

// UsageFail returns 2 and Failure returns 1, the exit statuses the usage text promises for bad
// usage and for a failed batch.
int UsageFail(const std::string &message) {
  std::fprintf(stderr, "tovi-convert: batch: %s\n", message.c_str());
  return 2;
}
int Failure(const std::string &message) {
  std::fprintf(stderr, "tovi-convert: batch: %s\n", message.c_str());
  return 1;
}

// The convert options that take a value; --profile and --out are handled here.
const std::set<std::string> kPassedValueOptions = {
    "--trim",        "--crop",           "--zoom",        "--brightness",     "--contrast",
    "--saturation",  "--exposure",       "--audio-track", "--watermark-text", "--watermark-image",
    "--target-size", "--segment-seconds"};
// These are passed into every command as they are, without a value.
const std::set<std::string> kPassedFlags = {"--yes-320x240", "--verbose"};

// `path` relative to `base`; empty when it lies outside. The jobs name every file
// relatively: parallel sends a file named absolutely to the same absolute place on the
// other machine and its --cleanup removes it there, which on a host that is this
// machine would be the source itself.
std::string RelativeTo(const fs::path &base, const std::string &path) {
  // lexically_normal removes "." and ".." steps, so a base of /work and "clips/../a.mp4" give
  // "a.mp4", while "/other/a.mp4" relates as "../other/a.mp4" and is refused.
  const fs::path full = fs::path(FullPathName(path)).lexically_normal();
  const fs::path rel = full.lexically_relative(base);
  // lexically_relative returns empty when the two paths cannot be related, for instance when they
  // have different roots.
  if (rel.empty() || *rel.begin() == "..") return {};
  return rel.string();
}

std::string OutsideText(const fs::path &base, const std::string &path) {
  return path + " lies outside the current folder " + base.string() +
         ": run batch write from a folder that holds the sources, the pictures and DIR";
}

std::string CommandLine(const std::vector<std::string> &convertArgs, const std::vector<std::string> &more,
                        const std::string &source) {
  // Every word is passed through ShellWord because the runner evaluates the line; the "--" before
  // the source keeps a name that starts with a dash from being read as an option.
  std::string line = "tovi-convert convert";
  for (const std::string &a : convertArgs)
    line += " " + ShellWord(a);
  for (const std::string &a : more)
    line += " " + ShellWord(a);
  return line + " -- " + ShellWord(source);
}

// The sound piece has Index 0 and zero times; a video piece covers StartUs..EndUs of the source.
struct TPlannedPiece {
  int Index = 0; // 0: the sound
  std::int64_t StartUs = 0, EndUs = 0;
};

// The lines `convert --pieces plan` prints: "3 40.040 60.060" per segment, "sound".
std::vector<TPlannedPiece> ParsePlanLines(const std::string &text) {
  std::vector<TPlannedPiece> pieces;
  std::size_t from = 0;
  // The last line is read even without a trailing newline; from may pass the end, which ends the
  // loop.
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    if (line == "sound") {
      pieces.push_back({0, 0, 0});
      continue;
    }
    int index = 0;
    double start = 0, stop = 0;
    char rest = 0;
    // The %c catches trailing text, so "3 40.040 60.060 x" matches 4 fields and is skipped, as are
    // lines with an index of 0 or less; seconds become rounded microseconds, for example 40.040
    // gives 40040000.
    if (std::sscanf(line.c_str(), "%d %lf %lf %c", &index, &start, &stop, &rest) == 3 && index > 0)
      pieces.push_back({index, std::llround(start * 1e6), std::llround(stop * 1e6)});
  }
  return pieces;
}

int CmdWrite(int argc, char **argv) {
  std::string outArg;
  std::optional<int> profile;
  std::vector<std::string> passed, wholeFiles, splitFiles, pictures;
  bool trimmed = false;
  bool optionsEnded = false;
  const fs::path base = fs::current_path();
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Words that do not start with a dash, the lone "-", and every word after "--" are whole
    // files.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      wholeFiles.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // A help word is recognised only among option words, wherever it stands.
    if (IsHelpWord(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    if (kPassedFlags.count(a)) {
      passed.push_back(a);
      continue;
    }
    if (a == "--jobs" || a == "--pieces")
      return UsageFail(a + " is not for a batch: the runner decides how many jobs run at once, and the batch "
                           "lists the pieces itself");
    // Every option still left takes a value, which is read next.
    if (a != "--out" && a != "--split" && a != "--profile" && !kPassedValueOptions.count(a))
      return UsageFail("unknown option " + a + " (see tovi-convert batch --help)");
    if (i + 1 >= argc) return UsageFail(a + " needs a value");
    std::string v = argv[++i];
    if (a == "--out") {
      outArg = v;
    } else if (a == "--split") {
      splitFiles.push_back(v);
    } else if (a == "--profile") {
      // Lookup runs in three stages: exact, then by any name, then a match only when
      // ProfilesMatching finds exactly one; none or several is a usage error.
      profile = LookupProfile(v);
      if (!profile) profile = FindProfileByAnyName(v);
      if (const std::vector<int> candidates = profile ? std::vector<int>{} : ProfilesMatching(v);
          candidates.size() == 1)
        profile = candidates[0];
      if (!profile) return UsageFail("no single profile matches \"" + v + "\" (see tovi-convert profiles)");
    } else {
      // A trimmed batch makes assemble skip comparing each output's length with the source's
      // duration.
      if (a == "--trim") trimmed = true;
      // A picture goes to the other machines too: it is named like the sources.
      if (const auto at = v.rfind('@'); a == "--watermark-image" && at != std::string::npos && at > 0) {
        pictures.push_back(RelativeTo(base, v.substr(0, at)));
        if (pictures.back().empty()) return UsageFail(OutsideText(base, v.substr(0, at)));
        v = pictures.back() + v.substr(at);
      }
      passed.push_back(a);
      passed.push_back(v);
    }
  }
  if (outArg.empty()) return UsageFail("--out DIR is needed: the folder of the job list and of the outputs");
  if (wholeFiles.empty() && splitFiles.empty()) return UsageFail("no file given");

  const TGlobalObject global;
  // Without --profile, the profile saved in the settings is used; its number goes into every
  // command.
  if (!profile) profile = TAppSettings(global.SettingsFile()).FormatCode();
  // The output suffix comes from the profile's FileExt, or "mp4" when the profile has none.
  const std::string suffix =
      "." + TIniFile(global.ProfileFile()).ReadString(ProfileSection(*profile), "FileExt", "mp4");
  const std::string outFull = FullPathName(outArg);
  const std::string outRel = RelativeTo(base, outFull);
  if (outRel.empty()) return UsageFail(OutsideText(base, outArg));

  TBatchManifest manifest;
  manifest.Base = base.string();
  manifest.Trimmed = trimmed;
  manifest.ConvertArgs = {"--profile", std::to_string(*profile), "--out", outRel};
  manifest.ConvertArgs.insert(manifest.ConvertArgs.end(), passed.begin(), passed.end());

  // Collects the output of every whole and split file, so that two sources with the same output
  // are refused.
  std::set<std::string> outputs;
  // The source and its output, relative; checked for what the lists cannot carry.
  const auto prepare = [&](const std::string &file, std::string &source, std::string &output,
                           TSourceIdentity &stamp) -> std::string {
    if (file.find_first_of("\t\n") != std::string::npos)
      return "a file name with a tab or a line break: " + file;
    std::string why;
    const auto found = IdentifySource(file, &why);
    if (!found) return why;
    stamp = *found;
    source = RelativeTo(base, file);
    if (source.empty()) return OutsideText(base, file);
    // Only a name whose stem ends in "_(new)" is taken; any other name refuses the batch.
    const std::string full = UnusedOutputName(outFull, FullPathName(file), suffix);
    // Another machine names its output in an empty folder; here the name must be the
    // same, or the result would come back under a name the batch does not expect.
    if (!fs::path(full).stem().string().ends_with("_(new)"))
      return fs::path(full).parent_path().string() + " already holds the output of " + file +
             "; move it away or write the batch into another folder";
    output = RelativeTo(base, full);
    if (!outputs.insert(output).second) return "two sources would make the same output " + output;
    return {};
  };

  // Jobs are numbered from 1, whole files first and then each split file's pieces, which matches
  // the printed Slurm array 1-N.
  int number = 0;
  for (const std::string &file : wholeFiles) {
    TBatchJob job;
    if (const std::string why = prepare(file, job.Source, job.Output, job.Stamp); !why.empty())
      return Failure(why);
    job.Number = ++number;
    job.Kind = TJobKind::WholeFile;
    job.Command = CommandLine(manifest.ConvertArgs, {}, job.Source);
    // A whole-file job sends its source and brings back its one output, named in both return
    // columns.
    job.Send = job.Source;
    job.ReturnA = job.ReturnB = job.Output;
    manifest.Jobs.push_back(std::move(job));
  }
  // Every split file is checked before the folder is created, so a refusal happens before any
  // write.
  std::vector<TBatchJob> splitJobs(splitFiles.size());
  for (std::size_t k = 0; k < splitFiles.size(); ++k)
    if (const std::string why =
            prepare(splitFiles[k], splitJobs[k].Source, splitJobs[k].Output, splitJobs[k].Stamp);
        !why.empty())
      return Failure(why);
  // Made only now: a refused batch leaves no folder behind.
  std::error_code ec;
  // The error code is ignored; is_directory alone decides, which also accepts a folder that
  // already exists.
  fs::create_directories(outFull, ec);
  if (!fs::is_directory(outFull)) return Failure("cannot create the folder " + outFull);
  for (std::size_t k = 0; k < splitFiles.size(); ++k) {
    const std::string &file = splitFiles[k];
    const TBatchJob &first = splitJobs[k];
    // The plan is made here, once: every machine finds the same keyframes in the same
    // source, and the plan file travels with each piece's job.
    std::vector<std::string> planArgs = {"convert"};
    planArgs.insert(planArgs.end(), manifest.ConvertArgs.begin(), manifest.ConvertArgs.end());
    for (const std::string &a :
         {std::string("--pieces"), std::string("plan"), std::string("--"), first.Source})
      planArgs.push_back(a);
    std::string planText;
    // Runs this program from Base and captures its output, which ParsePlanLines then reads.
    const int status = RunSelf(manifest.Base, planArgs, &planText);
    const std::vector<TPlannedPiece> pieces = ParsePlanLines(planText);
    if (status != 0 || pieces.empty())
      return Failure("cannot plan the pieces of " + file + (status == 0 ? "" : " (see above)") +
                     "; list it as a plain FILE to convert it whole");
    for (const TPlannedPiece &p : pieces) {
      // Each piece job copies the prepared Source, Output and Stamp of its file.
      TBatchJob job = first;
      job.Number = ++number;
      job.Kind = p.Index == 0 ? TJobKind::SoundPiece : TJobKind::VideoPiece;
      job.Piece = p.Index;
      job.StartUs = p.StartUs;
      job.EndUs = p.EndUs;
      job.Command = CommandLine(manifest.ConvertArgs,
                                {"--pieces", p.Index == 0 ? "sound" : std::to_string(p.Index)}, job.Source);
      // A piece job sends the plan file and brings back its piece and its done record; the sound
      // uses index 0 for both names.
      job.Send = PlanFileName(job.Output);
      job.ReturnA = p.Index == 0 ? SoundPieceName(job.Output) : VideoPieceName(job.Output, p.Index);
      job.ReturnB = DoneRecordName(job.Output, p.Index);
      manifest.Jobs.push_back(std::move(job));
    }
  }

  std::string why;
  if (!WriteBatchFiles(outFull, manifest, &why)) return Failure(why);
  const std::string jobs = (fs::path(outRel) / kJobListName).string();
  const std::string files = (fs::path(outRel) / kTransferListName).string();
  std::string baseFiles;
  // In GNU parallel, --basefile sends each of these files once per host, while whole sources
  // travel per job through --transferfile {2}.
  for (const std::string &file : splitFiles)
    baseFiles += " --basefile " + ShellWord(RelativeTo(base, file));
  for (const std::string &picture : pictures)
    baseFiles += " --basefile " + ShellWord(picture);
  // --link pairs line k of the job list with line k of the transfer list, whose tab-separated
  // columns fill {2} to {4}.
  std::printf("%d jobs in %s, the manifest in %s. From %s run them with\n"
              "  here:      parallel -a %s\n"
              "  over ssh:  parallel -S HOST1,HOST2 --workdir tovi-batch%s \\\n"
              "               --rsync-opts '-rlDzRt --old-args --protocol 31' --cleanup \\\n"
              "               --colsep '\\t' --link --transferfile {2} --return {3} --return {4} \\\n"
              "               eval {1} :::: %s :::: %s\n"
              "  Slurm:     sbatch --array=1-%d (see docs/distributed.md)\n"
              "then: tovi-convert batch assemble %s\n",
              number, jobs.c_str(), (fs::path(outRel) / kManifestName).c_str(), base.c_str(),
              ShellWord(jobs).c_str(), baseFiles.c_str(), ShellWord(jobs).c_str(), ShellWord(files).c_str(),
              number, ShellWord(outRel).c_str());
  return 0;
}

} // namespace

int CmdBatch(int argc, char **argv) {
  // Missing subcommand: the message and the usage text go to stderr with status 2.
  if (argc < 1) return UsageFail(std::string("write or assemble?\n") + kUsage);
  const std::string what = argv[0];
  if (IsHelpWord(argv[0])) {
    std::printf("%s", kUsage);
    return 0;
  }
  // The subcommand word is removed, so each handler sees only its own arguments.
  if (what == "write") return CmdWrite(argc - 1, argv + 1);
  if (what == "assemble") return CmdBatchAssemble(argc - 1, argv + 1);
  return UsageFail("unknown batch command '" + what + "' (write or assemble)");
}

} // namespace tovi::cli
