// Conversion start through the real converter: watermark time ranges and effects in
// the output pictures, trims, skipped rows, the no-checked-row warning and the
// completion actions.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <array>
#include <vector>

#include "ConversionTestSupport.h"
#include "DecodedMedia.h"
#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/Settings.h"
#include "appcore/WatermarkRenderer.h"
#include "fixtures/Pattern.h"
#include "media/RGBHolder.h"

using namespace tovi;
using namespace tovi::test;

namespace {

struct FakeActions : ICompletionActions {
  std::vector<std::string> calls;
  void OpenOutputFolder(const std::string &folder) override { calls.push_back("open " + folder); }
  void ShutDown() override { calls.push_back("shutdown"); }
};

class Conversion : public QueueConversionTest {};

} // namespace

// A white square stamped for second 1 only, over the clip's black colour bar (the
// pattern's lower right); black text on black for the whole clip over the frame-number
// cells in the upper left (drawn with QPainter on the worker thread).
TEST_F(Conversion, WatermarksFollowTheirTimeRanges) {
  const std::string picture = config_.File("white.bmp");
  QImage white(16, 16, QImage::Format_RGB888);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(QString::fromStdString(picture)));

  std::vector<TFileRow> rows{RowFor(FixturePath("h264_aac.mp4"))}; // 176x144, 2 s
  TWmRec p;
  p.Kind = TWmRec::wkPicture;
  p.PictureFile = picture;
  p.PictureLeft = 150;
  p.PictureTop = 110;
  p.PictureOpacity = 255;
  p.Start = 1;
  p.End = 1;
  rows[0].Record.Watermarks.push_back(p);
  TWmRec text;
  text.Text = "Tovi";
  text.Font.Color = MakeColor(0, 0, 0);
  text.BackgroundColor = MakeColor(0, 0, 0);
  text.TextOpacity = 255;
  text.End = 1000;
  MeasureText(text.Text, text.Font, text.TextWidth, text.TextHeight);
  rows[0].Record.Watermarks.push_back(text);
  ASSERT_TRUE(rows[0].Record.NeedsCustomHook());

  const ConversionRun run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), 1u);
  ASSERT_TRUE(run.notices[0].Finished) << run.notices[0].ExceptionMsg;

  int before = 0, during = 0;
  const DecodedMedia m = DecodeFile(rows[0].Record.DestinationFile, [&](AVFrame *f) {
    const double t = f->best_effort_timestamp * 0.001; // matroska: milliseconds
    EXPECT_LT(MeanLuma(f, 2, 2, std::min(text.TextWidth, 170) - 4, std::min(text.TextHeight, 30) - 4), 30)
        << "text box at " << f->best_effort_timestamp;
    const double luma = MeanLuma(f, 152, 112, 12, 12);
    if (t < 0.98) {
      ++before;
      EXPECT_LT(luma, 60) << "no mark at " << t;
    } else if (t > 1.02 && t < 1.98) {
      ++during;
      EXPECT_GT(luma, 200) << "mark at " << t;
    }
  });
  ASSERT_EQ(m.width, 176);
  EXPECT_GT(before, 20);
  EXPECT_GT(during, 20);
}

// Mean of chroma plane `plane` (1 Cb, 2 Cr) over a rectangle given in picture pixels of a
// 4:2:0 picture.
double MeanChroma(const AVFrame *f, int plane, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0 / 2; y < (y0 + h) / 2; ++y)
    for (int x = x0 / 2; x < (x0 + w) / 2; ++x)
      sum += f->data[plane][y * f->linesize[plane] + x];
  return sum / ((w / 2) * (h / 2));
}

