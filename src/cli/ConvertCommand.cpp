// tovi-convert convert: the GUI's conversion start from the command line. The files
// become file-list rows, the options fill their records, and the same queue, parameter
// builder and converter component as the main window's do the work; the settings file
// is the GUI's own (the chosen profile, the user's per-profile settings, the output
// folder). Flags that only concern this run (--profile, --out, --zoom) are not written
// back.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/ConversionQueue.h"
#include "appcore/FolderScan.h"
#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileDisplay.h"
#include "appcore/Settings.h"
#include "appcore/SizeTarget.h"
#include "appcore/WatermarkRenderer.h"
#include "cli/Commands.h"
#include "cli/ErrorWords.h"
#include "cli/LogRouting.h"
#include "cli/ProgressFigure.h"
#include "cli/SourceEnd.h"
#include "cli/StopSignals.h"
#include "converter/Converter.h"
#include "converter/SegmentManifest.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLogger.h"
#include "media/FileUtils.h"
#include "media/StringFormat.h"

namespace tovi::cli {
namespace {

constexpr const char *kUsage =
    "usage: tovi-convert convert FILE|FOLDER... [OPTION]... [--] [FILE|FOLDER]...\n"
    "A FOLDER stands for every media file below it, in natural order (found by their content:\n"
    "pictures, subtitles, text and other files are passed over and counted); with the window's\n"
    "preference to keep the folder structure, its files go to the same subfolders of the output\n"
    "folder.\n"
    "  --profile NAME|CODE   output profile (see tovi-convert profiles); default: the GUI's choice\n"
    "  --out DIR             output folder; default: the GUI's output folder\n"
    "  --trim START[-END]    convert from START to END (seconds or [HH:]MM:SS[.frac])\n"
    "  --crop T,B,L,R        crop margins in source pixels (made even)\n"
    "  --zoom full|lbox|pan  how the picture fits the profile's frame size; full stretches\n"
    "                        (default: the settings' zoom, letterbox unless chosen otherwise)\n"
    "  --audio-track N|LANG|all  the audio track to convert: its number (1 = the first, as\n"
    "                        tovi-convert info lists them), its language (eng, fre...) or all\n"
    "                        of them; default: the track the file marks as default, else the first\n"
    "  --subtitles keep|burn|none  keep the subtitles as a track where the output can show\n"
    "                        one (else they are burned in), burn them into the picture, or\n"
    "                        leave them out; default keep\n"
    "  --subtitle-file FILE  take the subtitles from FILE (.srt, .ass); default: the source's\n"
    "                        own, else a .srt/.ass beside it with the same name\n"
    "  --brightness N        0..512, 255 unchanged      --contrast N    -100..100, 0 unchanged\n"
    "  --saturation N        0..512, 255 unchanged      --exposure N    -255..512, 0 unchanged\n"
    "  --watermark-text TEXT@X,Y[,OPACITY,START,END]\n"
    "  --watermark-image FILE@X,Y[,OPACITY,START,END]\n"
    "                        stamp a text or a picture at X,Y (source pixels) with OPACITY 0..255\n"
    "                        (default 125) from second START to second END (default: whole file)\n"
    "  --jobs N              files converted at the same time (default 1); for one file,\n"
    "                        the segments made at the same time (default: one per core)\n"
    "  --segment-seconds N   convert the video in segments of about N seconds, made side by\n"
    "                        side and joined (default 20; 0 converts each file whole). The\n"
    "                        pieces wait beside the output in NAME.EXT.tovi-parts/ until it\n"
    "                        is whole: the same command again makes only the missing ones\n"
    "  --pieces LIST         make only these pieces and stop without joining: all, sound,\n"
    "                        segment numbers like 3,5-7, or plan (print the pieces)\n"
    "  --target-size SIZE    make each output at most SIZE (25M, 8.5M, 700K or bytes; M =\n"
    "                        1,048,576 bytes) in two passes, and a third when the second\n"
    "                        misses 90..100 %; default: the profile's size target, if any\n"
    "  --yes-320x240         answer Yes when the profile's frame size is invalid (use 320x240)\n"
    "  --verbose             show everything the media libraries say as it comes\n"
    "  -h, --help            this text\n"
    "  --                    ends the options: every later word is a FILE\n"
    "Progress: one line per file, redrawn on a terminal; whole lines tagged with the file\n"
    "otherwise or with --jobs above 1. What the media libraries say is shown when a file\n"
    "fails (with --verbose always).\n"
    "Ctrl-C or SIGTERM stops: a file being converted is removed (it would be incomplete),\n"
    "files already done stay.\n"
    "Exit status: 0 all files converted, 1 a file failed, 2 bad usage, 130 stopped by\n"
    "Ctrl-C (143 by SIGTERM).\n";

int Fail(const std::string &message) {
  std::fprintf(stderr, "tovi-convert: %s\n", message.c_str());
  return 2;
}

bool ParseInt(const std::string &text, int lo, int hi, int &out) {
  std::int64_t v = 0;
  if (!IsIntegerText(text, &v) || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Seconds ("12.5") or a clock time ("1:02:03.5") to microseconds.
bool ParseTime(const std::string &text, std::int64_t &us) {
  return !text.empty() && ff::av_parse_time(&us, text.c_str(), 1) >= 0 && us >= 0;
}

// "TEXT@X,Y[,OPACITY,START,END]" (or FILE@...) into a watermark.
bool ParseWatermark(const std::string &arg, bool picture, TWmRec &mark) {
  const auto at = arg.rfind('@');
  if (at == std::string::npos || at == 0) return false;
  std::vector<std::string> parts;
  std::string rest = arg.substr(at + 1);
  for (;;) {
    const auto comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string::npos) break;
    rest.erase(0, comma + 1);
  }
  if (parts.size() != 2 && parts.size() != 3 && parts.size() != 5) return false;
  int x = 0, y = 0, opacity = 125, start = 0, end = INT_MAX;
  if (!ParseInt(parts[0], -100000, 100000, x) || !ParseInt(parts[1], -100000, 100000, y)) return false;
  if (parts.size() >= 3 && !ParseInt(parts[2], 0, 255, opacity)) return false;
  if (parts.size() == 5 && (!ParseInt(parts[3], 0, INT_MAX, start) || !ParseInt(parts[4], 0, INT_MAX, end)))
    return false;
  mark.Start = start;
  mark.End = end;
  if (picture) {
    mark.Kind = TWmRec::wkPicture;
    mark.PictureFile = FullPathName(arg.substr(0, at));
    mark.PictureLeft = x;
    mark.PictureTop = y;
    mark.PictureOpacity = opacity;
  } else {
    mark.Kind = TWmRec::wkText;
    mark.Text = arg.substr(0, at);
    mark.TextLeft = x;
    mark.TextTop = y;
    mark.TextOpacity = opacity;
  }
  return true;
}

// The options that take a value, as the user types them.
const std::set<std::string> kValueOptions = {"--profile",
                                             "--out",
                                             "--trim",
                                             "--crop",
                                             "--zoom",
                                             "--brightness",
                                             "--contrast",
                                             "--saturation",
                                             "--exposure",
                                             "--jobs",
                                             "--watermark-text",
                                             "--watermark-image",
                                             "--target-size",
                                             "--audio-track",
                                             "--segment-seconds",
                                             "--pieces",
                                             "--subtitles",
                                             "--subtitle-file"};

// The terminal: progress lines and log lines from several threads. A redrawn progress
// line is cleared before another line is written over it.
class TScreen {
public:
  explicit TScreen(bool redraw) : redraw_(redraw) {}
  // A whole line (no line break at the end).
  void Line(const std::string &text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s%s\n", lineOpen_ ? "\r\033[K" : "", text.c_str());
    lineOpen_ = false;
    std::fflush(stderr);
  }
  // Leaves a redrawn progress line as it stands, the next line below it.
  void KeepProgress() {
    std::lock_guard lock(mutex_);
    if (lineOpen_) std::fprintf(stderr, "\n");
    lineOpen_ = false;
  }
  // A progress line: redrawn in place on a terminal, else a whole line.
  void Progress(const std::string &text) {
    if (!redraw_) return Line(text);
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    lineOpen_ = true;
    std::fflush(stderr);
  }

private:
  std::mutex mutex_; // protects lineOpen_ and the order of what reaches stderr
  const bool redraw_;
  bool lineOpen_ = false;
};

struct TRun {
  std::mutex lock;                     // protects rows, the counters, figures and slotFree
  std::condition_variable endedSignal; // signalled by every notice
  bool allEnded = false;
  int ended = 0; // task notices handled
  int failed = 0;
  int stopped = 0;
  std::vector<TFileRow> rows;
  std::vector<cli::TProgressFigure> figures; // per task
  std::vector<std::int64_t> resumedUs;       // per task: where a resumed task went on; -1 none
  // When a job slot became free: the next task to report began then (tasks start in
  // order as earlier ones end).
  std::deque<cli::TProgressFigure::TClock::time_point> slotFree;
};

// The files to convert, each with the folder it was found below ("" for a file named
// itself): each FOLDER replaced by the media files below it. Files that are not media
// are counted; files that look like media but cannot be read stay, so that the start
// names them with their cause. Empty when nothing is left.
std::vector<std::pair<std::string, std::string>> ExpandFolders(const std::vector<std::string> &files) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const std::string &f : files) {
    std::error_code ec;
    if (!std::filesystem::is_directory(f, ec)) {
      sources.emplace_back(f, std::string());
      continue;
    }
    std::string problem;
    const std::string folder = FullPathName(f);
    int media = 0, others = 0;
    for (const TScannedFile &found : ScanFolder(folder, nullptr, &problem)) {
      if (found.Kind == TFileKind::NotMedia) {
        ++others;
        continue;
      }
      media += found.Kind == TFileKind::Media ? 1 : 0;
      sources.emplace_back(found.Path, folder);
    }
    if (!problem.empty()) std::fprintf(stderr, "tovi-convert: %s\n", problem.c_str());
    std::fprintf(stderr, "tovi-convert: %s: %d media %s; skipped %d that %s not media\n", folder.c_str(),
                 media, media == 1 ? "file" : "files", others, others == 1 ? "is" : "are");
  }
  if (sources.empty()) std::fprintf(stderr, "tovi-convert: no media file to convert\n");
  return sources;
}

} // namespace

int CmdConvert(int argc, char **argv) {
  std::vector<std::string> files;
  TStartOptions options;
  TlvFilesRecord edits;
  std::string trim, crop;
  std::vector<std::pair<bool, std::string>> marks;
  int jobs = 1;
  bool jobsGiven = false;
  int segmentSeconds = kDesktopSegmentSeconds;
  std::optional<TPieceSelection> pieces;
  bool yes320 = false;
  bool verbose = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-" || (a[1] != '-' && a != "-h")) {
      files.push_back(a); // a file name, even one starting with a single "-"
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (a == "--yes-320x240") {
      yes320 = true;
      continue;
    }
    if (a == "--verbose") {
      verbose = true;
      continue;
    }
    if (!kValueOptions.count(a)) return Fail("unknown option " + a + " (see tovi-convert convert --help)");
    if (i + 1 >= argc) return Fail(a + " needs a value");
    v = argv[++i];
    if (a == "--profile") {
      std::optional<int> code = LookupProfile(v);
      if (!code) code = FindProfileByAnyName(v);
      const std::vector<int> candidates = code ? std::vector<int>{} : ProfilesMatching(v);
      if (candidates.size() == 1) code = candidates[0];
      if (!code && candidates.empty())
        return Fail("no profile matches \"" + v + "\" (see tovi-convert profiles)");
      if (!code) {
        // A partial name that fits several: the user picks one by its code.
        std::string list;
        for (const int c : candidates)
          list += StringFormat("\n  %5d  ", c) + ShownProfileName(c);
        return Fail("\"" + v + "\" could mean " + std::to_string(candidates.size()) +
                    " profiles; name one by its code:" + list);
      }
      options.ProfileCode = *code;
    } else if (a == "--out") {
      options.OutDir = FullPathName(v);
    } else if (a == "--trim") {
      trim = v;
    } else if (a == "--crop") {
      crop = v;
    } else if (a == "--zoom") {
      if (v != "full" && v != "lbox" && v != "pan") return Fail("--zoom takes full, lbox or pan");
      options.Zoom = v;
    } else if (a == "--brightness" || a == "--saturation") {
      if (!ParseInt(v, 0, 512, a == "--brightness" ? edits.Brightness : edits.Saturation))
        return Fail(a + " takes 0..512");
    } else if (a == "--contrast") {
      if (!ParseInt(v, -100, 100, edits.Contrast)) return Fail("--contrast takes -100..100");
    } else if (a == "--exposure") {
      if (!ParseInt(v, -255, 512, edits.Exposure)) return Fail("--exposure takes -255..512");
    } else if (a == "--watermark-text" || a == "--watermark-image") {
      marks.emplace_back(a == "--watermark-image", v);
    } else if (a == "--jobs") {
      if (!ParseInt(v, 1, 64, jobs)) return Fail("--jobs takes 1..64");
      jobsGiven = true;
    } else if (a == "--segment-seconds") {
      if (!ParseInt(v, 0, 3600, segmentSeconds)) return Fail("--segment-seconds takes 0..3600");
    } else if (a == "--pieces") {
      std::string why;
      pieces = ParsePieceList(v, &why);
      if (!pieces) return Fail("--pieces: " + why);
    } else if (a == "--audio-track") {
      if (v.empty()) return Fail("--audio-track takes a track number, a language or all");
      edits.AudioTrack = v;
    } else if (a == "--subtitles") {
      if (v != "keep" && v != "burn" && v != "none") return Fail("--subtitles takes keep, burn or none");
      edits.Subtitles = v;
    } else if (a == "--subtitle-file") {
      edits.SubtitleFile = FullPathName(v);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(edits.SubtitleFile, ec))
        return Fail("--subtitle-file: " + edits.SubtitleFile + ": no such file");
    } else if (a == "--target-size") {
      std::string why;
      options.TargetSize = ParseSizeTarget(v, &why);
      if (!options.TargetSize) return Fail("--target-size: " + (why.empty() ? "no size given" : why));
    }
  }
  if (files.empty()) return Fail(std::string("no input file given\n") + kUsage);
  if (pieces && segmentSeconds == 0) return Fail("--pieces needs segments (--segment-seconds above 0)");
  // Several files: --jobs of them at once, their segments sharing the cores. One file:
  // --jobs of its segments at once.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int taskJobs = files.size() == 1 ? 1 : jobs;

  // The program's warnings are shown as they come; the libraries' are kept back and
  // shown when a file fails, where they explain it (all of them with --verbose).
  const bool tty = isatty(fileno(stderr)) != 0;
  TScreen screen(tty && taskJobs == 1);
  TLogRouting logRouting(verbose,
                         [&screen](const std::string &line) { screen.Line("tovi-convert: " + line); });

  TFFConverter converter;
  try {
    if (!converter.LoadLibraries("")) return Fail(converter.LastErrorText());
  } catch (const std::exception &e) {
    return Fail(e.what());
  }
  if (!trim.empty()) {
    const auto dash = trim.find('-', 1);
    std::int64_t start = 0, end = 0;
    if (!ParseTime(trim.substr(0, dash), start)) return Fail("--trim START[-END]: bad start " + trim);
    edits.TrimStart = start;
    if (dash != std::string::npos) {
      if (!ParseTime(trim.substr(dash + 1), end) || end <= start)
        return Fail("--trim: END must follow START");
      edits.TrimLength = end - start;
    }
  }
  if (!crop.empty()) {
    int m[4];
    std::string rest = crop;
    for (int k = 0; k < 4; ++k) {
      const auto comma = rest.find(',');
      if ((k < 3) == (comma == std::string::npos) || !ParseInt(rest.substr(0, comma), 0, 100000, m[k]))
        return Fail("--crop takes T,B,L,R (four margins in pixels)");
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      m[k] -= m[k] % 2; // the crop dialog keeps margins even too
    }
    edits.CropTop = m[0];
    edits.CropBottom = m[1];
    edits.CropLeft = m[2];
    edits.CropRight = m[3];
  }
  if (!marks.empty()) EnsureGuiApplication();
  for (const auto &[picture, argument] : marks) {
    TWmRec mark;
    if (!ParseWatermark(argument, picture, mark))
      return Fail(std::string(picture ? "--watermark-image FILE" : "--watermark-text TEXT") +
                  "@X,Y[,OPACITY,START,END]: cannot read " + argument);
    if (!picture) MeasureText(mark.Text, mark.Font, mark.TextWidth, mark.TextHeight);
    edits.Watermarks.push_back(mark);
  }

  const auto sources = ExpandFolders(files);
  if (sources.empty()) return 1;

  const TGlobalObject global;
  // As in the window: the files of a folder keep its structure below the output folder
  // when the preferences say so.
  const bool keepFolders = TAppSettings(global.SettingsFile()).KeepFolderStructure();
  TRun run;
  for (const auto &[f, root] : sources) {
    TFileRow row;
    row.Caption = FullPathName(f);
    row.Record = edits;
    row.Record.SourceFile = row.Caption;
    if (keepFolders && !root.empty()) row.Record.OutputSubfolder = KeptSubfolder(root, row.Caption);
    run.rows.push_back(std::move(row));
  }
  options.AskDefaultSize = [&](const std::string &question) {
    std::fprintf(stderr, "tovi-convert: %s %s\n", question.c_str(),
                 yes320 ? "Yes (--yes-320x240)" : "No: keeping the source size (--yes-320x240 answers Yes)");
    return yes320;
  };
  options.Warn = [](const std::string &title, const std::string &message) {
    std::fprintf(stderr, "tovi-convert: %s: %s\n", title.c_str(), message.c_str());
  };

  TConversionQueue queue(converter, global);
  converter.SetThreadCount(taskJobs > 1 ? 1 : 0);
  {
    TSegmentSettings segments;
    segments.SegmentSeconds = segmentSeconds;
    segments.ThreadsPerJob = 1;
    segments.Jobs = files.size() == 1 ? (jobsGiven ? jobs : 0) : std::max(1, cores / jobs);
    if (pieces) segments.Pieces = *pieces;
    converter.SetSegmentSettings(segments);
  }
  converter.SetPreviewBitmap(false);
  // A signal stops from here on: probing and opening a source that never delivers (a
  // silent pipe) waits for ever, and only the component's stop ends that.
  cli::CatchStopSignals();
  // The signal's one cancel reaches every open, probe and job of the converter, also
  // those that begin after it.
  converter.StopToken().ChainUnder(&cli::StopSignalToken());
  const auto stoppedBeforeStart = [] {
    std::fprintf(stderr, "tovi-convert: stopped by %s before the conversion began\n",
                 cli::StopSignal() == SIGINT ? "Ctrl-C" : "SIGTERM");
    return 128 + cli::StopSignal();
  };
  try {
    if (!queue.StartConversion(run.rows, options)) return cli::StopSignal() != 0 ? stoppedBeforeStart() : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tovi-convert: %s\n", e.what());
    return 1;
  }
  if (cli::StopSignal() != 0) return stoppedBeforeStart();
  for (const auto &[row, why] : queue.RowErrors())
    std::fprintf(stderr, "tovi-convert: %s\n",
                 FileAndCause(run.rows[static_cast<std::size_t>(row)].Caption, why).c_str());
  for (const TFileRow &row : run.rows)
    if (!row.TrackNote.empty())
      std::fprintf(stderr, "tovi-convert: %s\n", FileAndCause(row.Caption, row.TrackNote).c_str());
  // A skipped file's reason is printed above, in a line of its own.
  if (!queue.RowErrors().empty()) logRouting.TakeKept();
  const int skipped = static_cast<int>(queue.RowErrors().size());
  int tasks = converter.TaskCount();
  if (tasks == 0) return 1;
  converter.SetPreview(false); // no preview window on a terminal
  run.figures.resize(static_cast<std::size_t>(tasks));
  run.resumedUs.assign(static_cast<std::size_t>(tasks), -1);

  // "[2/3] clip.mp4" for task 1.
  const auto tag = [&](int task) {
    const auto &row = run.rows[static_cast<std::size_t>(queue.TaskRows()[static_cast<std::size_t>(task)])];
    return StringFormat("[%d/%d] ", task + 1, tasks) + std::filesystem::path(row.Caption).filename().string();
  };

  // "[2/3] clip.mp4  42%  elapsed 0:03  left 0:04"; redrawn in place, narrower than the
  // terminal, the name shortened in its middle when it has to.
  const auto progressLine = [&](int task, const cli::TProgressFigure &figure) {
    std::string figureText = "  " + figure.Text();
    if (const std::int64_t resumed = run.resumedUs[static_cast<std::size_t>(task)]; resumed >= 0)
      figureText += "  resumed at " + cli::ClockText(double(resumed) / 1e6);
    if (!(tty && taskJobs == 1)) return tag(task) + figureText;
    const auto &row = run.rows[static_cast<std::size_t>(queue.TaskRows()[static_cast<std::size_t>(task)])];
    const std::string counter = StringFormat("[%d/%d] ", task + 1, tasks);
    const std::size_t columns = std::size_t(std::max(cli::TerminalColumns(fileno(stderr)) - 1, 1));
    const std::size_t used = cli::ShownWidth(counter) + cli::ShownWidth(figureText);
    const std::size_t room = columns > used + 12 ? columns - used : 12;
    const std::string line =
        counter + cli::ShortenMiddle(std::filesystem::path(row.Caption).filename().string(), room) +
        figureText;
    return cli::FitFields({{line, 1}}, columns);
  };

  // Runs on the job's thread (the canvas locked by the engine).
  converter.SetOnCustomHook(
      [&](TCustomConverter &, PHookInfo info) { queue.HandleCustomHook(*info, run.rows); });
  // Runs on the job's thread.
  converter.SetOnProgress([&](TCustomConverter &, PProgressInfo info) {
    std::lock_guard lock(run.lock);
    if (info->TaskIndex < 0 || info->TaskIndex >= tasks) return;
    queue.HandleProgress(*info, run.rows);
    cli::TProgressFigure &figure = run.figures[static_cast<std::size_t>(info->TaskIndex)];
    const auto now = cli::TProgressFigure::TClock::now();
    if (!figure.Started() && !run.slotFree.empty()) {
      figure.Start(run.slotFree.front());
      run.slotFree.pop_front();
    }
    if (std::int64_t &resumed = run.resumedUs[static_cast<std::size_t>(info->TaskIndex)];
        resumed < 0 && info->ResumedFromUs >= 0) {
      resumed = info->ResumedFromUs;
      figure.Resume(info->CurrentDuration, info->TotalDuration);
    }
    // The final report of a job that was not stopped closes the file.
    const bool changed = info->FileIndex < 0 && cli::StopSignal() == 0
                             ? figure.Finish(now)
                             : figure.Update(info->CurrentDuration, info->TotalDuration, now);
    if (changed || (tty && taskJobs == 1)) screen.Progress(progressLine(info->TaskIndex, figure));
  });
  // Runs on a notice thread of its own.
  converter.SetOnTerminate([&](TCustomConverter &, const TTerminateInfo &info) {
    std::lock_guard lock(run.lock);
    if (info.TaskIndex < 0) {
      run.allEnded = true;
      run.endedSignal.notify_all();
      return;
    }
    const int row = queue.HandleTerminate(info, run.rows, false, false, nullptr);
    const auto &r = run.rows[static_cast<std::size_t>(row)];
    const auto now = cli::TProgressFigure::TClock::now();
    cli::TProgressFigure &figure = run.figures[static_cast<std::size_t>(info.TaskIndex)];
    // A task that ended before its first report still took a slot.
    if (!figure.Started() && !run.slotFree.empty()) {
      figure.Start(run.slotFree.front());
      run.slotFree.pop_front();
    }
    run.slotFree.push_back(now);
    const int pass = queue.TaskPass(info.TaskIndex);
    if (info.Finished) {
      logRouting.TakeKept(); // remarks on a file that converted
      // A short file may end before its first report: its 100 % is shown all the same.
      if (figure.Finish(now)) screen.Progress(progressLine(info.TaskIndex, figure));
      screen.KeepProgress();
      // A size-target row tells each pass; its Progress holds the outcome once decided.
      if (pieces && pieces->PlanOnly)
        screen.Line(tag(info.TaskIndex) + " planned in " + TPiecesFolder(r.Record.DestinationFile).Path());
      else if (pieces)
        screen.Line(tag(info.TaskIndex) + " pieces made in " +
                    TPiecesFolder(r.Record.DestinationFile).Path());
      else if (pass == 0)
        screen.Line(tag(info.TaskIndex) + " -> " + r.Record.DestinationFile);
      else if (pass == 1)
        screen.Line(tag(info.TaskIndex) + " pass 1 done");
      else
        screen.Line(tag(info.TaskIndex) + " -> " + r.Record.DestinationFile + " (" + r.Progress + ")");
      // A source cut short converts all it holds, but the user hears of the missing part.
      if (const std::string cut = SourceEndedText(info); !cut.empty() && pass != 1)
        screen.Line(tag(info.TaskIndex) + ": " + cut);
    } else if (info.Exception) {
      ++run.failed;
      screen.KeepProgress();
      for (const std::string &line : logRouting.TakeKept())
        screen.Line("tovi-convert: " + line);
      screen.Line(tag(info.TaskIndex) + " failed: " + UserCause(info.ExceptionMsg).Text);
    } else {
      // Stopped: the part written so far carries the name of a finished conversion, so
      // it goes. A task that never started has no file.
      ++run.stopped;
      std::error_code ec;
      // A stopped corrective encode leaves the second pass's whole output in place.
      if (pass == 3) {
        screen.Line(tag(info.TaskIndex) + " stopped; the second pass's output stays");
        ++run.ended;
        run.endedSignal.notify_all();
        return;
      }
      const bool written = std::filesystem::file_size(r.Record.DestinationFile, ec) > 0 && !ec;
      const bool removed = std::filesystem::remove(r.Record.DestinationFile, ec) && written;
      const std::string parts = TPiecesFolder(r.Record.DestinationFile).Path();
      const bool kept = std::filesystem::is_directory(parts, ec);
      screen.Line(tag(info.TaskIndex) + " stopped" +
                  (removed ? "; the incomplete " + r.Record.DestinationFile + " was removed" : "") +
                  (kept ? "; the pieces made stay in " + parts + " for the same command to go on" : ""));
    }
    ++run.ended;
    run.endedSignal.notify_all();
  });
  // Rounds: the conversion, then the corrective encodes of size-target outputs that
  // missed their window (none when there is no target).
  for (;;) {
    {
      std::lock_guard lock(run.lock);
      run.slotFree.assign(static_cast<std::size_t>(std::min(jobs, tasks)),
                          cli::TProgressFigure::TClock::now());
    }
    converter.StartTask(taskJobs);
    {
      // Notices arrive on threads of their own; the all-ended one comes last. Leaving
      // before every handler is done would free the rows under them. A stop signal
      // wakes this wait through its token.
      const TCancelWake signalWakes(cli::StopSignalToken(), run.lock, run.endedSignal);
      std::unique_lock lock(run.lock);
      bool stopping = false;
      const auto signalled = [&] { return !stopping && cli::StopSignalToken().Cancelled(); };
      while (!(run.allEnded && run.ended == tasks)) {
        if (signalled()) {
          stopping = true;
          lock.unlock();
          converter.Stop(true); // every job ends, its notice follows
          lock.lock();
          continue;
        }
        run.endedSignal.wait(lock, [&] { return (run.allEnded && run.ended == tasks) || signalled(); });
      }
    }
    converter.ClearTasks();
    if (cli::StopSignal() != 0) break;
    if (!queue.StartCorrections(run.rows)) break;
    if (cli::StopSignal() != 0) break;
    std::lock_guard lock(run.lock);
    tasks = converter.TaskCount();
    run.allEnded = false;
    run.ended = 0;
    run.figures.assign(static_cast<std::size_t>(tasks), cli::TProgressFigure());
    run.resumedUs.assign(static_cast<std::size_t>(tasks), -1);
    run.slotFree.clear();
    // A round may hold second passes too (planned after the first ones); only the
    // corrections are news.
    int corrections = 0;
    for (int task = 0; task < tasks; ++task)
      corrections += queue.TaskPass(task) == 3;
    if (corrections > 0)
      screen.Line("tovi-convert: correcting " + std::to_string(corrections) +
                  " output(s) that missed the size target");
  }
  cli::ReleaseStopSignals();
  // A batch writer lists the pieces from here: one line per segment (number, start and
  // end in source seconds) and "sound".
  if (pieces && pieces->PlanOnly)
    for (const TFileRow &row : run.rows)
      if (row.State == TRowState::Done)
        if (const auto plan = TPiecesFolder(row.Record.DestinationFile).ReadPlan()) {
          for (const TPlannedSegment &segment : plan->Segments)
            std::printf("%d %.3f %.3f\n", segment.Index, double(segment.StartUs) / 1e6,
                        double(segment.EndUs) / 1e6);
          if (plan->HasSound) std::printf("sound\n");
        }
  for (const auto &[row, why] : queue.RowErrors())
    if (why.starts_with("corrective encode") || why.starts_with("second pass"))
      std::fprintf(stderr, "tovi-convert: %s\n",
                   FileAndCause(run.rows[static_cast<std::size_t>(row)].Caption, why).c_str());
  // The closing note: every size target's outcome. An output over its target fails the
  // run, so that it is never taken for one that met it.
  int over = 0;
  if (!queue.SizeResults().empty()) std::fprintf(stderr, "tovi-convert: size targets:\n");
  for (const TSizeResult &result : queue.SizeResults()) {
    over += result.Over;
    std::fprintf(stderr, "  %s: %s\n", run.rows[static_cast<std::size_t>(result.Row)].Caption.c_str(),
                 result.Text.c_str());
  }
  if (cli::StopSignal() != 0) {
    std::fprintf(stderr, "tovi-convert: stopped by %s\n", cli::StopSignal() == SIGINT ? "Ctrl-C" : "SIGTERM");
    return 128 + cli::StopSignal();
  }
  return run.failed + run.stopped + skipped + over == 0 ? 0 : 1;
}

} // namespace tovi::cli
