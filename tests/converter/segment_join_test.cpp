// Joining pieces made by our own engine: three H.264 pieces with B-frames (each starts
// with a keyframe and a DTS before its first PTS) and the clip's sound, joined by stream
// copy into MP4 and Matroska and decoded again; and the joins that must fail cleanly.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "converter/SegmentJoin.h"
#include "engine/TranscodeTestSupport.h"
#include "media/CancelToken.h"
#include "media/Texts.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

// What the packets of a file say before decoding: per stream, whether the DTS it stores
// rise strictly (Matroska stores none: those packets are skipped), and the first DTS and
// PTS of the video.
struct PacketOrder {
  bool Opened = false;
  std::vector<int> Packets;         // per stream
  std::vector<bool> StrictlyRising; // per stream
  double FirstVideoDts = 0, FirstVideoPts = 0;
};

PacketOrder ReadPacketOrder(const std::string &path) {
  PacketOrder order;
  AVFormatContext *raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return order;
  InputFormatContextPtr ic(raw);
  order.Opened = true;
  order.Packets.assign(ic->nb_streams, 0);
  order.StrictlyRising.assign(ic->nb_streams, true);
  std::vector<std::int64_t> last(ic->nb_streams, AV_NOPTS_VALUE);
  PacketPtr packet = MakePacket();
  bool firstVideo = true;
  while (ff::av_read_frame(ic.get(), packet.get()) >= 0) {
    const auto i = size_t(packet->stream_index);
    const AVStream *st = ic->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && firstVideo) {
      firstVideo = false;
      order.FirstVideoDts = double(packet->dts) * av_q2d(st->time_base);
      order.FirstVideoPts = double(packet->pts) * av_q2d(st->time_base);
    }
    if (packet->dts != AV_NOPTS_VALUE) {
      if (last[i] != AV_NOPTS_VALUE && packet->dts <= last[i]) order.StrictlyRising[i] = false;
      last[i] = packet->dts;
    }
    ++order.Packets[i];
    ff::av_packet_unref(packet.get());
  }
  return order;
}

// The decoded pictures of the first video stream in presentation order: the frame number
// the test pattern shows and the time of each.
struct ShownFrame {
  int Number;
  double Seconds;
};
std::vector<ShownFrame> ShownFrames(const std::string &path) {
  std::vector<ShownFrame> frames;
  AVFormatContext *raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return frames;
  InputFormatContextPtr ic(raw);
  CodecContextPtr decoder;
  {
    std::lock_guard lock(CodecLock());
    if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return frames;
  }
  const int index = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return frames;
  const AVStream *st = ic->streams[index];
  decoder.reset(ff::avcodec_alloc_context3(ff::avcodec_find_decoder(st->codecpar->codec_id)));
  ff::avcodec_parameters_to_context(decoder.get(), st->codecpar);
  decoder->pkt_timebase = st->time_base;
  {
    std::lock_guard lock(CodecLock());
    if (ff::avcodec_open2(decoder.get(), nullptr, nullptr) < 0) return frames;
  }
  FramePtr frame = MakeFrame();
  PacketPtr packet = MakePacket();
  const auto sink = [&](AVFrame *f) {
    frames.push_back({fixtures::ReadFrameNumberFromLuma(f->data[0], f->linesize[0], f->width, f->height),
                      double(f->best_effort_timestamp) * av_q2d(st->time_base)});
    return 0;
  };
  while (ff::av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) DecodeAndReceive(decoder.get(), packet.get(), frame.get(), sink);
    ff::av_packet_unref(packet.get());
  }
  DecodeAndReceive(decoder.get(), nullptr, frame.get(), sink);
  return frames;
}

// Frame n shows pattern number n at n / 25 s after the first: nothing lost, repeated,
// reordered or moved at a seam.
void ExpectSmoothRun(const std::vector<ShownFrame> &frames, int count) {
  ASSERT_EQ(int(frames.size()), count);
  for (int n = 0; n < count; ++n) {
    EXPECT_EQ(frames[size_t(n)].Number, n) << "frame " << n;
    EXPECT_NEAR(frames[size_t(n)].Seconds - frames[0].Seconds, n * 0.04, 0.0015) << "frame " << n;
  }
}

