#include "media/EventQueue.h"

#include <exception>
#include <iterator>

#include "media/FFmpegLogger.h"
#include "media/MainThread.h"

namespace tovi {
namespace {

// Whether this thread is reporting a handler's failure: the report is itself an event
// (a log line), and a log handler that fails must not report its own failure forever.
thread_local bool tReporting = false;

void ReportFailure(const void *queue, const std::string &what) {
  if (tReporting) return;
  tReporting = true;
  try {
    TFFLogger::Instance().Log(queue, llError, "Error in an event handler" + what);
  } catch (...) {
    // Nothing left to tell it to.
  }
  tReporting = false;
}

} // namespace

std::shared_ptr<TEventQueue> TEventQueue::Create(std::size_t capacity, TDrain drain) {
  return std::shared_ptr<TEventQueue>(new TEventQueue(capacity, drain));
}

TEventQueue::~TEventQueue() = default;

void TEventQueue::Post(std::function<void()> run, std::uint64_t coalesceKey) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (coalesceKey != 0 && events_.size() >= capacity_) {
      // The newest state goes to the end, after every notice posted before it; the
      // state it outdates leaves the queue.
      for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->key == coalesceKey) {
          events_.erase(std::next(it).base());
          ++coalesced_;
          break;
        }
    }
    // A keyed event with none of its key waiting is added even to a full queue: that
    // adds at most one event per key, and the newest state of every key arrives.
    events_.push_back({std::move(run), coalesceKey});
    if (!wakePending_) wake = wakePending_ = true;
  }
  if (drain_ == TDrain::WherePosted || IsMainThread())
    Drain();
  else if (wake)
    Wake();
}

void TEventQueue::Wake() {
  PostToMainThread([weak = weak_from_this()] {
    if (auto queue = weak.lock()) queue->Drain();
  });
}

void TEventQueue::Drain() {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    if (drainDepth_ > 0 && drainer_ != self) return; // that thread runs ours too
    drainer_ = self;
    ++drainDepth_;
  }
  for (;;) {
    TEvent event;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || events_.empty()) {
        // The next post wakes again: nothing is left that this drain would miss.
        if (--drainDepth_ == 0) {
          wakePending_ = false;
          drainer_ = {};
          drained_.notify_all();
        }
        return;
      }
      event = std::move(events_.front());
      events_.pop_front();
    }
    try {
      event.run();
    } catch (const std::exception &error) {
      ReportFailure(this, std::string(": ") + error.what());
    } catch (...) {
      ReportFailure(this, "");
    }
  }
}

void TEventQueue::Close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  events_.clear();
  const auto self = std::this_thread::get_id();
  drained_.wait(lock, [&] { return drainDepth_ == 0 || drainer_ == self; });
}

std::size_t TEventQueue::Waiting() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::size_t TEventQueue::Coalesced() const {
  std::lock_guard lock(mutex_);
  return coalesced_;
}

} // namespace tovi
