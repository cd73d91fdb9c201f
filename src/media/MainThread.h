// Running a call in the user-interface ("main") thread.
//
// The media layer knows no UI toolkit. An application installs a dispatcher: the Qt
// application one built on queued calls into the GUI thread, the command line a queued
// dispatcher it pumps itself. Without one, calls run directly on the calling thread,
// which is what tests and simple tools want.
//
// Calls are handed over with PostToMainThread, which returns at once: no worker ever
// waits for the main thread. The event queues of EventQueue.h, which the converter's,
// the player's and the log router's events go through, are built on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovi {

class IMainThreadDispatcher {
public:
  virtual ~IMainThreadDispatcher() = default;
  // True on the thread that counts as the user-interface thread.
  virtual bool IsMainThread() const = 0;
  // Queues `call` to run later in the main thread and returns at once; calls posted by
  // one thread run in the order they were posted. May be called from any thread.
  virtual void Post(std::function<void()> call) = 0;
  // Main thread only: runs every call and message waiting for the main thread.
  virtual void ProcessPending() = 0;
};

// Installs the process-wide dispatcher (null: direct calls). The previous one is
// returned so a scope can restore it.
std::shared_ptr<IMainThreadDispatcher> SetMainThreadDispatcher(std::shared_ptr<IMainThreadDispatcher> d);
std::shared_ptr<IMainThreadDispatcher> MainThreadDispatcher();

// True when no dispatcher is installed, or on the dispatcher's main thread.
bool IsMainThread();

// Without a dispatcher `call` runs directly; otherwise it is queued to the main thread
// (also when called there) and the caller goes on at once.
void PostToMainThread(std::function<void()> call);

// Main thread: runs every queued call and pending UI message. Elsewhere: no-op.
void ProcessPendingMessages();

// A dispatcher without a UI toolkit: the thread that creates it is the main thread and
// must call ProcessPending() (or WaitAndProcess) to run what workers queue.
class TQueuedDispatcher final : public IMainThreadDispatcher {
public:
  TQueuedDispatcher();
  bool IsMainThread() const override;
  void Post(std::function<void()> call) override;
  void ProcessPending() override;
  // Main thread: waits up to `timeoutMs` for a queued call, then runs all of them.
  // Returns true when at least one call ran.
  bool WaitAndProcess(int timeoutMs);

private:
  std::thread::id mainThread_;
  std::mutex mutex_;             // protects queue_
  std::condition_variable wake_; // signalled when a job is queued
  std::deque<std::function<void()>> queue_;
};

} // namespace tovi