class SegmentJoinTest : public TranscodeTest {
protected:
  // Encodes `seconds` of the clip's video from `startSeconds` into `name`, with B-frames,
  // as a segment job does. Extra options come before the output.
  std::string MakePiece(const std::string &name, double startSeconds, double seconds,
                        std::vector<std::pair<std::string, std::string>> extra = {},
                        const std::string &clip = "h264_aac.mp4") {
    engine_.Reset();
    terminations_ = 0;
    std::vector<std::pair<std::string, std::string>> options{{"ss", std::to_string(startSeconds)},
                                                             {"i", clip},
                                                             {"t", std::to_string(seconds)},
                                                             {"an", "1"},
                                                             {"vcodec", "libx264"},
                                                             {"bf", "2"}};
    options.insert(options.end(), extra.begin(), extra.end());
    const std::string path = Out(name);
    EXPECT_TRUE(Configure(options, path));
    EXPECT_TRUE(RunJob());
    return path;
  }
  std::string MakeSound(const std::string &name) {
    engine_.Reset();
    terminations_ = 0;
    const std::string path = Out(name);
    EXPECT_TRUE(Configure({{"i", "h264_aac.mp4"}, {"vn", "1"}, {"acodec", "aac"}}, path));
    EXPECT_TRUE(RunJob());
    return path;
  }
  // The three pieces of the clip: 0-0.8 s, 0.8-1.4 s, 1.4-2 s.
  std::vector<TJoinPiece> MakePieces(const std::string &extension) {
    return {{MakePiece("video-0001" + extension, 0.0, 0.8), 0},
            {MakePiece("video-0002" + extension, 0.8, 0.6), 800000},
            {MakePiece("video-0003" + extension, 1.4, 0.6), 1400000}};
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Three pieces with B-frames and the whole clip's sound, joined into MP4 and into
// Matroska: the result plays the 50 pictures in order at an even pace, its stored DTS rise
// strictly across the seams, and the sound is all there.
TEST_F(SegmentJoinTest, PiecesAndSoundJoinIntoOneContinuousFile) {
  for (const std::string extension : {".mp4", ".mkv"}) {
    SCOPED_TRACE(extension);
    const std::vector<TJoinPiece> pieces = MakePieces(extension);
    int pieceFrames = 0;
    for (const TJoinPiece &piece : pieces)
      pieceFrames += int(ShownFrames(piece.FileName).size());
    ASSERT_EQ(pieceFrames, 50);
    if (extension == ".mp4") {
      // The case the offsets must handle: each piece decodes before it shows.
      const PacketOrder first = ReadPacketOrder(pieces[1].FileName);
      ASSERT_LT(first.FirstVideoDts, first.FirstVideoPts);
    }
    const std::string sound = MakeSound("sound" + extension);
    const FileSummary soundAlone = ReadOutput(sound);
    ASSERT_TRUE(soundAlone.First(AVMEDIA_TYPE_AUDIO));

    const std::string output = Out("joined" + extension);
    ASSERT_EQ(JoinPieces(pieces, sound, output, "", nullptr), "");
    EXPECT_FALSE(fs::exists(JoinTemporaryName(output)));

    ExpectSmoothRun(ShownFrames(output), pieceFrames);
    const PacketOrder order = ReadPacketOrder(output);
    ASSERT_TRUE(order.Opened);
    for (size_t i = 0; i < order.StrictlyRising.size(); ++i)
      EXPECT_TRUE(order.StrictlyRising[i]) << "stream " << i;
    const FileSummary joined = ReadOutput(output);
    EXPECT_NEAR(joined.DurationSeconds, 2.0, 0.05);
    const StreamSummary *audio = joined.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->Samples, soundAlone.First(AVMEDIA_TYPE_AUDIO)->Samples);
    EXPECT_GT(audio->Rms, 0.1);
    EXPECT_NEAR(double(audio->Samples) / audio->SampleRate, 2.0, 0.05);
  }
}

// Pieces given offsets that overlap (all at 0) are moved later, never dropped: every
// picture still shows once, in order, and the file is one a player accepts. The output
// carries the first piece's title, not a later one's.
TEST_F(SegmentJoinTest, OverlappingPiecesAreMovedLaterNotDropped) {
  std::vector<TJoinPiece> pieces;
  int count = 0;
  for (const auto &[start, seconds] : {std::pair{0.0, 0.4}, {0.4, 0.3}, {0.7, 0.3}}) {
    const std::string number = std::to_string(pieces.size() + 1);
    pieces.push_back({MakePiece("video-000" + number + ".mp4", start, seconds,
                                {{"metadata", "title=Piece " + number}}, "metadata.mp4"),
                      0});
    count += int(ShownFrames(pieces.back().FileName).size());
  }
  ASSERT_EQ(count, 25);
  const std::string output = Out("overlap.mp4");
  ASSERT_EQ(JoinPieces(pieces, "", output, "", nullptr), "");
  const std::vector<ShownFrame> frames = ShownFrames(output);
  ASSERT_EQ(int(frames.size()), count);
  for (size_t n = 0; n < frames.size(); ++n) {
    EXPECT_EQ(frames[n].Number, int(n));
    if (n > 0) {
      EXPECT_GT(frames[n].Seconds, frames[n - 1].Seconds) << "frame " << n;
    }
  }
  const PacketOrder order = ReadPacketOrder(output);
  ASSERT_EQ(order.StrictlyRising.size(), 1u);
  EXPECT_TRUE(order.StrictlyRising[0]);

  AVFormatContext *raw = nullptr;
  ASSERT_GE(ff::avformat_open_input(&raw, output.c_str(), nullptr, nullptr), 0);
  InputFormatContextPtr ic(raw);
  EXPECT_EQ(MetadataValue(ic->metadata, "title", ""), "Piece 1");
}

// A join that cannot complete says which file and why, and leaves nothing under the
// output's name (an older file there stays as it was) and no temporary file.
TEST_F(SegmentJoinTest, FailedJoinsNameTheCauseAndLeaveNoOutput) {
  const std::vector<TJoinPiece> pieces = MakePieces(".mp4");
  const std::string output = Out("out.mp4");
  const auto contents = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto expectNoOutput = [&] {
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(JoinTemporaryName(output)));
  };

