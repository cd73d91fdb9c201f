// tovi-convert: the command-line face of the converter.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Commands.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"

using namespace tovi;

namespace {

// Printed on stdout for help, and appended to stderr after every usage error. The exit statuses it
// lists are those returned here: 2 from UsageError and from a stray version argument, 1 when
// libraries fail to load.
constexpr const char *kUsage =
    "usage: tovi-convert COMMAND [ARGUMENT]...\n"
    "\n"
    "  version                  the program's and the media libraries' versions\n"
    "  info FILE...             container, duration, bit rate, metadata and streams\n"
    "  run [OPTION]... -i INPUT [[OPTION]... -i INPUT]... [OPTION]... OUTPUT\n"
    "                           one conversion task from the engine's own option list\n"
    "  play FILE [--paused] [--volume N] [--mute]\n"
    "                           plays a file in a window of its own\n"
    "  profiles                 the output profiles with their codes\n"
    "  convert FILE|FOLDER... [OPTION]...\n"
    "                           converts with a profile, as the main window's Start does\n"
    "  batch write|assemble ...  a batch as commands for GNU parallel or Slurm, and its\n"
    "                           results checked and put together\n"
    "\n"
    "tovi-convert COMMAND --help describes a command. --help and --version also work\n"
    "without a command. Exit status: 0 success, 1 failure, 2 usage error.\n";

// No command, or one that does not exist: the mistake on stderr, exit 2.
int UsageError(const std::string &message) {
  std::fprintf(stderr, "tovi-convert: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// The packed word holds major in bits 16 and up, minor in bits 8–15 and micro in bits 0–7. For
// example, 0x3A0C64 gives 58.12.100.
std::string VersionText(unsigned v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

// argv already starts after the command word, so argv[0] is the first argument to version.
int CmdVersion(int argc, char **argv) {
  if (argc > 0 && cli::IsHelpWord(argv[0])) {
    std::printf(
        "usage: tovi-convert version\nPrints the program's version and the loaded media libraries'.\n");
    return 0;
  }
  if (argc > 0) {
    // Any argument other than a help word is a usage error, exit 2.
    std::fprintf(stderr, "tovi-convert: version takes no argument (got '%s')\n", argv[0]);
    return 2;
  }
  // The program's version is printed and flushed before the libraries are loaded, so it appears
  // even when loading then fails with exit 1.
  std::printf("tovi-convert %s\n", TOVI_VERSION_TEXT);
  std::fflush(stdout);
  TFFmpegLoader &loader = TFFmpegLoader::Instance();
  // Every ff:: call below runs only after this load has succeeded.
  if (!loader.LoadLibraries(PLAYER_LIBRARIES)) {
    std::fprintf(stderr, "tovi-convert: %s\n", loader.LastErrorText().c_str());
    return 1;
  }
  std::printf("FFmpeg %s\n", ff::av_version_info());
  // One row per library: its loader kind and the packed version its own function reports. Each is
  // printed with the library's file name and the path it was loaded from.
  const struct {
    int kind;
    unsigned version;
  } rows[] = {
      {lkAVCodec, ff::avcodec_version()},   {lkAVFormat, ff::avformat_version()},
      {lkAVFilter, ff::avfilter_version()}, {lkAVUtil, ff::avutil_version()},
      {lkSWScale, ff::swscale_version()},   {lkSWResample, ff::swresample_version()},
  };
  for (const auto &r : rows)
    std::printf("  %-22s %-10s %s\n", TFFmpegLoader::LibraryFileName(r.kind).c_str(),
                VersionText(r.version).c_str(), loader.ModulePath(r.kind).c_str());
  // SDL fills three separate numbers instead of returning a packed word, so it is printed on a
  // line of its own.
  SDL_version sdl{};
  ff::SDL_GetVersion(&sdl);
  std::printf("  %-22s %d.%d.%-6d %s\n", TFFmpegLoader::LibraryFileName(lkSDL).c_str(), sdl.major, sdl.minor,
              sdl.patch, loader.ModulePath(lkSDL).c_str());
  return 0;
}

} // namespace

// The first word picks the command, and each command gets only the words after it. argc - 2 and
// argv + 2 skip the program name and the command word.
int main(int argc, char **argv) {
  // A write past the file size limit (ulimit -f) then fails like a full disk, with
  // the file named and removed, instead of killing the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  // Help words print the usage on stdout with exit 0, unlike a usage error, which goes to stderr
  // with exit 2.
  if (cli::IsHelpWord(argv[1]) || command == "help") {
    std::printf("%s", kUsage);
    return 0;
  }
  // --version is taken as a command word as well, and gets the same remaining arguments as
  // version.
  if (command == "version" || command == "--version") return CmdVersion(argc - 2, argv + 2);
  if (command == "info") return cli::CmdInfo(argc - 2, argv + 2);
  if (command == "run") return cli::CmdRun(argc - 2, argv + 2);
  if (command == "play") return cli::CmdPlay(argc - 2, argv + 2);
  if (command == "profiles") return cli::CmdProfiles(argc - 2, argv + 2);
  if (command == "convert") return cli::CmdConvert(argc - 2, argv + 2);
  if (command == "batch") return cli::CmdBatch(argc - 2, argv + 2);
  // A leading dash that matched no help or version word is reported as an unknown option, not as
  // an unknown command.
  if (command.starts_with("-")) return UsageError("unknown option " + command);
  return UsageError("unknown command '" + command + "'");
}
