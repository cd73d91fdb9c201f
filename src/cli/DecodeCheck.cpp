/*
 * Opens a media file with FFmpeg, opens a decoder for each video and audio stream that is not a
 * cover picture, then reads every packet and passes it to the decoder of its stream. Each decoded
 * frame is counted, and its start and end widen that stream's time range. After reading, each
 * decoder is flushed so that buffered frames are counted too. Seconds is the longest range of any
 * single stream. Any open, read or decode failure returns at once with Problem set.
 * ContainerSeconds only reads the length the container header states.
 */
#include "cli/DecodeCheck.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/Owners.h"
#include "media/SendReceive.h"
#include "media/Texts.h"

namespace tovi::cli {
namespace {

// State for one stream. Skipped streams keep a null Codec, which later loops test for. First
// starts at the largest double so that the first frame's start replaces it.
struct TStreamDecoder {
  CodecContextPtr Codec;
  AVRational TimeBase{1, 1};
  bool Video = false;
  double First = std::numeric_limits<double>::max();
  double End = 0;
};

} // namespace

TDecodeCheck DecodeCheckFile(const std::string &fileName) {
  TDecodeCheck check;
  AVFormatContext *raw = nullptr;
  if (const int ret = ff::avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr); ret < 0) {
    check.Problem = ErrorText(fileName, ret);
    return check;
  }
  InputFormatContextPtr input(raw);
  if (const int ret = ff::avformat_find_stream_info(input.get(), nullptr); ret < 0) {
    check.Problem = ErrorText(fileName, ret);
    return check;
  }
  // One slot per container stream, so packet->stream_index indexes it directly.
  std::vector<TStreamDecoder> decoders(input->nb_streams);
  bool any = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters *par = input->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // A cover picture is not a stream a player plays through.
    if (input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVCodec *codec = ff::avcodec_find_decoder(par->codec_id);
    if (!codec) {
      check.Problem = fileName + ": no decoder for stream " + std::to_string(i);
      return check;
    }
    TStreamDecoder &d = decoders[i];
    d.Codec.reset(ff::avcodec_alloc_context3(codec));
    if (!d.Codec || ff::avcodec_parameters_to_context(d.Codec.get(), par) < 0) {
      check.Problem = fileName + ": out of memory";
      return check;
    }
    d.Codec->pkt_timebase = input->streams[i]->time_base;
    d.TimeBase = input->streams[i]->time_base;
    d.Video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    int ret = 0;
    {
      // Decoder opening is serialized through the lock that CodecLock returns.
      std::lock_guard lock(CodecLock());
      ret = ff::avcodec_open2(d.Codec.get(), codec, nullptr);
    }
    if (ret < 0) {
      check.Problem = ErrorText(fileName + ": stream " + std::to_string(i), ret);
      return check;
    }
    any = true;
  }
  if (!any) {
    check.Problem = fileName + ": no video or audio stream";
    return check;
  }

  PacketPtr packet = MakePacket();
  FramePtr frame = MakeFrame();
  if (!packet || !frame) {
    check.Problem = fileName + ": out of memory";
    return check;
  }
  // Sends pkt, where null means flush, and handles each frame it yields. The frame's best-effort
  // pts is turned into seconds: pts 90000 in time base 1/90000 gives a start of 1.0 s.
  const auto decode = [&](TStreamDecoder &d, const AVPacket *pkt) {
    return DecodeAndReceive(d.Codec.get(), pkt, frame.get(), [&](AVFrame *f) {
      (d.Video ? check.VideoFrames : check.AudioFrames) += 1;
      const std::int64_t pts = f->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE) {
        const double start = static_cast<double>(pts) * av_q2d(d.TimeBase);
        std::int64_t length = f->pkt_duration;
        // Audio frames without a packet duration get their length from the sample count. For
        // example, 1024 samples at 48000 Hz in time base 1/48000 give 1024 ticks, about 0.021 s.
        if (length <= 0 && !d.Video && f->sample_rate > 0)
          length = ff::av_rescale_q(f->nb_samples, AVRational{1, f->sample_rate}, d.TimeBase);
        d.First = std::min(d.First, start);
        d.End = std::max(d.End, start + static_cast<double>(length) * av_q2d(d.TimeBase));
      }
      return 0;
    });
  };
  for (;;) {
    const int ret = ff::av_read_frame(input.get(), packet.get());
    // End of file ends the loop normally. Any other negative result is a read problem.
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      check.Problem = ErrorText(fileName, ret);
      return check;
    }
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // Packets of skipped streams, or with an index outside the table, are dropped.
    if (index < decoders.size() && decoders[index].Codec) {
      const int sent = decode(decoders[index], packet.get());
      if (sent < 0 && sent != AVERROR_EOF) {
        // The reported position is the packet's pts truncated to whole seconds, or 0 when the
        // packet has none.
        const double at = packet->pts == AV_NOPTS_VALUE
                              ? 0
                              : static_cast<double>(packet->pts) * av_q2d(decoders[index].TimeBase);
        ff::av_packet_unref(packet.get());
        check.Problem =
            ErrorText(fileName + ": damaged at " + std::to_string(static_cast<int>(at)) + " s", sent);
        return check;
      }
    }
    ff::av_packet_unref(packet.get());
  }
  for (TStreamDecoder &d : decoders) {
    if (!d.Codec) continue;
    // A null packet drains the frames the decoder still holds. EOF here only means the decoder is
    // empty.
    if (const int ret = decode(d, nullptr); ret < 0 && ret != AVERROR_EOF) {
      check.Problem = ErrorText(fileName + ": damaged at its end", ret);
      return check;
    }
    // Streams that never yielded a timestamped frame are left out. min(First, End) keeps the range
    // from going negative.
    if (d.End > 0 || d.First < std::numeric_limits<double>::max())
      check.Seconds = std::max(check.Seconds, d.End - std::min(d.First, d.End));
  }
  // Every stream opened, yet no frame came out of any of them.
  if (check.VideoFrames + check.AudioFrames == 0) check.Problem = fileName + ": not a single frame decodes";
  return check;
}

double ContainerSeconds(const std::string &fileName) {
  AVFormatContext *raw = nullptr;
  if (ff::avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr) < 0) return -1;
  InputFormatContextPtr input(raw);
  if (ff::avformat_find_stream_info(input.get(), nullptr) < 0 || input->duration == AV_NOPTS_VALUE) return -1;
  // The duration is in AV_TIME_BASE units, so 5,000,000 gives 5.0 s.
  return static_cast<double>(input->duration) / AV_TIME_BASE;
}

} // namespace tovi::cli
