#include "cli/ErrorWords.h"

#include <string_view>

namespace tovi::cli {
namespace {

struct TWording {
  std::string_view From, To;
  bool AboutSource;
};

// The phrases seen on ordinary mistakes: an empty or foreign file, a file cut short, an
// encoder name this build does not have.
constexpr TWording kWordings[] = {
    {"Invalid data found when processing input", "not a video or audio file that can be read (invalid data)",
     true},
    {"Video pixel format is unknown, stream cannot be encoded",
     "no picture of its video can be decoded; the file is damaged or cut short", true},
    {"new_video_stream fail: ", "", false},
    {"new_audio_stream fail: ", "", false},
    {"new_subtitle_stream fail: ", "", false},
    {"Unknown encoder '", "the media libraries have no encoder named '", false},
};

// The read error of an input that stops in the middle of its headers.
constexpr std::string_view kIoError = "I/O error";

} // namespace

TUserCause UserCause(const std::string &message) {
  TUserCause cause{message, false};
  for (const TWording &w : kWordings)
    if (const auto at = cause.Text.find(w.From); at != std::string::npos) {
      cause.Text.replace(at, w.From.size(), w.To);
      cause.AboutSource = cause.AboutSource || w.AboutSource;
    }
  if (cause.Text.ends_with(kIoError) &&
      (cause.Text.size() == kIoError.size() || cause.Text.ends_with(": " + std::string(kIoError)))) {
    cause.Text.replace(cause.Text.size() - kIoError.size(), kIoError.size(),
                       "cannot be read to its end; the file is damaged or cut short (I/O error)");
    cause.AboutSource = true;
  }
  return cause;
}

std::string FileAndCause(const std::string &file, const std::string &message) {
  std::string text = message;
  const std::string named = file + ": ";
  while (text.starts_with(named))
    text.erase(0, named.size());
  if (text.empty()) text = "cannot be converted";
  return file + ": " + UserCause(text).Text;
}

} // namespace tovi::cli
