/*
 * Turns a task's termination info into a note about a source that ended before its stated length,
 * either as plain text or as one JSON event line. Both return an empty string when the source did
 * not end early, and the JSON embeds the text form as its message.
 */
#include "cli/SourceEnd.h"

#include <cstdint>

#include "appcore/ProgressTexts.h"
#include "converter/Converter.h"
#include "media/StringFormat.h"

namespace tovi::cli {

std::string SourceEndedText(const TTerminateInfo &info) {
  if (!info.SourceEndedEarly()) return {};
  return "source ended at " + EndTimeText(info.SourceEndedUs) + " of " + EndTimeText(info.SourceStatedUs);
}

std::string SourceEndedJson(const TTerminateInfo &info) {
  if (!info.SourceEndedEarly()) return {};
  return StringFormat(
      "{\"event\":\"source-ended\",\"task\":%d,\"time\":%lld,\"stated\":%lld,\"message\":\"%s\"}",
      info.TaskIndex, static_cast<long long>(info.SourceEndedUs), static_cast<long long>(info.SourceStatedUs),
      SourceEndedText(info).c_str());
}

} // namespace tovi::cli
