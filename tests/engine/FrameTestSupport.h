// Helpers for tests that drive the engine's stages one block or picture at a time (the
// audio output of a job, the frame work): audio blocks and pictures made to order, and
// the visible bytes of a picture.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/EntryPoints.h"
#include "media/Owners.h"

namespace tovi {

namespace test {

// An audio block of `samples` samples: every sample of every channel is `value(i)`.
template <typename T>
FramePtr MakeAudioBlock(AVSampleFormat format, int channels, int rate, int samples,
                        const std::function<T(int)> &value) {
  FramePtr frame = MakeFrame();
  frame->format = format;
  frame->nb_samples = samples;
  frame->sample_rate = rate;
  ff::av_channel_layout_default(&frame->ch_layout, channels);
  if (ff::av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const bool planar = ff::av_sample_fmt_is_planar(format);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < samples; ++i) {
      T *plane = reinterpret_cast<T *>(frame->extended_data[planar ? c : 0]);
      plane[planar ? i : i * channels + c] = value(i);
    }
  return frame;
}

// A picture of `format` whose planes are filled by `value(plane, x, y)`.
inline FramePtr MakePicture(AVPixelFormat format, int width, int height,
                            const std::function<std::uint8_t(int, int, int)> &value) {
  FramePtr frame = MakeFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (ff::av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(format);
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int w = chroma ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
    const int h = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    const int bytes = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 : desc->nb_components;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * bytes; ++x)
        frame->data[p][y * frame->linesize[p] + x] = value(p, x, y);
  }
  return frame;
}

// The visible bytes of every plane, row after row (padding left out).
inline std::vector<std::uint8_t> PictureBytes(const AVFrame *frame) {
  std::vector<std::uint8_t> bytes;
  int lines[4] = {};
  ff::av_image_fill_linesizes(lines, static_cast<AVPixelFormat>(frame->format), frame->width);
  const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int h = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t *row = frame->data[p] + y * frame->linesize[p];
      bytes.insert(bytes.end(), row, row + lines[p]);
    }
  }
  return bytes;
}

} // namespace test
} // namespace tovi
