// Where the log lines of a conversion go on a terminal. The media libraries (and Qt)
// comment on ordinary work: muxer remarks, encoder banners, hints at options this
// program sets itself. A conversion that succeeds shows only its progress and result,
// so their lines are kept back, and shown when a job fails, where they tell why. With
// --verbose every line is shown as it comes. The program's own warnings are always
// shown; its errors are kept with the libraries' lines, since the failure they lead to
// is reported anyway.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tovi::cli {

class TLogRouting {
public:
  // Installs itself as the log handler (any thread; the handler must not print on the
  // main thread's behalf) and sets the level; `print` writes one whole line.
  TLogRouting(bool verbose, std::function<void(const std::string &)> print);
  ~TLogRouting();
  TLogRouting(const TLogRouting &) = delete;
  TLogRouting &operator=(const TLogRouting &) = delete;

  // The library lines kept back since the last call (the latest ones when there were
  // many), and forgets them.
  std::vector<std::string> TakeKept();

private:
  void Handle(const void *sender, int level, const std::string &text);

  std::mutex mutex_; // protects kept_ and dropped_
  std::deque<std::string> kept_;
  int dropped_ = 0;          // older kept lines let go
  const void *const logger_; // the sender of the library lines
  const bool verbose_;
  const std::function<void(const std::string &)> print_;
};

} // namespace tovi::cli
