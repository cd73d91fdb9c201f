// Audio tracks and subtitles chosen for a conversion: the output's sound is the chosen
// track's (by its tone), burned subtitles are in the pictures while their line is shown
// and nowhere else, and kept subtitles are a stream of the output with their text and
// times. Every output is decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "fixtures/Catalog.h"
#include "fixtures/Tone.h"
#include "support/TestMedia.h"
#include "support/TrackMedia.h"

namespace {

using tovi::test::CheckBurned;
using tovi::test::Decode;
using tovi::test::FixtureCues;
using tovi::test::FixturePath;
using tovi::test::RunCli;
using tovi::test::RunResult;
using tovi::test::TCue;
using tovi::test::TOutput;
namespace fs = std::filesystem;

std::string Quote(const std::string &s) { return "'" + s + "'"; }

class CliSubtitles : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1);
    tovi::test::LoadConverterLibraries();
  }
  void TearDown() override { ::unsetenv("TOVI_CONFIG_DIR"); }
  // `convert` of one source; the output's path, empty when none was written.
  std::string Convert(const std::string &source, const std::string &options, std::string *err = nullptr) {
    const fs::path folder = out_.path() / std::to_string(++converts_);
    const RunResult run =
        RunCli("convert " + Quote(source) + " " + options + " --out " + Quote(folder.string()));
    EXPECT_EQ(run.exitCode, 0) << options << "\n" << run.err;
    if (err) *err = run.err;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
      return entry.path().string();
    return {};
  }
  tovi::test::TempDir config_, out_;
  int converts_ = 0;
};

constexpr const char *kMatroska = "--profile 2200";
constexpr const char *kMp4 = "--profile 2102";
constexpr const char *kPhone3gp = "--profile 1400";

} // namespace

// two_audio_subs.mkv: track 1 at 440 Hz, track 2 at 1000 Hz, three subtitle lines.
TEST_F(CliSubtitles, TrackTwoWithBurnedSubtitlesHasItsSoundAndTheLinesOnlyWhileShown) {
  const std::string source = FixturePath("two_audio_subs.mkv");
  const std::vector<TCue> cues = FixtureCues();

  const TOutput burned =
      Decode(Convert(source, std::string(kMatroska) + " --audio-track 2 --subtitles burn"));
  const TOutput plain = Decode(Convert(source, std::string(kMatroska) + " --audio-track 2 --subtitles none"));
  ASSERT_EQ(burned.pitches.size(), 1u);
  EXPECT_NEAR(burned.pitches[0], tovi::fixtures::kAltToneHz, 2.0);
  EXPECT_EQ(burned.subtitleCodec, "") << "burned subtitles are no stream of their own";
  EXPECT_EQ(plain.subtitleCodec, "");
  CheckBurned(burned, plain, cues, "whole file");

  // A trimmed conversion shows each line at its own picture, not shifted by the trim.
  const TOutput trimmedBurned =
      Decode(Convert(source, std::string(kMatroska) + " --trim 0.6-1.8 --subtitles burn"));
  const TOutput trimmedPlain =
      Decode(Convert(source, std::string(kMatroska) + " --trim 0.6-1.8 --subtitles none"));
  ASSERT_FALSE(trimmedBurned.rows.empty());
  EXPECT_GE(trimmedBurned.rows.begin()->first, 14) << "the trim starts at frame 15";
  CheckBurned(trimmedBurned, trimmedPlain, cues, "trimmed");

  // A phone's 3GP player shows no subtitle track: kept subtitles are burned in, and
  // the user is told.
  std::string err;
  const TOutput phone = Decode(Convert(source, kPhone3gp, &err));
  EXPECT_NE(err.find("subtitles burned in"), std::string::npos) << err;
  EXPECT_EQ(phone.subtitleCodec, "");
  const TOutput phonePlain = Decode(Convert(source, std::string(kPhone3gp) + " --subtitles none"));
  CheckBurned(phone, phonePlain, cues, "3GP");
}

