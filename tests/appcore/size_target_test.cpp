// Output size targets as a user meets them: a size typed in any of the usual ways, and
// conversions of clips of different complexity to targets that each clip fills or
// cannot fill, checked by the size on disk and by decoding the outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ConversionTestSupport.h"
#include "DecodedMedia.h"
#include "appcore/IniFile.h"
#include "appcore/OutputSettings.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileChoices.h"
#include "appcore/SizeTarget.h"

using namespace tovi;
using namespace tovi::test;

namespace {

TEST(SizeTargetText, UnitsAndJunk) {
  std::string error;
  EXPECT_EQ(ParseSizeTarget("25M", &error), 25 * 1048576);
  EXPECT_EQ(ParseSizeTarget("8.5M", &error), 8912896);
  EXPECT_EQ(ParseSizeTarget("700K", &error), 700 * 1024);
  EXPECT_EQ(ParseSizeTarget(" 25 mb ", &error), 25 * 1048576);
  EXPECT_EQ(ParseSizeTarget("500000", &error), 500000);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(ParseSizeTarget("", &error), std::nullopt);
  EXPECT_TRUE(error.empty()) << "empty means no target, not a mistake";
  for (const char *junk : {"25X", "M", "abc", "1.2.3M", "-5M", "10", "2.5", "25MBB"}) {
    error.clear();
    EXPECT_EQ(ParseSizeTarget(junk, &error), std::nullopt) << junk;
    EXPECT_NE(error.find(junk), std::string::npos) << junk << ": " << error;
  }
}

// A profile's TargetSize key reaches the settings dialog and the user's section on first
// use; a target the user cleared stays cleared.
TEST(SizeTargetSetting, ProfileKeySeedsAndClearingSticks) {
  ConfigFolder config;
  std::filesystem::copy_file(ShippedProfileFile(), config.File(PROFILE_FILE_NAME));
  const TGlobalObject global;
  TIniFile(global.ProfileFile()).WriteString(ProfileSection(2303), "TargetSize", "8M");
  const TIniFile profile(global.ProfileFile());
  TIniFile settings(global.SettingsFile());
  EXPECT_EQ(LoadUserChoices(settings, profile, 2303).TargetSize, "8M");
  ASSERT_TRUE(EnsureUserProfileSection(settings, profile, 2303));
  EXPECT_EQ(settings.ReadString(ProfileSection(2303), "TargetSize", ""), "8M");
  TProfileChoices choices = LoadUserChoices(settings, profile, 2303);
  choices.TargetSize.clear();
  WriteProfileChoices(settings, profile, 2303, "H.264", choices);
  EXPECT_EQ(LoadUserChoices(settings, profile, 2303).TargetSize, "");
}

// H.264 + AAC in MP4 (and MPEG-4 Visual + AAC), at the clip's own frame size and 64
// kbit/s of audio.
constexpr int kMp4 = 2303;
constexpr int kMpeg4 = 2302;

// What the container adds to the packets: the file's size less every packet's, and the
// number of video and audio packets.
struct TContainerShare {
  std::int64_t overhead = -1;
  int videoPackets = 0, audioPackets = 0;
};
TContainerShare ContainerShare(const std::string &file) {
  TContainerShare share;
  TInputFile in;
  if (OpenInputFile(file, nullptr, nullptr, in) < 0 ||
      ff::avformat_find_stream_info(in.Context(), nullptr) < 0)
    return share;
  std::int64_t packets = 0;
  PacketPtr packet = MakePacket();
  while (ff::av_read_frame(in.Context(), packet.get()) >= 0) {
    packets += packet->size;
    const AVMediaType type = in->streams[packet->stream_index]->codecpar->codec_type;
    share.videoPackets += type == AVMEDIA_TYPE_VIDEO;
    share.audioPackets += type == AVMEDIA_TYPE_AUDIO;
    ff::av_packet_unref(packet.get());
  }
  share.overhead = FileBytes(file) - packets;
  return share;
}

class SizeTargetConversion : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureGuiApplication(); }
  void SetUp() override {
    global_ = std::make_unique<TGlobalObject>();
    queue_ = std::make_unique<TConversionQueue>(converter_, *global_);
    ASSERT_TRUE(converter_.LoadLibraries("")) << converter_.LastErrorText();
    TIniFile settings(global_->SettingsFile());
    const TIniFile profile(global_->ProfileFile());
    for (const int code : {kMp4, kMpeg4}) {
      EnsureUserProfileSection(settings, profile, code);
      settings.WriteString(ProfileSection(code), "paraVideoSize", "as source");
      settings.WriteString(ProfileSection(code), "paraAudioBitRate", "64");
    }
    options_.ProfileCode = kMp4;
    options_.OutDir = (config_.Path() / "out").string();
  }
  void TearDown() override { converter_.ClearTasks(); }

  // Converts `file` (a fixture's name or a path) and runs the further rounds as the
  // program does; returns the row.
  TFileRow Convert(const std::string &file, const TStartOptions &options, const std::string &rowTarget = {}) {
    std::vector<TFileRow> rows{RowFor(file.find('/') == std::string::npos ? FixturePath(file) : file)};
    rows[0].Record.TargetSize = rowTarget;
    ConversionRun run;
    RunConversionInto(run, converter_, *queue_, rows, options);
    EXPECT_TRUE(queue_->RowErrors().empty()) << queue_->RowErrors()[0].second;
    while (true) {
      for (const TTerminateInfo &notice : run.notices)
        EXPECT_TRUE(notice.Finished) << notice.ExceptionMsg;
      converter_.ClearTasks();
      if (!queue_->StartCorrections(rows)) break;
      run.notices.clear();
      converter_.StartTask(0);
    }
    return rows[0];
  }

  ConfigFolder config_;
  std::unique_ptr<TGlobalObject> global_;
  TFFConverter converter_;
  std::unique_ptr<TConversionQueue> queue_;
  TStartOptions options_;
};

