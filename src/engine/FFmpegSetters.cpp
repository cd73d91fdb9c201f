// The direct setters of one line (each has the effect of the option of the same meaning;
// the options object does the others' work), the dispatcher's entry points and the
// generic option setter.
#include <algorithm>
#include <thread>

#include "engine/FFmpeg.h"
#include "engine/ValueParsing.h"

namespace tovi {

void TCustomFFmpeg::ParseOption(const std::string &name, const std::string &value) {
  options_.Parse(name, value);
}

void TCustomFFmpeg::CheckOption(const std::string &name, const std::string &value) {
  options_.Check(name, value);
}

// Returns false without trying when the engine has no option contexts yet; otherwise the answer is
// whatever the namespace-level setter gives for these contexts.
bool TCustomFFmpeg::SetGenericOption(const std::string &name, const std::string &value) {
  if (!optionContexts_) return false;
  return ::tovi::SetGenericOption(*optionContexts_, name, value);
}

// The number goes through the same text path as any other option, turned into text by
// engine::IntText first.
bool TCustomFFmpeg::SetGenericIntOption(const std::string &name, std::int64_t value) {
  return SetGenericOption(name, engine::IntText(value));
}

void TCustomFFmpeg::SetVerbose(int level) { job_.Verbose = level; }

// NO_TIMESTAMP leaves the start time already set in place.
void TCustomFFmpeg::SetStartTime(std::int64_t us) {
  if (us != NO_TIMESTAMP) job_.StartTimeUs = us;
}

// A negative cap is clamped to 0, so -5 is stored as 0.
void TCustomFFmpeg::SetH264LevelCap(int level) { job_.H264LevelCap = std::max(level, 0); }

// Every negative index is normalised to -1, so -3 is stored as -1.
void TCustomFFmpeg::SetInputAudioStream(int index) { job_.InputAudioStream = index < 0 ? -1 : index; }

void TCustomFFmpeg::SetInputSubtitleStream(int index) {
  // NO_SUBTITLE_STREAM is stored as it is; any other negative index becomes -1.
  job_.InputSubtitleStream = index < 0 && index != NO_SUBTITLE_STREAM ? -1 : index;
}

// A negative id is ignored and the earlier one is kept.
void TCustomFFmpeg::SetProgramId(int id) {
  if (id >= 0) job_.ProgramId = id;
}

void TCustomFFmpeg::SetAudioVolume(int volume) {
  if (volume >= 0) job_.AudioVolume = volume;
}

void TCustomFFmpeg::SetAudioSyncMethod(int method) { job_.AudioSyncMethod = method; }
void TCustomFFmpeg::SetVideoSyncMethod(int method) { job_.VideoSyncMethod = method; }

// Zero or a negative delay is ignored, as is the preload below.
void TCustomFFmpeg::SetMuxMaxDelay(double seconds) {
  if (seconds > 0) job_.MuxMaxDelaySeconds = seconds;
}

void TCustomFFmpeg::SetMuxPreload(double seconds) {
  if (seconds > 0) job_.MuxPreloadSeconds = seconds;
}

// Entries are appended in order and a repeated key is kept as a second entry, not replaced.
void TCustomFFmpeg::AddMetadata(const std::string &key, const std::string &value) {
  job_.Metadata.emplace_back(key, value);
}

// Zero asks for one thread per core; hardware_concurrency may report 0, which falls back to 1.
// With 8 cores, 0 stores ThreadCount 8 with ThreadCountAuto set, while 3 stores 3 with it cleared.
void TCustomFFmpeg::SetThreadCount(int count) {
  if (count < 0) throw FFmpegException::Fmt("Invalid thread count %d", count);
  const bool automatic = count == 0;
  if (automatic) {
    const unsigned cores = std::thread::hardware_concurrency();
    count = cores > 0 ? static_cast<int>(cores) : 1;
  }
  job_.ThreadCountAuto = automatic;
  job_.ThreadCount = count;
}

} // namespace tovi
