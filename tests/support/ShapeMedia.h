// Sources for the shape tests: a white disc on grey, drawn round as shown (a source with
// wide pixels draws it narrower in pixels), and the measure of what a player shows of a
// decoded picture: the part that is not black bars, and the disc's width over height.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/Owners.h"

namespace tovi::test {

// Writes `frames` pictures of width x height with pixel aspect sarNum:sarDen (MPEG-4
// Part 2 in MP4, 25 fps): grey with a white disc in the middle, round as shown. With
// `audioSeconds` above 0 also that much of a 440 Hz tone (AAC, 44.1 kHz stereo), which
// may run a little longer than the pictures as phone clips' sound does.
inline void WriteDiscClip(const std::string &file, int width, int height, int sarNum, int sarDen,
                          int frames = 10, double audioSeconds = 0) {
  AVFormatContext *raw = nullptr;
  ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, "mp4", file.c_str()), 0);
  FormatContextPtr oc(raw);
  const AVCodec *codec = ff::avcodec_find_encoder_by_name("mpeg4");
  ASSERT_NE(codec, nullptr);
  CodecContextPtr enc(ff::avcodec_alloc_context3(codec));
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 25};
  enc->framerate = AVRational{25, 1};
  enc->sample_aspect_ratio = AVRational{sarNum, sarDen};
  enc->bit_rate = 2000000;
  enc->gop_size = 5;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ASSERT_GE(ff::avcodec_open2(enc.get(), codec, nullptr), 0);
  AVStream *st = ff::avformat_new_stream(oc.get(), nullptr);
  ASSERT_NE(st, nullptr);
  ff::avcodec_parameters_from_context(st->codecpar, enc.get());
  st->time_base = enc->time_base;
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  CodecContextPtr audio;
  AVStream *ast = nullptr;
  if (audioSeconds > 0) {
    const AVCodec *aac = ff::avcodec_find_encoder_by_name("aac");
    ASSERT_NE(aac, nullptr);
    audio.reset(ff::avcodec_alloc_context3(aac));
    audio->sample_rate = 44100;
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ff::av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 128000;
    audio->time_base = AVRational{1, 44100};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_GE(ff::avcodec_open2(audio.get(), aac, nullptr), 0);
    ast = ff::avformat_new_stream(oc.get(), nullptr);
    ASSERT_NE(ast, nullptr);
    ff::avcodec_parameters_from_context(ast->codecpar, audio.get());
    ast->time_base = audio->time_base;
  }
  ASSERT_GE(ff::avio_open2(&oc->pb, file.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), 0);
  ASSERT_GE(ff::avformat_write_header(oc.get(), nullptr), 0);

  FramePtr frame(ff::av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUV420P;
  ASSERT_GE(ff::av_frame_get_buffer(frame.get(), 0), 0);
  const double pixel = static_cast<double>(sarNum) / sarDen;
  const double radius = 0.35 * std::min(width * pixel, static_cast<double>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = (x + 0.5 - width / 2.0) * pixel, dy = y + 0.5 - height / 2.0;
      frame->data[0][y * frame->linesize[0] + x] = dx * dx + dy * dy <= radius * radius ? 235 : 128;
    }
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x)
      frame->data[1][y * frame->linesize[1] + x] = frame->data[2][y * frame->linesize[2] + x] = 128;

  PacketPtr packet(ff::av_packet_alloc());
  const auto drainFrom = [&](AVCodecContext *c, AVStream *to) {
    while (ff::avcodec_receive_packet(c, packet.get()) >= 0) {
      // MP4 gives the last picture the length of its packet: 0 would cut it off.
      if (packet->duration <= 0 && c == enc.get()) packet->duration = 1;
      ff::av_packet_rescale_ts(packet.get(), c->time_base, to->time_base);
      packet->stream_index = to->index;
      ASSERT_GE(ff::av_interleaved_write_frame(oc.get(), packet.get()), 0);
    }
  };
  const auto drain = [&] { drainFrom(enc.get(), st); };
  for (int i = 0; i < frames; ++i) {
    frame->pts = i;
    ASSERT_GE(ff::avcodec_send_frame(enc.get(), frame.get()), 0);
    drain();
  }
  ff::avcodec_send_frame(enc.get(), nullptr);
  drain();
  if (audio) {
    FramePtr tone(ff::av_frame_alloc());
    const std::int64_t total = std::llround(audioSeconds * 44100);
    for (std::int64_t at = 0; at < total; at += audio->frame_size) {
      ff::av_frame_unref(tone.get());
      tone->nb_samples = static_cast<int>(std::min<std::int64_t>(audio->frame_size, total - at));
      tone->format = AV_SAMPLE_FMT_FLTP;
      tone->sample_rate = 44100;
      ff::av_channel_layout_default(&tone->ch_layout, 2);
      ASSERT_GE(ff::av_frame_get_buffer(tone.get(), 0), 0);
      for (int i = 0; i < tone->nb_samples; ++i) {
        const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * (at + i) / 44100.0));
        reinterpret_cast<float *>(tone->data[0])[i] = reinterpret_cast<float *>(tone->data[1])[i] = v;
      }
      tone->pts = at;
      ASSERT_GE(ff::avcodec_send_frame(audio.get(), tone.get()), 0);
      drainFrom(audio.get(), ast);
    }
    ff::avcodec_send_frame(audio.get(), nullptr);
    drainFrom(audio.get(), ast);
  }
  ASSERT_GE(ff::av_write_trailer(oc.get()), 0);
  ff::avio_closep(&oc->pb);
}

// What a person sees of one decoded picture, in shown units (pixel widths times the
// picture's pixel aspect).
struct SeenShape {
  double Picture = 0; // the part that is not black bars: width over height
  double Disc = 0;    // the white disc: width over height (1 when round)
  bool Bars = false;  // black bars on any side
};

inline SeenShape MeasureShape(const AVFrame *f) {
  const AVRational sar = f->sample_aspect_ratio;
  const double pixel = sar.num > 0 && sar.den > 0 ? static_cast<double>(sar.num) / sar.den : 1.0;
  int px0 = f->width, px1 = -1, py0 = f->height, py1 = -1;
  int dx0 = f->width, dx1 = -1, dy0 = f->height, dy1 = -1;
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) {
      const int luma = f->data[0][y * f->linesize[0] + x];
      if (luma > 60) {
        px0 = std::min(px0, x), px1 = std::max(px1, x), py0 = std::min(py0, y), py1 = std::max(py1, y);
      }
      if (luma > 190) {
        dx0 = std::min(dx0, x), dx1 = std::max(dx1, x), dy0 = std::min(dy0, y), dy1 = std::max(dy1, y);
      }
    }
  SeenShape s;
  if (px1 < 0 || dx1 < 0) return s;
  s.Picture = (px1 - px0 + 1) * pixel / (py1 - py0 + 1);
  s.Disc = (dx1 - dx0 + 1) * pixel / (dy1 - dy0 + 1);
  s.Bars = px0 > 2 || py0 > 2 || px1 < f->width - 3 || py1 < f->height - 3;
  return s;
}

} // namespace tovi::test
