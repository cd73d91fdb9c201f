// Segmented conversions through tovi-convert convert, as the user runs them: the joined
// output against the whole-file one, decoded; a conversion killed half way and run
// again; a source changed in between.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "fixtures/Pattern.h"
#include "media/FFmpegLoader.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/SendReceive.h"
#include "support/TestMedia.h"

namespace {

namespace fs = std::filesystem;
using tovi::test::FixturePath;
using tovi::test::RunCli;
using tovi::test::RunResult;

std::string Quote(const std::string &s) { return "'" + s + "'"; }

// A decoded file: every picture's luma, time and pattern frame number, and where the
// sound starts.
struct TPictures {
  int width = 0, height = 0;
  double frameSeconds = 0;
  std::vector<std::vector<std::uint8_t>> luma;
  std::vector<double> times;
  std::vector<int> numbers; // -1 where the pattern cannot be read
  double firstAudio = NAN;
  int decodeErrors = 0;
  double End() const { return times.empty() ? 0 : times.back() + frameSeconds; }
};

TPictures Decode(const std::string &file) {
  TPictures d;
  tovi::TInputFile in;
  if (tovi::OpenInputFile(file, nullptr, nullptr, in) < 0 ||
      tovi::ff::avformat_find_stream_info(in.Context(), nullptr) < 0)
    return d;
  const int v = tovi::ff::av_find_best_stream(in.Context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = tovi::ff::av_find_best_stream(in.Context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0) return d;
  const AVStream *st = in->streams[v];
  const AVCodec *codec = tovi::ff::avcodec_find_decoder(st->codecpar->codec_id);
  tovi::CodecContextPtr dec(tovi::ff::avcodec_alloc_context3(codec));
  tovi::ff::avcodec_parameters_to_context(dec.get(), st->codecpar);
  dec->pkt_timebase = st->time_base;
  {
    std::lock_guard lock(tovi::CodecLock());
    if (tovi::ff::avcodec_open2(dec.get(), codec, nullptr) < 0) return d;
  }
  const AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
  d.frameSeconds = double(rate.den) / rate.num;
  tovi::FramePtr frame = tovi::MakeFrame();
  tovi::PacketPtr packet = tovi::MakePacket();
  const auto sink = [&](AVFrame *f) {
    d.width = f->width;
    d.height = f->height;
    std::vector<std::uint8_t> plane(std::size_t(f->width * f->height));
    for (int y = 0; y < f->height; ++y)
      std::copy_n(f->data[0] + y * f->linesize[0], f->width, plane.begin() + y * f->width);
    d.luma.push_back(std::move(plane));
    d.times.push_back(double(f->best_effort_timestamp) * st->time_base.num / st->time_base.den);
    d.numbers.push_back(
        tovi::fixtures::ReadFrameNumberFromLuma(f->data[0], f->linesize[0], f->width, f->height));
    return 0;
  };
  while (tovi::ff::av_read_frame(in.Context(), packet.get()) >= 0) {
    if (packet->stream_index == v && tovi::DecodeAndReceive(dec.get(), packet.get(), frame.get(), sink) < 0)
      ++d.decodeErrors;
    if (packet->stream_index == a && std::isnan(d.firstAudio) && packet->pts != AV_NOPTS_VALUE)
      d.firstAudio = double(packet->pts) * in->streams[a]->time_base.num / in->streams[a]->time_base.den;
    tovi::ff::av_packet_unref(packet.get());
  }
  tovi::DecodeAndReceive(dec.get(), nullptr, frame.get(), sink);
  return d;
}

// SSIM of two luma planes over 8x8 windows, 4 pixels apart.
double Ssim(const std::vector<std::uint8_t> &x, const std::vector<std::uint8_t> &y, int width, int height) {
  constexpr double c1 = 6.5025, c2 = 58.5225;
  double sum = 0;
  int windows = 0;
  for (int y0 = 0; y0 + 8 <= height; y0 += 4)
    for (int x0 = 0; x0 + 8 <= width; x0 += 4) {
      double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
      for (int j = y0; j < y0 + 8; ++j)
        for (int i = x0; i < x0 + 8; ++i) {
          const double a = x[std::size_t(j * width + i)], b = y[std::size_t(j * width + i)];
          sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b;
        }
      const double mx = sx / 64, my = sy / 64;
      const double vx = sxx / 64 - mx * mx, vy = syy / 64 - my * my, cov = sxy / 64 - mx * my;
      sum += ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
      ++windows;
    }
  return windows ? sum / windows : 0;
}

double MeanLuma(const std::vector<std::uint8_t> &plane, int width, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      sum += plane[std::size_t(y * width + x)];
  return sum / (w * h);
}

class CliSegments : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1);
    tovi::test::LoadConverterLibraries();
  }
  void TearDown() override { ::unsetenv("TOVI_CONFIG_DIR"); }
  tovi::test::TempDir config_, out_;
};

