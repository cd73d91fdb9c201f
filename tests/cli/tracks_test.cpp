// Which sound, at which rate, and what a device is told: conversions of sources with two
// audio tracks, audio shorter than the pictures, very low and very high sample rates and
// 60 fps pictures, checked by decoding the outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "fixtures/Pattern.h"
#include "fixtures/Tone.h"
#include "media/FFmpegLoader.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/SendReceive.h"
#include "media/StringFormat.h"
#include "support/TestMedia.h"

namespace {

using tovi::StringFormat;
using tovi::test::FixturePath;
using tovi::test::RunCli;
using tovi::test::RunResult;

std::string Quote(const std::string &s) { return "'" + s + "'"; }

// One stream of a written file, decoded: the first audio stream's first channel as
// floats, the video pictures' times and the frame numbers their patterns show.
struct TDecoded {
  bool opened = false;
  int sampleRate = 0, channels = 0;
  std::int64_t audioBitRate = 0;
  std::vector<float> samples;
  int videoProfile = -99, videoLevel = -99;
  std::vector<double> pictureTimes;
  std::vector<int> frameNumbers;
};

float SampleAt(const AVFrame *f, int i) {
  const auto format = static_cast<AVSampleFormat>(f->format);
  const bool planar = tovi::ff::av_sample_fmt_is_planar(format);
  const int step = planar ? 1 : f->ch_layout.nb_channels;
  const std::uint8_t *plane = f->extended_data[0];
  switch (tovi::ff::av_get_packed_sample_fmt(format)) {
  case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t *>(plane)[i * step] / 32768.0f;
  case AV_SAMPLE_FMT_S32:
    return static_cast<float>(reinterpret_cast<const std::int32_t *>(plane)[i * step] / 2147483648.0);
  case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(plane)[i * step];
  case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double *>(plane)[i * step]);
  default: return 0;
  }
}

TDecoded Decode(const std::string &file) {
  TDecoded d;
  tovi::TInputFile in;
  if (tovi::OpenInputFile(file, nullptr, nullptr, in) < 0 ||
      tovi::ff::avformat_find_stream_info(in.Context(), nullptr) < 0)
    return d;
  d.opened = true;
  const int v = tovi::ff::av_find_best_stream(in.Context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = tovi::ff::av_find_best_stream(in.Context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  tovi::CodecContextPtr vdec, adec;
  const auto open = [&](int index, tovi::CodecContextPtr &ctx) {
    if (index < 0) return;
    const AVStream *st = in->streams[index];
    const AVCodec *codec = tovi::ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return;
    ctx.reset(tovi::ff::avcodec_alloc_context3(codec));
    tovi::ff::avcodec_parameters_to_context(ctx.get(), st->codecpar);
    ctx->pkt_timebase = st->time_base;
    std::lock_guard lock(tovi::CodecLock());
    if (tovi::ff::avcodec_open2(ctx.get(), codec, nullptr) < 0) ctx.reset();
  };
  open(v, vdec);
  open(a, adec);
  if (v >= 0) {
    d.videoProfile = in->streams[v]->codecpar->profile;
    d.videoLevel = in->streams[v]->codecpar->level;
  }
  if (adec) {
    d.sampleRate = adec->sample_rate;
    d.channels = adec->ch_layout.nb_channels;
    d.audioBitRate = in->streams[a]->codecpar->bit_rate;
  }
  tovi::FramePtr frame = tovi::MakeFrame();
  tovi::PacketPtr packet = tovi::MakePacket();
  const auto onPicture = [&](AVFrame *f) {
    const AVRational tb = in->streams[v]->time_base;
    d.pictureTimes.push_back(static_cast<double>(f->best_effort_timestamp) * tb.num / tb.den);
    d.frameNumbers.push_back(
        f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P
            ? tovi::fixtures::ReadFrameNumberFromLuma(f->data[0], f->linesize[0], f->width, f->height)
            : -1);
    return 0;
  };
  const auto onSamples = [&](AVFrame *f) {
    for (int i = 0; i < f->nb_samples; ++i)
      d.samples.push_back(SampleAt(f, i));
    return 0;
  };
  while (tovi::ff::av_read_frame(in.Context(), packet.get()) >= 0) {
    if (vdec && packet->stream_index == v)
      tovi::DecodeAndReceive(vdec.get(), packet.get(), frame.get(), onPicture);
    if (adec && packet->stream_index == a)
      tovi::DecodeAndReceive(adec.get(), packet.get(), frame.get(), onSamples);
    tovi::ff::av_packet_unref(packet.get());
  }
  if (vdec) tovi::DecodeAndReceive(vdec.get(), nullptr, frame.get(), onPicture);
  if (adec) tovi::DecodeAndReceive(adec.get(), nullptr, frame.get(), onSamples);
  return d;
}

// The tone's pitch over the middle of the sound (away from codec start-up and padding).
double Pitch(const TDecoded &d) {
  if (d.samples.size() < 8 || d.sampleRate <= 0) return 0;
  const std::size_t from = d.samples.size() / 8, count = d.samples.size() * 3 / 4;
  return tovi::fixtures::EstimateFrequency(d.samples.data() + from, count, d.sampleRate);
}

class CliTracks : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1);
    tovi::test::LoadConverterLibraries();
  }
  void TearDown() override { ::unsetenv("TOVI_CONFIG_DIR"); }
  // `convert` of one source; the output's path, empty when none was written.
  std::string Convert(const std::string &source, const std::string &options) {
    const std::filesystem::path folder = out_.path() / std::to_string(++converts_);
    const RunResult run =
        RunCli("convert " + Quote(FixturePath(source)) + " " + options + " --out " + Quote(folder.string()));
    EXPECT_EQ(run.exitCode, 0) << options << "\n" << run.err;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
      return entry.path().string();
    return {};
  }
  std::string Run(const std::string &arguments, const std::string &output) {
    const std::string path = out_.file(output);
    const RunResult run = RunCli("run -y " + arguments + " " + Quote(path));
    EXPECT_EQ(run.exitCode, 0) << arguments << "\n" << run.err;
    return path;
  }
  tovi::test::TempDir config_, out_;
  int converts_ = 0;
};

} // namespace

