// tovi-convert profiles: the catalogue, category by category, with each profile's code
// and output extension; the profile chosen in the settings file is marked with "*".
#include <cstdio>

#include "appcore/GlobalObject.h"
#include "appcore/IniFile.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileDisplay.h"
#include "appcore/Settings.h"
#include "cli/Commands.h"

namespace tovi::cli {

int CmdProfiles(int argc, char **argv) {
  constexpr const char *kUsage =
      "usage: tovi-convert profiles\n"
      "Lists the output profiles by category with their codes and file extensions;\n"
      "\"*\" marks the profile chosen in the settings file.\n";
  // Only the first word is checked for help; any other argument is a usage error with status 2.
  if (argc > 0 && IsHelpWord(argv[0])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc != 0) {
    std::fprintf(stderr, "tovi-convert: profiles takes no argument (got '%s')\n%s", argv[0], kUsage);
    return 2;
  }
  const TGlobalObject global;
  const TAppSettings settings(global.SettingsFile());
  const TIniFile profiles(global.ProfileFile());
  const int chosen = settings.FormatCode();
  const auto categories = ProfileCategories();
  for (std::size_t c = 0; c < categories.size(); ++c) {
    std::printf("%s\n", ShownCategoryName(static_cast<int>(c)).c_str());
    for (std::size_t p = 0; p < categories[c].Profiles.size(); ++p) {
      // The code combines category and position: the third profile (p = 2) of category 1 gets code
      // 102.
      const int code = static_cast<int>(c * 100 + p);
      // The extension comes from the profile's section in the profile file, or is "mp4" when the
      // key is missing.
      const std::string ext = profiles.ReadString(ProfileSection(code), "FileExt", "mp4");
      // %5d and %-5s pad the code and the extension, so the names line up in one column.
      std::printf("  %c%5d  %-5s %s\n", code == chosen ? '*' : ' ', code, ext.c_str(),
                  ShownProfileName(code).c_str());
    }
  }
  return 0;
}

} // namespace tovi::cli