  std::vector<TJoinPiece> missing = pieces;
  missing[1].FileName = Out("video-0009.mp4");
  std::string message = JoinPieces(missing, "", output, "", nullptr);
  EXPECT_NE(message.find(missing[1].FileName), std::string::npos) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;
  expectNoOutput();

  TCancelToken cancel;
  cancel.Cancel();
  message = JoinPieces(pieces, "", output, "", &cancel);
  EXPECT_NE(message.find("cancelled"), std::string::npos) << message;
  EXPECT_NE(message.find(output), std::string::npos) << message;
  expectNoOutput();

  // A piece of another picture size cannot continue the first one.
  std::vector<TJoinPiece> mixed = pieces;
  mixed[2].FileName = MakePiece("small.mp4", 1.4, 0.6, {{"s", "96x80"}});
  message = JoinPieces(mixed, "", output, "", nullptr);
  EXPECT_NE(message.find(mixed[2].FileName), std::string::npos) << message;
  EXPECT_NE(message.find("picture size"), std::string::npos) << message;
  expectNoOutput();

  message = JoinPieces(pieces, "", output, "no-such-container", nullptr);
  EXPECT_NE(message.find("no-such-container"), std::string::npos) << message;
  expectNoOutput();

  // An older output is replaced only by a complete join.
  { std::ofstream(output) << "older"; }
  EXPECT_NE(JoinPieces(missing, "", output, "", nullptr), "");
  EXPECT_EQ(contents(output), "older");
  EXPECT_FALSE(fs::exists(JoinTemporaryName(output)));

  // Never written over: a piece named as the output.
  const std::string firstBefore = contents(pieces[0].FileName);
  message = JoinPieces(pieces, "", pieces[0].FileName, "", nullptr);
  EXPECT_NE(message.find(pieces[0].FileName), std::string::npos) << message;
  EXPECT_EQ(contents(pieces[0].FileName), firstBefore);
}

} // namespace