// A logo edited between two runs of one session is stamped as it now is: each run reads
// the picture files again.
TEST_F(Conversion, AWatermarkPictureEditedBetweenRunsIsStampedAsItNowIs) {
  const std::string logo = config_.File("logo.png");
  const auto paint = [&](Qt::GlobalColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(logo), "PNG"));
  };
  TWmRec p;
  p.Kind = TWmRec::wkPicture;
  p.PictureFile = logo;
  p.PictureLeft = 96;
  p.PictureTop = 48;
  p.PictureOpacity = 255;
  p.End = 1000;
  // Cb and Cr of the mark's inside in the middle picture of the output.
  const auto markColour = [&](const std::string &file) {
    std::array<double, 2> chroma{-1, -1};
    int n = 0;
    DecodeFile(file, [&](const AVFrame *f) {
      if (n++ == 10) chroma = {MeanChroma(f, 1, 100, 52, 24, 24), MeanChroma(f, 2, 100, 52, 24, 24)};
    });
    return chroma;
  };

  ASSERT_NO_FATAL_FAILURE(paint(Qt::red));
  std::vector<TFileRow> rows{RowFor(FixturePath("short_clip.mp4"))};
  rows[0].Record.Watermarks.push_back(p);
  ConversionRun run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), 1u);
  ASSERT_TRUE(run.notices[0].Finished) << run.notices[0].ExceptionMsg;
  const auto red = markColour(rows[0].Record.DestinationFile);
  EXPECT_GT(red[1], 200) << "red: high Cr";
  EXPECT_LT(red[0], 110) << "red: low Cb";

  ASSERT_NO_FATAL_FAILURE(paint(Qt::blue));
  run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), 1u);
  ASSERT_TRUE(run.notices[0].Finished) << run.notices[0].ExceptionMsg;
  const auto blue = markColour(rows[0].Record.DestinationFile);
  EXPECT_GT(blue[0], 200) << "blue: high Cb, not the old red logo";
  EXPECT_LT(blue[1], 140) << "blue: low Cr, not the old red logo";
}

TEST_F(Conversion, EffectsReachTheOutputAndTrimSetsTheRange) {
  std::vector<TFileRow> rows{RowFor(FixturePath("h264_aac.mp4"))};
  rows[0].Record.Brightness = 0; // every channel to 1: a black picture
  rows[0].Record.TrimStart = 500000;
  rows[0].Record.TrimLength = 1000000;
  const ConversionRun run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), 1u);
  ASSERT_TRUE(run.notices[0].Finished) << run.notices[0].ExceptionMsg;
  double brightest = 0;
  const DecodedMedia m = DecodeFile(rows[0].Record.DestinationFile, [&](AVFrame *f) {
    brightest = std::max(brightest, MeanLuma(f, 0, 0, 176, 144));
  });
  EXPECT_LT(brightest, 25);
  EXPECT_NEAR(m.videoEnd - m.videoStart, 1.0, m.frameSeconds + 1e-3);
}

TEST_F(Conversion, NoCheckedRowWarnsAndStartsNothing) {
  std::vector<TFileRow> rows{RowFor(FixturePath("h264_aac.mp4"))};
  rows[0].Checked = false;
  EXPECT_FALSE(queue_.StartConversion(rows, options_));
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{"Warning: Please select a file by clicking the check box!"}));
  EXPECT_EQ(converter_.TaskCount(), 0);
}

TEST_F(Conversion, CompletionActionsOnceAfterTheLastTaskFinished) {
  std::vector<TFileRow> rows{RowFor(FixturePath("short_clip.mp4")), RowFor(FixturePath("audio_only.wav")),
                             RowFor(FixturePath("short_clip.mp4"))};
  rows[1].Checked = false;
  FakeActions actions;
  const ConversionRun run = RunConversion(converter_, queue_, rows, options_, &actions, true, true);
  ASSERT_EQ(run.notices.size(), 2u);
  EXPECT_EQ(queue_.TaskRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"open " + *options_.OutDir, "shutdown"}));
  EXPECT_EQ(rows[0].Progress, "100%");
  EXPECT_TRUE(rows[1].Progress.empty());
  EXPECT_NE(rows[0].Record.DestinationFile, rows[2].Record.DestinationFile) << "never the same output twice";
  EXPECT_TRUE(run.allEnded);
}