TEST_F(SizeTargetConversion, ThreeClipsThreeTargetsEach) {
  const std::string folder = options_.OutDir.value();
  std::string note;
  for (const char *clip : {"size_bars.mp4", "size_noise.mp4", "size_mixed.mp4"}) {
    SCOPED_TRACE(clip);
    // What the clip takes without a target, at a rate far above what it needs.
    TIniFile(global_->SettingsFile()).WriteString(ProfileSection(kMp4), "paraVideoBitRate", "20000");
    const TFileRow free = Convert(clip, options_);
    const std::int64_t unconstrained = FileBytes(free.Record.DestinationFile);
    ASSERT_GT(unconstrained, 0);
    TIniFile(global_->SettingsFile()).WriteString(ProfileSection(kMp4), "paraVideoBitRate", "800");
    // The audio and the container take a fixed share; the targets give the picture a
    // quarter, half and four times what it took unconstrained (so the still clip cannot
    // fill the last one), and at least 8, 16 and 32 KB (the still clip's picture takes
    // less than the smallest: it fills none of them).
    const std::int64_t fixed = PlanSizeTarget(1 << 30, 2.0, 64000, 25, nullptr)->NonVideoBytes();
    const double picture = double(std::max<std::int64_t>(unconstrained - fixed, 0));
    int k = 0;
    for (const double share : {0.25, 0.5, 4.0}) {
      std::int64_t target =
          fixed + std::max<std::int64_t>(static_cast<std::int64_t>(share * picture), 8192 << k);
      target -= target % 1024; // so that "nK" says it exactly
      TStartOptions options = options_;
      std::string rowTarget;
      // The same target reaches the queue from the command line, the profile's settings
      // (as the settings dialog stores it) and the row's field.
      TIniFile settings(global_->SettingsFile());
      if (k == 0) options.TargetSize = target;
      if (k == 1)
        settings.WriteString(ProfileSection(kMp4), "TargetSize", std::to_string(target / 1024) + "K");
      if (k == 2) rowTarget = std::to_string(target);
      const TFileRow row = Convert(clip, options, rowTarget);
      settings.WriteString(ProfileSection(kMp4), "TargetSize", "");
      ++k;
      const std::int64_t size = FileBytes(row.Record.DestinationFile);
      ASSERT_EQ(queue_->SizeResults().size(), 1u);
      const TSizeResult &result = queue_->SizeResults()[0];
      note += std::string(clip) + ": " + result.Text + " (target " + std::to_string(target) +
              ", unconstrained " + std::to_string(unconstrained) + ")\n";
      EXPECT_EQ(result.ActualBytes, size);
      EXPECT_EQ(row.Progress, result.Text);
      EXPECT_LE(size, target);
      EXPECT_FALSE(result.Over);
      EXPECT_TRUE(result.Passes == 2 || result.Passes == 3) << result.Passes;
      if (unconstrained > target) {
        EXPECT_GE(double(size), kSizeWindowLow * double(target)) << result.Text;
      }
      const DecodedMedia media = DecodeFile(row.Record.DestinationFile);
      EXPECT_EQ(media.videoCodec, "h264");
      EXPECT_EQ(media.audioCodec, "aac");
      EXPECT_EQ(media.videoFrames, 50);
      EXPECT_NEAR(media.videoEnd - media.videoStart, 2.0, 0.05);
      EXPECT_EQ(media.decodeErrors, 0);
      // The container's share, which the plan sets aside, is not underestimated.
      const TContainerShare container = ContainerShare(row.Record.DestinationFile);
      EXPECT_EQ(container.videoPackets, 50);
      EXPECT_LE(container.overhead, Mp4OverheadBytes(2.0, 25, container.audioPackets / 2.0))
          << container.audioPackets;
      note += "  container: " + std::to_string(container.overhead) + " bytes over " +
              std::to_string(container.videoPackets) + " video and " +
              std::to_string(container.audioPackets) + " audio packets\n";
      std::filesystem::remove(row.Record.DestinationFile);
    }
  }
  std::printf("%s", note.c_str());
  // Nothing of the passes is left beside the outputs.
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().rfind(".tovi-passes", 0), std::string::npos) << entry.path();
}

