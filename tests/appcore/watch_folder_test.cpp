// The watch folder's file handling without windows: moving converted sources aside
// (also to another file system) never replaces a file, and the completeness check tells
// a file still being written from one that is not media.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appcore/AppcoreTestSupport.h"
#include "appcore/WatchFolder.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder on another file system than the temporary folders, when there is one.
fs::path OtherFileSystemFolder(const fs::path &from) {
  struct stat a {
  }, b{};
  if (::stat(from.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
  const fs::path folder = fs::path("/dev/shm") / ("tovi-watch-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

TEST(WatchFolderFiles, MovingASourceAsideNeverReplacesAFile) {
  TempDir watched, done;
  { std::ofstream(done.path() / "clip.mp4") << "older"; }
  { std::ofstream(done.path() / "clip (2).mp4") << "older too"; }
  { std::ofstream(watched.path() / "clip.mp4") << "the source"; }
  std::string problem;
  // The done folder is made when missing.
  const fs::path deeper = done.path() / "by date";
  EXPECT_EQ(MoveToFolder((watched.path() / "clip.mp4").string(), done.path().string(), problem),
            (done.path() / "clip (3).mp4").string())
      << problem;
  EXPECT_EQ(ReadText(done.path() / "clip.mp4"), "older");
  EXPECT_EQ(ReadText(done.path() / "clip (2).mp4"), "older too");
  EXPECT_EQ(ReadText(done.path() / "clip (3).mp4"), "the source");
  EXPECT_FALSE(fs::exists(watched.path() / "clip.mp4"));
  { std::ofstream(watched.path() / "no extension") << "x"; }
  EXPECT_EQ(MoveToFolder((watched.path() / "no extension").string(), deeper.string(), problem),
            (deeper / "no extension").string())
      << problem;

  // Another file system: copied whole, the source removed, the names as above.
  const fs::path other = OtherFileSystemFolder(watched.path());
  if (other.empty()) GTEST_SKIP() << "no second file system to move to";
  { std::ofstream(other / "film.mkv") << "there before"; }
  std::string big(300'000, 'a');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7 % 251);
  { std::ofstream(watched.path() / "film.mkv", std::ios::binary) << big; }
  const std::string moved = MoveToFolder((watched.path() / "film.mkv").string(), other.string(), problem);
  EXPECT_EQ(moved, (other / "film (2).mkv").string()) << problem;
  EXPECT_EQ(ReadText(other / "film (2).mkv"), big);
  EXPECT_EQ(ReadText(other / "film.mkv"), "there before");
  EXPECT_FALSE(fs::exists(watched.path() / "film.mkv"));
  fs::remove_all(other);
}

TEST(WatchFolderFiles, AFileOpenForWritingIsNotCompleteAndTextIsNotMedia) {
  LoadConverterLibraries();
  TempDir watched;
  const fs::path film = watched.path() / "film.mp4";
  fs::copy_file(FixturePath("h264_aac.mp4"), film);
  bool writing = true;
  EXPECT_EQ(CheckCompleteMedia(film.string(), writing), "");
  EXPECT_FALSE(writing);
  {
    // Whole on the disk, but a program still holds it open to write more.
    std::ofstream writer(film, std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_NE(CheckCompleteMedia(film.string(), writing), "");
    EXPECT_TRUE(writing);
  }
  EXPECT_EQ(CheckCompleteMedia(film.string(), writing), "");
  const fs::path notes = watched.path() / "notes.txt";
  { std::ofstream(notes) << "a list of films to convert\n"; }
  EXPECT_NE(CheckCompleteMedia(notes.string(), writing), "");
  EXPECT_FALSE(writing);
}

} // namespace
