// Run control: the claims of a run and of its termination notice, stop, pause and resume
// from the host's thread, and the waits of the job's thread.
#include "engine/RunControl.h"

#include <chrono>

namespace tovi {

namespace {

// Waits for the job's end. A job never waits for the main thread (its events are
// posted), so the main thread may block here without serving its messages.
void WaitForJobEnd(const TEvent &event) {
  while (!event.WaitFor(1000)) {
  }
}

} // namespace

void TRunControl::Clear() {
  busy_ = false;
  stop_.Reset();
  completedNormally_ = false;
  terminated_ = false;
  ProgressTotalUs = -1;
}

void TRunControl::JoinThreads() {
  ownedThread_.reset();
  terminateThread_.reset();
}

bool TRunControl::ClaimStart(bool refuse) {
  {
    std::lock_guard lock(noticeMutex_);
    if (busy_ || terminated_) return false;
    if (refuse) {
      terminated_ = true; // the refusal's notice is this run's one notice
      return true;
    }
    busy_ = true;
  }
  stop_.Reset();
  completedNormally_ = false;
  std::lock_guard lock(pauseMutex_);
  paused_ = false;
  return true;
}

TConvertThread *TRunControl::StartWorker(TCustomFFmpeg &engine, TThreadPriority priority) {
  runFinished_.Reset();
  ownedThread_ = std::make_unique<TConvertThread>(engine, priority, runFinished_);
  workerThread_ = ownedThread_.get();
  return ownedThread_.get();
}

void TRunControl::EndRun() {
  // terminated_ goes up with busy_ down in one step: a Terminate in between would see
  // neither and send a second notice.
  std::lock_guard lock(noticeMutex_);
  terminated_ = true;
  busy_ = false;
  workerThread_ = nullptr;
}

bool TRunControl::ClaimNotice(TCustomFFmpeg &engine, bool wait, bool &busy) {
  std::unique_ptr<TDoTerminateThread> previous;
  {
    // Test and claim in one step: of several callers (and a Start) exactly one gets to
    // send the notice of an idle engine. terminated_ goes up here already, before the
    // notice thread runs, so that later callers see the claim.
    std::lock_guard lock(noticeMutex_);
    busy = busy_;
    if (busy_ || terminated_) return false;
    terminated_ = true;
    // A notice thread of an earlier run is joined outside the lock (it takes the lock).
    previous = std::move(terminateThread_);
    terminateThread_ = std::make_unique<TDoTerminateThread>(engine, terminateFinished_);
  }
  previous.reset();
  if (wait) WaitForJobEnd(terminateFinished_);
  return true;
}

void TRunControl::Stop(bool wait) {
  {
    std::lock_guard lock(pauseMutex_);
    paused_ = false;
  }
  // Wakes the pause and rate waits, and the input reads, at once.
  stop_.Cancel();
  TConvertThread *worker = workerThread_;
  if (!worker) return;
  worker->Resume();
  // The job's own thread (a callback asking to stop) must not wait for itself.
  if (wait && !worker->IsCurrentThread()) WaitForJobEnd(runFinished_);
}

void TRunControl::Pause() {
  if (!busy_) return;
  std::lock_guard lock(pauseMutex_);
  if (!stop_.Cancelled()) paused_ = true;
}

void TRunControl::Resume() {
  {
    std::lock_guard lock(pauseMutex_);
    paused_ = false;
  }
  pauseChanged_.notify_all();
  if (TConvertThread *worker = workerThread_) worker->Resume();
}

bool TRunControl::Paused() const {
  std::lock_guard lock(pauseMutex_);
  return paused_;
}

void TRunControl::WaitUnlessStopped(std::int64_t us) {
  // The token takes the lock to notify after it raised its flag: the wake is not lost.
  std::unique_lock lock(pauseMutex_);
  pauseChanged_.wait_for(lock, std::chrono::microseconds(us), [this] { return stop_.Cancelled(); });
}

void TRunControl::WaitWhilePaused() {
  std::unique_lock lock(pauseMutex_);
  pauseChanged_.wait(lock, [this] { return !paused_ || stop_.Cancelled(); });
}

} // namespace tovi
