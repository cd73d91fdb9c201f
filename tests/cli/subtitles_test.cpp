// Audio tracks and subtitles chosen for a conversion: the output's sound is the chosen
// track's (by its tone), burned subtitles are in the pictures while their line is shown
// and nowhere else, and kept subtitles are a stream of the output with their text and
// times. Every output is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "fixtures/Catalog.h"
#include "fixtures/Pattern.h"
#include "fixtures/Tone.h"
#include "media/FFmpegLoader.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/SendReceive.h"
#include "support/TestMedia.h"

namespace {

using tovi::test::FixturePath;
using tovi::test::RunCli;
using tovi::test::RunResult;
namespace fs = std::filesystem;

std::string Quote(const std::string &s) { return "'" + s + "'"; }

struct TCue {
  std::int64_t startMs = 0, endMs = 0;
  std::string text;
};

// What a person would notice of an output: each audio track's pitch, the lower part of
// each picture (by the frame number the pattern shows), the subtitle lines.
struct TOutput {
  bool opened = false;
  std::vector<double> pitches;                   // per audio stream, in file order
  std::map<int, std::vector<std::uint8_t>> rows; // frame number -> lower half of its luma
  int width = 0;
  std::string subtitleCodec; // "" without a subtitle stream
  std::int64_t firstPictureMs = INT64_MAX;
  std::vector<TCue> cues;
};

float SampleAt(const AVFrame *f, int i) {
  const auto format = static_cast<AVSampleFormat>(f->format);
  const int step = tovi::ff::av_sample_fmt_is_planar(format) ? 1 : f->ch_layout.nb_channels;
  const std::uint8_t *plane = f->extended_data[0];
  switch (tovi::ff::av_get_packed_sample_fmt(format)) {
  case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t *>(plane)[i * step] / 32768.0f;
  case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(plane)[i * step];
  default: return 0;
  }
}

TOutput Decode(const std::string &file) {
  TOutput d;
  tovi::TInputFile in;
  if (file.empty() || tovi::OpenInputFile(file, nullptr, nullptr, in) < 0 ||
      tovi::ff::avformat_find_stream_info(in.Context(), nullptr) < 0)
    return d;
  d.opened = true;
  const unsigned count = in->nb_streams;
  std::vector<tovi::CodecContextPtr> decoders(count);
  std::vector<std::vector<float>> samples(count);
  for (unsigned i = 0; i < count; ++i) {
    const AVStream *st = in->streams[i];
    const AVCodec *codec = tovi::ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    decoders[i].reset(tovi::ff::avcodec_alloc_context3(codec));
    tovi::ff::avcodec_parameters_to_context(decoders[i].get(), st->codecpar);
    decoders[i]->pkt_timebase = st->time_base;
    std::lock_guard lock(tovi::CodecLock());
    if (tovi::ff::avcodec_open2(decoders[i].get(), codec, nullptr) < 0) decoders[i].reset();
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      d.subtitleCodec = tovi::ff::avcodec_get_name(st->codecpar->codec_id);
  }
  tovi::FramePtr frame = tovi::MakeFrame();
  tovi::PacketPtr packet = tovi::MakePacket();
  const auto take = [&](unsigned s) {
    return [&, s](AVFrame *f) {
      if (in->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        for (int i = 0; i < f->nb_samples; ++i)
          samples[s].push_back(SampleAt(f, i));
      } else if (f->format == AV_PIX_FMT_YUV420P) {
        const int number =
            tovi::fixtures::ReadFrameNumberFromLuma(f->data[0], f->linesize[0], f->width, f->height);
        std::vector<std::uint8_t> &lower = d.rows[number];
        d.width = f->width;
        for (int y = f->height / 2; y < f->height; ++y)
          lower.insert(lower.end(), f->data[0] + y * f->linesize[0],
                       f->data[0] + y * f->linesize[0] + f->width);
      }
      return 0;
    };
  };
  while (tovi::ff::av_read_frame(in.Context(), packet.get()) >= 0) {
    const unsigned s = static_cast<unsigned>(packet->stream_index);
    AVCodecContext *dec = decoders[s].get();
    if (dec && dec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      AVSubtitle sub{};
      int got = 0;
      if (tovi::ff::avcodec_decode_subtitle2(dec, &sub, &got, packet.get()) >= 0 && got) {
        TCue cue;
        const AVRational tb = in->streams[s]->time_base;
        cue.startMs = tovi::ff::av_rescale_q(packet->pts, tb, AVRational{1, 1000});
        cue.endMs = cue.startMs + tovi::ff::av_rescale_q(packet->duration, tb, AVRational{1, 1000});
        for (unsigned r = 0; r < sub.num_rects; ++r)
          if (sub.rects[r]->ass) cue.text += sub.rects[r]->ass;
        d.cues.push_back(cue);
        tovi::ff::avsubtitle_free(&sub);
      }
    } else if (dec) {
      if (dec->codec_type == AVMEDIA_TYPE_VIDEO && packet->pts != AV_NOPTS_VALUE)
        d.firstPictureMs =
            std::min(d.firstPictureMs,
                     tovi::ff::av_rescale_q(packet->pts, in->streams[s]->time_base, AVRational{1, 1000}));
      tovi::DecodeAndReceive(dec, packet.get(), frame.get(), take(s));
    }
    tovi::ff::av_packet_unref(packet.get());
  }
  for (unsigned s = 0; s < count; ++s) {
    if (!decoders[s] || decoders[s]->codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
    tovi::DecodeAndReceive(decoders[s].get(), nullptr, frame.get(), take(s));
    if (decoders[s]->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const std::vector<float> &x = samples[s];
    d.pitches.push_back(x.size() < 8
                            ? 0
                            : tovi::fixtures::EstimateFrequency(x.data() + x.size() / 8, x.size() * 3 / 4,
                                                                decoders[s]->sample_rate));
  }
  return d;
}

// Pixels of the lower half that differ clearly between the same picture of two outputs.
int ChangedPixels(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  if (a.size() != b.size()) return -1;
  int changed = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    changed += std::abs(int(a[i]) - int(b[i])) > 64;
  return changed;
}

// Frame numbers of the source, at 25 pictures a second, whose pictures show a line of
// `cues` (inside) or surely none (outside); pictures within one frame of a cue's edge
// count as neither.
void CheckBurned(const TOutput &burned, const TOutput &plain, const std::vector<TCue> &cues,
                 const std::string &what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(burned.opened && plain.opened);
  int inside = 0, outside = 0;
  for (const auto &[number, lower] : burned.rows) {
    const auto other = plain.rows.find(number);
    if (number < 0 || other == plain.rows.end()) continue;
    const std::int64_t ms = number * 40;
    bool shown = false, edge = false;
    for (const TCue &c : cues) {
      shown = shown || (ms >= c.startMs && ms < c.endMs);
      edge = edge || std::abs(ms - c.startMs) < 40 || std::abs(ms - c.endMs) < 40;
    }
    if (edge) continue;
    const int changed = ChangedPixels(lower, other->second);
    if (shown) {
      ++inside;
      EXPECT_GT(changed, 20) << "frame " << number << ": the line is not in the picture";
    } else {
      ++outside;
      EXPECT_LT(changed, 10) << "frame " << number << ": something is drawn where no line is shown";
    }
  }
  EXPECT_GE(inside, 3);
  EXPECT_GE(outside, 2);
}

std::vector<TCue> FixtureCues() {
  std::vector<TCue> cues;
  for (const auto &c : tovi::fixtures::kSubtitleCues)
    cues.push_back({c.startMs, c.endMs, std::string(c.text)});
  return cues;
}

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