// The noise clip cannot get near a small target with an encoder whose quantiser stops
// at 31: after the correction the output is still larger, and it is reported as over the
// target, never as one that met it.
TEST_F(SizeTargetConversion, AnOutputLargerThanTheTargetIsSaidToBe) {
  TStartOptions options = options_;
  options.ProfileCode = kMpeg4;
  options.TargetSize = 28 * 1024;
  const TFileRow row = Convert("size_noise.mp4", options);
  ASSERT_EQ(queue_->SizeResults().size(), 1u);
  const TSizeResult &result = queue_->SizeResults()[0];
  EXPECT_TRUE(result.Over);
  EXPECT_EQ(result.Passes, 2); // one encode and its correction (no statistics pass for MPEG-4)
  EXPECT_GT(FileBytes(row.Record.DestinationFile), *options.TargetSize);
  EXPECT_EQ(row.Progress.rfind("OVER TARGET", 0), 0u) << row.Progress;
  std::printf("mpeg4 noise: %s\n", row.Progress.c_str());
  const DecodedMedia media = DecodeFile(row.Record.DestinationFile);
  EXPECT_EQ(media.videoCodec, "mpeg4");
  EXPECT_EQ(media.videoFrames, 50);
}

// A clip whose sound is silent, as a phone records a quiet room: AAC codes it at a few
// kbit/s of the 128 planned. That room goes to the picture, so a target the picture
// must be squeezed for is still filled to [90 %, 100 %], and the sound is kept.
TEST_F(SizeTargetConversion, QuietSoundLeavesItsRoomToThePicture) {
  const std::string quiet = (config_.Path() / "quiet.mp4").string();
  {
    TFFConverter maker;
    ASSERT_TRUE(maker.LoadLibraries("")) << maker.LastErrorText();
    const int task = maker.AddTask(FixturePath("size_noise.mp4"));
    ASSERT_GE(task, 0) << maker.LastErrorText();
    TOutputOptions out;
    InitOutputOptions(out);
    out.VideoCodec = "copy";
    out.AudioCodec = "aac";
    out.ExtOptions = "vol=0"; // the tone turned all the way down
    ASSERT_TRUE(maker.SetOutputFile(task, quiet, &out)) << maker.LastErrorText();
    maker.StartTask(0);
  }
  TIniFile settings(global_->SettingsFile());
  settings.WriteString(ProfileSection(kMp4), "paraAudioBitRate", "128");
  settings.WriteString(ProfileSection(kMp4), "paraVideoBitRate", "20000");
  const std::int64_t unconstrained = FileBytes(Convert(quiet, options_).Record.DestinationFile);
  ASSERT_GT(unconstrained, 0);
  // A fifth of what the noise takes; half of it would go to the sound at its nominal
  // rate.
  TStartOptions options = options_;
  options.TargetSize = 64 * 1024;
  ASSERT_LT(*options.TargetSize, unconstrained);
  const TFileRow row = Convert(quiet, options);
  ASSERT_EQ(queue_->SizeResults().size(), 1u);
  const TSizeResult &result = queue_->SizeResults()[0];
  std::printf("quiet noise: %s (unconstrained %lld)\n", result.Text.c_str(),
              static_cast<long long>(unconstrained));
  EXPECT_TRUE(SizeInWindow(*options.TargetSize, FileBytes(row.Record.DestinationFile))) << result.Text;
  const DecodedMedia media = DecodeFile(row.Record.DestinationFile);
  EXPECT_EQ(media.videoFrames, 50);
  EXPECT_EQ(media.audioCodec, "aac");
  EXPECT_NEAR(double(media.audioSamples) / media.sampleRate, 2.0, 0.1);
}

} // namespace
