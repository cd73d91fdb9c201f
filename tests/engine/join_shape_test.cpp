// Joined inputs of different shapes: every part keeps the shape it is shown with inside
// the one output frame (bars where the shapes differ), and the parts follow each other
// without a gap of more than a frame. Checked on the decoded output.
#include <algorithm>
#include <vector>

#include "TranscodeTestSupport.h"
#include "support/ShapeMedia.h"

using namespace tovi;
using namespace tovi::test;

namespace {

struct Picture {
  double Seconds;
  SeenShape Seen;
};

// Every decoded picture of the first video stream of `path`, in presentation order.
std::vector<Picture> DecodePictures(const std::string &path) {
  std::vector<Picture> pictures;
  AVFormatContext *raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  InputFormatContextPtr ic(raw);
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return pictures;
  const int v = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) return pictures;
  const AVStream *st = ic->streams[v];
  const AVCodec *codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  CodecContextPtr dec(ff::avcodec_alloc_context3(codec));
  ff::avcodec_parameters_to_context(dec.get(), st->codecpar);
  dec->pkt_timebase = st->time_base;
  if (ff::avcodec_open2(dec.get(), codec, nullptr) < 0) return pictures;
  FramePtr frame = MakeFrame();
  PacketPtr packet = MakePacket();
  const auto sink = [&](AVFrame *f) {
    pictures.push_back({f->best_effort_timestamp * av_q2d(st->time_base), MeasureShape(f)});
    return 0;
  };
  while (ff::av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == v) DecodeAndReceive(dec.get(), packet.get(), frame.get(), sink);
    ff::av_packet_unref(packet.get());
  }
  DecodeAndReceive(dec.get(), nullptr, frame.get(), sink);
  std::sort(pictures.begin(), pictures.end(), [](auto &a, auto &b) { return a.Seconds < b.Seconds; });
  return pictures;
}

// Seconds of sound in the first audio stream of `path`.
double AudioSeconds(const std::string &path) {
  const FileSummary file = ReadOutput(path);
  const StreamSummary *a = file.First(AVMEDIA_TYPE_AUDIO);
  return a && a->SampleRate > 0 ? double(a->Samples) / a->SampleRate : 0;
}

} // namespace

// A 16:9 part, an anamorphic 16:9 part and a 4:3 part into the last one's 4:3 frame:
// each disc stays round, the wide parts get bars above and below, and with sound that
// runs a little longer than the pictures (as phone clips' does) the next part's first
// picture follows the last one of the part before one frame later.
TEST_F(TranscodeTest, JoinedPartsKeepTheirShapeAndFollowWithoutAGap) {
  const std::string wide = Out("wide.mp4"), anamorphic = Out("anamorphic.mp4"), square = Out("square.mp4");
  WriteDiscClip(wide, 480, 270, 1, 1, 10, 0.45);
  WriteDiscClip(anamorphic, 360, 270, 4, 3, 10, 0.45);
  WriteDiscClip(square, 320, 240, 1, 1, 10, 0.45);
  const std::string out = Out("joined.mp4");
  ASSERT_TRUE(
      Configure({{"i", wide}, {"i", anamorphic}, {"i", square}, {"vcodec", "mpeg4"}, {"acodec", "aac"}}, out,
                /*join=*/true));
  ASSERT_TRUE(RunJob()) << engine_.ErrorMessage();
  // Each part's pictures set its length; the last part's sound runs its own length.
  EXPECT_NEAR(AudioSeconds(out), 0.8 + 0.45, 2048.0 / 44100) << "the seams add no sound";

  const std::vector<Picture> pictures = DecodePictures(out);
  ASSERT_EQ(pictures.size(), 30u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const SeenShape &seen = pictures[i].Seen;
    const bool widePart = i < 20;
    EXPECT_NEAR(seen.Disc, 1.0, 0.05);
    EXPECT_NEAR(seen.Picture, widePart ? 16.0 / 9 : 4.0 / 3, 0.06);
    EXPECT_EQ(seen.Bars, widePart);
    if (i > 0) {
      EXPECT_NEAR(pictures[i].Seconds - pictures[i - 1].Seconds, 0.04, 0.002) << "no gap at a seam";
    }
  }
}
