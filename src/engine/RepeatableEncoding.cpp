#include "engine/RepeatableEncoding.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"

namespace tovi {

namespace {

// x264's processor flag of its AVX-512 routines (x86).
constexpr std::uint32_t kX264Avx512 = 1u << 16;

// The routines x264 picks on this processor, as the flags its "asm" option takes; 0 when
// the codec library was built without x264 or does not export its detection. The
// symbol is looked up through the codec library, which links x264.
std::uint32_t X264ProcessorFlags() {
  static const std::uint32_t flags = [] {
    const std::string path = TFFmpegLoader::Instance().ModulePath(lkAVCodec);
    if (path.empty()) return std::uint32_t{0};
    void *codecLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!codecLibrary) return std::uint32_t{0};
    std::uint32_t detected = 0;
    if (void *detect = dlsym(codecLibrary, "x264_cpu_detect"))
      detected = reinterpret_cast<std::uint32_t (*)()>(detect)();
    dlclose(codecLibrary);
    return detected;
  }();
  return flags;
}

bool ChoosesRoutines(const AVDictionary *options, const char *key) {
  const AVDictionaryEntry *entry = ff::av_dict_get(options, key, nullptr, 0);
  return entry && entry->value && std::strstr(entry->value, "asm") != nullptr;
}

} // namespace

void KeepEncodingRepeatable(const AVCodec *encoder, AVDictionary **options) {
  if (!encoder || !options || std::strncmp(encoder->name, "libx264", 7) != 0) return;
  if (ChoosesRoutines(*options, "x264-params") || ChoosesRoutines(*options, "x264opts")) return;
  const std::uint32_t flags = X264ProcessorFlags();
  if (!(flags & kX264Avx512)) return;
  const AVDictionaryEntry *params = ff::av_dict_get(*options, "x264-params", nullptr, 0);
  std::string value = params && params->value ? params->value : "";
  if (!value.empty()) value += ':';
  value += "asm=" + std::to_string(flags & ~kX264Avx512);
  ff::av_dict_set(options, "x264-params", value.c_str(), 0);
}

} // namespace tovi
