// What the application reads about a phone clip stored turned (a display matrix on its
// video stream): the file information window names the turn, and the sizes and crops
// are made for the picture as shown.
#include <gtest/gtest.h>

#include <string>

#include "appcore/FileInformation.h"
#include "appcore/ParameterBuilder.h"
#include "converter/AVProbe.h"
#include "support/TestMedia.h"

using namespace tovi;

TEST(SourceRotation, TheTurnIsShownAndTheShownSizeDrivesTheParameters) {
  test::LoadConverterLibraries();
  for (const int rotation : {90, 180, 270}) {
    const std::string name = "rotated_" + std::to_string(rotation) + ".mp4";
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(test::FixturePath(name))) << probe.LastErrorText();
    TVideoStreamInfo video;
    ASSERT_TRUE(probe.GetVideoStreamInfo(-1, video));
    EXPECT_EQ(video.Width, 160) << name; // the stored size stays the probe's size
    EXPECT_EQ(video.Height, 120) << name;
    EXPECT_EQ(video.Rotation, rotation) << name;
    EXPECT_EQ(DescribeFile(probe).Resolution, "160x120, rotation " + std::to_string(rotation) + "\xC2\xB0");
    const TSourceFacts facts = SourceFactsFromProbe(probe);
    EXPECT_EQ(facts.Width, rotation == 180 ? 160 : 120) << name;
    EXPECT_EQ(facts.Height, rotation == 180 ? 120 : 160) << name;
  }
  TAVProbe plain;
  ASSERT_TRUE(plain.LoadFile(test::FixturePath("short_clip.mp4"))) << plain.LastErrorText();
  TVideoStreamInfo video;
  ASSERT_TRUE(plain.GetVideoStreamInfo(-1, video));
  EXPECT_EQ(video.Rotation, 0);
  EXPECT_EQ(DescribeFile(plain).Resolution, "176x144");
  EXPECT_EQ(SourceFactsFromProbe(plain).Width, 176);
}
