/*
 * Turns an output size target into encoder bit rates and checks the results against it.
 * ParseSizeTarget reads the user's text into bytes. PlanSizeTarget subtracts the audio and the
 * Mp4OverheadBytes estimate from kSizeAim of the target to get the video rate. After an encode,
 * FileBytes and MeasureStreamBytes feed CorrectedVideoBitRate for a corrective pass, and
 * KeepCorrectedOutput picks between the two outputs. TPassFolder and PassOptionLines hold and name
 * the pass statistics, and SizeText and SizeOutcomeText format the sizes for display.
 */
#include "appcore/SizeTarget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "media/EntryPoints.h"
#include "media/FormatIO.h"
#include "media/Owners.h"

namespace tovi {

std::optional<std::int64_t> ParseSizeTarget(const std::string &text, std::string *error) {
  // Whitespace is dropped and letters upper-cased first, so " 25 mb " is parsed as "25MB".
  std::string t;
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.empty()) return std::nullopt;
  const auto fail = [&](const std::string &why) -> std::optional<std::int64_t> {
    if (error) *error = "\"" + text + "\" is not a size target: " + why;
    return std::nullopt;
  };
  // Counts the leading run of digits and dots. For example, "8.5M" gives digits 3 and dots 1.
  std::size_t digits = 0, dots = 0;
  while (digits < t.size() && (std::isdigit(static_cast<unsigned char>(t[digits])) || t[digits] == '.')) {
    dots += t[digits] == '.';
    ++digits;
  }
  // A lone "." passes the dots check, so it is refused by name. Text like ".M" gets past this line
  // and fails at sscanf instead.
  if (digits == 0 || dots > 1 || t == ".")
    return fail("give a number with K, M or G (e.g. 25M, 8.5M, 700K) or bytes");
  std::string unit = t.substr(digits);
  // Only a trailing B after another letter is dropped ("700KB" becomes "K"). A lone "B" stays and
  // counts as bytes.
  if (unit.size() > 1 && unit.back() == 'B') unit.pop_back(); // "MB", "KB"
  double scale = 1;
  if (unit == "K")
    scale = 1024.0;
  else if (unit == "M")
    scale = 1048576.0;
  else if (unit == "G")
    scale = 1073741824.0;
  else if (!unit.empty() && unit != "B")
    return fail("unknown unit \"" + t.substr(digits) + "\" (K, M or G)");
  // For example, "1.5" and "1.5B" are refused, but "1.5K" is accepted.
  if (scale == 1 && dots) return fail("a number of bytes is a whole number");
  double value = 0;
  if (std::sscanf(t.substr(0, digits).c_str(), "%lf", &value) != 1) return fail("not a number");
  // The result is floored to whole bytes. "8.5M" gives 8.5 × 1048576 = 8912896.
  const double bytes = std::floor(value * scale);
  // "1000" is refused, while "1K" (1024) is the smallest accepted target.
  if (bytes < 1024) return fail("a target must be at least 1K");
  if (bytes > 1e15) return fail("too large");
  return static_cast<std::int64_t>(bytes);
}

// Shows one decimal below 100 of the unit. For example, 25800000 bytes shows as "24.6 MB" and
// 150000000 as "143 MB".
std::string SizeText(std::int64_t bytes) {
  char buf[64];
  const double b = static_cast<double>(bytes);
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  else if (b < 1048576.0)
    std::snprintf(buf, sizeof buf, b < 102400.0 ? "%.1f KB" : "%.0f KB", b / 1024.0);
  else if (b < 1073741824.0)
    std::snprintf(buf, sizeof buf, b < 104857600.0 ? "%.1f MB" : "%.0f MB", b / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", b / 1073741824.0);
  return buf;
}

std::int64_t Mp4OverheadBytes(double seconds, double videoFramesPerSecond, double audioFramesPerSecond) {
  // For example, 60 s at 25 video fps and 46.875 audio frames/s gives 2560 + 60 × (300 + 281.25) =
  // 37435 bytes.
  return static_cast<std::int64_t>(2560 + seconds * (12 * videoFramesPerSecond + 6 * audioFramesPerSecond));
}

std::optional<TSizePlan> PlanSizeTarget(std::int64_t targetBytes, double seconds, std::int64_t audioBitRate,
                                        double videoFramesPerSecond, std::string *error,
                                        std::int64_t audioBytes) {
  const auto fail = [&](const std::string &why) -> std::optional<TSizePlan> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!(seconds > 0)) return fail("a size target needs the duration of the source, which is unknown");
  TSizePlan plan;
  plan.TargetBytes = targetBytes;
  plan.Seconds = seconds;
  plan.AudioBitRate = std::max<std::int64_t>(audioBitRate, 0);
  // A measured audio size is ignored when the plan has no audio.
  if (plan.AudioBitRate > 0 && audioBytes >= 0) plan.AudioBytes = audioBytes;
  // 25 fps is assumed when the frame rate is unknown, so the overhead can still be estimated.
  const double fps = videoFramesPerSecond > 0 ? videoFramesPerSecond : 25.0;
  // AAC codes 1024 samples a frame; 48 kHz is the most frames a second it makes here.
  plan.OverheadBytes = Mp4OverheadBytes(seconds, fps, plan.AudioBitRate > 0 ? 48000.0 / 1024 : 0);
  // Example: a 25M target (26214400) aims at 24903680. Take 60 s with 128000 bit/s audio, giving
  // 960000 audio bytes plus 37435 overhead. That leaves 23906245 bytes, which is 3187499 bit/s of
  // video.
  const double videoBytes =
      kSizeAim * static_cast<double>(targetBytes) - static_cast<double>(plan.NonVideoBytes());
  const double rate = videoBytes * 8 / seconds;
  // Below 20000 bit/s of video the plan is refused rather than producing an unusable picture.
  if (rate < 20000)
    return fail("the size target " + SizeText(targetBytes) + " is too small for " +
                std::to_string(static_cast<int>(std::lround(seconds))) + " s with " +
                std::to_string(plan.AudioBitRate / 1000) + " kbit/s of audio");
  plan.VideoBitRate = static_cast<std::int64_t>(rate);
  return plan;
}

