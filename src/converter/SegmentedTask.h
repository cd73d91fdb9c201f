// Running one converter task as segments: the source's video cut at key pictures into
// pieces of about the asked length, each made by an engine job of its own, the sound of
// the whole range made once by another, N jobs at a time; then the pieces are joined by
// stream copy into the task's output. The pieces live beside the output in its pieces
// folder (SegmentManifest.h) with a done record each, so that the same task run again
// makes only the pieces still missing.
//
// Each job is configured from the task's stored records, with only what must differ
// changed: the source range (a seek to the key picture, cut on frames), no sound (or no
// picture for the sound), the piece's file. The custom hook sees the time stamps and
// frame numbers the whole-file job would give it.
//
// Whole-file path, and why: two passes and the size target (one rate budget over the
// whole file), a stream copy of the video (nothing is encoded; cutting gains nothing and
// copies start at key pictures anyway), outputs without video or sources without it
// (sound is made once regardless), several inputs or joined inputs, an output start or
// copied time stamps (they shift the range), and every container or video encoder not
// checked to join cleanly (MP4 and Matroska with H.264 are).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/FFmpegTask.h"
#include "engine/EngineEvents.h"

namespace tovi {

class TBitmap;

// Which pieces a run makes: every missing one and then the output (the default), or
// only the listed ones, without joining.
struct TPieceSelection {
  bool Join = true;      // make what is missing, then join and remove the pieces
  bool PlanOnly = false; // write the plan, make nothing
  bool AllVideo = false;
  bool Sound = false;
  std::vector<std::pair<int, int>> Ranges; // segment numbers, inclusive
  bool Contains(int index) const;          // 0: the sound piece
};
// "all", "sound", "plan" or segment numbers and ranges ("3,5-7", also mixed with
// "sound"); nullopt with `error` for anything else.
std::optional<TPieceSelection> ParsePieceList(const std::string &text, std::string *error);

struct TSegmentSettings {
  int SegmentSeconds = 0; // 0: every task whole
  int Jobs = 0;           // pieces made at once per task; 0: one per core
  int ThreadsPerJob = 1;  // each job's decoder and encoder threads
  TPieceSelection Pieces;
};

// Jobs that keep a machine with `cores` cores busy when each runs `threadsPerJob`.
int DefaultSegmentJobs(int cores, int threadsPerJob);

// What the jobs report, already in the task's terms (times and frame numbers as the
// whole-file job would give them, progress summed over the pieces).
struct TSegmentEvents {
  std::function<void(TCustomFFmpeg &job, TBitmap &bitmap, int frame, std::int64_t pts, bool &update,
                     bool &stopHook)>
      Hook;
  std::function<void(TCustomFFmpeg &job, THookPlanes *planes, int frame, std::int64_t pts, THookPlan &plan)>
      HookPlan;
  std::function<void(const TBitmap &bitmap, int frame, std::int64_t pts)> Preview;
  std::function<void(int fileIndex, int frame, int fps, float quality, float bitRate, std::int64_t size,
                     std::int64_t time, std::int64_t total)>
      Progress;
  std::int64_t ProgressIntervalUs = 500000;
  int PreviewFlags = 0;
};

// Why `task` takes the whole-file path ("" when it may be segmented), judged from its
// records.
std::string SegmentsRefusal(const TFFmpeg &task);

// The text the options digest is taken of: every record field that changes the output,
// and the task's options note.
std::string TaskOptionText(const TFFmpeg &task);

// Runs `task` as segments. False (nothing done, the reason in `why`) when the task takes
// the whole-file path; true when it ran (ended, stopped or failed: a failure raises
// FFmpegException naming the file and the cause). Calls the task's CompleteRun when the
// work got to its end.
bool RunSegmentedTask(TFFmpeg &task, const TSegmentSettings &settings, const TSegmentEvents &events,
                      std::string *why);

} // namespace tovi