// Track 1: AAC stereo 48 kHz at 440 Hz, English; track 2: Vorbis mono 44.1 kHz at
// 1000 Hz, French. The sound that comes out must be the chosen track's, at its rate and
// with its channels.
TEST_F(CliTracks, TheChosenAudioTrackBringsItsOwnSoundRateAndChannels) {
  const std::string source = Quote(FixturePath("two_audio.mkv"));
  struct TCase {
    std::string what, file;
    int rate, channels;
    double hz;
  };
  const std::vector<TCase> cases{
      {"run, automatic choice", Run("-i " + source + " -t 1", "auto.mp4"), 48000, 2,
       tovi::fixtures::kMainToneHz},
      {"run, second track mapped", Run("-i " + source + " -map 0:0 -map 0:2", "mapped.mp4"), 44100, 1,
       tovi::fixtures::kAltToneHz},
      // FLAC keeps the source's rate and channels.
      {"convert, default track", Convert("two_audio.mkv", "--profile 2802"), 48000, 2,
       tovi::fixtures::kMainToneHz},
      {"convert, track 2", Convert("two_audio.mkv", "--profile 2802 --audio-track 2"), 44100, 1,
       tovi::fixtures::kAltToneHz},
      {"convert, French", Convert("two_audio.mkv", "--profile 2802 --audio-track fre"), 44100, 1,
       tovi::fixtures::kAltToneHz},
      {"convert, English", Convert("two_audio.mkv", "--profile 2802 --audio-track ENG"), 48000, 2,
       tovi::fixtures::kMainToneHz},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    const TDecoded d = Decode(c.file);
    ASSERT_TRUE(d.opened) << c.file;
    EXPECT_EQ(d.sampleRate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_NEAR(Pitch(d), c.hz, 2.0);
  }

  // A track that is not there names what is.
  RunResult run =
      RunCli("convert " + source + " --profile 2802 --audio-track deu --out " + Quote(out_.file("x")));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("eng, fre"), std::string::npos) << run.err;
  run = RunCli("convert " + source + " --profile 2802 --audio-track 3 --out " + Quote(out_.file("x")));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("has 2"), std::string::npos) << run.err;

  // info numbers the tracks as --audio-track takes them.
  run = RunCli("info " + source);
  EXPECT_NE(run.out.find("  1: eng, aac, 48000 Hz, 2 channels"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  2: fre, vorbis, 44100 Hz, 1 channel (stream #2)"), std::string::npos) << run.out;
}

// -b is the video's bit rate: Vorbis refused 1000 kbit/s outright, AAC was clamped at
// its most, far above what was asked of the audio.
TEST_F(CliTracks, VideoBitRateLeavesTheAudioAlone) {
  const std::string source = Quote(FixturePath("h264_aac.mp4"));
  const TDecoded mkv = Decode(Run("-i " + source + " -b 1000k", "b.mkv"));
  EXPECT_NEAR(Pitch(mkv), tovi::fixtures::kMainToneHz, 2.0);
  const TDecoded mp4 = Decode(Run("-i " + source + " -b 1000k", "b.mp4"));
  EXPECT_GT(mp4.audioBitRate, 0);
  EXPECT_LT(mp4.audioBitRate, 300000);
  const TDecoded own = Decode(Run("-i " + source + " -b 1000k -ab 64k", "ab.mp4"));
  EXPECT_LT(own.audioBitRate, 100000);
  EXPECT_NEAR(Pitch(own), tovi::fixtures::kMainToneHz, 2.0);
}

// The source's sound ends 70 ms before its 25 pictures: DV must still hold every picture,
// with silence under the part without sound.
TEST_F(CliTracks, DvOfAShortSoundHoldsEveryPicture) {
  const TDecoded d =
      Decode(Run("-i " + Quote(FixturePath("short_audio.mov")) + " -target pal-dv", "short.dv"));
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.pictureTimes.size(), 25u);
  ASSERT_EQ(d.sampleRate, 48000);
  ASSERT_GE(d.samples.size(), 48000u);
  EXPECT_NEAR(Pitch(d), tovi::fixtures::kMainToneHz, 2.0);
  const std::size_t end = d.samples.size();
  EXPECT_LT(tovi::fixtures::MeasureRms(d.samples.data() + end - 960, 960), 0.01) << "silence at the end";
}

// The lossless profiles keep the source's rate, 8 kHz as 192 kHz.
TEST_F(CliTracks, LosslessProfilesKeepTheSourceRate) {
  for (const char *profile : {"2801", "2802"}) {
    for (const auto &[file, rate, hz] : {std::tuple{"tone_8k.wav", 8000, tovi::fixtures::kMainToneHz},
                                         std::tuple{"tone_192k.wav", 192000, tovi::fixtures::kAltToneHz}}) {
      SCOPED_TRACE(std::string(profile) + " " + file);
      const TDecoded d = Decode(Convert(file, std::string("--profile ") + profile));
      EXPECT_EQ(d.sampleRate, rate);
      EXPECT_NEAR(Pitch(d), hz, 1.0);
    }
  }
}

// A 60 fps source for the PSP: every second picture at 30 fps, and the flags the device
// reads say what it can play.
TEST_F(CliTracks, DeviceProfilesStayWithinWhatTheDevicePlays) {
  const TDecoded psp = Decode(Convert("rate_60.mp4", "--profile 403 --zoom full"));
  ASSERT_GE(psp.pictureTimes.size(), 2u);
  EXPECT_NEAR(psp.pictureTimes.size(), 24.0, 1.0) << "0.8 s at 30 fps";
  // One picture every 1/30 s, each the source's picture of that time.
  std::string steps, even;
  for (std::size_t i = 1; i < psp.pictureTimes.size(); ++i) {
    steps += StringFormat(" %.4f", psp.pictureTimes[i] - psp.pictureTimes[i - 1]);
    even += " 0.0333";
  }
  EXPECT_EQ(steps, even) << "gaps between pictures";
  std::string shown;
  for (std::size_t i = 0; i < psp.frameNumbers.size(); ++i)
    if (psp.frameNumbers[i] != static_cast<int>(2 * i))
      shown += StringFormat(" %zu->%d", i, psp.frameNumbers[i]);
  EXPECT_TRUE(shown.empty()) << "pictures that do not show source picture 2 x their index:" << shown;
  EXPECT_GT(psp.videoLevel, 0);
  EXPECT_LE(psp.videoLevel, 30);

  // A size target of gigabytes asks for a rate far above level 3.0.
  const TDecoded ipod = Decode(Convert("short_clip.mp4", "--profile 1 --target-size 10G"));
  EXPECT_GT(ipod.videoLevel, 0);
  EXPECT_LE(ipod.videoLevel, 30);

  // MPEG-4 Part 2 at 320x240 (300 macroblocks): Simple level 1 holds 99.
  const TDecoded mpeg4 = Decode(Convert("h264_aac.mp4", "--profile 0"));
  EXPECT_EQ(mpeg4.videoProfile, 0) << "Simple";
  EXPECT_GE(mpeg4.videoLevel, 2);
  EXPECT_LE(mpeg4.videoLevel, 6);
}
