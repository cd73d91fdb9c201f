// A file row's record written out and read back: through the queue journal and through
// the watermark editor's list. The record is filled field by field, each with a value
// other than its default, and what comes back is compared with it field by field, so a
// field that both the writer and the reader leave out shows as the default it fell back
// to. A journal in the format earlier versions wrote still loads.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "appcore/QueueJournal.h"
#include "appcore/WatermarkList.h"
#include "support/TestMedia.h"

using namespace tovi;

namespace {

// How many fields an aggregate has: the most initialisers it takes. Each record below
// is checked against the count its Filled... function sets, so a field added to a
// record fails the build here until it is filled (and, through the comparison, until
// the journal's field table carries it).
struct AnyField {
  template <typename T> operator T() const;
};
template <typename T, typename... Fields> constexpr std::size_t FieldCount() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; })
    return FieldCount<T, Fields..., AnyField>();
  else
    return sizeof...(Fields);
}
static_assert(FieldCount<TWmFont>() == 7, "a new font field: fill it in FilledFont and compare it");
static_assert(FieldCount<TWmRec>() == 18, "a new watermark field: fill it in FilledMark and compare it");
static_assert(FieldCount<TlvFilesRecord>() == 27, "a new record field: fill it in Filled and compare it");

TWmFont FilledFont(int seed) {
  TWmFont f;
  f.Name = "DejaVu Serif " + std::to_string(seed);
  f.Size = 31 + seed;
  f.Bold = f.Italic = f.Underline = f.StrikeOut = true;
  f.Color = MakeColor(1, 2, seed);
  return f;
}

// A watermark with every field away from its default; `seed` keeps two apart.
TWmRec FilledMark(int kind, int seed) {
  TWmRec m;
  m.Text = "\u00a9 Tovi \"" + std::to_string(seed) + "\"\n";
  m.Font = FilledFont(seed);
  m.TextLeft = 10 + seed, m.TextTop = -20 - seed, m.TextWidth = 300 + seed, m.TextHeight = 40 + seed;
  m.TextOpacity = 77 + seed;
  m.BackgroundColor = MakeColor(9, 8, seed);
  m.OpaqueBackground = false;
  m.PictureFile = "/logos/\u0432\u0438\u0434\u0435\u043e " + std::to_string(seed) + ".png";
  m.PictureLeft = 7 + seed, m.PictureTop = 6 + seed, m.PictureWidth = 64 + seed, m.PictureHeight = 32 + seed;
  m.PictureOpacity = 90 + seed;
  m.Kind = kind;
  m.Start = 3 + seed, m.End = 9 + seed;
  return m;
}

TlvFilesRecord Filled() {
  TlvFilesRecord r;
  r.SelectionIndex = 4;
  r.SourceFile = "/in/\u0412\u0438\u0434\u0435\u043e clip\t2.mp4";
  r.DestinationFile = "/out/clip_(new).mkv";
  r.DurationSeconds = 4000;
  r.TrimStart = 12'500'000;
  r.TrimLength = 3'000'000'000; // past 32 bits
  r.ZoomMode = "pan";
  r.CropTop = 8, r.CropLeft = 16, r.CropBottom = 24, r.CropRight = 32;
  r.CropTopShown = 1, r.CropLeftShown = 2, r.CropBottomShown = 3, r.CropRightShown = 5;
  r.Watermarks = {FilledMark(TWmRec::wkText, 1), FilledMark(TWmRec::wkPicture, 2)};
  r.Brightness = 300, r.Contrast = -40, r.Saturation = 10, r.Exposure = -255;
  r.ProcessText = r.ProcessImage = true;
  r.TargetSize = "25M";
  r.OutputSubfolder = "Season 2/\u00e9t\u00e9";
  r.AudioTrack = "fre";
  r.Subtitles = "burn";
  r.SubtitleFile = "/in/\u0412\u0438\u0434\u0435\u043e clip.srt";
  return r;
}

void ExpectSameFont(const TWmFont &got, const TWmFont &want, const std::string &where) {
  SCOPED_TRACE(where + " font");
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Size, want.Size);
  EXPECT_EQ(got.Bold, want.Bold);
  EXPECT_EQ(got.Italic, want.Italic);
  EXPECT_EQ(got.Underline, want.Underline);
  EXPECT_EQ(got.StrikeOut, want.StrikeOut);
  EXPECT_EQ(got.Color, want.Color);
}

