// The shape of the picture a person gets back: conversions with the profiles' own
// settings keep it, into a fixed device frame (bars) and into a modern profile's box
// (fitted, portrait stays portrait, nothing enlarged), for wide, 4:3, portrait and
// anamorphic sources. Each output is decoded and the disc drawn round in the source
// must still be round, the picture keep the source's shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ConversionTestSupport.h"
#include "DecodedMedia.h"
#include "support/ShapeMedia.h"
#include "appcore/IniFile.h"
#include "appcore/OutputSettings.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileChoices.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;

namespace {

constexpr int kIpod = 1;     // iPod Video H.264, 320x240
constexpr int kPhone = 2500; // Phone and Tablet H.264 1080p
constexpr int kDvPal = 2309; // DV PAL, 720x576 shown 4:3
constexpr int kMkv = 2200;   // H.264 in Matroska at the source's size

struct Source {
  const char *name;
  int width, height, sarNum, sarDen;
  double shape; // as shown
};

constexpr Source kSources[] = {
    {"wide.mp4", 480, 270, 1, 1, 16.0 / 9},
    {"four_three.mp4", 320, 240, 1, 1, 4.0 / 3},
    {"portrait.mp4", 270, 480, 1, 1, 9.0 / 16},
    {"anamorphic.mp4", 360, 270, 4, 3, 16.0 / 9}, // wide pixels: shown 480x270
};

class PictureShape : public SharedConverterSuite<> {
protected:
  void TearDown() override { converter_->ClearTasks(); }

  // Converts `file` with `code` and the settings as they stand; the output, empty when
  // the conversion failed.
  std::string Convert(const std::string &file, int code) {
    std::vector<TFileRow> rows{RowFor(file)};
    TStartOptions options;
    options.ProfileCode = code;
    options.OutDir = (config_->Path() / "out").string();
    TConversionQueue queue(*converter_, global_);
    const ConversionRun run = RunConversion(*converter_, queue, rows, options);
    if (!queue.RowErrors().empty()) ADD_FAILURE() << queue.RowErrors().front().second;
    // A size target's row ends after each of its passes.
    for (const TTerminateInfo &notice : run.notices)
      if (!notice.Finished) {
        ADD_FAILURE() << notice.ExceptionMsg;
        return {};
      }
    if (run.notices.empty()) {
      ADD_FAILURE() << "no task";
      return {};
    }
    return rows[0].Record.DestinationFile;
  }

  // The shape seen in the last picture of `file`, with its size.
  static SeenShape Seen(const std::string &file, int &width, int &height) {
    SeenShape seen;
    const DecodedMedia m = DecodeFile(file, [&](AVFrame *f) { seen = MeasureShape(f); });
    width = m.width;
    height = m.height;
    return seen;
  }

  const TGlobalObject global_;
};

} // namespace

