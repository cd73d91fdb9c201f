/*
 * Parses the desktop program's arguments in one left-to-right pass into a TAppCommandLine, turning
 * file arguments and the --out value into full paths. Parsing stops at the first usage error, with
 * Error set and the fields read so far left filled.
 */
#include "appcore/AppCommandLine.h"

#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileDisplay.h"
#include "media/FileUtils.h"

namespace tovi {

const char *const kAppUsage =
    "usage: tovi-converter [--profile CODE|NAME] [--out DIR] [--restore] [--start] [--quit-when-done] "
    "[FILE|FOLDER...]\n"
    "       tovi-converter --version\n"
    "  FOLDER               adds every media file below it\n"
    "  --profile CODE|NAME  choose the output profile (a code, a name or a unique part of one)\n"
    "  --out DIR            choose the output folder\n"
    "  --restore            take back the file list a crash left, without asking\n"
    "  --start              start converting the listed files at once\n"
    "  --quit-when-done     exit after the conversion: status 0 when every file converted, 1 otherwise\n";

TAppCommandLine ParseAppCommandLine(const std::vector<std::string> &args) {
  TAppCommandLine cl;
  bool filesOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // After --, an empty argument, anything not starting with a dash, and a lone - are all taken
    // as files.
    if (filesOnly || a.empty() || a[0] != '-' || a == "-") {
      cl.Files.push_back(FullPathName(a));
      continue;
    }
    if (a == "--") {
      filesOnly = true;
    } else if (a == "--help" || a == "-h") {
      cl.Help = true;
    } else if (a == "--version") {
      cl.Version = true;
    } else if (a == "--start") {
      cl.Start = true;
    } else if (a == "--restore") {
      cl.Restore = true;
    } else if (a == "--quit-when-done") {
      cl.QuitWhenDone = true;
    } else if (a == "--profile" || a == "--out") {
      if (i + 1 >= args.size()) {
        cl.Error = a + " needs a value";
        return cl;
      }
      // The value is consumed here, so the loop's own increment then moves past it.
      const std::string &v = args[++i];
      if (a == "--out") {
        cl.OutDir = FullPathName(v);
        continue;
      }
      auto code = FindProfileByAnyName(v);
      // FindProfileByAnyName is tried first, then LookupProfile; only when both give nothing is
      // the value an error.
      if (!code) code = LookupProfile(v);
      if (!code) {
        cl.Error = "no single profile matches \"" + v + "\"";
        return cl;
      }
      cl.ProfileCode = *code;
    } else {
      cl.Error = "unknown option " + a;
      return cl;
    }
  }
  // Checked after the whole loop, so --start may come before the files or the --restore it needs.
  if (cl.Start && cl.Files.empty() && !cl.Restore) cl.Error = "--start needs at least one file or --restore";
  return cl;
}

} // namespace tovi
