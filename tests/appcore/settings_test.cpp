// Settings file: read defaults, round trips through the INI writer, the folder rules,
// the global object's paths and the first-use seeding of a profile's section.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AppcoreTestSupport.h"
#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileChoices.h"
#include "support/TestMedia.h"
#include "appcore/Settings.h"

using namespace tovi;
using tovi::test::ConfigFolder;

namespace {

// Reads the file's bytes as they lie on disk, so the tests can check what the writer put there
// rather than what the reader makes of it.
std::string ReadAll(const std::string &file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// ConfigFolder gives a folder with no settings file in it, so each getter below must fall back to
// its built-in default.
TEST(Settings, DefaultsWithoutAFile) {
  ConfigFolder cfg;
  TAppSettings s(cfg.SettingsFile());
  EXPECT_EQ(s.OutPutDir(), DefaultOutputDir());
  EXPECT_EQ(s.SnapOutPutDir(), DefaultOutputDir());
  EXPECT_EQ(s.FormatName(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
  // The default format name and code are not looked up in the catalogue: the name matches no row
  // even though the code reads as 1.
  EXPECT_FALSE(FindProfileByName(s.FormatName())) << "the default name is not a catalogue row";
  EXPECT_EQ(s.FormatCode(), 1);
  EXPECT_EQ(s.Volume(), 128) << "full volume until the user sets one";
  EXPECT_FALSE(s.Mute());
  EXPECT_EQ(s.Priority(), 1);
  EXPECT_TRUE(s.SnapFullSize() && s.SnapSmallSize() && s.SnapBmp() && s.SnapJpg());
  EXPECT_EQ(s.JpgCmp(), 30);
  EXPECT_TRUE(s.CategoryCollapsed(0));
  EXPECT_TRUE(s.CategoryCollapsed(24));
  EXPECT_FALSE(std::filesystem::exists(cfg.SettingsFile())) << "reading never creates the file";
}

// Volume keeps any stored value from 0 to 128 and reads anything outside that as 64, not as the
// nearer bound: 129 and -1 both give 64.
TEST(Settings, VolumeOutsideItsRangeReadsAs64) {
  ConfigFolder cfg;
  TAppSettings s(cfg.SettingsFile());
  for (const auto &[stored, read] : {std::pair{128, 128}, {0, 0}, {129, 64}, {-1, 64}}) {
    s.SetVolume(stored);
    EXPECT_EQ(s.Volume(), read) << stored;
  }
}

TEST(IniFile, RoundTripKeepsOtherSectionsAndMatchesNamesWithoutCase) {
  ConfigFolder cfg;
  const std::string file = cfg.File("x.ini");
  {
    std::ofstream out(file);
    // The key line has blanks around "=" and a trailing blank, and "other" follows it, so the test
    // shows that values are trimmed and that a replaced line does not disturb its neighbours.
    out << "; a comment\n[Settings]\nOutPutDir = /data/out \nother=1\n\n[formatInfo1]\nparaZoom=pan\n";
  }
  TIniFile ini(file);
  // Section and key names match whatever their case: "settings"/"outputdir" finds
  // "[Settings]"/"OutPutDir".
  EXPECT_EQ(ini.ReadString("settings", "outputdir", "?"), "/data/out");
  EXPECT_EQ(ini.ReadString("FORMATINFO1", "PARAZOOM", "?"), "pan");
  // The existing line is rewritten in the caller's spelling, which is why the check below finds no
  // "OutPutDir" left in the text.
  EXPECT_TRUE(ini.WriteString("settings", "OUTPUTDIR", "/new"));
  EXPECT_TRUE(ini.WriteInteger("formatinfo1", "iVolume", 3));
  // A section that is not yet in the file is added after the existing ones, and a false bool is
  // stored as "0".
  EXPECT_TRUE(ini.WriteBool("lstformat", "7", false));
  EXPECT_EQ(ini.ReadString("Settings", "OutPutDir", "?"), "/new");
  EXPECT_EQ(ini.ReadInteger("formatInfo1", "ivolume", -1), 3);
  EXPECT_EQ(ini.ReadString("formatInfo1", "paraZoom", "?"), "pan");
  EXPECT_EQ(ini.ReadString("lstformat", "7", "?"), "0");
  EXPECT_EQ(ini.ReadInteger("Settings", "other", 0), 1);
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find("; a comment"), std::string::npos);
  EXPECT_EQ(text.find("OutPutDir"), std::string::npos) << "the key line is replaced, not duplicated";
  // Existing headers keep the case they had in the file; only the new section takes the spelling
  // it was written with.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Settings", "formatInfo1", "lstformat"}));
  // Not a number: the default.
  EXPECT_EQ(ini.ReadInteger("formatInfo1", "paraZoom", 42), 42);
}

// A folder name may hold line breaks; written plainly, the text after a break would come
// back as keys and sections of its own.
TEST(IniFile, ValuesWithLineBreaksCannotCreateKeysOrSections) {
  ConfigFolder cfg;
  const std::string file = cfg.File("x.ini");
  {
    std::ofstream out(file);
    // Written by an earlier version: backslashes stand for themselves.
    out << "[Settings]\nOutPutDir=C:\\new\\r\\n\\\\x\nmute=0\n";
  }
  TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Settings", "OutPutDir", "?"), "C:\\new\\r\\n\\\\x");

  const std::vector<std::string> values{
      "/home/u/a\n[x]\nkey=value",       // LF, a section header and a key line inside
      "/home/u/b\r\nmute=1\r[Other]\rz", // CR LF and lone CRs
      "C:\\new\\n\\r\n\\",               // backslashes next to "n" and "r", a break, a last backslash
      "plain\\path\\n",                  // no break: stored as it stands
  };
  // Each value replaces the previous one under the same key. Each case checks that no injected
  // "[x]" section, "key" line or "mute=1" appears: mute still reads false even with true as the
  // fallback.
  for (const std::string &value : values) {
    ASSERT_TRUE(ini.WriteString("Settings", "OutPutDir", value));
    EXPECT_EQ(ini.ReadString("Settings", "OutPutDir", "?"), value);
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Settings"}) << value;
    EXPECT_FALSE(ini.ValueExists("Settings", "key"));
    EXPECT_FALSE(ini.ReadBool("Settings", "mute", true));
    // A new TIniFile reads the file again, so the round trip also holds for the bytes on disk.
    EXPECT_EQ(TIniFile(file).ReadString("settings", "outputdir", "?"), value) << "a fresh reader agrees";
  }
  // This is the last value written, "plain\path\n" with a literal backslash and "n", stored byte
  // for byte and followed by a real line end.
  EXPECT_NE(ReadAll(file).find("OutPutDir=plain\\path\\n\n"), std::string::npos)
      << "a value without a break is written exactly as before";
  // Blanks at the ends go, as for every value; inner ones stay.
  ASSERT_TRUE(ini.WriteString("Settings", "note", " \n a\n b \r\n"));
  // The leading " \n " and the trailing " \r\n" are removed, so line breaks at the ends count as
  // blanks; the "\n " between "a" and "b" stays.
  EXPECT_EQ(ini.ReadString("Settings", "note", "?"), "a\n b");
  // Names that no line can hold are refused, and the file is left as it was.
  const std::string before = ReadAll(file);
  // A line break or "]" in a section name, and a break, "=", a leading "[", "*" or an empty key,
  // each make WriteString return false.
  for (const auto &[section, key] : {std::pair<std::string, std::string>{"Settings\n[x", "k"},
                                     {"a]b", "k"},
                                     {"Settings", "k\nz"},
                                     {"Settings", "k=v"},
                                     {"Settings", "[k"},
                                     {"Settings", "k*"},
                                     {"Settings", ""}})
    EXPECT_FALSE(ini.WriteString(section, key, "v")) << section << "/" << key;
  // None of the refused writes touched the file, not even by rewriting it with the same content.
  EXPECT_EQ(ReadAll(file), before);
}

// A section header reads back without the blanks around its name, so a name written
// with blanks must match it, or every write would add one more header.
TEST(IniFile, SectionNamesMatchWithoutTheBlanksAroundThem) {
  ConfigFolder cfg;
  const std::string file = cfg.File("x.ini");
  TIniFile ini(file);
  // The header is stored as "Settings", and reads, existence checks, rewrites and erasing all find
  // it under any spacing or case.
  ASSERT_TRUE(ini.WriteString(" Settings\t", "k", "v"));
  EXPECT_EQ(ini.ReadString(" Settings\t", "k", "?"), "v");
  EXPECT_EQ(ini.ReadString("settings", "k", "?"), "v");
  EXPECT_TRUE(ini.SectionExists(" SETTINGS "));
  EXPECT_TRUE(ini.ValueExists(" settings", "K"));
  ASSERT_TRUE(ini.WriteString(" Settings\t", "k", "w"));
  ASSERT_TRUE(ini.WriteString("settings ", "other", "1"));
  // Three writes under three spellings still give a single header, not one per spelling.
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Settings"});
  EXPECT_EQ(ini.ReadString("Settings", "k", "?"), "w");
  EXPECT_EQ(ini.ReadInteger(" settings ", "other", 0), 1);
  EXPECT_TRUE(ini.EraseSection(" settings"));
  EXPECT_TRUE(ini.ReadSections().empty());
}

// Editors put a byte order mark before the first line, and a tool that prepends one to a
// file that has one leaves two. The file must read the same before and after a write.
TEST(IniFile, ByteOrderMarksBeforeTheFirstSectionReadTheSameAfterAWrite) {
  ConfigFolder cfg;
  const std::string file = cfg.File("x.ini");
  // Two UTF-8 byte order marks come before the first header, written in binary mode so the bytes
  // stay exact.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF\xEF\xBB\xBF[General]\nkey=1\n";
  TIniFile ini(file);
  // Neither mark becomes part of the first section's name, before or after the write below
  // rewrites the file.
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"General"});
  EXPECT_EQ(ini.ReadInteger("General", "key", 0), 1);
  ASSERT_TRUE(ini.WriteString("Other", "k", "v"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Other"}));
  EXPECT_EQ(ini.ReadInteger("General", "key", 0), 1);
}

// A path whose folder does not exist: the write reports false, and a read returns the caller's
// default instead of failing.
TEST(IniFile, UnwritableFolderFailsTheWrite) {
  TIniFile ini("/nonexistent-folder-tovi/x.ini");
  EXPECT_FALSE(ini.WriteString("a", "b", "c"));
  EXPECT_EQ(ini.ReadString("a", "b", "dflt"), "dflt");
}

TEST(GlobalObject, PathsFromTheConfigFolderAndShortValuesIgnored) {
  ConfigFolder cfg;
  TGlobalObject g;
  // A TGlobalObject made while ConfigFolder is alive takes its settings path from that folder.
  EXPECT_EQ(g.SettingsFile(), cfg.SettingsFile());
  EXPECT_EQ(g.ProfileFile(), tovi::test::ShippedProfileFile()) << "no copy in the config folder";
  {
    std::ofstream copy(cfg.File(PROFILE_FILE_NAME));
    copy << "[formatInfo0]\nFileExt=m4v\n";
  }
  // A profile file in the config folder replaces the shipped one, and a TGlobalObject made after
  // the copy exists picks it up.
  EXPECT_EQ(TGlobalObject().ProfileFile(), cfg.File(PROFILE_FILE_NAME)) << "a user's copy wins";
  // "a.i" and an empty title are both ignored, so the previous settings path and the built-in
  // title stay, while "/a.ini" is taken.
  g.SetSettingsFile("a.i");
  g.SetAppTitle("");
  EXPECT_EQ(g.SettingsFile(), cfg.SettingsFile());
  EXPECT_EQ(g.AppTitle(), "Tovi Video Converter");
  g.SetSettingsFile("/a.ini");
  EXPECT_EQ(g.SettingsFile(), "/a.ini");
  EXPECT_EQ(g.VersionText(), std::string(" ") + TOVI_PROJECT_VERSION);
  EXPECT_EQ(TGlobalObject::BuildVersionText(3, 1, 0, 7), " 3.1.0.7");
  EXPECT_EQ(TGlobalObject::BuildVersionText(0, 1, 0, 0), " 0.1.0");
  // A full stop is added unless the text already ends with "." or "!"; empty text stays empty.
  EXPECT_EQ(ApplicationErrorText("Disk full"), "Disk full.");
  EXPECT_EQ(ApplicationErrorText("Disk full."), "Disk full.");
  EXPECT_EQ(ApplicationErrorText("Disk full!"), "Disk full!");
  EXPECT_EQ(ApplicationErrorText(""), "");
  // Help and Website open a README that exists, not an address nobody serves.
  const std::string prefix = "file://";
  ASSERT_EQ(g.HelpPage().rfind(prefix, 0), 0u) << g.HelpPage();
  EXPECT_TRUE(std::filesystem::is_regular_file(g.HelpPage().substr(prefix.size()))) << g.HelpPage();
  EXPECT_EQ(g.WebSite(), g.HelpPage());
}

TEST(GlobalObject, HelpOpensTheInstalledReadmeAndTheSourceTreesOnlyFromTheBuildTree) {
  tovi::test::TempDir installed, source;
  { std::ofstream(source.file("README.md")) << "# source\n"; }
  const std::string sourceUrl = "file://" + source.file("README.md");
  // The arguments are the installed folder, the source folder and whether the program runs from
  // its build tree; at first only the source folder holds a README.
  EXPECT_EQ(ReadmeUrlFrom(installed.path().string(), source.path().string(), true), sourceUrl)
      << "nothing installed: a build tree's program reads its source tree's";
  EXPECT_EQ(ReadmeUrlFrom(installed.path().string(), source.path().string(), false), "")
      << "an installed program never points into a source tree";
  { std::ofstream(installed.file("README.md")) << "# installed\n"; }
  // Once the installed folder has one, it wins whether or not the program runs from its build
  // tree.
  for (const bool fromBuildTree : {true, false})
    EXPECT_EQ(ReadmeUrlFrom(installed.path().string(), source.path().string(), fromBuildTree),
              "file://" + installed.file("README.md"));
}

TEST(GlobalObject, AnInstalledProgramReadsTheDataOfThePrefixItRunsFrom) {
  // A package puts the programs under /usr whatever prefix the tree was built for, and
  // an unpacked copy may lie anywhere: the prefix the program runs from comes first.
  tovi::test::TempDir unpacked, builtFor, source;
  const std::filesystem::path share = unpacked.path() / "usr/share/tovi-video-converter";
  const std::string program = (unpacked.path() / "usr/bin/tovi-convert").string();
  // A program in <prefix>/bin maps to <prefix>/share/<sub>, with <prefix> taken from the program's
  // own path.
  EXPECT_EQ(ShareDirOfProgram(program, "doc/tovi-video-converter"),
            (unpacked.path() / "usr/share/doc/tovi-video-converter").string());
  EXPECT_EQ(ShareDirOfProgram((source.path() / "build/src/cli/tovi-convert").string(), "x"), "")
      << "a program outside a bin folder has no prefix";
  const std::string sourceDir = source.path().string() + "/";
  // The order is: the share folder beside the program, then the prefix it was built for, then the
  // source tree. Each of the first two counts only once it holds a profile file, and every result
  // ends with "/".
  EXPECT_EQ(DataDirFrom(program, builtFor.path().string(), source.path().string()), sourceDir)
      << "nothing installed anywhere: the source tree's data";
  { std::ofstream(builtFor.file(PROFILE_FILE_NAME)) << "[formatInfo0]\n"; }
  EXPECT_EQ(DataDirFrom(program, builtFor.path().string(), source.path().string()),
            builtFor.path().string() + "/")
      << "no data beside the program: the prefix it was built for";
  std::filesystem::create_directories(share);
  { std::ofstream(share / PROFILE_FILE_NAME) << "[formatInfo0]\n"; }
  EXPECT_EQ(DataDirFrom(program, builtFor.path().string(), source.path().string()), share.string() + "/");
  // This program's path has no bin folder, so the unpacked share is not searched and the built-for
  // prefix, which holds a profile file, is used.
  EXPECT_EQ(DataDirFrom((source.path() / "build/src/cli/tovi-convert").string(), builtFor.path().string(),
                        source.path().string()),
            builtFor.path().string() + "/")
      << "a program in its build tree ignores other prefixes' data";
}

TEST(OutputFolders, UnwritableFoldersAreReplacedAndWrittenBack) {
  ConfigFolder cfg;
  TAppSettings s(cfg.SettingsFile());
  const auto good = cfg.Path() / "out";
  std::filesystem::create_directory(good);
  s.SetOutPutDir(good.string());
  s.SetSnapOutPutDir("/nonexistent-folder-tovi");
  // The snap folder does not exist, so it is replaced by the default and written back, while the
  // writable output folder is returned as it is.
  EXPECT_EQ(CheckOutputFolders(s), good.string());
  EXPECT_EQ(s.SnapOutPutDir(), DefaultOutputDir());

  s.SetOutPutDir("/nonexistent-folder-tovi/out");
  EXPECT_EQ(CheckOutputFolders(s), DefaultOutputDir());
  EXPECT_EQ(s.OutPutDir(), DefaultOutputDir());
  EXPECT_TRUE(IsDirectoryWritable(good.string()));
  EXPECT_FALSE(IsDirectoryWritable((good / "missing").string()));
  // Root passes permission bits, so the read-only case is checked only for other users, and the
  // mode is restored right after.
  if (::geteuid() != 0) {
    ::chmod(good.c_str(), 0555);
    EXPECT_FALSE(IsDirectoryWritable(good.string()));
    ::chmod(good.c_str(), 0755);
  }
  // Every probe above ran against this folder, yet no file was left in it.
  EXPECT_TRUE(std::filesystem::is_empty(good)) << "the writability probe leaves nothing behind";
}

TEST(OutputFolders, BrowseRefusesShortPathsAndSubstitutesUnwritableOnes) {
  ConfigFolder cfg;
  TAppSettings s(cfg.SettingsFile());
  // ChooseOutputFolder takes the chosen path and the current one. "/mn" is refused with a message,
  // and nothing is stored, not even a default.
  auto c = ChooseOutputFolder(s, "/mn", "/x");
  EXPECT_EQ(c.Result, TFolderChoice::TResult::Invalid);
  EXPECT_EQ(c.Message, "The path /mn is not a valid directory.");
  EXPECT_FALSE(s.Ini().ValueExists("settings", "OutPutDir"));

  // Choosing the folder already in use is reported as Unchanged before any check on the folder
  // itself.
  EXPECT_EQ(ChooseOutputFolder(s, "/same", "/same").Result, TFolderChoice::TResult::Unchanged);

  // A folder that does not exist is replaced by the default, which is stored, and the message
  // names it as missing rather than unwritable.
  c = ChooseOutputFolder(s, "/nonexistent-folder-tovi", "/x");
  EXPECT_EQ(c.Result, TFolderChoice::TResult::Substituted);
  EXPECT_EQ(c.Message, "Directory /nonexistent-folder-tovi does not exist.")
      << "not a permission the user lacks";
  EXPECT_EQ(s.OutPutDir(), DefaultOutputDir());

  c = ChooseOutputFolder(s, cfg.Path().string(), "/x");
  EXPECT_EQ(c.Result, TFolderChoice::TResult::Written);
  EXPECT_EQ(s.OutPutDir(), cfg.Path().string());
}

// Without a section for the chosen profile the builder would read an empty video
// encoder and drop the video; the section is seeded as Default + OK would write it.
TEST(ProfileSeeding, FirstUseWritesTheProfileDefaultsOnce) {
  ConfigFolder cfg;
  TIniFile settings(cfg.SettingsFile());
  const TIniFile profile(tovi::test::ShippedProfileFile());
  // A true result means the section was written; profile 1's values come from the shipped profile
  // file.
  ASSERT_TRUE(EnsureUserProfileSection(settings, profile, 1)); // iPod Video H.264
  const std::string s = ProfileSection(1);
  EXPECT_EQ(settings.ReadString(s, "Description", ""), "iPod Video H.264 (*.mp4)");
  EXPECT_EQ(settings.ReadString(s, "paraVideoEncoder", ""), "libx264");
  EXPECT_EQ(settings.ReadString(s, "paraAudioEncoder", ""), "libfaac");
  EXPECT_EQ(settings.ReadString(s, "paraVideoSize", ""), "320x240");
  EXPECT_EQ(settings.ReadString(s, "paraChannel", ""), "2");
  EXPECT_EQ(settings.ReadString(s, "paraVolume", ""), "256");
  EXPECT_EQ(settings.ReadString(s, "paraZoom", ""), "lbox") << "the shape is kept unless the user stretches";
  EXPECT_EQ(settings.ReadString(s, "paraLevel", ""), "13") << "H.264 extras copied";
  // The two fallbacks differ (-9 and -8), so the check fails if either side lacks iVideoSize and
  // cannot pass by both falling back.
  EXPECT_EQ(settings.ReadInteger(s, "iVideoSize", -9), profile.ReadInteger(s, "iVideoSize", -8));

  // A section the user confirmed is never replaced.
  settings.WriteString(s, "paraVideoSize", "640x480");
  // A section already there, here with a user's edit, makes the call return false and keeps the
  // edit.
  EXPECT_FALSE(EnsureUserProfileSection(settings, profile, 1));
  EXPECT_EQ(settings.ReadString(s, "paraVideoSize", ""), "640x480");
}

TEST(ProfileSeeding, AudioProfileWritesNoVideoEncoderAndLabelsMapToEngineValues) {
  ConfigFolder cfg;
  TIniFile settings(cfg.SettingsFile());
  const TIniFile profile(tovi::test::ShippedProfileFile());
  ASSERT_TRUE(EnsureUserProfileSection(settings, profile, 2400));
  // For this audio profile the key is left out entirely rather than written empty.
  EXPECT_FALSE(settings.ValueExists(ProfileSection(2400), "paraVideoEncoder"));
  EXPECT_EQ(settings.ReadString(ProfileSection(2400), "paraAudioEncoder", ""), "libmp3lame");

  // Labels map only on an exact match: "90%" has no mapping, and "pcm_mulaw" without its trailing
  // blank maps to nothing while "pcm_mulaw " does.
  EXPECT_EQ(VolumeValue("100%"), "256");
  EXPECT_EQ(VolumeValue("90%"), std::nullopt);
  EXPECT_EQ(AudioEncoderValue("pcm_mulaw "), "pcm_mulaw");
  EXPECT_EQ(AudioEncoderValue("pcm_mulaw"), std::nullopt);
  EXPECT_EQ(VideoEncoderValue("XviD"), "libxvid");
  EXPECT_EQ(ChannelValue("mono 1 channel"), "1");
  // A trailing comma gives a trailing empty item, so positions in the list stay aligned with the
  // stored indexes.
  EXPECT_EQ(SplitChoiceList("a,b,"), (std::vector<std::string>{"a", "b", ""}));
}

TEST(ProfileSeeding, GsmForcesItsRateAndChannel) {
  ConfigFolder cfg;
  TIniFile settings(cfg.SettingsFile());
  TIniFile profile(cfg.File("p.ini"));
  // The indexes count from zero: iAudioEncoder 1 picks "GSM", and iChannel 2 would pick "stereo 2
  // channels".
  profile.WriteString("formatInfo2404", "AudioEncoder", "pcm_s16,GSM");
  profile.WriteString("formatInfo2404", "iAudioEncoder", "1");
  profile.WriteString("formatInfo2404", "SampleRate", "44100,48000");
  profile.WriteString("formatInfo2404", "Channel", "as source,mono 1 channel,stereo 2 channels");
  profile.WriteString("formatInfo2404", "iChannel", "2");
  EnsureUserProfileSection(settings, profile, 2404);
  // GSM sets the sample rate to 8000, which is not in the offered list, and the channel count to
  // 1, even though the profile's own choice is stereo.
  EXPECT_EQ(settings.ReadString("formatInfo2404", "paraAudioEncoder", ""), "libgsm");
  EXPECT_EQ(settings.ReadString("formatInfo2404", "paraSampleRate", ""), "8000");
  EXPECT_EQ(settings.ReadString("formatInfo2404", "paraChannel", ""), "1");
}
