/*
 * Runs the info command: the words are sorted into file names, with help, unknown options and an
 * empty list ending the command early. The converter libraries are then loaded once, and one
 * TAVProbe opens each file in turn. For each file it prints the file's description, with CR LF
 * turned into plain newlines, followed by its audio track list, and closes the file before the
 * next one. A file that cannot be opened is reported on stderr and the remaining files are still
 * described; in that case the exit status is 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "converter/AVProbe.h"
#include "media/FFmpegLoader.h"
#include "media/StringFormat.h"

namespace tovi::cli {
namespace {

// The description joins its lines with CR LF; a terminal wants plain newlines.
std::string TerminalText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR is
    // kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The audio tracks as convert --audio-track names them: number, language, and which
// one a conversion takes by default.
std::string AudioTrackList(TAVProbe &probe) {
  // With no audio stream the list is empty, and nothing is printed after the description.
  if (probe.AudioStreamCount() <= 0) return {};
  std::string text = "Audio tracks (convert --audio-track N|LANG|all):\n";
  // This is a stream index, compared with `i` below and not with the track number.
  const int chosen = probe.DefaultAudioStreamIndex();
  for (int i = 0; i < probe.StreamCount(); ++i) {
    TAudioStreamInfo a;
    if (!probe.IsAudioStream(i) || !probe.GetAudioStreamInfo(i, a)) continue;
    // When the name holds no '(', find gives npos and substr keeps the whole name.
    const std::string codec = a.CodecName.substr(0, a.CodecName.find('(')); // "aac(AAC (...))"
    text += StringFormat("  %d: %s, %s, %d Hz, %d channel%s (stream #%d)%s\n", a.TrackNumber,
                         a.Language.empty() ? "language not given" : a.Language.c_str(), codec.c_str(),
                         a.SampleRate, a.Channels, a.Channels == 1 ? "" : "s", i,
                         i == chosen ? (a.IsDefault ? ", default" : ", taken by default") : "");
  }
  return text;
}

} // namespace

int CmdInfo(int argc, char **argv) {
  constexpr const char *kUsage =
      "usage: tovi-convert info [--] FILE...\n"
      "Describes each file: container, duration, bit rate, metadata and streams.\n"
      "Exit status: 0 every file described, 1 a file could not be read, 2 bad usage.\n";
  // Words starting with "-" are options until "--"; after it every word is a file name.
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    // A lone "-" and an empty word count as file names, not as options.
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      files.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (IsHelpWord(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    } else {
      std::fprintf(stderr, "tovi-convert: unknown option %s\n%s", word.c_str(), kUsage);
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "tovi-convert: no file given\n%s", kUsage);
    return 2;
  }
  TFFmpegLoader &loader = TFFmpegLoader::Instance();
  // When the libraries cannot be loaded, no file is tried and the exit status is 1.
  if (!loader.LoadLibraries(CONVERTER_LIBRARIES)) {
    std::fprintf(stderr, "tovi-convert: %s\n", loader.LastErrorText().c_str());
    return 1;
  }
  bool failed = false;
  bool first = true;
  TAVProbe probe;
  for (const std::string &file : files) {
    if (!probe.LoadFile(file)) {
      std::fprintf(stderr, "tovi-convert: %s\n", probe.LastErrorText().c_str());
      failed = true;
      continue;
    }
    // A blank line goes before every description except the first, which separates the files.
    std::printf("%s%s\n%s", first ? "" : "\n", TerminalText(probe.FileInfoText()).c_str(),
                AudioTrackList(probe).c_str());
    first = false;
    // Only a file that opened is closed here; a failed one goes straight to the next name.
    probe.CloseFile();
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

} // namespace tovi::cli
