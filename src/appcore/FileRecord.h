// One row of the file list: the source, its output name and the user's editing choices
// (trim, crop, zoom, picture adjustments, watermarks, audio tracks and subtitles).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovi {

// Colours are stored as the settings file and the dialogs hold them: 0x00BBGGRR.
using TColor = std::uint32_t;
inline constexpr int ColorRed(TColor c) { return static_cast<int>(c & 0xFF); }
inline constexpr int ColorGreen(TColor c) { return static_cast<int>((c >> 8) & 0xFF); }
inline constexpr int ColorBlue(TColor c) { return static_cast<int>((c >> 16) & 0xFF); }
inline constexpr TColor MakeColor(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The font of a text watermark.
struct TWmFont {
  std::string Name = "DejaVu Sans";
  int Size = 26; // points
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  TColor Color = MakeColor(0, 0, 255);

  bool operator==(const TWmFont &) const = default;
};

// One watermark. Positions and sizes are in source-picture pixels; opacities 0..255
// (255 opaque); Start and End are the first and last whole second of the frame time
// stamps on which it is stamped.
struct TWmRec {
  enum TKind { wkText = 0, wkPicture = 1 };

  std::string Text;
  TWmFont Font;
  int TextLeft = 0, TextTop = 0, TextWidth = 0, TextHeight = 0;
  int TextOpacity = 255;
  TColor BackgroundColor = MakeColor(0, 255, 0);
  bool OpaqueBackground = true;
  std::string PictureFile;
  int PictureLeft = 0, PictureTop = 0, PictureWidth = 0, PictureHeight = 0;
  int PictureOpacity = 255;
  int Kind = wkText;
  int Start = 0, End = 0;

  // True when the watermark is stamped on a frame at `ptsUs` microseconds.
  bool CoversTime(std::int64_t ptsUs) const;
  bool operator==(const TWmRec &) const = default;
};

struct TlvFilesRecord {
  std::int32_t SelectionIndex = 0;
  std::string SourceFile;
  std::string DestinationFile;
  // The folder below the output folder the output goes to, when the structure of an
  // added folder is kept ("Films/Season 1"); empty: the output folder itself.
  std::string OutputSubfolder;
  std::int32_t DurationSeconds = 0;
  std::int64_t TrimStart = 0;  // microseconds
  std::int64_t TrimLength = 0; // microseconds, 0 = to the end
  std::string ZoomMode = "lbox";
  std::int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;
  std::int32_t CropTopShown = 0, CropLeftShown = 0, CropBottomShown = 0, CropRightShown = 0;
  std::vector<TWmRec> Watermarks;
  std::int32_t Brightness = 255; // 0..512, 255 neutral
  std::int32_t Contrast = 0;     // -100..100, 0 neutral
  std::int32_t Saturation = 255; // 0..512, 255 neutral
  std::int32_t Exposure = 0;     // -255..512, 0 neutral
  bool ProcessText = false;
  bool ProcessImage = false;
  // The row's size target ("25M", see SizeTarget.h); empty: the profile's, if any.
  std::string TargetSize;
  // The audio tracks converted: "" the source's default track, "all", a track number (1 =
  // the first) or a language ("eng"). See TrackChoice.h.
  std::string AudioTrack;
  // The subtitles: "keep" (also ""), "burn" or "none"; from SubtitleFile when it is set,
  // else from the source.
  std::string Subtitles;
  std::string SubtitleFile;

  bool HasEffects() const { return Brightness != 255 || Contrast != 0 || Saturation != 255 || Exposure != 0; }
  bool AnyCropMargin() const { return CropTop > 0 || CropBottom > 0 || CropLeft > 0 || CropRight > 0; }
  // Picture adjustments, or any watermark with a text or a picture file.
  bool NeedsCustomHook() const;
  bool operator==(const TlvFilesRecord &) const = default;
};

// The fields of each record, once, with the name each is stored under: whatever writes a
// record out and reads it back (the queue journal) walks these lists, so a field is
// written exactly when it is read. A field added to a record above belongs here too.
// `visit(name, field)` is called for every field in order; `Rec` may be const. A font is
// one field of a watermark and the watermarks one field of a file record: the visitor
// descends into them with the functions below.
template <typename Font, typename Visit> void VisitFontFields(Font &f, Visit &&visit) {
  visit("name", f.Name);
  visit("size", f.Size);
  visit("bold", f.Bold);
  visit("italic", f.Italic);
  visit("underline", f.Underline);
  visit("strikeOut", f.StrikeOut);
  visit("color", f.Color);
}

template <typename Mark, typename Visit> void VisitWatermarkFields(Mark &m, Visit &&visit) {
  visit("text", m.Text);
  visit("font", m.Font);
  visit("textLeft", m.TextLeft);
  visit("textTop", m.TextTop);
  visit("textWidth", m.TextWidth);
  visit("textHeight", m.TextHeight);
  visit("textOpacity", m.TextOpacity);
  visit("backgroundColor", m.BackgroundColor);
  visit("opaqueBackground", m.OpaqueBackground);
  visit("pictureFile", m.PictureFile);
  visit("pictureLeft", m.PictureLeft);
  visit("pictureTop", m.PictureTop);
  visit("pictureWidth", m.PictureWidth);
  visit("pictureHeight", m.PictureHeight);
  visit("pictureOpacity", m.PictureOpacity);
  visit("kind", m.Kind);
  visit("start", m.Start);
  visit("end", m.End);
}

template <typename Record, typename Visit> void VisitRecordFields(Record &r, Visit &&visit) {
  visit("selectionIndex", r.SelectionIndex);
  visit("sourceFile", r.SourceFile);
  visit("destinationFile", r.DestinationFile);
  visit("outputSubfolder", r.OutputSubfolder);
  visit("durationSeconds", r.DurationSeconds);
  visit("trimStart", r.TrimStart);
  visit("trimLength", r.TrimLength);
  visit("zoomMode", r.ZoomMode);
  visit("cropTop", r.CropTop);
  visit("cropLeft", r.CropLeft);
  visit("cropBottom", r.CropBottom);
  visit("cropRight", r.CropRight);
  visit("cropTopShown", r.CropTopShown);
  visit("cropLeftShown", r.CropLeftShown);
  visit("cropBottomShown", r.CropBottomShown);
  visit("cropRightShown", r.CropRightShown);
  visit("watermarks", r.Watermarks);
  visit("brightness", r.Brightness);
  visit("contrast", r.Contrast);
  visit("saturation", r.Saturation);
  visit("exposure", r.Exposure);
  visit("processText", r.ProcessText);
  visit("processImage", r.ProcessImage);
  visit("targetSize", r.TargetSize);
  visit("audioTrack", r.AudioTrack);
  visit("subtitles", r.Subtitles);
  visit("subtitleFile", r.SubtitleFile);
}

} // namespace tovi