TEST_F(Conversion, AFailedLastTaskRunsNoCompletionAndBadRowsAreSkipped) {
  const std::string missingPicture = config_.File("missing.bmp");
  std::vector<TFileRow> rows{RowFor(FixturePath("short_clip.mp4")), RowFor(config_.File("no-such-file.mp4")),
                             RowFor(FixturePath("short_clip.mp4")), RowFor(FixturePath("truncated.mp4"))};
  TWmRec p;
  p.Kind = TWmRec::wkPicture;
  p.PictureFile = missingPicture;
  rows[2].Record.Watermarks.push_back(p);
  FakeActions actions;
  const ConversionRun run = RunConversion(converter_, queue_, rows, options_, &actions, true, false);
  ASSERT_EQ(queue_.RowErrors().size(), 3u);
  EXPECT_EQ(queue_.RowErrors()[0].first, 1);
  EXPECT_EQ(queue_.RowErrors()[1].first, 2);
  EXPECT_NE(queue_.RowErrors()[1].second.find("missing.bmp"), std::string::npos);
  EXPECT_EQ(queue_.RowErrors()[2].first, 3);
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_TRUE(run.notices[0].Finished);
  EXPECT_EQ(actions.calls.size(), 1u) << "the only task was the last";

  // A stopped last task: no completion.
  TTerminateInfo stopped;
  stopped.TaskIndex = 0;
  stopped.Finished = false;
  actions.calls.clear();
  rows[0].Progress = "42%";
  EXPECT_EQ(queue_.HandleTerminate(stopped, rows, true, true, &actions), 0);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(rows[0].Progress, "Cancelled") << "a stopped row is not left at its last percentage";
}

// The settings file holds no section for the profile: the first start seeds it, so the
// video is converted, not silently dropped.
TEST_F(Conversion, AProfileWithoutUserSectionKeepsItsVideo) {
  TIniFile settings(global_.SettingsFile());
  ASSERT_FALSE(settings.SectionExists(ProfileSection(0)));
  options_.ProfileCode = 0; // iPod Video MPEG-4, 320x240
  std::vector<TFileRow> rows{RowFor(FixturePath("short_clip.mp4"))};
  const ConversionRun run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), 1u);
  ASSERT_TRUE(run.notices[0].Finished) << run.notices[0].ExceptionMsg;
  const DecodedMedia m = DecodeFile(rows[0].Record.DestinationFile);
  EXPECT_EQ(m.videoCodec, "mpeg4");
  EXPECT_EQ(m.width, 320);
  EXPECT_EQ(settings.ReadString(ProfileSection(0), "paraVideoEncoder", ""), "mpeg4");
}

namespace {

// Mean colour (B, G, R) inside colour bar `bar` of the first picture of `file`, as a
// player shows it (the picture's own matrix, or the usual one for its size), clear of
// the edges that chroma subsampling blurs.
std::vector<std::array<double, 3>> FirstPictureBars(const std::string &file) {
  std::vector<std::array<double, 3>> bars;
  DecodeFile(file, [&](AVFrame *f) {
    if (!bars.empty()) return;
    TRGBHolder holder;
    if (!ConvertToBitmap(holder, f)) return;
    for (int bar = 0; bar < fixtures::kBarCount; ++bar) {
      const fixtures::PixelRect r = fixtures::PatternBarRect(bar, f->width, f->height);
      std::array<double, 3> sum{};
      int n = 0;
      for (int y = r.y + 8; y < r.y + r.height - 8; ++y)
        for (int x = r.x + 8; x < r.x + r.width - 8; ++x, ++n)
          for (int c = 0; c < 3; ++c)
            sum[static_cast<std::size_t>(c)] += holder.Bitmap->ScanLine(y)[x * 3 + c];
      for (double &s : sum)
        s /= n;
      bars.push_back(sum);
    }
    ResetHolder(holder);
  });
  return bars;
}

} // namespace

