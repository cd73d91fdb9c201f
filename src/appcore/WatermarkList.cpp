/*
 * Converts between the watermarks of a file record and the editor's lines, and edits the list of
 * lines. FromRecord and ToRecord use BoxOf, so one mapping of the six box fields for the line's
 * kind works both ways; ToRecord starts from Source, so fields the line does not hold come back
 * unchanged. AddText and AddPicture centre the new box in the frame and span it from 0 to the
 * duration, with text boxes sized by MeasureText.
 */
#include "appcore/WatermarkList.h"

#include <QtGui/QImageReader>

#include <algorithm>
#include <tuple>
#include <utility>

#include "appcore/WatermarkRenderer.h"

namespace tovi {

const std::array<TColor, 16> &StandardColors() {
  // The order is the colour lists' order: StandardColorIndex and the fixed indices below refer to
  // these places.
  static const std::array<TColor, 16> colors{
      MakeColor(0, 0, 0),       MakeColor(128, 0, 0),   MakeColor(0, 128, 0),   MakeColor(128, 128, 0),
      MakeColor(0, 0, 128),     MakeColor(128, 0, 128), MakeColor(0, 128, 128), MakeColor(128, 128, 128),
      MakeColor(192, 192, 192), MakeColor(255, 0, 0),   MakeColor(0, 255, 0),   MakeColor(255, 255, 0),
      MakeColor(0, 0, 255),     MakeColor(255, 0, 255), MakeColor(0, 255, 255), MakeColor(255, 255, 255)};
  return colors;
}

int StandardColorIndex(TColor color) {
  const auto &colors = StandardColors();
  const auto it = std::find(colors.begin(), colors.end(), color);
  // Only an exact match counts; any other colour gives -1.
  return it == colors.end() ? -1 : static_cast<int>(it - colors.begin());
}

TWmStyle DefaultWmStyle(const std::string &firstFontName) {
  TWmStyle style;
  style.Font.Name = firstFontName;
  style.Font.Size = 26;
  style.Font.Color = StandardColors()[12]; // blue
  // Index 2 is (0, 128, 0).
  style.BackgroundColor = StandardColors()[2];
  style.OpaqueBackground = true;
  style.Opacity = 125;
  return style;
}

namespace {

// A watermark's box of one kind: its text or picture file, place, size and opacity. The
// one mapping between a line's fields and a record's, used both ways.
template <typename Mark> auto BoxOf(Mark &m, int kind) {
  // Returns a tuple of references: assigning to it writes into `m`, reading it copies out, and a
  // const `m` gives const references for reading only.
  return kind == TWmRec::wkText
             ? std::tie(m.Text, m.TextLeft, m.TextTop, m.TextWidth, m.TextHeight, m.TextOpacity)
             : std::tie(m.PictureFile, m.PictureLeft, m.PictureTop, m.PictureWidth, m.PictureHeight,
                        m.PictureOpacity);
}

} // namespace

TWmItem TWmItem::FromRecord(const TWmRec &rec) {
  TWmItem item;
  item.Source = rec;
  // Any kind other than picture becomes a text line.
  item.Kind = rec.Kind == TWmRec::wkPicture ? TWmRec::wkPicture : TWmRec::wkText;
  item.Start = rec.Start;
  item.End = rec.End;
  item.Font = rec.Font;
  item.BackgroundColor = rec.BackgroundColor;
  item.OpaqueBackground = rec.OpaqueBackground;
  std::string &caption = item.Kind == TWmRec::wkText ? item.Text : item.PictureFile;
  // The record's text or picture file goes into the matching field of the line; the other one
  // stays empty.
  std::tie(caption, item.Left, item.Top, item.Width, item.Height, item.Opacity) = BoxOf(rec, item.Kind);
  return item;
}

TWmRec TWmItem::ToRecord() const {
  TWmRec rec = Source;
  rec.Kind = Kind;
  rec.Start = Start;
  rec.End = End;
  // Style fields are written only for text lines; a picture line keeps Source's.
  if (Kind == TWmRec::wkText) {
    rec.Font = Font;
    rec.BackgroundColor = BackgroundColor;
    rec.OpaqueBackground = OpaqueBackground;
  }
  // Caption() is the text or the picture file, whichever the kind uses.
  BoxOf(rec, Kind) = std::tie(Caption(), Left, Top, Width, Height, Opacity);
  return rec;
}

void TWatermarkList::Load(const TlvFilesRecord &record) {
  items_.clear();
  for (const TWmRec &rec : record.Watermarks)
    items_.push_back(TWmItem::FromRecord(rec));
}

void TWatermarkList::WriteTo(TlvFilesRecord &record) const {
  record.Watermarks.clear();
  for (const TWmItem &item : items_)
    record.Watermarks.push_back(item.ToRecord());
}

int TWatermarkList::AddText(const TWmStyle &style, int frameWidth, int frameHeight, int durationSeconds) {
  TWmItem item;
  item.Kind = TWmRec::wkText;
  item.Text = kNewText;
  item.Font = style.Font;
  item.BackgroundColor = style.BackgroundColor;
  item.OpaqueBackground = style.OpaqueBackground;
  item.Opacity = std::clamp(style.Opacity, 0, 255);
  MeasureText(item.Text, item.Font, item.Width, item.Height);
  // E.g. a frame 1280 wide and a box 200 wide give Left 540; a box wider than the frame gets a
  // negative Left.
  item.Left = (frameWidth - item.Width) / 2;
  item.Top = (frameHeight - item.Height) / 2;
  item.Start = 0;
  // A negative duration gives a range ending at 0.
  item.End = std::max(0, durationSeconds);
  items_.push_back(std::move(item));
  return Count() - 1;
}

int TWatermarkList::AddPicture(const std::string &file, int opacity, int frameWidth, int frameHeight,
                               int durationSeconds) {
  // Only the size is needed here; the renderer reads the pixels at conversion time.
  QImageReader reader(QString::fromStdString(file));
  // When the reader cannot tell the size without decoding, the picture is decoded to learn it.
  const QSize size = reader.size().isValid() ? reader.size() : reader.read().size();
  if (!size.isValid() || size.isEmpty())
    throw TWatermarkError("Cannot load the watermark picture " + file + ": " +
                          reader.errorString().toStdString() + ".");
  TWmItem item;
  item.Kind = TWmRec::wkPicture;
  item.PictureFile = file;
  item.Opacity = std::clamp(opacity, 0, 255);
  item.Width = size.width();
  item.Height = size.height();
  item.Left = (frameWidth - item.Width) / 2;
  item.Top = (frameHeight - item.Height) / 2;
  item.Start = 0;
  item.End = std::max(0, durationSeconds);
  items_.push_back(std::move(item));
  return Count() - 1;
}

int TWatermarkList::Delete(int index) {
  // An index out of range removes nothing and returns 0, or -1 for an empty list.
  if (index < 0 || index >= Count()) return items_.empty() ? -1 : 0;
  items_.erase(items_.begin() + index);
  if (items_.empty()) return -1;
  return std::max(0, index - 1);
}

int TWatermarkList::MoveUp(int index) {
  if (index <= 0 || index >= Count()) return index;
  std::swap(items_[static_cast<std::size_t>(index)], items_[static_cast<std::size_t>(index - 1)]);
  return index - 1;
}

int TWatermarkList::MoveDown(int index) {
  if (index < 0 || index + 1 >= Count()) return index;
  std::swap(items_[static_cast<std::size_t>(index)], items_[static_cast<std::size_t>(index + 1)]);
  return index + 1;
}

void TWatermarkList::SetText(int index, const std::string &text) {
  TWmItem &item = Item(index);
  // Picture lines are left unchanged; a text line's Left and Top stay as they are.
  if (item.Kind != TWmRec::wkText) return;
  item.Text = text;
  FitTextBox(index);
}

void TWatermarkList::FitTextBox(int index) {
  TWmItem &item = Item(index);
  if (item.Kind != TWmRec::wkText) return;
  // An empty text is measured as a single space, so the box keeps the height of a line.
  MeasureText(item.Text.empty() ? std::string(" ") : item.Text, item.Font, item.Width, item.Height);
}

} // namespace tovi
