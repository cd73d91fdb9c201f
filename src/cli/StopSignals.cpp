#include "cli/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace tovi::cli {
namespace {

// Written by the handler (any thread the kernel picks), read by the command's main
// thread: a lock-free atomic is all a signal handler may touch, besides write().
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The pipe the handler wakes the watcher through; -1 until the watcher runs.
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kSignal = 's', kQuit = 'q';

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  gStopSignal = signal;
  if (const int fd = gWakeFd; fd >= 0) (void)!::write(fd, &kSignal, 1);
  // A second signal of the same kind ends the program at once.
  std::signal(signal, SIG_DFL);
  errno = saved;
}

// The token and the thread that cancels it when the handler writes to the pipe. Lives
// until the program ends; its end stops the thread.
class TSignalWatch {
public:
  TSignalWatch() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK); // a handler never blocks on a full pipe
    thread_ = std::thread([this] { Watch(); });
    gWakeFd = fds_[1];
  }
  ~TSignalWatch() {
    gWakeFd = -1;
    if (thread_.joinable()) {
      (void)!::write(fds_[1], &kQuit, 1);
      thread_.join();
    }
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  TSignalWatch(const TSignalWatch &) = delete;
  TSignalWatch &operator=(const TSignalWatch &) = delete;

  TCancelToken Token;

private:
  void Watch() {
    for (;;) {
      pollfd waiting{fds_[0], POLLIN, 0};
      if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return;
      char what = 0;
      const ssize_t n = ::read(fds_[0], &what, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || what == kQuit) return;
      Token.Cancel();
    }
  }

  int fds_[2] = {-1, -1};
  std::thread thread_;
};

TSignalWatch &Watch() {
  static TSignalWatch watch;
  return watch;
}

} // namespace

void CatchStopSignals() {
  TSignalWatch &watch = Watch();
  gStopSignal = 0;
  watch.Token.Reset();
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

void ReleaseStopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

int StopSignal() { return gStopSignal; }

TCancelToken &StopSignalToken() { return Watch().Token; }

} // namespace tovi::cli