void ExpectSameMark(const TWmRec &got, const TWmRec &want, const std::string &where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.Text, want.Text);
  ExpectSameFont(got.Font, want.Font, where);
  EXPECT_EQ(got.TextLeft, want.TextLeft);
  EXPECT_EQ(got.TextTop, want.TextTop);
  EXPECT_EQ(got.TextWidth, want.TextWidth);
  EXPECT_EQ(got.TextHeight, want.TextHeight);
  EXPECT_EQ(got.TextOpacity, want.TextOpacity);
  EXPECT_EQ(got.BackgroundColor, want.BackgroundColor);
  EXPECT_EQ(got.OpaqueBackground, want.OpaqueBackground);
  EXPECT_EQ(got.PictureFile, want.PictureFile);
  EXPECT_EQ(got.PictureLeft, want.PictureLeft);
  EXPECT_EQ(got.PictureTop, want.PictureTop);
  EXPECT_EQ(got.PictureWidth, want.PictureWidth);
  EXPECT_EQ(got.PictureHeight, want.PictureHeight);
  EXPECT_EQ(got.PictureOpacity, want.PictureOpacity);
  EXPECT_EQ(got.Kind, want.Kind);
  EXPECT_EQ(got.Start, want.Start);
  EXPECT_EQ(got.End, want.End);
}

void ExpectSameRecord(const TlvFilesRecord &got, const TlvFilesRecord &want, const std::string &where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.SelectionIndex, want.SelectionIndex);
  EXPECT_EQ(got.SourceFile, want.SourceFile);
  EXPECT_EQ(got.DestinationFile, want.DestinationFile);
  EXPECT_EQ(got.DurationSeconds, want.DurationSeconds);
  EXPECT_EQ(got.TrimStart, want.TrimStart);
  EXPECT_EQ(got.TrimLength, want.TrimLength);
  EXPECT_EQ(got.ZoomMode, want.ZoomMode);
  EXPECT_EQ(got.CropTop, want.CropTop);
  EXPECT_EQ(got.CropLeft, want.CropLeft);
  EXPECT_EQ(got.CropBottom, want.CropBottom);
  EXPECT_EQ(got.CropRight, want.CropRight);
  EXPECT_EQ(got.CropTopShown, want.CropTopShown);
  EXPECT_EQ(got.CropLeftShown, want.CropLeftShown);
  EXPECT_EQ(got.CropBottomShown, want.CropBottomShown);
  EXPECT_EQ(got.CropRightShown, want.CropRightShown);
  EXPECT_EQ(got.Brightness, want.Brightness);
  EXPECT_EQ(got.Contrast, want.Contrast);
  EXPECT_EQ(got.Saturation, want.Saturation);
  EXPECT_EQ(got.Exposure, want.Exposure);
  EXPECT_EQ(got.ProcessText, want.ProcessText);
  EXPECT_EQ(got.ProcessImage, want.ProcessImage);
  EXPECT_EQ(got.TargetSize, want.TargetSize);
  EXPECT_EQ(got.OutputSubfolder, want.OutputSubfolder);
  EXPECT_EQ(got.AudioTrack, want.AudioTrack);
  EXPECT_EQ(got.Subtitles, want.Subtitles);
  EXPECT_EQ(got.SubtitleFile, want.SubtitleFile);
  ASSERT_EQ(got.Watermarks.size(), want.Watermarks.size());
  for (std::size_t i = 0; i < want.Watermarks.size(); ++i)
    ExpectSameMark(got.Watermarks[i], want.Watermarks[i], "watermark " + std::to_string(i));
  // Every member, whether the lists above name it or not.
  EXPECT_TRUE(got == want);
}

