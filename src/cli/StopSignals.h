// Ctrl-C and SIGTERM for the commands that convert: the first signal asks the command to
// stop cleanly (its main thread polls StopSignal()); a second one of the same kind ends
// the program at once, as the default action would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tovi::cli {

// Catches SIGINT and SIGTERM from now on and clears any earlier signal.
void CatchStopSignals();
// Back to the default actions (a signal that came in stays readable).
void ReleaseStopSignals();
// The signal that asked to stop, 0 while none came.
int StopSignal();

// Passes a stop signal on while the command's main thread is blocked in something that
// only the component's stop can end: opening and probing inputs, which a pipe with no
// data keeps waiting for ever. While it lives, a thread of its own calls `stop` as soon
// as a signal has come, and again every 20 ms, so that a stop that lands just before
// the open it is meant for has begun reaches it all the same. The handler itself only
// records the signal: a component's stop takes locks, which a handler must not.
class TStopRelay {
public:
  explicit TStopRelay(std::function<void()> stop);
  ~TStopRelay();
  TStopRelay(const TStopRelay &) = delete;
  TStopRelay &operator=(const TStopRelay &) = delete;

private:
  std::function<void()> stop_;
  std::mutex mutex_; // protects done_
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_; // last: starts once the members above exist
};

} // namespace tovi::cli
