/*
 * Turns what a stream or frame says about colour into a matrix and range pair, and maps that
 * matrix to its luma weights and to the scaler's colour-space constant; Bt601 is the fallback in
 * each mapping.
 */
#include "media/ColorStandard.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tovi {

TLumaWeights LumaWeights(TColorMatrix matrix) {
  switch (matrix) {
  case TColorMatrix::Bt709: return {0.2126, 0.0722};
  case TColorMatrix::Fcc: return {0.30, 0.11};
  case TColorMatrix::Smpte240m: return {0.212, 0.087};
  case TColorMatrix::Bt2020: return {0.2627, 0.0593};
  case TColorMatrix::Bt601: break;
  }
  // Bt601 and any value outside the enumerators both reach this return; green takes the rest, 1 -
  // 0.299 - 0.114 = 0.587.
  return {0.299, 0.114};
}

TColorMatrix GuessColorMatrix(int width, int height) {
  // The comparisons are strict, so 1280x720 gives Bt709 (720 > 576), while 1024x576 gives Bt601.
  return height > 576 || width > 1024 ? TColorMatrix::Bt709 : TColorMatrix::Bt601;
}

TColorStandard ColorStandardOf(AVColorSpace space, AVColorRange range, AVPixelFormat format, int width,
                               int height) {
  TColorStandard s;
  switch (space) {
  case AVCOL_SPC_BT709: s.Matrix = TColorMatrix::Bt709; break;
  case AVCOL_SPC_FCC: s.Matrix = TColorMatrix::Fcc; break;
  case AVCOL_SPC_BT470BG:
  case AVCOL_SPC_SMPTE170M: s.Matrix = TColorMatrix::Bt601; break;
  case AVCOL_SPC_SMPTE240M: s.Matrix = TColorMatrix::Smpte240m; break;
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL: s.Matrix = TColorMatrix::Bt2020; break;
  default: // unspecified, or a matrix the scaler has no table for
    s.Matrix = GuessColorMatrix(width, height);
    break;
  }
  // A J pixel format makes the range full even when the range field says limited or unspecified.
  s.FullRange = range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
                format == AV_PIX_FMT_YUVJ411P;
  return s;
}

TColorStandard ColorStandardOf(const AVFrame &picture) {
  return ColorStandardOf(picture.colorspace, picture.color_range, static_cast<AVPixelFormat>(picture.format),
                         picture.width, picture.height);
}

int ScalerColorSpace(TColorMatrix matrix) {
  switch (matrix) {
  case TColorMatrix::Bt709: return SWS_CS_ITU709;
  case TColorMatrix::Fcc: return SWS_CS_FCC;
  case TColorMatrix::Smpte240m: return SWS_CS_SMPTE240M;
  case TColorMatrix::Bt2020: return SWS_CS_BT2020;
  case TColorMatrix::Bt601: break;
  }
  // This uses the same fallback as LumaWeights, so the two mappings agree for every matrix.
  return SWS_CS_ITU601;
}

} // namespace tovi
