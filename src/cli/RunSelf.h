// Runs tovi-convert itself as a child process: a batch plans and joins through the very
// convert command its jobs use, so that both agree on names, plans and options.
#pragma once

#include <string>
#include <vector>

namespace tovi::cli {

// Runs this program with `args` in the folder `base` and waits. Its stderr is the
// user's; its stdout is collected into `out` when given. The exit status, 128 + the
// signal when a signal ended it, -1 when it could not start.
int RunSelf(const std::string &base, const std::vector<std::string> &args, std::string *out);

} // namespace tovi::cli