// The profiles' own settings, as the first conversion seeds them: a fixed device frame
// gets bars, a modern profile's box fits the source as it is shown, neither stretches.
TEST_F(PictureShape, DefaultConversionsKeepTheShape) {
  const TempDir dir;
  for (const Source &s : kSources) {
    SCOPED_TRACE(s.name);
    const std::string file = dir.file(s.name);
    WriteDiscClip(file, s.width, s.height, s.sarNum, s.sarDen);

    int w = 0, h = 0;
    const std::string ipod = Convert(file, kIpod);
    ASSERT_FALSE(ipod.empty());
    SeenShape seen = Seen(ipod, w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_NEAR(seen.Picture, s.shape, s.shape * 0.04) << "iPod picture";
    EXPECT_NEAR(seen.Disc, 1.0, 0.05) << "iPod disc";
    EXPECT_EQ(seen.Bars, s.shape != 4.0 / 3) << "bars only where the shapes differ";

    const std::string phone = Convert(file, kPhone);
    ASSERT_FALSE(phone.empty());
    seen = Seen(phone, w, h);
    EXPECT_NEAR(seen.Picture, s.shape, s.shape * 0.03) << "phone picture";
    EXPECT_NEAR(seen.Disc, 1.0, 0.05) << "phone disc";
    EXPECT_FALSE(seen.Bars) << "a modern profile fits the frame to the picture";
    // Not enlarged past the source as shown (the anamorphic one is shown 480 wide).
    EXPECT_LE(w * h, static_cast<int>(s.width * s.sarNum / s.sarDen * s.height * 1.01)) << w << "x" << h;
    EXPECT_TRUE(w % 2 == 0 && h % 2 == 0) << w << "x" << h;
    EXPECT_EQ(w > h, s.shape > 1) << "portrait stays portrait";

    // The source's own size keeps its pixels as they are, wide ones included.
    const std::string mkv = Convert(file, kMkv);
    ASSERT_FALSE(mkv.empty());
    seen = Seen(mkv, w, h);
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
    EXPECT_NEAR(seen.Picture, s.shape, s.shape * 0.03) << "as source";
    EXPECT_NEAR(seen.Disc, 1.0, 0.05) << "as source";
    EXPECT_FALSE(seen.Bars) << "as source";
  }
}

// A DV frame is shown 4:3 whatever its pixel count: a wide source gets bars above and
// below inside that shape. A stored settings file's "full" that the user never chose (an
// older version wrote it as the default) does not stretch; one chosen in the dialog does.
TEST_F(PictureShape, DiscFramesAndStoredZoomSettings) {
  const TempDir dir;
  const std::string wide = dir.file("wide.mp4");
  WriteDiscClip(wide, 480, 270, 1, 1, 5);
  int w = 0, h = 0;
  const std::string dv = Convert(wide, kDvPal);
  ASSERT_FALSE(dv.empty());
  SeenShape seen = Seen(dv, w, h);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 576);
  EXPECT_NEAR(seen.Picture, 16.0 / 9, 0.07);
  EXPECT_NEAR(seen.Disc, 1.0, 0.06);
  EXPECT_TRUE(seen.Bars);

  TAppSettings settings(global_.SettingsFile());
  const TIniFile profile(global_.ProfileFile());
  const std::string s = ProfileSection(kIpod);
  EnsureUserProfileSection(settings.Ini(), profile, kIpod);
  settings.Ini().WriteString(s, "paraZoom", "full"); // as an older version seeded it
  std::string out = Convert(wide, kIpod);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(Seen(out, w, h).Disc, 1.0, 0.05) << "an old default is not a choice";

  TProfileChoices choices = LoadUserChoices(settings.Ini(), profile, kIpod);
  EXPECT_EQ(choices.Zoom, "lbox") << "the dialog shows what the conversion does";
  choices.Zoom = "full"; // the user picks "Full screen"
  ConfirmOutputSettings(settings, profile, kIpod, std::string(ProfileName(kIpod)), choices);
  out = Convert(wide, kIpod);
  ASSERT_FALSE(out.empty());
  seen = Seen(out, w, h);
  EXPECT_NEAR(seen.Disc, (4.0 / 3) / (16.0 / 9), 0.05) << "the user's own stretch";
  EXPECT_FALSE(seen.Bars);
}

// The survey over the whole catalogue: every video profile with its own settings, from a
// 16:9, a 4:3 and a portrait source. Slow (about 390 conversions), so it runs only when
// TOVI_SHAPE_SURVEY is set; it prints one line per output and the count that keep their
// shape.
TEST_F(PictureShape, EveryProfileKeepsTheShape) {
  if (!std::getenv("TOVI_SHAPE_SURVEY")) GTEST_SKIP() << "set TOVI_SHAPE_SURVEY=1 to run the survey";
  const TempDir dir;
  const Source sources[] = {kSources[0], kSources[1], kSources[2]};
  for (const Source &s : sources)
    WriteDiscClip(dir.file(s.name), s.width, s.height, 1, 1, 10, 0.4);
  const TIniFile profile(global_.ProfileFile());
  int outputs = 0, kept = 0;
  for (const int code : AllProfileCodes()) {
    TIniFile settings(global_.SettingsFile());
    EnsureUserProfileSection(settings, profile, code);
    if (settings.ReadString(ProfileSection(code), "paraVideoEncoder", "").empty()) continue;
    for (const Source &s : sources) {
      const std::string out = Convert(dir.file(s.name), code);
      ++outputs;
      int w = 0, h = 0;
      const SeenShape seen = out.empty() ? SeenShape{} : Seen(out, w, h);
      const bool ok = std::abs(seen.Picture / s.shape - 1) < 0.05 && std::abs(seen.Disc - 1) < 0.06;
      kept += ok;
      std::printf("%4d %-16s %4dx%-4d picture %.3f (source %.3f) disc %.3f %s  %s\n", code, s.name, w, h,
                  seen.Picture, s.shape, seen.Disc, ok ? "kept" : "CHANGED",
                  std::string(ProfileName(code)).c_str());
      EXPECT_TRUE(ok) << code << " " << s.name;
    }
  }
  std::printf("%d of %d outputs keep their shape\n", kept, outputs);
}
