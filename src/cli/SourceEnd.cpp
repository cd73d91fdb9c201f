#include "cli/SourceEnd.h"

#include <cstdint>

#include "converter/Converter.h"
#include "media/StringFormat.h"

namespace tovi::cli {
namespace {

// m:ss.cc (h:mm:ss.cc from an hour on); a whole second without its hundredths.
std::string ClockText(std::int64_t us) {
  const std::int64_t centis = (us + 5000) / 10000;
  const std::int64_t seconds = centis / 100, hundredths = centis % 100;
  std::string text =
      seconds >= 3600
          ? StringFormat("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                         static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60))
          : StringFormat("%lld:%02lld", static_cast<long long>(seconds / 60),
                         static_cast<long long>(seconds % 60));
  if (hundredths != 0) text += StringFormat(".%02lld", static_cast<long long>(hundredths));
  return text;
}

} // namespace

std::string SourceEndedText(const TTerminateInfo &info) {
  if (!info.SourceEndedEarly()) return {};
  return "source ended at " + ClockText(info.SourceEndedUs) + " of " + ClockText(info.SourceStatedUs);
}

std::string SourceEndedJson(const TTerminateInfo &info) {
  if (!info.SourceEndedEarly()) return {};
  return StringFormat(
      "{\"event\":\"source-ended\",\"task\":%d,\"time\":%lld,\"stated\":%lld,\"message\":\"%s\"}",
      info.TaskIndex, static_cast<long long>(info.SourceEndedUs), static_cast<long long>(info.SourceStatedUs),
      SourceEndedText(info).c_str());
}

} // namespace tovi::cli
