// Phone clips whose video stream carries a display matrix (the landscape pattern stored
// with a quarter or half turn), through tovi-convert as a user runs it: a conversion
// comes out upright, a stream copy keeps the matrix, and info names the turn.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "appcore/DecodedMedia.h"
#include "fixtures/Pattern.h"
#include "support/TestMedia.h"

namespace {

using namespace tovi;
using tovi::test::RunCli;
using tovi::test::RunResult;

constexpr int kStoredWidth = 160, kStoredHeight = 120; // the rotated_*.mp4 fixtures

std::string Quote(const std::string &s) { return "'" + s + "'"; }

// The first decoded picture of a file as packed RGB.
struct TPicture {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> rgb;
  fixtures::Rgb At(int x, int y) const {
    const std::uint8_t *p =
        rgb.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
    return {p[0], p[1], p[2]};
  }
};

TPicture FirstPicture(const std::string &file) {
  TPicture picture;
  test::DecodeFile(file, [&](AVFrame *f) {
    if (!picture.rgb.empty()) return;
    SwsContextPtr sws(ff::sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                         AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return;
    picture.width = f->width;
    picture.height = f->height;
    // The scaler's vector code writes whole blocks past the end of a row: aligned rows
    // and a spare one.
    picture.stride = (f->width * 3 + 63) / 64 * 64;
    picture.rgb.resize(static_cast<std::size_t>(picture.stride) * (f->height + 1));
    std::uint8_t *planes[4] = {picture.rgb.data()};
    int lines[4] = {picture.stride};
    ff::sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, lines);
  });
  return picture;
}

// The display matrix of the first video stream, as stored; none when it has none.
std::optional<std::vector<std::int32_t>> DisplayMatrix(const std::string &file) {
  TInputFile in;
  if (OpenInputFile(file, nullptr, nullptr, in) < 0 ||
      ff::avformat_find_stream_info(in.Context(), nullptr) < 0)
    return std::nullopt;
  const int v = ff::av_find_best_stream(in.Context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) return std::nullopt;
  const AVStream *st = in->streams[v];
  for (int i = 0; i < st->nb_side_data; ++i) {
    if (st->side_data[i].type != AV_PKT_DATA_DISPLAYMATRIX || st->side_data[i].size < 36) continue;
    std::vector<std::int32_t> matrix(9);
    std::memcpy(matrix.data(), st->side_data[i].data, 36);
    return matrix;
  }
  return std::nullopt;
}

// Checks that the colour bars of the stored pattern sit where the turned picture shows
// them: `picture` is the stored picture turned clockwise by `rotation`, with `cropLeft`
// columns of the turned picture cut away, scaled to the picture's size.
void ExpectUpright(const TPicture &picture, int rotation, int cropLeft, const std::string &what) {
  ASSERT_GT(picture.width, 0) << what << ": no picture decoded";
  const bool swapped = rotation == 90 || rotation == 270;
  const int turnedWidth = (swapped ? kStoredHeight : kStoredWidth) - cropLeft;
  const int turnedHeight = swapped ? kStoredWidth : kStoredHeight;
  for (int bar = 0; bar < fixtures::kBarCount; ++bar) {
    const fixtures::PixelRect r = fixtures::PatternBarRect(bar, kStoredWidth, kStoredHeight);
    const fixtures::PixelPoint p =
        fixtures::TurnedPoint(r.CenterX(), r.CenterY(), kStoredWidth, kStoredHeight, rotation);
    const int x = (p.x - cropLeft) * picture.width / turnedWidth;
    const int y = p.y * picture.height / turnedHeight;
    const fixtures::Rgb want = fixtures::PatternBarColor(bar), got = picture.At(x, y);
    EXPECT_NEAR(got.r, want.r, 60) << what << ": bar " << bar << " at " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, 60) << what << ": bar " << bar << " at " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, 60) << what << ": bar " << bar << " at " << x << "," << y;
  }
}

class CliRotation : public ::testing::Test {
protected:
  void SetUp() override {
    test::LoadConverterLibraries();
    ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TOVI_CONFIG_DIR"); }
  tovi::test::TempDir config_, out_;
};

} // namespace

