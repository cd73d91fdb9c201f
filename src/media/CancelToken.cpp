#include "media/CancelToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tovi {

namespace {
// Protects every token's parent_ (and so who is whose child); taken before a token's
// own lock, never under it.
std::mutex gChainMutex;
} // namespace

TCancelWake::TCancelWake(TCancelToken &token, std::mutex &mutex, std::condition_variable &cond)
    : token_(token), mutex_(mutex), cond_(cond) {
  token_.Add(this);
}

TCancelWake::~TCancelWake() { token_.Remove(this); }

void TCancelWake::OnCancel() {
  // Taking the mutex orders the wake after a waiter's check of the flag: the waiter is
  // either before its check (and sees the flag) or already waiting (and is notified).
  { std::lock_guard lock(mutex_); }
  cond_.notify_all();
}

TCancelToken::TCancelToken() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelToken::TCancelToken(TCancelToken &parent) : TCancelToken() { ChainUnder(&parent); }

TCancelToken::~TCancelToken() {
  ChainUnder(nullptr);
  {
    std::lock_guard chain(gChainMutex);
    std::lock_guard lock(mutex_);
    for (TCancelToken *child : children_)
      child->parent_ = nullptr;
  }
  if (eventFd_ >= 0) ::close(eventFd_);
}

void TCancelToken::Cancel() {
  std::lock_guard lock(mutex_);
  // Under the lock, as Reset lowers it: the flag and the descriptor's count agree.
  cancelled_.store(true, std::memory_order_release);
  if (!counted_ && eventFd_ >= 0) {
    const std::uint64_t one = 1;
    counted_ = ::write(eventFd_, &one, sizeof one) == sizeof one;
  }
  changed_.notify_all();
  // Under the lock: a listener that ends its registration waits for this call.
  for (TCancelListener *listener : listeners_)
    listener->OnCancel();
  for (TCancelToken *child : children_)
    child->Cancel();
}

void TCancelToken::Reset() {
  std::lock_guard chain(gChainMutex);
  std::lock_guard lock(mutex_);
  // The parent's flag is read under this token's lock: a parent's Cancel raises its own
  // flag before it takes this lock to cancel its children, so either the flag is seen
  // here or that Cancel comes after and raises this token again.
  if (parent_ && parent_->Cancelled()) return;
  cancelled_.store(false, std::memory_order_release);
  if (counted_) {
    std::uint64_t count = 0;
    (void)!::read(eventFd_, &count, sizeof count);
    counted_ = false;
  }
}

void TCancelToken::ChainUnder(TCancelToken *parent) {
  std::lock_guard chain(gChainMutex);
  if (parent_ == parent) return;
  if (parent_) {
    std::lock_guard lock(parent_->mutex_);
    auto &siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  if (!parent_) return;
  bool cancelled;
  {
    std::lock_guard lock(parent_->mutex_);
    parent_->children_.push_back(this);
    cancelled = parent_->Cancelled();
  }
  if (cancelled) Cancel();
}

bool TCancelToken::WaitFor(std::chrono::microseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return Cancelled(); });
}

void TCancelToken::Wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return Cancelled(); });
}

AVIOInterruptCB TCancelToken::Interrupt() const {
  return AVIOInterruptCB{&TCancelToken::InterruptCallback, const_cast<TCancelToken *>(this)};
}

const TCancelToken *TCancelToken::FromInterrupt(const AVIOInterruptCB *interrupt) {
  if (!interrupt || interrupt->callback != &TCancelToken::InterruptCallback) return nullptr;
  return static_cast<const TCancelToken *>(interrupt->opaque);
}

int TCancelToken::InterruptCallback(void *token) {
  return static_cast<const TCancelToken *>(token)->Cancelled() ? 1 : 0;
}

void TCancelToken::Add(TCancelListener *listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
}

void TCancelToken::Remove(TCancelListener *listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

} // namespace tovi
