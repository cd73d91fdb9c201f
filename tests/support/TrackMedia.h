// Decoding a converted file the way a person checks it: the pitch of each audio track,
// the lower half of every picture (where subtitles are drawn) by the frame number the
// test pattern shows, and the subtitle lines with their times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/Catalog.h"
#include "fixtures/Pattern.h"
#include "fixtures/Tone.h"
#include "media/FFmpegLoader.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/SendReceive.h"

namespace tovi::test {

struct TCue {
  std::int64_t startMs = 0, endMs = 0;
  std::string text;
};

// What a person would notice of an output: each audio track's pitch, the lower part of
// each picture (by the frame number the pattern shows), the subtitle lines.
struct TOutput {
  bool opened = false;
  std::vector<double> pitches;                   // per audio stream, in file order
  std::map<int, std::vector<std::uint8_t>> rows; // frame number -> lower half of its luma
  int width = 0;
  std::string subtitleCodec; // "" without a subtitle stream
  std::int64_t firstPictureMs = INT64_MAX;
  std::string title; // the container's
  std::vector<TCue> cues;
};

inline float SampleAt(const AVFrame *f, int i) {
  const auto format = static_cast<AVSampleFormat>(f->format);
  const int step = ff::av_sample_fmt_is_planar(format) ? 1 : f->ch_layout.nb_channels;
  const std::uint8_t *plane = f->extended_data[0];
  switch (ff::av_get_packed_sample_fmt(format)) {
  case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t *>(plane)[i * step] / 32768.0f;
  case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(plane)[i * step];
  default: return 0;
  }
}

inline TOutput Decode(const std::string &file) {
  TOutput d;
  TInputFile in;
  if (file.empty() || OpenInputFile(file, nullptr, nullptr, in) < 0 ||
      ff::avformat_find_stream_info(in.Context(), nullptr) < 0)
    return d;
  d.opened = true;
  if (const AVDictionaryEntry *t = ff::av_dict_get(in->metadata, "title", nullptr, 0)) d.title = t->value;
  const unsigned count = in->nb_streams;
  std::vector<CodecContextPtr> decoders(count);
  std::vector<std::vector<float>> samples(count);
  for (unsigned i = 0; i < count; ++i) {
    const AVStream *st = in->streams[i];
    const AVCodec *codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    decoders[i].reset(ff::avcodec_alloc_context3(codec));
    ff::avcodec_parameters_to_context(decoders[i].get(), st->codecpar);
    decoders[i]->pkt_timebase = st->time_base;
    std::lock_guard lock(CodecLock());
    if (ff::avcodec_open2(decoders[i].get(), codec, nullptr) < 0) decoders[i].reset();
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      d.subtitleCodec = ff::avcodec_get_name(st->codecpar->codec_id);
  }
  FramePtr frame = MakeFrame();
  PacketPtr packet = MakePacket();
  const auto take = [&](unsigned s) {
    return [&, s](AVFrame *f) {
      if (in->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        for (int i = 0; i < f->nb_samples; ++i)
          samples[s].push_back(SampleAt(f, i));
      } else if (f->format == AV_PIX_FMT_YUV420P) {
        const int number = fixtures::ReadFrameNumberFromLuma(f->data[0], f->linesize[0], f->width, f->height);
        std::vector<std::uint8_t> &lower = d.rows[number];
        d.width = f->width;
        for (int y = f->height / 2; y < f->height; ++y)
          lower.insert(lower.end(), f->data[0] + y * f->linesize[0],
                       f->data[0] + y * f->linesize[0] + f->width);
      }
      return 0;
    };
  };
  while (ff::av_read_frame(in.Context(), packet.get()) >= 0) {
    const unsigned s = static_cast<unsigned>(packet->stream_index);
    AVCodecContext *dec = decoders[s].get();
    if (dec && dec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      AVSubtitle sub{};
      int got = 0;
      if (ff::avcodec_decode_subtitle2(dec, &sub, &got, packet.get()) >= 0 && got) {
        TCue cue;
        const AVRational tb = in->streams[s]->time_base;
        cue.startMs = ff::av_rescale_q(packet->pts, tb, AVRational{1, 1000});
        cue.endMs = cue.startMs + ff::av_rescale_q(packet->duration, tb, AVRational{1, 1000});
        for (unsigned r = 0; r < sub.num_rects; ++r)
          if (sub.rects[r]->ass) cue.text += sub.rects[r]->ass;
        d.cues.push_back(cue);
        ff::avsubtitle_free(&sub);
      }
    } else if (dec) {
      if (dec->codec_type == AVMEDIA_TYPE_VIDEO && packet->pts != AV_NOPTS_VALUE)
        d.firstPictureMs = std::min(
            d.firstPictureMs, ff::av_rescale_q(packet->pts, in->streams[s]->time_base, AVRational{1, 1000}));
      DecodeAndReceive(dec, packet.get(), frame.get(), take(s));
    }
    ff::av_packet_unref(packet.get());
  }
  for (unsigned s = 0; s < count; ++s) {
    if (!decoders[s] || decoders[s]->codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
    DecodeAndReceive(decoders[s].get(), nullptr, frame.get(), take(s));
    if (decoders[s]->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const std::vector<float> &x = samples[s];
    d.pitches.push_back(x.size() < 8 ? 0
                                     : fixtures::EstimateFrequency(x.data() + x.size() / 8, x.size() * 3 / 4,
                                                                   decoders[s]->sample_rate));
  }
  return d;
}

// Pixels of the lower half that differ clearly between the same picture of two outputs.
inline int ChangedPixels(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  if (a.size() != b.size()) return -1;
  int changed = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    changed += std::abs(int(a[i]) - int(b[i])) > 64;
  return changed;
}

// Frame numbers of the source, at 25 pictures a second, whose pictures show a line of
// `cues` (inside) or surely none (outside); pictures within one frame of a cue's edge
// count as neither.
inline void CheckBurned(const TOutput &burned, const TOutput &plain, const std::vector<TCue> &cues,
                        const std::string &what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(burned.opened && plain.opened);
  int inside = 0, outside = 0;
  for (const auto &[number, lower] : burned.rows) {
    const auto other = plain.rows.find(number);
    if (number < 0 || other == plain.rows.end()) continue;
    const std::int64_t ms = number * 40;
    bool shown = false, edge = false;
    for (const TCue &c : cues) {
      shown = shown || (ms >= c.startMs && ms < c.endMs);
      edge = edge || std::abs(ms - c.startMs) < 40 || std::abs(ms - c.endMs) < 40;
    }
    if (edge) continue;
    const int changed = ChangedPixels(lower, other->second);
    if (shown) {
      ++inside;
      EXPECT_GT(changed, 20) << "frame " << number << ": the line is not in the picture";
    } else {
      ++outside;
      EXPECT_LT(changed, 10) << "frame " << number << ": something is drawn where no line is shown";
    }
  }
  EXPECT_GE(inside, 3);
  EXPECT_GE(outside, 2);
}

// The lines of the fixtures' subtitle track.
inline std::vector<TCue> FixtureCues() {
  std::vector<TCue> cues;
  for (const auto &c : fixtures::kSubtitleCues)
    cues.push_back({c.startMs, c.endMs, std::string(c.text)});
  return cues;
}

} // namespace tovi::test
