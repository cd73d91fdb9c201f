// Finding the media below a folder: what counts as media (by content, whatever the name
// says), the natural order of the files, and the rows made of what was found. (The worker
// scan, its counts and its cancel are tested through the main window.)
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "AppcoreTestSupport.h"
#include "appcore/FolderScan.h"
#include "appcore/Settings.h"
#include "support/TestMedia.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

// Parent folders are made first, so a nested path such as deep/er can be written in one call;
// binary mode keeps the bytes exactly as given.
void WriteFile(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// overwrite_existing lets a fixture replace a file already at the target; without it copy_file
// would throw when the target exists.
void CopyFixture(const std::string &name, const fs::path &to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(FixturePath(name), to, fs::copy_options::overwrite_existing);
}

// ASSERT_TRUE inside a void helper returns only from this helper: the calling test is marked
// failed but keeps running with the picture missing.
void WritePicture(const fs::path &path, const char *format) {
  fs::create_directories(path.parent_path());
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), format)) << path;
}

// One-pixel GIFs, byte for byte: a still picture, and two frames a tenth of a second apart.
const std::string kGifHead("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
const std::string
    kGifFrame("!\xf9\x04\x00\x0a\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 23);
// A single frame before the ";" trailer is the still picture that LookAtFile calls "a picture";
// kAnimatedGif repeats the frame, and the media test expects that one to count as media.
const std::string kStillGif = kGifHead + kGifFrame + ";";
const std::string kAnimatedGif = kGifHead + kGifFrame + kGifFrame + kGifFrame + ";";

// Two SubRip cues with no picture or sound; written as film.srt, the file is expected to be
// refused with the cause "subtitles only".
const char *const kSubtitles = "1\n00:00:00,500 --> 00:00:01,500\nHello there\n\n"
                               "2\n00:00:02,000 --> 00:00:03,000\nGoodbye\n\n";

// Used to match directory entries against the expected media names and to label each trace.
std::string Leaf(const std::string &path) { return fs::path(path).filename().string(); }

// Each name in expected sorts as listed: clip1 before clip10, and 9 before 80 because the numbers
// compare by value. clip1 and Clip2 stay apart only by their numbers, not by letter case.
// a/sub/x.mp4 comes before "a b/clip.mp4", so the folder a stays together.
TEST(FolderScan, NaturalOrderPutsNumbersByValueAndKeepsFoldersTogether) {
  const std::vector<std::string> expected = {"a/clip1.mp4", "a/Clip2.mp4",  "a/clip10.mp4", "a/clip010b.mp4",
                                             "a/sub/x.mp4", "a b/clip.mp4", "b/1.mp4",      "b/9.mp4",
                                             "b/80.mp4",    "b/100.mp4"};
  std::vector<std::string> shuffled = expected;
  // A fixed seed (7) gives the same scramble on every run, so a failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::sort(shuffled.begin(), shuffled.end(), NaturalLess);
  EXPECT_EQ(shuffled, expected);
  // A strict order: never both ways, never a name before itself.
  for (const auto &a : expected)
    for (const auto &b : expected)
      EXPECT_FALSE(NaturalLess(a, b) && NaturalLess(b, a)) << a << " / " << b;
  EXPECT_FALSE(NaturalLess("x7", "x7"));
  // x007 and x7 have the same numeric value, yet exactly one of them must come first, so the sort
  // still has a tie-break.
  EXPECT_NE(NaturalLess("x007", "x7"), NaturalLess("x7", "x007"));
}

// Each file is judged by its bytes. A picture named image.mp4 is not media, and a WAV named
// misnamed.jpg is. Every file that is not media must still give a cause.
TEST(FolderScan, MediaIsFoundByContentAndEverythingElseIsPassedOver) {
  LoadConverterLibraries();
  TempDir dir;
  const fs::path root = dir.path();
  CopyFixture("h264_aac.mp4", root / "film.mp4");
  CopyFixture("audio_only.mp3", root / "song.mp3");
  CopyFixture("audio_only.flac", root / "song.flac");
  CopyFixture("two_programs.ts", root / "broadcast.ts");
  CopyFixture("vp8_vorbis_subs.mkv", root / "with subtitles.mkv");
  CopyFixture("h264_aac.mp4", root / "no extension");
  CopyFixture("audio_only.wav", root / "misnamed.jpg"); // the name lies, the content does not
  WritePicture(root / "poster.png", "PNG");
  WritePicture(root / "folder.jpg", "JPG");
  WritePicture(root / "image.mp4", "PNG"); // a picture under a film's name
  WriteFile(root / "still.gif", kStillGif);
  WriteFile(root / "animated.gif", kAnimatedGif);
  WriteFile(root / "film.srt", kSubtitles);
  WriteFile(root / "notes.txt", "A few words about the films in this folder.\n");
  WriteFile(root / "film.nfo", "<movie><title>Film</title></movie>\n");
  WriteFile(root / "empty.mp4", "");
  {
    // A film cut short inside its header: a container's start, nothing after it.
    std::ifstream in(FixturePath("h264_aac.mp4"), std::ios::binary);
    // 600 bytes from the start keep the container's opening but cut it short inside its header.
    std::string head(600, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    WriteFile(root / "cut.mp4", head);
  }

  const std::set<std::string> media = {"film.mp4",           "song.mp3",     "song.flac",    "broadcast.ts",
                                       "with subtitles.mkv", "no extension", "misnamed.jpg", "animated.gif"};
  // Directory order is unspecified, so each entry is checked by its own name rather than by
  // position.
  for (const auto &entry : fs::directory_iterator(root)) {
    const std::string path = entry.path().string();
    const TScannedFile f = LookAtFile(path);
    SCOPED_TRACE(Leaf(path) + ": " + f.Cause);
    if (media.count(Leaf(path))) {
      EXPECT_EQ(f.Kind, TFileKind::Media);
      // The animated GIF is only required to count as media; it is left out of the duration check.
      if (Leaf(path) != "animated.gif") {
        EXPECT_GT(f.DurationUs, 500000) << "the probe's duration comes along";
      }
    } else if (Leaf(path) == "cut.mp4") {
      EXPECT_EQ(f.Kind, TFileKind::Unreadable);
      EXPECT_EQ(f.Cause, "header is missing or damaged");
    } else {
      EXPECT_EQ(f.Kind, TFileKind::NotMedia);
      EXPECT_FALSE(f.Cause.empty());
    }
  }
  EXPECT_EQ(LookAtFile((root / "film.srt").string()).Cause, "subtitles only");
  EXPECT_EQ(LookAtFile((root / "poster.png").string()).Cause, "a picture");
  EXPECT_EQ(LookAtFile((root / "still.gif").string()).Cause, "a picture");
}

TEST(FolderScan, ScannedRowsGetTheProfilesOutputNameAndSkipRowsAlreadyListed) {
  LoadConverterLibraries();
  ConfigFolder config;
  TempDir out, dir;
  TAppSettings(config.SettingsFile()).SetOutPutDir(out.path().string());
  const TGlobalObject global;
  CopyFixture("h264_aac.mp4", dir.path() / "a.mov");
  CopyFixture("audio_only.mp3", dir.path() / "b.mp3");
  WriteFile(dir.path() / "c.txt", "text");
  // Natural order puts a.mov, b.mp3 and c.txt at found[0] to found[2]; the text file is still
  // returned, with its kind, so it stays in the count.
  const std::vector<TScannedFile> found = ScanFolder(dir.path().string());
  ASSERT_EQ(found.size(), 3u);
  // A single row captioned with b.mp3's path stands for a file already listed, so only a.mov is
  // appended; c.txt is skipped as not media.
  std::vector<TFileRow> rows(1);
  rows[0].Caption = found[1].Path; // b.mp3 is listed already
  EXPECT_EQ(AppendScannedRows(rows, found, global), 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Caption, found[0].Path);
  EXPECT_TRUE(rows[1].Checked);
  EXPECT_EQ(rows[1].Record.DurationSeconds, 2);
  EXPECT_EQ(fs::path(rows[1].Record.DestinationFile).parent_path(), out.path());
  EXPECT_EQ(fs::path(rows[1].Record.DestinationFile).stem(), "a_(new)");
  EXPECT_EQ(rows[1].Record.OutputSubfolder, "") << "the structure is kept only when chosen";

  // Kept: the scanned folder's name and the folders below it.
  TAppSettings(config.SettingsFile()).SetKeepFolderStructure(true);
  CopyFixture("h264_aac.mp4", dir.path() / "deep" / "er" / "d.mp4");
  std::vector<TFileRow> kept;
  // With the trailing "/" the scanned folder's own name must still be found. Three rows result:
  // a.mov, b.mp3 and deep/er/d.mp4, in natural order.
  EXPECT_EQ(AppendScannedRows(kept, ScanFolder(dir.path().string() + "/"), global), 3);
  ASSERT_EQ(kept.size(), 3u);
  const std::string name = dir.path().filename().string();
  EXPECT_EQ(kept[0].Record.OutputSubfolder, name);
  EXPECT_EQ(kept[2].Caption, (dir.path() / "deep" / "er" / "d.mp4").string());
  EXPECT_EQ(kept[2].Record.OutputSubfolder, name + "/deep/er");
  EXPECT_EQ(fs::path(kept[2].Record.DestinationFile).parent_path(), out.path() / name / "deep" / "er");

  // A subfolder read back from a journal never leads out of the output folder.
  EXPECT_EQ(OutputFolderOf("/out", "Films/Season 1"), "/out/Films/Season 1");
  // Each of these would climb out of or replace /out, so each falls back to the output folder
  // itself.
  for (const char *outside : {"../etc", "/etc", "Films/../../etc", ".."})
    EXPECT_EQ(OutputFolderOf("/out", outside), "/out") << outside;
}

} // namespace
