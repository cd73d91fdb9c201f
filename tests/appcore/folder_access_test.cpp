// Why an output folder cannot be written, as the Browse chooser and the folder warning tell
// it: a read-only file system, an optical disc and a permission the user lacks each get
// their own words, with the spaces where a reader expects them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "AppcoreTestSupport.h"
#include "appcore/FolderAccess.h"
#include "appcore/Settings.h"
#include "support/WriteFaults.h"

using namespace tovi;
using namespace tovi::test;

namespace {

// Runs `work` in a forked child (a mount namespace or another user stays there) and
// returns the text it gave; nullopt when it could not set up what it needed.
std::optional<std::string> TextFromChild(const std::function<std::optional<std::string>()> &work) {
  int fromChild[2];
  if (::pipe(fromChild) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fromChild[0]);
    const std::optional<std::string> text = work();
    if (!text) ::_exit(kNoReadOnlyMount);
    ::_exit(::write(fromChild[1], text->data(), text->size()) == ssize_t(text->size()) ? 0 : 1);
  }
  ::close(fromChild[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  ::close(fromChild[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return text;
}

// The chooser's refusal and the warning of choosing the folder as the output folder, one
// per line; the settings file goes to `config`.
std::string BothTexts(const ConfigFolder &config, const std::string &dir) {
  TAppSettings settings(config.SettingsFile());
  return ChooserRefusalText(ClassifyFolder(ObserveFolder(dir)), dir) + "\n" +
         ChooseOutputFolder(settings, dir, "/somewhere/else").Message;
}

} // namespace

// A folder on a read-only mount (a bind mount made read-only in a child's own mount
// namespace, which gives EROFS as a read-only disk does): no "CD-ROM", no "permission".
TEST(FolderAccess, AReadOnlyFileSystemIsNamedAsSuch) {
  ConfigFolder config;
  TempDir dir;
  const std::string folder = (dir.path() / "ro").string();
  std::filesystem::create_directories(folder);
  const auto text = TextFromChild([&]() -> std::optional<std::string> {
    if (!MakeFolderReadOnlyInThisProcess(folder)) return std::nullopt;
    // --out names a folder to be made there: its cause is the same.
    return BothTexts(config, folder) + "\n" + FolderProblemText(folder + "/new");
  });
  if (!text) GTEST_SKIP() << "no mount namespace for a read-only folder here";
  EXPECT_EQ(*text,
            "Output folder " + folder + " is on a read-only file system. Please select another folder.\n" +
                "Directory " + folder + " is on a read-only file system. Nothing can be written there.\n" +
                "Directory " + folder + "/new is on a read-only file system. Nothing can be written there.");
  // Outside the child the folder is as writable as ever.
  EXPECT_EQ(BothTexts(config, folder), "\n");
}

// A folder the user may not write to keeps the permission message, with its spaces
// mended. Root may write anywhere, so the child becomes an ordinary user first.
TEST(FolderAccess, APermissionDenialKeepsThePermissionMessage) {
  ConfigFolder config;
  ::chmod(config.Path().c_str(), 0777); // the child, another user, writes the settings there
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string folder = (dir.path() / "locked").string();
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0555);
  const auto text = TextFromChild([&]() -> std::optional<std::string> {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::nullopt;
    return BothTexts(config, folder);
  });
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(text);
  // Nothing to refuse in the chooser: the warning after the choice tells it.
  const std::string expectedEnd = ". You don't have permission to write to directory: " + folder;
  ASSERT_EQ(text->rfind("\nYou login as ", 0), 0u) << *text;
  ASSERT_GT(text->size(), expectedEnd.size());
  EXPECT_EQ(text->substr(text->size() - expectedEnd.size()), expectedEnd) << *text;
  EXPECT_EQ(text->find(" ."), std::string::npos) << *text;
}

// The causes a test machine cannot mount, judged from what the system would report: a
// disc keeps its CD-ROM message, any other read-only file system is named as such.
TEST(FolderAccess, EachCauseGetsItsOwnWords) {
  TFolderFacts disc{
      .Exists = true, .IsDirectory = true, .ReadOnlyMount = true, .OpticalDisc = true, .WriteError = EROFS};
  EXPECT_EQ(ClassifyFolder(disc), TFolderProblem::OpticalDisc);
  EXPECT_EQ(ChooserRefusalText(ClassifyFolder(disc), "/media/cdrom/x"),
            "Output folder cannot be located in CD-ROM. Please select another folder.");
  EXPECT_EQ(FolderProblemText(ClassifyFolder(disc), "/media/cdrom/x", EROFS, "ann"),
            "Directory /media/cdrom/x is on a CD-ROM. Nothing can be written there.");

  // An image or a disk remounted read-only is not a CD-ROM.
  TFolderFacts image = disc;
  image.OpticalDisc = false;
  EXPECT_EQ(ClassifyFolder(image), TFolderProblem::ReadOnlyFileSystem);
  // A write refused with EROFS on a mount not flagged read-only (a share) is the same.
  TFolderFacts share{.Exists = true, .IsDirectory = true, .WriteError = EROFS};
  EXPECT_EQ(ClassifyFolder(share), TFolderProblem::ReadOnlyFileSystem);

  // A real folder: writable, and the trial write leaves nothing behind.
  TempDir dir;
  EXPECT_EQ(FolderProblemText(dir.path().string()), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