// The journal of one row holding Filled() as this program has written it since the
// journal was introduced (keys in sorted order, four-space indents): byte for byte what
// the writer made before it walked the field table.
const char *const kJournalOfFilled = R"({
    "journal": "tovi-queue-journal",
    "profileCode": 2200,
    "rows": [
        {
            "caption": "/in/Видео clip\t2.mp4",
            "checked": false,
            "record": {
                "brightness": 300,
                "contrast": -40,
                "cropBottom": 24,
                "cropBottomShown": 3,
                "cropLeft": 16,
                "cropLeftShown": 2,
                "cropRight": 32,
                "cropRightShown": 5,
                "cropTop": 8,
                "cropTopShown": 1,
                "destinationFile": "/out/clip_(new).mkv",
                "durationSeconds": 4000,
                "exposure": -255,
                "processImage": true,
                "processText": true,
                "saturation": 10,
                "selectionIndex": 4,
                "sourceFile": "/in/Видео clip\t2.mp4",
                "targetSize": "25M",
                "trimLength": 3000000000,
                "trimStart": 12500000,
                "watermarks": [
                    {
                        "backgroundColor": 67593,
                        "end": 10,
                        "font": {
                            "bold": true,
                            "color": 66049,
                            "italic": true,
                            "name": "DejaVu Serif 1",
                            "size": 32,
                            "strikeOut": true,
                            "underline": true
                        },
                        "kind": 0,
                        "opaqueBackground": false,
                        "pictureFile": "/logos/видео 1.png",
                        "pictureHeight": 33,
                        "pictureLeft": 8,
                        "pictureOpacity": 91,
                        "pictureTop": 7,
                        "pictureWidth": 65,
                        "start": 4,
                        "text": "© Tovi \"1\"\n",
                        "textHeight": 41,
                        "textLeft": 11,
                        "textOpacity": 78,
                        "textTop": -21,
                        "textWidth": 301
                    },
                    {
                        "backgroundColor": 133129,
                        "end": 11,
                        "font": {
                            "bold": true,
                            "color": 131585,
                            "italic": true,
                            "name": "DejaVu Serif 2",
                            "size": 33,
                            "strikeOut": true,
                            "underline": true
                        },
                        "kind": 1,
                        "opaqueBackground": false,
                        "pictureFile": "/logos/видео 2.png",
                        "pictureHeight": 34,
                        "pictureLeft": 9,
                        "pictureOpacity": 92,
                        "pictureTop": 8,
                        "pictureWidth": 66,
                        "start": 5,
                        "text": "© Tovi \"2\"\n",
                        "textHeight": 42,
                        "textLeft": 12,
                        "textOpacity": 79,
                        "textTop": -22,
                        "textWidth": 302
                    }
                ],
                "zoomMode": "pan"
            },
            "state": "failed"
        }
    ],
    "version": 1
}
)";

} // namespace

TEST(RecordCopies, EveryFieldSurvivesTheJournalAndTheWatermarkList) {
  EnsureGuiApplication(); // the list measures text with the GUI's fonts
  const TlvFilesRecord filled = Filled();
  ASSERT_FALSE(filled == TlvFilesRecord{});

  // The journal: written, read back.
  TQueueSnapshot saved;
  saved.ProfileCode = 2200;
  TFileRow row;
  row.Caption = filled.SourceFile;
  row.Checked = false;
  row.State = TRowState::Failed;
  row.Record = filled;
  saved.Rows = {row};
  std::string problem;
  const auto back = ParseQueue(SerializeQueue(saved), problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->ProfileCode, 2200);
  ASSERT_EQ(back->Rows.size(), 1u);
  EXPECT_EQ(back->Rows[0].Caption, filled.SourceFile);
  EXPECT_FALSE(back->Rows[0].Checked);
  EXPECT_EQ(back->Rows[0].State, TRowState::Failed);
  ExpectSameRecord(back->Rows[0].Record, filled, "journal");

  // The watermark editor: loaded into the list and confirmed unchanged, every field of
  // each watermark comes back, the other kind's half of it included.
  TWatermarkList list;
  list.Load(filled);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0).Caption(), filled.Watermarks[0].Text);
  EXPECT_EQ(list.Item(1).Caption(), filled.Watermarks[1].PictureFile);
  TlvFilesRecord confirmed = filled;
  confirmed.Watermarks.clear();
  list.WriteTo(confirmed);
  ExpectSameRecord(confirmed, filled, "watermark list");
  // Reordered, each line keeps its own watermark whole (not the fields of the one that
  // stood at its place before).
  list.MoveUp(1);
  list.WriteTo(confirmed);
  ASSERT_EQ(confirmed.Watermarks.size(), 2u);
  ExpectSameMark(confirmed.Watermarks[0], filled.Watermarks[1], "moved picture");
  ExpectSameMark(confirmed.Watermarks[1], filled.Watermarks[0], "moved text");
}

TEST(RecordCopies, AJournalWrittenByEarlierVersionsStillLoads) {
  std::string problem;
  const auto back = ParseQueue(kJournalOfFilled, problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->ProfileCode, 2200);
  ASSERT_EQ(back->Rows.size(), 1u);
  EXPECT_EQ(back->Rows[0].State, TRowState::Failed);
  EXPECT_FALSE(back->Rows[0].Checked);
  // The fields added after that journal was written read back as their defaults.
  TlvFilesRecord written = Filled();
  written.AudioTrack.clear();
  written.Subtitles.clear();
  written.SubtitleFile.clear();
  written.OutputSubfolder.clear();
  ExpectSameRecord(back->Rows[0].Record, written, "journal text");
}
