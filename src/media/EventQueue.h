// Events from worker threads to the main thread, without making a worker wait.
//
// Workers post events and go on; the queue wakes the main thread with one posted call
// (PostToMainThread), which drains everything waiting, in the order it was posted. A
// stalled main thread therefore never slows the workers: what they report waits here.
//
// The queue is bounded for the kinds of events that only report a state (progress, a
// preview picture): such an event carries a key, and when the queue holds `capacity`
// events or more a new one takes the place of the latest waiting event of its key (it
// goes to the end of the queue and the outdated one leaves), so the newest state always
// arrives, after every notice posted before it. Events without a key
// (termination notices, log lines) are never dropped.
//
// Posted on the main thread, or with no dispatcher installed, the queue drains at once
// in the posting thread: the event still comes after everything posted before it. A
// queue made to drain where posted always does that: its events run on the workers,
// one at a time and in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovi {

class TEventQueue : public std::enable_shared_from_this<TEventQueue> {
public:
  enum class TDrain { InMainThread, WherePosted };
  // Shared so that a wake-up still in the main thread's queue outlives nothing it needs.
  static std::shared_ptr<TEventQueue> Create(std::size_t capacity, TDrain drain = TDrain::InMainThread);
  ~TEventQueue();
  TEventQueue(const TEventQueue &) = delete;
  TEventQueue &operator=(const TEventQueue &) = delete;

  // Any thread; never waits for the main thread. `coalesceKey` 0: never dropped.
  void Post(std::function<void()> run, std::uint64_t coalesceKey = 0);
  // Runs the waiting events one after another in the calling thread. Only one thread
  // drains at a time (a drain that finds another thread draining leaves the events to
  // it); a handler that serves the main thread's messages may drain again, nested.
  // An exception a handler throws is logged and the next event runs.
  void Drain();
  // Drops the waiting events and ignores later posts; waits for a drain running on
  // another thread to finish its event.
  void Close();

  // Events waiting, and events that a newer one of the same key replaced.
  std::size_t Waiting() const;
  std::size_t Coalesced() const;

private:
  struct TEvent {
    std::function<void()> run;
    std::uint64_t key = 0;
  };
  TEventQueue(std::size_t capacity, TDrain drain) : capacity_(capacity), drain_(drain) {}
  void Wake();

  const std::size_t capacity_;
  const TDrain drain_;
  mutable std::mutex mutex_; // protects everything below
  std::condition_variable drained_;
  std::deque<TEvent> events_;
  bool wakePending_ = false;
  bool closed_ = false;
  std::thread::id drainer_; // the thread draining, if any
  int drainDepth_ = 0;      // nested drains of that thread
  std::size_t coalesced_ = 0;
};

} // namespace tovi
