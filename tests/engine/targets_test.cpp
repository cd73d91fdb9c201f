// The "target" option: norm decision (prefix, frame rate setting, input streams,
// default) and the settings of each disc or camcorder type.
#include "EngineTestSupport.h"

using namespace tovi;
using tovi::test::EngineTest;

namespace {

class TargetTest : public EngineTest {
protected:
  // Returns what Raised reports while setting the target to value; the tests compare it with the
  // refusal message.
  std::string Refused(const std::string &value) {
    return Raised([&] { engine_.ParseOption("target", value); });
  }
  // Registers a generated file as AddInputFile would.
  void AddInput(const std::string &name) { engine_.Config().RegisterInputFile(test::OpenFixture(name), 0); }
  // Numerator and denominator are checked separately, so 50/2 would not pass for 25/1.
  void ExpectRate(int num, int den) {
    EXPECT_EQ(engine_.Pending().FrameRate.num, num);
    EXPECT_EQ(engine_.Pending().FrameRate.den, den);
  }
  void ExpectSize(int width, int height) {
    EXPECT_EQ(engine_.Pending().FrameWidth, width);
    EXPECT_EQ(engine_.Pending().FrameHeight, height);
  }
};

// The surrounding spaces in " pal-dvd " are accepted, and the single requested channel becomes 2.
// The aspect is assumed 16:9, logged at info level.
TEST_F(TargetTest, PalDvd) {
  engine_.ParseOption("ac", "1");
  engine_.ParseOption("target", " pal-dvd ");
  ExpectSize(720, 576);
  ExpectRate(25, 1);
  EXPECT_EQ(engine_.Pending().VideoCodecName, "mpeg2video");
  EXPECT_EQ(engine_.Pending().AudioCodecName, "ac3");
  EXPECT_EQ(engine_.Pending().FormatName, "dvd");
  EXPECT_EQ(engine_.Pending().AudioSampleRate, 48000);
  EXPECT_EQ(engine_.Pending().AudioChannels, 2);
  EXPECT_EQ(VideoInt("g"), 15);
  EXPECT_EQ(VideoInt("b"), 6000000);
  EXPECT_EQ(VideoInt("maxrate"), 9000000);
  EXPECT_EQ(VideoInt("bufsize"), 1835008);
  EXPECT_EQ(AudioInt("b"), 448000);
  EXPECT_DOUBLE_EQ(engine_.Pending().FrameAspectRatio, 16.0 / 9.0);
  EXPECT_TRUE(log_.Has(&engine_, llInfo, "Assuming 16:9 for aspect ratio"));
  // A given norm needs no decision.
  EXPECT_FALSE(log_.Has(&engine_, llVerbose, "Assuming PAL for target."));
}

// A DVD target keeps an aspect and a channel count given before it. The NTSC norm sets a GOP of 18
// where PAL sets 15.
TEST_F(TargetTest, GivenAspectAndChannelsAreKept) {
  engine_.ParseOption("aspect", "4:3");
  engine_.ParseOption("ac", "6");
  engine_.ParseOption("target", "ntsc-dvd");
  EXPECT_DOUBLE_EQ(engine_.Pending().FrameAspectRatio, 4.0 / 3.0);
  EXPECT_FALSE(log_.Has(&engine_, llInfo, "Assuming 16:9 for aspect ratio"));
  EXPECT_EQ(engine_.Pending().AudioChannels, 6);
  EXPECT_EQ(VideoInt("g"), 18);
  ExpectSize(720, 480);
  ExpectRate(30000, 1001);
}

// Without a prefix, a 30000/1001 rate setting picks NTSC. Unlike DVD, VCD forces 6 channels down
// to 2.
TEST_F(TargetTest, VcdDecidesNtscFromTheFrameRateSetting) {
  engine_.ParseOption("r", "30000/1001");
  engine_.ParseOption("ac", "6");
  engine_.ParseOption("target", "vcd");
  EXPECT_TRUE(log_.Has(&engine_, llVerbose, "Assuming NTSC for target."));
  ExpectSize(352, 240);
  ExpectRate(30000, 1001);
  EXPECT_EQ(engine_.Pending().VideoCodecName, "mpeg1video");
  EXPECT_EQ(engine_.Pending().AudioCodecName, "mp2");
  EXPECT_EQ(engine_.Pending().AudioSampleRate, 44100);
  EXPECT_EQ(engine_.Pending().AudioChannels, 2);
  EXPECT_EQ(VideoInt("g"), 18);
  EXPECT_EQ(VideoInt("minrate"), 1150000);
  EXPECT_EQ(AudioInt("b"), 224000);
  EXPECT_DOUBLE_EQ(engine_.Job().MuxPreloadSeconds, 0.44);
  EXPECT_DOUBLE_EQ(engine_.Pending().FrameAspectRatio, 4.0 / 3.0);
  EXPECT_TRUE(log_.Has(&engine_, llInfo, "Assuming 4:3 for aspect ratio"));
}

// With no rate setting and no inputs, an unprefixed type is refused before any setting is written,
// so the codec name stays empty.
TEST_F(TargetTest, FrameRateSettingNeededForAutomaticNorm) {
  EXPECT_EQ(Refused("vcd"), "frame_rate is invalid.");
  EXPECT_TRUE(engine_.Pending().VideoCodecName.empty());
  // The verbose level only silences the decision's message.
  engine_.ParseOption("r", "25");
  engine_.ParseOption("v", "0");
  engine_.ParseOption("target", "vcd");
  ExpectSize(352, 288);
  EXPECT_FALSE(log_.Has(&engine_, llVerbose, "Assuming PAL for target."));
}

// A rate of 15 matches neither norm, so the inputs are examined in order. The audio-only file is
// skipped, and the first video stream found (30000/1001) decides.
TEST_F(TargetTest, UndecidedRateLooksAtTheInputsVideoStreams) {
  engine_.ParseOption("r", "15");
  AddInput("audio_only.wav");      // no video stream
  AddInput("ntsc_30000_1001.mp4"); // decides: NTSC sizes
  AddInput("h264_aac.mp4");        // 25 fps, not reached
  engine_.ParseOption("target", "svcd");
  EXPECT_TRUE(log_.Has(&engine_, llVerbose, "Assuming NTSC for target."));
  ExpectSize(480, 480);
  ExpectRate(30000, 1001);
}

// A rate of 10 decides nothing, so the 25 fps input picks PAL sizes and rate.
TEST_F(TargetTest, PalInputDecides) {
  engine_.ParseOption("r", "10");
  AddInput("h264_aac.mp4");
  engine_.ParseOption("target", "dvd");
  ExpectSize(720, 576);
  ExpectRate(25, 1);
}

// When neither the rate nor any input decides, the default norm is used.
TEST_F(TargetTest, DefaultNormWhenNothingDecides) {
  engine_.ParseOption("r", "10");
  engine_.ParseOption("target", "vcd"); // the option's default is NTSC
  ExpectSize(352, 240);
  // The target overwrote the rate, so it is set back to 10 before each SetTarget call to leave the
  // norm undecided again.
  engine_.SetFrameRate("10");
  log_.Clear();
  // With "film" as the third argument, the rate becomes 24000/1001 while the log names NTSC.
  engine_.SetTarget("vcd", "", "film");
  ExpectRate(24000, 1001);
  EXPECT_TRUE(log_.Has(&engine_, llVerbose, "Assuming NTSC for target."));
  engine_.SetFrameRate("10");
  // With "pal" as the third argument, PAL sizes follow.
  engine_.SetTarget("vcd", "secam", "pal");
  ExpectSize(352, 288);
  EXPECT_TRUE(log_.Has(&engine_, llVerbose, "Assuming PAL for target."));
}

// film-svcd uses NTSC sizes (480x480) at the film rate. Mono is raised to 2 channels.
TEST_F(TargetTest, FilmSvcd) {
  engine_.ParseOption("ac", "1");
  engine_.ParseOption("target", "film-svcd");
  ExpectSize(480, 480);
  ExpectRate(24000, 1001);
  EXPECT_EQ(engine_.Pending().FormatName, "svcd");
  EXPECT_EQ(engine_.Pending().AudioChannels, 2);
  EXPECT_EQ(VideoInt("b"), 2040000);
  EXPECT_EQ(VideoInt("maxrate"), 2516000);
  EXPECT_EQ(VideoInt("g"), 18);
}

// DV sets no video codec name. Its pixel format depends on the norm: 4:1:1 for NTSC, 4:2:0 for
// PAL, and 4:2:2 for every dv50.
TEST_F(TargetTest, DvPixelFormats) {
  engine_.ParseOption("target", "ntsc-dv");
  EXPECT_EQ(engine_.Pending().FramePixelFormat, AV_PIX_FMT_YUV411P);
  EXPECT_EQ(engine_.Pending().FormatName, "dv");
  ExpectSize(720, 480);
  EXPECT_TRUE(engine_.Pending().VideoCodecName.empty());
  engine_.ParseOption("target", "pal-dv");
  EXPECT_EQ(engine_.Pending().FramePixelFormat, AV_PIX_FMT_YUV420P);
  for (const char *value : {"pal-dv50", "ntsc-dv50", "film-dv50"}) {
    engine_.ParseOption("target", value);
    EXPECT_EQ(engine_.Pending().FramePixelFormat, AV_PIX_FMT_YUV422P) << value;
    EXPECT_EQ(engine_.Pending().AudioSampleRate, 48000);
    EXPECT_DOUBLE_EQ(engine_.Pending().FrameAspectRatio, 0); // dv assumes no aspect
  }
}

// Prefix matching is case-sensitive. Without a rate, "PAL-dvd" fails on the norm decision first;
// once a rate is set, the whole string is reported as an unknown type.
TEST_F(TargetTest, UnknownType) {
  EXPECT_EQ(Refused("pal-bluray"), "Unknown target type");
  EXPECT_EQ(Refused("PAL-dvd"), "frame_rate is invalid."); // prefixes are lower case
  engine_.ParseOption("r", "25");
  EXPECT_EQ(Refused("PAL-dvd"), "Unknown target type");
}

} // namespace