std::int64_t CorrectedVideoBitRate(const TSizePlan &plan, std::int64_t usedVideoBitRate,
                                   std::int64_t actualBytes, std::int64_t videoBytes) {
  // The measurement is used only when it is positive and no larger than the whole file. Otherwise
  // the plan's audio and overhead estimate stands in for the non-video part.
  const bool measured = videoBytes > 0 && videoBytes <= actualBytes;
  const double nonVideo = static_cast<double>(measured ? actualBytes - videoBytes : plan.NonVideoBytes());
  const double wanted = kSizeAim * static_cast<double>(plan.TargetBytes) - nonVideo;
  const double got = std::max(static_cast<double>(measured ? videoBytes : actualBytes - nonVideo), 1.0);
  // If the video came out twice the wanted size, the ratio 0.5 halves the rate. A ratio is never
  // allowed below 0.25 or above 4.
  const double ratio = std::clamp(wanted / got, 0.25, 4.0);
  return static_cast<std::int64_t>(static_cast<double>(usedVideoBitRate) * ratio);
}

std::string SizeOutcomeText(std::int64_t targetBytes, std::int64_t actualBytes, int passes) {
  if (actualBytes > targetBytes)
    return "OVER TARGET: " + SizeText(actualBytes) + " of " + SizeText(targetBytes) + " after " +
           std::to_string(passes) + " passes";
  return SizeText(actualBytes) + " of " + SizeText(targetBytes) + ", " + std::to_string(passes) + " passes";
}

TPassFolder::TPassFolder(const std::string &besideFile) {
  // mkdtemp replaces the XXXXXX with a unique suffix, making the folder in the output file's
  // parent directory.
  std::string pattern = (std::filesystem::path(besideFile).parent_path() / ".tovi-passes-XXXXXX").string();
  // On failure path_ stays empty, which is how callers tell through Path().
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TPassFolder::~TPassFolder() {
  std::error_code ec;
  // Uses the error_code overload so the destructor cannot throw, and it does nothing when no
  // folder was made.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string PassOptionLines(const std::string &folder, int pass) {
  // With folder "/tmp/x" and pass 2 this gives "passlogfile=/tmp/x/pass", "stats=/tmp/x/x264.log"
  // and "pass=2", joined by CR LF.
  return "passlogfile=" + folder + "/pass\r\nstats=" + folder + "/x264.log\r\npass=" + std::to_string(pass);
}

TStreamBytes MeasureStreamBytes(const std::string &file) {
  TStreamBytes bytes;
  TInputFile input;
  if (OpenInputFile(file, nullptr, nullptr, input) < 0) return bytes;
  PacketPtr packet = MakePacket();
  if (!packet) return bytes;
  // The counters are zeroed only after the file has opened, so -1 still marks an unreadable file
  // and 0 a missing stream.
  bytes.Video = bytes.Audio = 0;
  while (ff::av_read_frame(input.Context(), packet.get()) >= 0) {
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // Packets whose stream index is past the stream table are skipped rather than indexing out of
    // bounds.
    if (index < input->nb_streams) {
      const AVMediaType type = input->streams[index]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO) bytes.Video += packet->size;
      if (type == AVMEDIA_TYPE_AUDIO) bytes.Audio += packet->size;
    }
    // Each packet is unreferenced so the same packet object can be reused for the next read.
    ff::av_packet_unref(packet.get());
  }
  return bytes;
}

std::int64_t FileBytes(const std::string &name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

bool KeepCorrectedOutput(std::int64_t targetBytes, std::int64_t secondBytes, std::int64_t thirdBytes) {
  // A size within the target scores as itself and one above it scores as its negative, so an
  // oversized file always loses to one within the target. A missing file (-1) scores below
  // everything. Example, target 1000: second 1100 scores -1100 and third 980 scores 980, so the
  // third is kept. A tie keeps the second.
  const auto score = [&](std::int64_t b) {
    if (b < 0) return -1e18;
    return b <= targetBytes ? double(b) : -double(b);
  };
  return score(thirdBytes) > score(secondBytes);
}

} // namespace tovi