// Piece names ("video-0003") created in `folder` while `body` runs.
template <class Body> std::set<std::string> PiecesStarted(const std::string &folder, Body body) {
  const int watch = ::inotify_init1(IN_NONBLOCK);
  ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  body();
  std::set<std::string> started;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char *at = buffer; at < buffer + n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(at);
      const std::string name = event->len ? event->name : "";
      if (name.find(".partial.") != std::string::npos) started.insert(name.substr(0, name.find('.')));
      at += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  return started;
}

std::set<std::string> Matching(const std::string &folder, const std::string &tail) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(tail)) names.insert(name.substr(0, name.find('.')));
  }
  return names;
}

// Starts `arguments` and kills it (SIGKILL) once `doneWanted` video pieces are done.
// Returns the pieces being made at that moment; the done ones come back in `done`.
std::set<std::string> KillAfterPieces(const std::string &arguments, const std::string &parts, int doneWanted,
                                      std::set<std::string> &done) {
  fs::create_directories(fs::path(parts).parent_path());
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " TOVI_CONVERT_EXE " " + arguments + " 2>/dev/null").c_str(),
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  std::set<std::string> partial;
  for (int tries = 0; tries < 200000; ++tries) {
    done = Matching(parts, ".done");
    done.erase("sound");
    if (static_cast<int>(done.size()) >= doneWanted) {
      ::kill(child, SIGKILL);
      break;
    }
    if (::waitpid(child, nullptr, WNOHANG) == child) return {};
    ::usleep(200);
  }
  ::waitpid(child, nullptr, 0);
  done = Matching(parts, ".done");
  partial = Matching(parts, ".mp4");
  for (const std::string &name : done)
    partial.erase(name);
  return partial;
}

} // namespace

