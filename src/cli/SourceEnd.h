// What the command line says about a source that ended before the length it states (a
// file cut short): the conversion keeps all that could be read, and says so.
#pragma once

#include <string>

namespace tovi {
struct TTerminateInfo;
}

namespace tovi::cli {

// "source ended at 0:09.96 of 0:20"; empty when the task reached its source's length.
std::string SourceEndedText(const TTerminateInfo &info);
// The same as one JSON object (event "source-ended", times in microseconds); empty as
// above.
std::string SourceEndedJson(const TTerminateInfo &info);

} // namespace tovi::cli