TEST_F(CliRotation, ConvertingTurnsThePictureUprightWithItsSidesSwapped) {
  for (const int rotation : {90, 180, 270}) {
    const std::string source = test::FixturePath("rotated_" + std::to_string(rotation) + ".mp4");
    const std::string output = out_.file("run_" + std::to_string(rotation) + ".mp4");
    const RunResult run = RunCli("run -i " + Quote(source) + " -vcodec mpeg4 -an -y " + Quote(output));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const TPicture picture = FirstPicture(output);
    const bool swapped = rotation != 180;
    EXPECT_EQ(picture.width, swapped ? kStoredHeight : kStoredWidth) << rotation;
    EXPECT_EQ(picture.height, swapped ? kStoredWidth : kStoredHeight) << rotation;
    ExpectUpright(picture, rotation, 0, "run " + std::to_string(rotation));
    EXPECT_FALSE(DisplayMatrix(output)) << rotation << ": the upright picture must not be turned again";
  }

  // Through a filter graph of the user's, with a crop of the shown picture's left side.
  const std::string source = test::FixturePath("rotated_90.mp4");
  const std::string filtered = out_.file("filtered.mp4");
  RunResult run =
      RunCli("run -i " + Quote(source) + " -vf null -cropleft 20 -vcodec mpeg4 -an -y " + Quote(filtered));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const TPicture cropped = FirstPicture(filtered);
  EXPECT_EQ(cropped.width, kStoredHeight - 20);
  EXPECT_EQ(cropped.height, kStoredWidth);
  ExpectUpright(cropped, 90, 20, "-vf null -cropleft 20");

  // With a profile: the size is the profile's, the picture upright in it.
  const std::string folder = out_.file("profile");
  run = RunCli("convert " + Quote(source) + " --profile 0 --zoom full --out " + Quote(folder));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const TPicture stretched = FirstPicture(folder + "/rotated_90_(new).mp4");
  ExpectUpright(stretched, 90, 0, "convert --zoom full");

  // Letterboxed, the portrait picture keeps its shape: the red bar, 60 x 32 as shown,
  // is about 1.9 times as wide as it is tall.
  const std::string boxedFolder = out_.file("boxed");
  run = RunCli("convert " + Quote(source) + " --profile 0 --zoom lbox --out " + Quote(boxedFolder));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const TPicture boxed = FirstPicture(boxedFolder + "/rotated_90_(new).mp4");
  ASSERT_GT(boxed.width, 0);
  int left = boxed.width, right = -1, top = boxed.height, bottom = -1;
  for (int y = 0; y < boxed.height; ++y)
    for (int x = 0; x < boxed.width; ++x)
      if (const fixtures::Rgb c = boxed.At(x, y); c.r > 180 && c.g < 80 && c.b < 80) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, left) << "no red bar in the letterboxed picture";
  EXPECT_NEAR(double(right - left + 1) / (bottom - top + 1), 60.0 / 32.0, 0.2)
      << "red bar " << right - left + 1 << " x " << bottom - top + 1;
}

TEST_F(CliRotation, StreamCopyKeepsTheDisplayMatrixAndInfoNamesTheTurn) {
  const std::string source = test::FixturePath("rotated_90.mp4");
  const std::string copy = out_.file("copy.mp4");
  const RunResult run = RunCli("run -i " + Quote(source) + " -vcodec copy -acodec copy -y " + Quote(copy));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto sourceMatrix = DisplayMatrix(source), copiedMatrix = DisplayMatrix(copy);
  ASSERT_TRUE(sourceMatrix);
  ASSERT_TRUE(copiedMatrix) << "the copy lost the display matrix: players would show it sideways";
  EXPECT_EQ(*copiedMatrix, *sourceMatrix);

  for (const int rotation : {90, 180, 270}) {
    const std::string file = test::FixturePath("rotated_" + std::to_string(rotation) + ".mp4");
    const RunResult info = RunCli("info " + Quote(file));
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("160x120"), std::string::npos) << info.out; // the stored size stays
    EXPECT_NE(info.out.find(", rotation " + std::to_string(rotation) + "\xC2\xB0"), std::string::npos)
        << info.out;
  }
  const RunResult copied = RunCli("info " + Quote(copy));
  EXPECT_NE(copied.out.find(", rotation 90\xC2\xB0"), std::string::npos) << copied.out;
  const RunResult plain = RunCli("info " + Quote(test::FixturePath("short_clip.mp4")));
  EXPECT_EQ(plain.out.find(", rotation"), std::string::npos) << plain.out;
}
