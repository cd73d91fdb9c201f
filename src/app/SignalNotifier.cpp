#include "app/SignalNotifier.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace tovi {
namespace {

// [0] read by the GUI thread, [1] written by the handler. Process-wide because a signal
// handler can reach nothing else.
int gPair[2] = {-1, -1};

extern "C" void OnSignal(int signalNumber) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // Non-blocking: a flood of signals fills the buffer and the rest are dropped, never
  // blocking the interrupted thread.
  [[maybe_unused]] const ssize_t n = ::write(gPair[1], &byte, 1);
  errno = saved;
}

} // namespace

TSignalNotifier::TSignalNotifier(std::initializer_list<int> signalNumbers,
                                 std::function<void(int signalNumber)> handler, QObject *parent)
    : QObject(parent), handler_(std::move(handler)), signals_(signalNumbers) {
  if (gPair[0] >= 0) throw std::logic_error("one signal notifier per process");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPair) != 0)
    throw std::runtime_error("cannot make the signal socket pair");
  ::fcntl(gPair[1], F_SETFL, ::fcntl(gPair[1], F_GETFL) | O_NONBLOCK);
  notifier_ = new QSocketNotifier(gPair[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume: the program's reads and writes do not see EINTR
  // because of a signal that is handled later in the GUI thread.
  action.sa_flags = SA_RESTART;
  for (const int s : signals_)
    ::sigaction(s, &action, nullptr);
}

TSignalNotifier::~TSignalNotifier() {
  for (const int s : signals_)
    std::signal(s, SIG_DFL);
  delete notifier_;
  ::close(gPair[0]);
  ::close(gPair[1]);
  gPair[0] = gPair[1] = -1;
}

void TSignalNotifier::Read() {
  unsigned char byte = 0;
  if (::read(gPair[0], &byte, 1) == 1 && handler_) handler_(byte);
}

} // namespace tovi
