#include "media/DisplayRotation.h"

#include <cmath>
#include <cstring>

namespace tovi {
namespace {

constexpr std::size_t kMatrixBytes = 9 * sizeof(std::int32_t);

const AVPacketSideData *MatrixOf(const AVStream *stream) {
  if (!stream) return nullptr;
  for (int i = 0; i < stream->nb_side_data; ++i) {
    const AVPacketSideData &sd = stream->side_data[i];
    if (sd.type == AV_PKT_DATA_DISPLAYMATRIX && sd.data && sd.size >= kMatrixBytes) return &sd;
  }
  return nullptr;
}

} // namespace

int DisplayRotation(const std::int32_t matrix[9]) {
  // The first two columns hold the scaled rotation in 16.16 fixed point; the scale is
  // taken out of each column before the angle is read (as the library does).
  const double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
  const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
  const double scaleX = std::hypot(a, c), scaleY = std::hypot(b, d);
  if (scaleX == 0 || scaleY == 0) return 0;
  const double clockwise = std::atan2(b / scaleY, a / scaleX) * 180.0 / M_PI;
  const double quarters = std::round(clockwise / 90.0);
  if (std::fabs(clockwise - quarters * 90.0) > 1.0) return 0;
  return static_cast<int>(((static_cast<long>(quarters) % 4) + 4) % 4) * 90;
}

int DisplayRotation(const AVStream *stream) {
  const AVPacketSideData *sd = MatrixOf(stream);
  if (!sd) return 0;
  std::int32_t matrix[9];
  std::memcpy(matrix, sd->data, kMatrixBytes); // side data need not be aligned for int32
  return DisplayRotation(matrix);
}

std::vector<std::pair<const char *, std::string>> UprightFilterSteps(int rotation) {
  switch (rotation) {
  case 90: return {{"transpose", "dir=clock"}};
  case 270: return {{"transpose", "dir=cclock"}};
  // vflip alone only points the rows the other way (negative line sizes); hflip after
  // it writes the picture into a buffer of its own.
  case 180: return {{"vflip", ""}, {"hflip", ""}};
  default: return {};
  }
}

bool CopyDisplayMatrix(const AVStream *from, AVStream *to) {
  const AVPacketSideData *sd = MatrixOf(from);
  if (!sd || !to) return true;
  for (int i = 0; i < to->nb_side_data; ++i) {
    if (to->side_data[i].type == AV_PKT_DATA_DISPLAYMATRIX && to->side_data[i].size >= kMatrixBytes) {
      std::memcpy(to->side_data[i].data, sd->data, kMatrixBytes);
      return true;
    }
  }
  // The stream frees its side data with av_free when the muxer context goes, so the
  // array and the entry's bytes come from the library's allocator (what
  // av_stream_new_side_data does).
  auto *data = static_cast<std::uint8_t *>(ff::av_malloc(kMatrixBytes));
  if (!data) return false;
  std::memcpy(data, sd->data, kMatrixBytes);
  auto *array = static_cast<AVPacketSideData *>(ff::av_realloc(
      to->side_data, (static_cast<std::size_t>(to->nb_side_data) + 1) * sizeof(AVPacketSideData)));
  if (!array) {
    ff::av_free(data);
    return false;
  }
  to->side_data = array;
  AVPacketSideData &entry = to->side_data[to->nb_side_data++];
  entry.type = AV_PKT_DATA_DISPLAYMATRIX;
  entry.data = data;
  entry.size = kMatrixBytes;
  return true;
}

} // namespace tovi