TEST_F(CliSubtitles, KeptSubtitlesAreATrackWithTheirTextAndTimesAndAllAudioTracksCome) {
  const std::string source = FixturePath("two_audio_subs.mkv");
  struct TCase {
    std::string what, options, codec;
  };
  for (const TCase &c :
       {TCase{"Matroska copies", kMatroska, "subrip"}, TCase{"MP4 as mov_text", kMp4, "mov_text"},
        TCase{"all audio tracks", std::string(kMatroska) + " --audio-track all", "subrip"}}) {
    SCOPED_TRACE(c.what);
    const TOutput out = Decode(Convert(source, c.options));
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.subtitleCodec, c.codec);
    ASSERT_EQ(out.cues.size(), tovi::fixtures::kSubtitleCues.size());
    for (std::size_t i = 0; i < out.cues.size(); ++i) {
      const auto &want = tovi::fixtures::kSubtitleCues[i];
      EXPECT_NE(out.cues[i].text.find(want.text), std::string::npos) << out.cues[i].text;
      // Times as the pictures go: a muxer may move every stream by the audio's delay.
      EXPECT_NEAR(out.cues[i].startMs - out.firstPictureMs, want.startMs, 30);
      EXPECT_NEAR(out.cues[i].endMs - out.cues[i].startMs, want.endMs - want.startMs, 40);
    }
    if (c.options.find("all") != std::string::npos) {
      ASSERT_EQ(out.pitches.size(), 2u);
      EXPECT_NEAR(out.pitches[0], tovi::fixtures::kMainToneHz, 2.0);
      EXPECT_NEAR(out.pitches[1], tovi::fixtures::kAltToneHz, 2.0);
    } else {
      ASSERT_EQ(out.pitches.size(), 1u);
      EXPECT_NEAR(out.pitches[0], tovi::fixtures::kMainToneHz, 2.0) << "the default track";
    }
  }
  // The source's title goes along.
  EXPECT_EQ(Decode(Convert(FixturePath("metadata.mp4"), kMatroska)).title, "Tovi Test Title");
}

// A .srt beside a source without subtitles, in a folder whose name the filter text must
// quote (comma, colon, brackets).
TEST_F(CliSubtitles, SubtitleFileBesideTheSourceIsBurnedInOrKept) {
  const fs::path folder = out_.path() / "clips, [a:b]";
  fs::create_directories(folder);
  const fs::path source = folder / "clip.mkv";
  fs::copy_file(FixturePath("two_audio.mkv"), source);
  std::ofstream(folder / "clip.srt") << "1\n00:00:00,300 --> 00:00:00,700\nOutside line\n\n";
  const std::vector<TCue> cues{{300, 700, "Outside line"}};

  const TOutput burned = Decode(Convert(source.string(), std::string(kMatroska) + " --subtitles burn"));
  const TOutput plain = Decode(Convert(source.string(), std::string(kMatroska) + " --subtitles none"));
  CheckBurned(burned, plain, cues, "beside the source");

  // Named on the command line, kept as an MP4 text track.
  const fs::path named = out_.path() / "named.srt";
  fs::copy_file(folder / "clip.srt", named);
  const TOutput kept = Decode(
      Convert(FixturePath("two_audio.mkv"), std::string(kMp4) + " --subtitle-file " + Quote(named.string())));
  EXPECT_EQ(kept.subtitleCodec, "mov_text");
  ASSERT_EQ(kept.cues.size(), 1u);
  EXPECT_NE(kept.cues[0].text.find("Outside line"), std::string::npos);
  EXPECT_NEAR(kept.cues[0].startMs - kept.firstPictureMs, 300, 30);
  EXPECT_NEAR(kept.cues[0].endMs - kept.cues[0].startMs, 400, 30);

  // A missing file is named.
  const RunResult run = RunCli("convert " + Quote(source.string()) + " --subtitle-file /nonexistent/x.srt");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("/nonexistent/x.srt"), std::string::npos) << run.err;
}
