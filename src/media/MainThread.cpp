/*
 * Keeps the process-wide dispatcher behind a mutex and sends posted calls through it, running them
 * directly when none is installed. TQueuedDispatcher is a plain queue that the thread creating it
 * drains with ProcessPending or WaitAndProcess.
 */
#include "media/MainThread.h"

#include <chrono>

namespace tovi {
namespace {

struct DispatcherSlot {
  std::mutex mutex; // protects dispatcher
  std::shared_ptr<IMainThreadDispatcher> dispatcher;
};

DispatcherSlot &Slot() {
  static DispatcherSlot slot;
  return slot;
}

} // namespace

std::shared_ptr<IMainThreadDispatcher> SetMainThreadDispatcher(std::shared_ptr<IMainThreadDispatcher> d) {
  std::lock_guard lock(Slot().mutex);
  // The swap leaves the previous dispatcher in d, so a scope can restore it later.
  std::swap(Slot().dispatcher, d);
  return d;
}

std::shared_ptr<IMainThreadDispatcher> MainThreadDispatcher() {
  std::lock_guard lock(Slot().mutex);
  return Slot().dispatcher;
}

bool IsMainThread() {
  // The copied shared_ptr keeps the dispatcher alive after the lock is released, even if another
  // thread replaces it.
  auto d = MainThreadDispatcher();
  return !d || d->IsMainThread();
}

void PostToMainThread(std::function<void()> call) {
  auto d = MainThreadDispatcher();
  if (!d)
    call();
  else
    d->Post(std::move(call));
}

void ProcessPendingMessages() {
  auto d = MainThreadDispatcher();
  if (d && d->IsMainThread()) d->ProcessPending();
}

TQueuedDispatcher::TQueuedDispatcher() : mainThread_(std::this_thread::get_id()) {}

bool TQueuedDispatcher::IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

void TQueuedDispatcher::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  wake_.notify_all();
}

void TQueuedDispatcher::ProcessPending() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // The job runs outside the lock so it may Post again; the loop then runs that call too before
    // returning.
    job();
  }
}

bool TQueuedDispatcher::WaitAndProcess(int timeoutMs) {
  {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when calls are already queued and ignores spurious wakeups; on
    // timeout nothing runs.
    if (!wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); }))
      return false;
  }
  ProcessPending();
  return true;
}

} // namespace tovi
