/*
 * Runs the program's own executable again as a child in the folder `base` and waits for it, with
 * the child's stdout fed back through a pipe into a string when one is asked for.
 */
#include "cli/RunSelf.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tovi::cli {

int RunSelf(const std::string &base, const std::vector<std::string> &args, std::string *out) {
  int pipeEnds[2] = {-1, -1};
  if (out && ::pipe(pipeEnds) != 0) return -1;
  // Flushed before the fork so that output still buffered here is not written a second time by the
  // child's copy of the buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (out) {
      ::dup2(pipeEnds[1], STDOUT_FILENO);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
    }
    // 126 when the folder cannot be entered and 127 when exec fails, so the caller can tell a
    // start failure from the child's own statuses.
    if (::chdir(base.c_str()) != 0) _exit(126);
    std::vector<char *> argv;
    static char self[] = "tovi-convert";
    argv.push_back(self);
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  if (out) {
    ::close(pipeEnds[1]);
    char buffer[4096];
    // The parent closed its write end above, so read returns 0 once the child exits. The pipe is
    // drained before waitpid, so a child that fills the pipe is never left blocked.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace tovi::cli
