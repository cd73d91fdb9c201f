// The one way to ask work in progress to give up: a cancellation token shared by the
// engine, the probe, the player and the converter.
//
// Cancel() raises a flag and wakes every wait on the token at once: waits on the
// token itself (Wait/WaitFor), condition variables registered with it (TCancelWake),
// polls on its descriptor (a pipe-like fd that turns readable), child tokens chained
// under it, and the media library through Interrupt(), which a format context's
// interrupt callback reads before its first byte is read. Nothing polls in slices.
//
// A token can be chained under a parent (a job's under its converter's): the parent's
// Cancel cancels the child too; the child's own Cancel leaves the parent alone. Reset
// lowers the flag of this token only, and not while its parent is cancelled: a piece of
// work resets its token when it starts, and a cancel from above that came just before
// (a host's stop racing the start of an open) must not be lost by that reset.
//
// A parent may end before its children (a converter before an engine someone still
// holds): its children are then chained under none.
//
// Threads: every member may be called from any thread. Cancel takes the token's lock
// and, while it holds it, each registered condition variable's mutex in turn and the
// locks of the chained tokens; so no one may hold such a mutex while creating or
// ending a registration or cancelling.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

namespace tovi {

class TCancelToken;

// Something woken by a Cancel; called under the token's lock.
class TCancelListener {
public:
  virtual void OnCancel() = 0;

protected:
  ~TCancelListener() = default;
};

// Registers a condition variable (and the mutex its waiters hold) with a token for its
// lifetime: a Cancel takes the mutex and notifies every waiter, so a waiter that checks
// Cancelled() in its predicate cannot miss it.
class TCancelWake final : public TCancelListener {
public:
  TCancelWake(TCancelToken &token, std::mutex &mutex, std::condition_variable &cond);
  ~TCancelWake();
  TCancelWake(const TCancelWake &) = delete;
  TCancelWake &operator=(const TCancelWake &) = delete;
  void OnCancel() override;

private:
  TCancelToken &token_;
  std::mutex &mutex_;
  std::condition_variable &cond_;
};

class TCancelToken final {
public:
  TCancelToken();
  // A token chained under `parent`: cancelled with it (at once when it is already).
  explicit TCancelToken(TCancelToken &parent);
  ~TCancelToken();
  TCancelToken(const TCancelToken &) = delete;
  TCancelToken &operator=(const TCancelToken &) = delete;

  // Raises the flag and wakes every wait and every chained token. Repeated calls wake
  // them again (a child reset since the last one is cancelled again).
  void Cancel();
  // Lowers the flag for the next piece of work (the descriptor is readable no more),
  // unless the parent is cancelled: the token then stays cancelled.
  void Reset();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Chains this token under `parent` (null: under none), leaving an earlier parent.
  // Cancelled at once when the new parent is.
  void ChainUnder(TCancelToken *parent);

  // Waits until cancelled, or for at most `timeout`; true when cancelled.
  bool WaitFor(std::chrono::microseconds timeout) const;
  void Wait() const;

  // Readable (POLLIN) while the token is cancelled; for poll() next to the descriptor
  // an interruptible read waits on. -1 when the process has no descriptor left.
  int PollFd() const { return eventFd_; }

  // The interrupt callback of a format context (opaque: this token): the library gives
  // up an open or a read once it answers 1.
  AVIOInterruptCB Interrupt() const;
  // The token behind an interrupt callback made by Interrupt(), else null: lets an I/O
  // layer poll the token's descriptor instead of asking the callback in slices.
  static const TCancelToken *FromInterrupt(const AVIOInterruptCB *interrupt);

private:
  friend class TCancelWake;
  static int InterruptCallback(void *token);
  void Add(TCancelListener *listener);
  void Remove(TCancelListener *listener);

  std::atomic<bool> cancelled_{false};
  int eventFd_ = -1;         // an eventfd whose count is 1 while cancelled
  mutable std::mutex mutex_; // protects listeners_, children_, the count of eventFd_
  mutable std::condition_variable changed_;
  std::vector<TCancelListener *> listeners_;
  std::vector<TCancelToken *> children_;
  bool counted_ = false; // eventFd_ holds the count
  // parent_ sits under one lock for every chain (taken before any token's lock), so a
  // child and its parent may end on different threads at the same time.
  TCancelToken *parent_ = nullptr;
};

} // namespace tovi