// The same 20 s clip with an effect, a text watermark shown from second 5 to 9 and a trim,
// converted whole and in segments: a viewer cannot tell them apart.
TEST_F(CliSegments, SegmentedOutputMatchesTheWholeFileOne) {
  for (const char *clip : {"long_20s.mp4", "long_20s.mkv"}) {
    SCOPED_TRACE(clip);
    const std::string source = FixturePath(clip);
    // Profile 2200 makes Matroska with H.264, profile 1 MP4 with H.264.
    const std::string profile = std::string(clip).ends_with(".mkv") ? "2200" : "1";
    const std::string ext = profile == "1" ? ".mp4" : ".mkv";
    const std::string common = " --profile " + profile + " --trim 2.3-18.7 --saturation 400 " +
                               "--watermark-text 'SEGMENT@180,150,255,5,9'";
    const std::string wholeDir = out_.file(std::string("whole-") + clip),
                      cutDir = out_.file(std::string("cut-") + clip);
    const RunResult whole =
        RunCli("convert " + Quote(source) + common + " --segment-seconds 0 --out " + Quote(wholeDir));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const RunResult cut =
        RunCli("convert " + Quote(source) + common + " --segment-seconds 4 --jobs 2 --out " + Quote(cutDir));
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    const std::string wholeFile = wholeDir + "/long_20s_(new)" + ext,
                      cutFile = cutDir + "/long_20s_(new)" + ext;
    ASSERT_TRUE(fs::exists(cutFile)) << cut.err;
    EXPECT_FALSE(fs::exists(cutFile + ".tovi-parts")) << "a finished conversion leaves no pieces";

    const TPictures w = Decode(wholeFile), c = Decode(cutFile), s = Decode(source);
    ASSERT_GT(w.luma.size(), 300u);
    EXPECT_EQ(c.decodeErrors, 0);
    EXPECT_LE(std::abs(int(c.luma.size()) - int(w.luma.size())), 1) << "frame count";
    EXPECT_NEAR(c.End() - c.times.front(), w.End() - w.times.front(), w.frameSeconds + 1e-3) << "duration";
    EXPECT_NEAR(c.firstAudio - c.times.front(), w.firstAudio - w.times.front(), w.frameSeconds + 1e-3)
        << "sound against picture";
    const double wholeSize = double(fs::file_size(wholeFile)), cutSize = double(fs::file_size(cutFile));
    EXPECT_NEAR(cutSize / wholeSize, 1.0, 0.05) << "size";
    ASSERT_EQ(c.width, s.width);

    // The same source pictures, in the same order, and the watermark on the same ones.
    int marked = 0;
    for (std::size_t i = 0; i < std::min(c.luma.size(), w.luma.size()); ++i) {
      EXPECT_EQ(c.numbers[i], w.numbers[i]) << "picture " << i;
      const double cm = MeanLuma(c.luma[i], c.width, 184, 152, 40, 12);
      const double wm = MeanLuma(w.luma[i], w.width, 184, 152, 40, 12);
      EXPECT_NEAR(cm, wm, 25) << "watermark box of picture " << i << " at " << w.times[i] << " s";
      marked += std::abs(wm - MeanLuma(s.luma[std::size_t(std::max(w.numbers[i], 0))], s.width, 184, 152, 40,
                                       12)) > 25;
    }
    EXPECT_GT(marked, 50) << "the watermark shows on the pictures of seconds 5 to 9";
    EXPECT_LT(marked, 200) << "and only there";

    // Seams: the first picture of each segment after the first (a source key picture,
    // every second, the segments at least 4 s) against its neighbours' quality.
    const auto quality = [&](std::size_t i) {
      const int n = c.numbers[i];
      return n < 0 || n >= int(s.luma.size()) ? -1.0
                                              : Ssim(c.luma[i], s.luma[std::size_t(n)], c.width, c.height);
    };
    int seams = 0;
    for (std::size_t i = 1; i + 6 < c.luma.size(); ++i) {
      if (c.numbers[i] < 0 || c.numbers[i] % 25 != 0 || i < 6) continue;
      const double seam = quality(i), before = quality(i - 1);
      double around = 0;
      int count = 0;
      for (const std::size_t k : {i - 5, i - 4, i - 3, i + 3, i + 4, i + 5})
        if (const double q = quality(k); q >= 0) around += q, ++count;
      ASSERT_GT(count, 0);
      EXPECT_NEAR(seam, around / count, 0.01) << "key picture " << c.numbers[i];
      EXPECT_NEAR(before, around / count, 0.01) << "picture before key picture " << c.numbers[i];
      ++seams;
    }
    EXPECT_GE(seams, 10);
  }
}

// Killed half way, the same command again goes on with the pieces made; only the pieces
// that were being made when it died are made again, and the output is whole. A source
// changed in between makes it start over.
TEST_F(CliSegments, KilledConversionResumesWithItsPiecesAndStartsOverForAChangedSource) {
  const std::string source = out_.file("clip.mp4");
  fs::copy_file(FixturePath("long_20s.mp4"), source);
  const std::string outDir = out_.file("out");
  const std::string command =
      "convert " + Quote(source) + " --profile 1 --segment-seconds 1 --jobs 2 --out " + Quote(outDir);
  const std::string output = outDir + "/clip_(new).mp4", parts = output + ".tovi-parts";

  std::set<std::string> done;
  const std::set<std::string> cutOff = KillAfterPieces(command, parts, 4, done);
  ASSERT_GE(done.size(), 4u) << "killed before four pieces were done";
  EXPECT_LE(cutOff.size(), 2u) << "two jobs: at most two pieces in the making";
  const std::size_t planned = [&] {
    std::ifstream plan(parts + "/plan.txt");
    return std::size_t(std::count(std::istreambuf_iterator<char>(plan), {}, '\n'));
  }();
  ASSERT_GT(planned, done.size() + 3) << "killed too late to tell";

  RunResult again;
  const std::set<std::string> remade = PiecesStarted(parts, [&] { again = RunCli(command); });
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("resumed at"), std::string::npos) << again.err;
  for (const std::string &piece : done)
    EXPECT_EQ(remade.count(piece), 0u) << piece << " was done before the kill and made again";
  EXPECT_FALSE(remade.empty());
  EXPECT_FALSE(fs::exists(parts));
  EXPECT_FALSE(fs::exists(outDir + "/clip_(new_1).mp4")) << "the interrupted output's name is taken again";
  const TPictures whole = Decode(output);
  EXPECT_EQ(whole.decodeErrors, 0);
  EXPECT_NEAR(double(whole.luma.size()), 500, 1);
  for (std::size_t i = 0; i < whole.numbers.size(); ++i)
    ASSERT_EQ(whole.numbers[i], int(i)) << "every picture once, in order";

  // A changed source: the pieces of the old one are not used.
  fs::remove(output);
  std::set<std::string> doneBefore;
  KillAfterPieces(command, parts, 4, doneBefore);
  ASSERT_GE(doneBefore.size(), 4u);
  fs::copy_file(FixturePath("long_20s.mkv"), source, fs::copy_options::overwrite_existing);
  const std::set<std::string> madeAfterChange = PiecesStarted(parts, [&] { again = RunCli(command); });
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.err.find("resumed at"), std::string::npos) << again.err;
  for (const std::string &piece : doneBefore) {
    if (piece == "sound") continue;
    EXPECT_EQ(madeAfterChange.count(piece), 1u) << piece << " of the old source was kept";
  }
  EXPECT_EQ(Decode(output).luma.size(), 500u);
}

