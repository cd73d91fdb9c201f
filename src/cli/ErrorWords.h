// A failure's cause as a user can act on it. The libraries and the engine word their
// errors for developers ("Invalid data found when processing input", "new_video_stream
// fail: ..."); the command line says what that means for the file.
#pragma once

#include <string>

namespace tovi::cli {

struct TUserCause {
  std::string Text;
  // The cause lies in the source file (it cannot be read or decoded), so a message that
  // names no file should name the source.
  bool AboutSource = false;
};

// `message` with the developers' phrases it holds replaced by a user's words.
TUserCause UserCause(const std::string &message);

// "FILE: cause" for a failure of `file` reported as `message`: a message that already
// begins with the file's name does not repeat it.
std::string FileAndCause(const std::string &file, const std::string &message);

} // namespace tovi::cli
