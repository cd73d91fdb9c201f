#include "appcore/QueueEstimate.h"

#include <algorithm>
#include <cmath>

#include "media/StringFormat.h"

namespace tovi {

void TQueueEstimate::Start(std::vector<std::int64_t> taskUs, std::int64_t nowUs) {
  tasks_.clear();
  for (const std::int64_t us : taskUs) {
    TTask task;
    task.ExpectedUs = us;
    tasks_.push_back(task);
  }
  startUs_ = nowUs;
  pausedUs_ = 0;
  pauseStartUs_ = -1;
  measuredActiveUs_ = endedActiveUs_ = 0;
  paceWorkUs_ = paceWallUs_ = 0;
}

std::int64_t TQueueEstimate::ActiveUs(std::int64_t nowUs) const {
  const std::int64_t paused = pausedUs_ + (pauseStartUs_ >= 0 ? nowUs - pauseStartUs_ : 0);
  return std::max<std::int64_t>(nowUs - startUs_ - paused, 0);
}

void TQueueEstimate::Progress(const TProgressInfo &info, std::int64_t nowUs) {
  if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(tasks_.size())) return;
  TTask &task = tasks_[static_cast<std::size_t>(info.TaskIndex)];
  if (task.Ended) return;
  const std::int64_t active = ActiveUs(nowUs);
  // Tasks run one after another: this one began when the one before it ended.
  if (task.StartUs < 0) task.StartUs = endedActiveUs_;
  // The report's own length is the better one: it knows the trim and what the engine
  // really reads.
  if (info.TotalDuration > 0) task.ExpectedUs = info.TotalDuration;
  std::int64_t done = std::max<std::int64_t>(info.CurrentDuration, 0);
  if (task.ExpectedUs > 0) done = std::min(done, task.ExpectedUs);
  if (task.Reported && done > task.DoneUs && active > task.LastUs) {
    paceWorkUs_ += done - task.DoneUs;
    paceWallUs_ += active - task.LastUs;
  }
  task.Reported = true;
  task.DoneUs = done;
  task.LastUs = measuredActiveUs_ = active;
}

void TQueueEstimate::TaskEnded(int task, bool finished, std::int64_t nowUs) {
  if (task < 0 || task >= static_cast<int>(tasks_.size())) return;
  TTask &t = tasks_[static_cast<std::size_t>(task)];
  if (t.Ended) return;
  const std::int64_t active = ActiveUs(nowUs);
  if (t.StartUs < 0) t.StartUs = endedActiveUs_;
  t.Ended = true;
  // A finished task made all of its output, the time spent closing the file included.
  if (finished && t.ExpectedUs > 0) t.DoneUs = t.ExpectedUs;
  t.LastUs = measuredActiveUs_ = endedActiveUs_ = active;
}

void TQueueEstimate::Pause(std::int64_t nowUs) {
  if (pauseStartUs_ < 0) pauseStartUs_ = nowUs;
}

void TQueueEstimate::Resume(std::int64_t nowUs) {
  if (pauseStartUs_ < 0) return;
  pausedUs_ += std::max<std::int64_t>(nowUs - pauseStartUs_, 0);
  pauseStartUs_ = -1;
}

std::int64_t TQueueEstimate::DoneUs() const {
  std::int64_t done = 0;
  for (const TTask &t : tasks_)
    done += t.DoneUs;
  return done;
}

double TQueueEstimate::Speed() const {
  // A quarter second between reports is enough to tell the steady pace; before that the
  // pace over everything, fixed costs included, is the best there is.
  if (paceWallUs_ >= 250000 && paceWorkUs_ > 0)
    return static_cast<double>(paceWorkUs_) / static_cast<double>(paceWallUs_);
  const std::int64_t done = DoneUs();
  if (done <= 0 || measuredActiveUs_ <= 0) return 0;
  return static_cast<double>(done) / static_cast<double>(measuredActiveUs_);
}

double TQueueEstimate::FileCostUs(double speed) const {
  double sum = 0;
  int count = 0;
  for (const TTask &t : tasks_) {
    if (t.StartUs < 0 || t.LastUs < 0) continue;
    // A stopped or failed file says nothing of what a whole one costs.
    if (t.Ended && t.ExpectedUs > 0 && t.DoneUs < t.ExpectedUs) continue;
    sum += std::max(static_cast<double>(t.LastUs - t.StartUs) - static_cast<double>(t.DoneUs) / speed, 0.0);
    ++count;
  }
  return count > 0 ? sum / count : 0;
}

std::optional<double> TQueueEstimate::NeededUs(int onlyTask) const {
  const double speed = Speed();
  if (speed <= 0) return std::nullopt;
  const double cost = FileCostUs(speed);
  double needed = 0;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    if (onlyTask >= 0 && static_cast<int>(i) != onlyTask) continue;
    const TTask &t = tasks_[i];
    if (t.Ended) continue;
    if (t.ExpectedUs <= 0) return std::nullopt;
    needed += static_cast<double>(std::max<std::int64_t>(t.ExpectedUs - t.DoneUs, 0)) / speed;
    // A file not begun yet still has its opening and closing to come.
    if (!t.Reported) needed += cost;
  }
  return needed;
}

std::optional<int> TQueueEstimate::Percent() const {
  std::int64_t done = 0, all = 0;
  for (const TTask &t : tasks_) {
    if (!t.Ended && t.ExpectedUs <= 0) return std::nullopt;
    done += t.DoneUs;
    all += t.Ended ? t.DoneUs : std::max(t.ExpectedUs, t.DoneUs);
  }
  if (all <= 0) return std::nullopt;
  return static_cast<int>(done * 100 / all);
}

std::optional<std::int64_t> TQueueEstimate::CountDown(std::optional<double> neededUs,
                                                      std::int64_t nowUs) const {
  if (!neededUs) return std::nullopt;
  // Between reports the figure counts down with the clock, so that it does not stand
  // still and then jump.
  const std::int64_t since = std::max<std::int64_t>(ActiveUs(nowUs) - measuredActiveUs_, 0);
  return std::max<std::int64_t>(static_cast<std::int64_t>(*neededUs) - since, 0);
}

std::optional<std::int64_t> TQueueEstimate::LeftUs(std::int64_t nowUs) const {
  return CountDown(NeededUs(-1), nowUs);
}

std::optional<std::int64_t> TQueueEstimate::TaskLeftUs(int task, std::int64_t nowUs) const {
  if (task < 0 || task >= static_cast<int>(tasks_.size())) return std::nullopt;
  return CountDown(NeededUs(task), nowUs);
}

std::string LeftText(std::int64_t us) {
  const std::int64_t s = (std::max<std::int64_t>(us, 0) + 999999) / 1000000;
  if (s >= 3600)
    return StringFormat("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                        static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return StringFormat("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

std::string RunningTitle(std::optional<int> percent, std::optional<std::int64_t> leftUs) {
  if (!percent && !leftUs) return "Tovi Video Converter";
  std::string title = "Tovi";
  if (percent) title += " - " + std::to_string(std::clamp(*percent, 0, 100)) + "%";
  if (leftUs) title += " - " + LeftText(*leftUs) + " left";
  return title;
}

std::string QueueEndText(int converted, int failed) {
  std::string text = converted == 0   ? std::string("No file converted")
                     : converted == 1 ? std::string("1 file converted")
                                      : std::to_string(converted) + " files converted";
  if (failed > 0) text += ", " + std::to_string(failed) + " failed";
  return text;
}

} // namespace tovi