// The plan a batch writer reads: segments from the trim's start, each beginning at a key
// picture (one every second in the fixture) at least the asked length after the one
// before, the last ending with the trim; files that cannot be cut say why.
TEST_F(CliSegments, PlanCutsAtKeyPicturesAndRefusesWhatCannotBeCut) {
  const std::string outDir = out_.file("plan");
  const RunResult plan =
      RunCli("convert " + Quote(FixturePath("long_20s.mp4")) +
             " --profile 1 --trim 2.3-18.7 --segment-seconds 6 --pieces plan --out " + Quote(outDir));
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.out, "1 2.300 9.000\n2 9.000 15.000\n3 15.000 18.700\nsound\n");
  EXPECT_FALSE(fs::exists(outDir + "/long_20s_(new).mp4")) << "only the plan was asked for";
  EXPECT_TRUE(fs::exists(outDir + "/long_20s_(new).mp4.tovi-parts/plan.txt"));

  // Two pieces only, then the rest and the join by the same command without --pieces.
  const std::string pieces = "convert " + Quote(FixturePath("long_20s.mp4")) +
                             " --profile 1 --trim 2.3-18.7 --segment-seconds 6 --out " + Quote(outDir);
  ASSERT_EQ(RunCli(pieces + " --pieces 2,sound").exitCode, 0);
  EXPECT_EQ(Matching(outDir + "/long_20s_(new).mp4.tovi-parts", ".done"),
            (std::set<std::string>{"sound", "video-0002"}));
  EXPECT_EQ(RunCli(pieces + " --pieces 4").exitCode, 1) << "the plan has three pieces";
  const RunResult joined = RunCli(pieces);
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  EXPECT_NE(joined.err.find("resumed at 0:06"), std::string::npos) << joined.err;
  const TPictures out = Decode(outDir + "/long_20s_(new).mp4");
  ASSERT_EQ(out.numbers.size(), 411u);
  EXPECT_EQ(out.numbers.front(), 57) << "as the whole-file conversion starts";
  EXPECT_EQ(out.numbers.back(), 467);

  // Too short to cut, no picture to cut, a profile without video, a source whose groups
  // of pictures may reach back over a cut: whole-file only.
  for (const auto &[clip, profile] : {std::pair{"h264_aac.mp4", "1"}, std::pair{"audio_only.wav", "1"},
                                      std::pair{"long_20s.mp4", "2802"}, std::pair{"mpeg2_mp2.mpg", "1"}}) {
    const RunResult refused =
        RunCli("convert " + Quote(FixturePath(clip)) + " --profile " + profile +
               " --segment-seconds 6 --pieces all --out " + Quote(out_.file("refused")));
    EXPECT_EQ(refused.exitCode, 1) << clip;
    EXPECT_NE(refused.err.find("cannot be made in pieces"), std::string::npos) << clip << refused.err;
  }
  EXPECT_EQ(RunCli("convert x.mp4 --pieces 3-1").exitCode, 2);
}
