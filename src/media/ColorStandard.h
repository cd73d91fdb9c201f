// The colour standard a YUV picture is coded in: the matrix between its Y'CbCr and RGB
// and the range of its levels. Pictures of different standards must each be turned into
// RGB and back with their own, or every adjustment made in RGB shifts their hues.
//
// Threads: pure functions.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace tovi {

// The matrices the scaler knows (each with its luma weights below).
enum class TColorMatrix : std::uint8_t { Bt601, Bt709, Fcc, Smpte240m, Bt2020 };

struct TColorStandard {
  TColorMatrix Matrix = TColorMatrix::Bt601;
  bool FullRange = false; // levels 0..255 rather than 16..235/240
  friend bool operator==(const TColorStandard &, const TColorStandard &) = default;
};

// The share of red and of blue in luma (green has the rest).
struct TLumaWeights {
  double Red, Blue;
};
TLumaWeights LumaWeights(TColorMatrix matrix);

// The matrix of a picture whose stream does not say: BT.709 for high definition (taller
// than 576 rows or wider than 1024 columns), BT.601 otherwise.
TColorMatrix GuessColorMatrix(int width, int height);

// A picture's standard from what its stream or frame says; an unspecified matrix is
// guessed from the size, an unspecified range is limited unless the format is one of
// the full-range ("J") ones.
TColorStandard ColorStandardOf(AVColorSpace space, AVColorRange range, AVPixelFormat format, int width,
                               int height);
TColorStandard ColorStandardOf(const AVFrame &picture);

// The scaler's number for the matrix (SWS_CS_*).
int ScalerColorSpace(TColorMatrix matrix);

} // namespace tovi
