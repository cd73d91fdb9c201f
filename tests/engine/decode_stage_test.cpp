// Jobs whose video decoder runs on a thread of its own (more than one thread) give the
// same pictures, at the same times, as the decoder run on the job's thread: none lost at
// the end of the stream, none out of order, and the job's thread sees the stream as the
// decoder describes it (turned, deeper pixels, an odd rate, a size the scaler changes).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TranscodeTestSupport.h"

namespace tovi::test {
namespace {

struct Picture {
  std::int64_t Pts = 0;
  std::uint64_t Hash = 0; // FNV-1a over every plane's visible bytes
  bool operator==(const Picture &) const = default;
};

// Every decoded picture of the first video stream of `path`.
std::vector<Picture> Pictures(const std::string &path) {
  std::vector<Picture> pictures;
  AVFormatContext *raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  InputFormatContextPtr ic(raw);
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return pictures;
  const int index = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return pictures;
  const AVCodecParameters *par = ic->streams[index]->codecpar;
  CodecContextPtr dec(ff::avcodec_alloc_context3(ff::avcodec_find_decoder(par->codec_id)));
  if (!dec || ff::avcodec_parameters_to_context(dec.get(), par) < 0 ||
      ff::avcodec_open2(dec.get(), ff::avcodec_find_decoder(par->codec_id), nullptr) < 0)
    return pictures;
  const auto take = [&](AVFrame *f) {
    Picture p;
    p.Pts = f->best_effort_timestamp;
    p.Hash = 1469598103934665603ull;
    const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(AVPixelFormat(f->format));
    int widths[4] = {};
    ff::av_image_fill_linesizes(widths, AVPixelFormat(f->format), f->width);
    for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
      const bool chroma = plane == 1 || plane == 2;
      const int rows = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
      const int bytes = widths[plane];
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < bytes; ++x)
          p.Hash = (p.Hash ^ f->data[plane][y * f->linesize[plane] + x]) * 1099511628211ull;
    }
    pictures.push_back(p);
    return 0;
  };
  FramePtr frame = MakeFrame();
  PacketPtr packet = MakePacket();
  while (ff::av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) DecodeAndReceive(dec.get(), packet.get(), frame.get(), take);
    ff::av_packet_unref(packet.get());
  }
  DecodeAndReceive(dec.get(), nullptr, frame.get(), take);
  return pictures;
}

class DecodeStageTest : public TranscodeTest {
protected:
  // Converts `source` to raw pictures at `size` with `threads`; the decoded output.
  std::vector<Picture> Convert(const std::string &source, const std::string &size, int threads) {
    engine_.FreeAll();
    engine_.Reset();
    terminations_ = 0;
    engine_.SetThreadCount(threads);
    const std::string out = Out(source + "." + std::to_string(threads) + ".nut");
    std::vector<std::pair<std::string, std::string>> options{
        {"i", source}, {"an", "1"}, {"vcodec", "rawvideo"}};
    if (!size.empty()) options.emplace_back("s", size);
    if (!Configure(options, out) || !RunJob()) return {};
    return Pictures(out);
  }
};

TEST_F(DecodeStageTest, PicturesAreThoseOfTheDecoderOnTheJobThread) {
  struct Case {
    const char *Source;
    const char *Size; // empty: the source's
  };
  for (const Case &c : {Case{"rotated_90.mp4", "96x128"}, Case{"h264_yuv420p10.mp4", ""},
                        Case{"rate_23976.mp4", "160x90"}, Case{"h264_aac.mp4", ""}}) {
    SCOPED_TRACE(c.Source);
    const std::vector<Picture> inline_ = Convert(c.Source, c.Size, 1);
    const std::vector<Picture> apart = Convert(c.Source, c.Size, 2);
    ASSERT_FALSE(inline_.empty());
    ASSERT_EQ(apart.size(), inline_.size()) << "pictures lost or added";
    for (std::size_t i = 0; i < apart.size(); ++i)
      ASSERT_EQ(apart[i], inline_[i])
          << "picture " << i << " differs (time " << apart[i].Pts << " against " << inline_[i].Pts << ")";
  }
}

} // namespace
} // namespace tovi::test
