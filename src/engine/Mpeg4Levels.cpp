/*
 * Picks the first table entry of the requested family whose frame size in macroblocks, macroblock
 * rate and bit rate all hold the stream. It returns that profile and level, or the -1 pair when
 * none does. Simple and Main entries both count as the non-Advanced-Simple family, so a stream too
 * large for Simple L6 is tried against Main.
 */
#include "engine/Mpeg4Levels.h"

#include <cstdint>

namespace tovi {
namespace {

// FF_PROFILE_MPEG4_SIMPLE, _MAIN and _ADVANCED_SIMPLE.
constexpr int kSimple = 0, kMain = 3, kAdvancedSimple = 15;

struct TMpeg4Limits {
  int Profile;
  int Level;
  std::int64_t FrameMacroblocks;
  std::int64_t MacroblocksPerSecond;
  std::int64_t BitRateKbit;
};

// In the order they are tried within a profile.
constexpr TMpeg4Limits kLevels[] = {
    {kSimple, 1, 99, 1485, 64},
    {kSimple, 2, 396, 5940, 128},
    {kSimple, 3, 396, 11880, 384},
    {kSimple, 4, 1200, 36000, 4000}, // 4a
    {kSimple, 5, 1620, 40500, 8000},
    {kSimple, 6, 3600, 108000, 12000},
    {kMain, 2, 1188, 23760, 2000},
    {kMain, 3, 3240, 97200, 15000},
    {kMain, 4, 16320, 489600, 38400},
    {kAdvancedSimple, 1, 99, 2970, 128},
    {kAdvancedSimple, 2, 396, 5940, 384},
    {kAdvancedSimple, 3, 396, 11880, 768},
    {kAdvancedSimple, 7, 396, 11880, 1500}, // 3b
    {kAdvancedSimple, 4, 792, 23760, 3000},
    {kAdvancedSimple, 5, 1620, 48600, 8000},
};

// Sizes round up to whole 16-pixel macroblocks. For example, 352x288 gives 22×18 = 396, or 9900
// per second at 25 fps, which is within Simple L3 if the bit rate is at most 384000. A rate of 0
// skips the rate test.
bool Holds(const TMpeg4Limits &l, const TH264Stream &s) {
  const std::int64_t frame = std::int64_t((s.Width + 15) / 16) * ((s.Height + 15) / 16);
  if (frame > l.FrameMacroblocks) return false;
  if (s.FramesPerSecond > 0 &&
      frame * s.FramesPerSecond > static_cast<double>(l.MacroblocksPerSecond) * 1.0001)
    return false;
  return s.BitRate <= l.BitRateKbit * 1000;
}

} // namespace

TMpeg4ProfileLevel FitMpeg4Level(bool advancedSimple, const TH264Stream &stream) {
  for (const TMpeg4Limits &l : kLevels) {
    if ((l.Profile == kAdvancedSimple) != advancedSimple) continue;
    if (Holds(l, stream)) return {l.Profile, l.Level};
  }
  return {};
}

} // namespace tovi