// A high-definition picture is coded BT.709: an adjustment must convert it with that
// matrix both ways, or one brightness step turns green towards blue. Saturation 0 gives
// the grey of each colour's own brightness in that standard (green far above red, red
// above blue). A standard-definition (BT.601) picture keeps its hues likewise.
TEST_F(Conversion, AdjustmentsKeepTheHuesOfHdAndSdPictures) {
  const std::string hd = FixturePath("bars_720p.mp4"), sd = FixturePath("h264_aac.mp4");
  std::vector<TFileRow> rows{RowFor(hd), RowFor(hd), RowFor(hd), RowFor(sd), RowFor(sd)};
  rows[1].Record.Brightness = 256; // one step
  rows[2].Record.Saturation = 0;
  rows[4].Record.Brightness = 256;
  const ConversionRun run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), rows.size());
  for (const TTerminateInfo &notice : run.notices)
    ASSERT_TRUE(notice.Finished) << notice.ExceptionMsg;
  std::vector<std::vector<std::array<double, 3>>> bars;
  for (const TFileRow &row : rows) {
    bars.push_back(FirstPictureBars(row.Record.DestinationFile));
    ASSERT_EQ(bars.back().size(), static_cast<std::size_t>(fixtures::kBarCount))
        << row.Record.DestinationFile;
  }
  for (int bar = 0; bar < fixtures::kBarCount; ++bar) {
    const auto b = static_cast<std::size_t>(bar);
    const fixtures::Rgb want = fixtures::PatternBarColor(bar);
    const std::array<double, 3> plain = bars[0][b];
    // The plain conversion shows the pattern's colours.
    EXPECT_NEAR(plain[0], want.b, 8) << "bar " << bar;
    EXPECT_NEAR(plain[1], want.g, 8) << "bar " << bar;
    EXPECT_NEAR(plain[2], want.r, 8) << "bar " << bar;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(bars[1][b][static_cast<std::size_t>(c)], plain[static_cast<std::size_t>(c)], 4)
          << "HD bar " << bar << " channel " << c << " after one brightness step";
      EXPECT_NEAR(bars[4][b][static_cast<std::size_t>(c)], bars[3][b][static_cast<std::size_t>(c)], 4)
          << "SD bar " << bar << " channel " << c << " after one brightness step";
    }
    // Saturation 0: a grey of the colour's BT.709 luma.
    const std::array<double, 3> grey = bars[2][b];
    const double luma = 0.0722 * plain[0] + 0.7152 * plain[1] + 0.2126 * plain[2];
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(grey[static_cast<std::size_t>(c)], luma, 5) << "bar " << bar << " channel " << c;
  }
}

// A web-style MP4 cut at half opens and converts to its end; the termination record says
// how far the source went of what it states, and an intact file says nothing.
TEST_F(Conversion, ASourceCutShortIsConvertedAndSaysWhereItEnded) {
  std::vector<TFileRow> rows{RowFor(FixturePath("index_first_half.mp4")),
                             RowFor(FixturePath("index_first.mp4"))};
  const ConversionRun run = RunConversion(converter_, queue_, rows, options_);
  ASSERT_EQ(run.notices.size(), 2u);
  const TTerminateInfo &cut = run.notices[0].TaskIndex == 0 ? run.notices[0] : run.notices[1];
  const TTerminateInfo &whole = run.notices[0].TaskIndex == 0 ? run.notices[1] : run.notices[0];
  ASSERT_TRUE(cut.Finished) << cut.ExceptionMsg;
  ASSERT_TRUE(whole.Finished) << whole.ExceptionMsg;
  const DecodedMedia m = DecodeFile(rows[0].Record.DestinationFile);
  EXPECT_GT(m.videoEnd, 1.0);
  EXPECT_LT(m.videoEnd, 3.0);
  ASSERT_TRUE(cut.SourceEndedEarly());
  EXPECT_NEAR(cut.SourceStatedUs / 1e6, 4.0, 0.1);
  EXPECT_NEAR(cut.SourceEndedUs / 1e6, m.videoEnd, 0.2);
  EXPECT_FALSE(whole.SourceEndedEarly());
  EXPECT_EQ(whole.SourceEndedUs, -1);
}
