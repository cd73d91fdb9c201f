// How long a queue of conversions still needs, from the pace measured so far: source
// time converted per wall time, refined with each report, and the time each file costs
// beyond its length (opening, the encoders' start, closing the file), measured on the
// files begun so far. Files not started yet count with the length probed when the queue
// was made; the running one with the length its reports give. Only the time the queue
// really ran counts: a pause stops the measuring clock.
//
// The caller gives the wall clock (microseconds of any steady clock) with every call, so
// that what it shows and what it measured run on the same clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/Converter.h"

namespace tovi {

class TQueueEstimate {
public:
  // A new queue: the output each task is expected to make, in the order the tasks run,
  // microseconds (0 or less: not known). Forgets the earlier queue and its pace.
  void Start(std::vector<std::int64_t> taskUs, std::int64_t nowUs);
  // A progress report of a task (its output reached and expected).
  void Progress(const TProgressInfo &info, std::int64_t nowUs);
  // A task has ended. A finished task counts as wholly done; a failed or stopped one
  // leaves nothing to do.
  void TaskEnded(int task, bool finished, std::int64_t nowUs);
  void Pause(std::int64_t nowUs);
  void Resume(std::int64_t nowUs);

  // Source microseconds converted per wall microsecond; 0 while nothing is measured.
  double Speed() const;
  // The share of the queue's output made, 0..100; nullopt while a length is unknown.
  std::optional<int> Percent() const;
  // The wall time the whole queue still needs; nullopt while the pace is not measured
  // yet or a task's length is unknown.
  std::optional<std::int64_t> LeftUs(std::int64_t nowUs) const;
  // The wall time one task still needs at the queue's pace.
  std::optional<std::int64_t> TaskLeftUs(int task, std::int64_t nowUs) const;

private:
  struct TTask {
    std::int64_t ExpectedUs = 0; // <= 0: unknown
    std::int64_t DoneUs = 0;
    std::int64_t StartUs = -1; // run time when it began; -1 not yet
    std::int64_t LastUs = -1;  // run time of its latest report or its end
    bool Reported = false;
    bool Ended = false;
  };
  // Wall time the queue has run (pauses left out) at `nowUs`.
  std::int64_t ActiveUs(std::int64_t nowUs) const;
  std::int64_t DoneUs() const;
  // The mean time a file costs beyond its length at `speed`, over the files begun.
  double FileCostUs(double speed) const;
  // Wall time still needed at the latest measurement, for one task or (-1) all.
  std::optional<double> NeededUs(int onlyTask) const;
  // Counts the figure down with the clock since the latest measurement.
  std::optional<std::int64_t> CountDown(std::optional<double> neededUs, std::int64_t nowUs) const;

  std::vector<TTask> tasks_;
  std::int64_t startUs_ = 0;
  std::int64_t pausedUs_ = 0;         // pauses so far
  std::int64_t pauseStartUs_ = -1;    // the pause going on; -1 none
  std::int64_t measuredActiveUs_ = 0; // run time at the latest report or end
  std::int64_t endedActiveUs_ = 0;    // run time when the latest task ended
  // The steady pace: source and wall time between reports of the same task, free of the
  // files' fixed costs.
  std::int64_t paceWorkUs_ = 0;
  std::int64_t paceWallUs_ = 0;
};

// A wall time left, rounded up to whole seconds: "0:07", "3:10", "1:02:03".
std::string LeftText(std::int64_t us);
// The main window's title while a queue runs: "Tovi - 42% - 3:10 left", "Tovi - 42%"
// while the time is not known yet, "Tovi Video Converter" while neither is.
std::string RunningTitle(std::optional<int> percent, std::optional<std::int64_t> leftUs);
// What the end of a queue notification says: "12 files converted, 1 failed",
// "1 file converted", "No file converted, 2 failed".
std::string QueueEndText(int converted, int failed);

} // namespace tovi
