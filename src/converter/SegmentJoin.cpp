/*
 * Stream-copies the video of a list of pieces, one after another, together with every stream of an
 * optional sound file into one container, without decoding. Each piece is opened in turn as a
 * TReader; readVideo and readSound each keep one pending packet and its output time in
 * microseconds, and the main loop writes whichever is earlier, adding the piece offset plus any
 * overlap shift to video timestamps. Output goes to a temporary file that the fail helper removes
 * on an error and that is renamed to the output name only after the trailer and close succeed.
 */
#include "converter/SegmentJoin.h"

#include <filesystem>

#include "media/CancelToken.h"
#include "media/EntryPoints.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/Texts.h"

namespace tovi {
namespace {

// Microsecond time base used for every ordering comparison between video and sound.
constexpr AVRational kUs{1, 1000000};

struct TReader {
  TInputFile File;
  std::string Name;
  PacketPtr Packet{nullptr};
  // Set while Packet holds a read packet that is not yet written.
  bool Has = false;
};

bool OpenReader(TReader &reader, const std::string &name, std::string &error) {
  reader.Name = name;
  if (const int rc = OpenInputFile(name, nullptr, nullptr, reader.File); rc < 0) {
    error = ErrorText(name, rc);
    return false;
  }
  // Stream info is probed after opening so the codec parameters copied into the output are filled
  // in.
  if (ff::avformat_find_stream_info(reader.File.Context(), nullptr) < 0) {
    error = name + ": could not find codec parameters";
    return false;
  }
  reader.Packet.reset(ff::av_packet_alloc());
  return true;
}

// Index of the first video stream, -1 when there is none; the join uses only this stream of each
// piece.
int FirstVideo(AVFormatContext *context) {
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  return -1;
}

} // namespace

std::string JoinPieces(const std::vector<TJoinPiece> &pieces, const std::string &soundFileName,
                       const std::string &outputFileName, const std::string &formatName,
                       const TCancelToken *cancel) {
  if (pieces.empty()) return outputFileName + ": no pieces to join";
  std::string error;
  TReader first;
  if (!OpenReader(first, pieces.front().FileName, error)) return error;
  const int firstVideo = FirstVideo(first.File.Context());
  if (firstVideo < 0) return pieces.front().FileName + ": no video";
  TReader sound;
  // A sound file is optional; when given it must open and probe, or the join stops before any
  // output exists.
  if (!soundFileName.empty() && !OpenReader(sound, soundFileName, error)) return error;

  const std::string temporary = outputFileName + ".joining";
  // A non-empty formatName wins; otherwise the muxer is guessed from the output's name, not from
  // the temporary one.
  const AVOutputFormat *format =
      ff::av_guess_format(formatName.empty() ? nullptr : formatName.c_str(), outputFileName.c_str(), nullptr);
  AVFormatContext *raw = nullptr;
  if (!format || ff::avformat_alloc_output_context2(&raw, format, nullptr, temporary.c_str()) < 0 || !raw)
    return outputFileName + ": no container for this name";
  FormatContextPtr output(raw);
  // Output streams are numbered 0 for the video, then 1 + i for sound stream i, which the loop
  // relies on for outIndex.
  const auto addStream = [&](const AVStream *from) {
    AVStream *to = ff::avformat_new_stream(output.get(), nullptr);
    if (!to || ff::avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) return false;
    // A zero codec_tag lets the muxer pick its own tag instead of the source container's.
    to->codecpar->codec_tag = 0;
    // The copied time base is only a request; avformat_write_header may change it, which is why
    // the loop reads the output stream's time base for every packet.
    to->time_base = from->time_base;
    to->disposition = from->disposition;
    ff::av_dict_copy(&to->metadata, from->metadata, 0);
    return true;
  };
  if (!addStream(first.File->streams[firstVideo])) return outputFileName + ": cannot add the video";
  const int soundStreams = sound.File ? static_cast<int>(sound.File->nb_streams) : 0;
  for (int i = 0; i < soundStreams; ++i)
    if (!addStream(sound.File->streams[i])) return outputFileName + ": cannot add the sound";
  ff::av_dict_copy(&output->metadata, first.File->metadata, 0);
  TOutputIO io;
  if (const int rc = OpenOutputIO(output.get(), temporary, AVIO_FLAG_WRITE, io); rc < 0)
    return ErrorText(temporary, rc);
  // Used only once the temporary file exists: closes it, deletes it and hands back the message.
  const auto fail = [&](const std::string &why) {
    io.Close();
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return why;
  };
  if (const int rc = ff::avformat_write_header(output.get(), nullptr); rc < 0)
    return fail(ErrorText(temporary, rc));

  // The video: piece after piece; the sound beside it, whichever is due first.
  std::size_t pieceIndex = 0;
  TReader current = std::move(first);
  int video = firstVideo;
  std::int64_t lastVideoDtsUs = INT64_MIN, shiftUs = 0;
  std::int64_t nextVideoUs = INT64_MIN, nextSoundUs = INT64_MIN;
  // Reads the next packet of the current piece's video stream, skipping others; at the end of a
  // piece or a read failure it opens the next one. Returns false when the pieces are exhausted or
  // on an error, told apart by error being set.
  const auto readVideo = [&]() -> bool {
    for (;;) {
      ff::av_packet_unref(current.Packet.get());
      const int rc = ff::av_read_frame(current.File.Context(), current.Packet.get());
      if (rc >= 0) {
        if (current.Packet->stream_index != video) continue;
        current.Has = true;
        const AVRational tb = current.File->streams[video]->time_base;
        AVPacket *p = current.Packet.get();
        const std::int64_t offset = pieces[pieceIndex].OffsetUs + shiftUs;
        // Output DTS in microseconds; a packet without DTS gets INT64_MIN, so it is written before
        // any pending sound packet and skips the overlap check.
        const std::int64_t dts =
            p->dts != AV_NOPTS_VALUE ? ff::av_rescale_q(p->dts, tb, kUs) + offset : INT64_MIN;
        // Example: last written video DTS 10000000 us and a new DTS of 9960000 us: shiftUs grows
        // by 40001, so this and every later packet move 40001 us later and this one lands at
        // 10000001.
        if (lastVideoDtsUs != INT64_MIN && dts != INT64_MIN && dts <= lastVideoDtsUs) {
          // Kept, with this piece moved later by what it overlaps.
          shiftUs += lastVideoDtsUs + 1 - dts;
          nextVideoUs = lastVideoDtsUs + 1;
          return true;
        }
        nextVideoUs = dts;
        return true;
      }
      if (++pieceIndex >= pieces.size()) {
        current.Has = false;
        return false;
      }
      TReader next;
      if (!OpenReader(next, pieces[pieceIndex].FileName, error)) return false;
      current = std::move(next);
      video = FirstVideo(current.File.Context());
      if (video < 0) {
        error = pieces[pieceIndex].FileName + ": no video";
        return false;
      }
    }
  };
  const auto readSound = [&]() {
    ff::av_packet_unref(sound.Packet.get());
    sound.Has = ff::av_read_frame(sound.File.Context(), sound.Packet.get()) >= 0;
    if (sound.Has) {
      const AVPacket *p = sound.Packet.get();
      const AVRational tb = sound.File->streams[p->stream_index]->time_base;
      // Sound times are not shifted; a packet without DTS keeps the previous time so the
      // comparison still has a value.
      nextSoundUs = p->dts != AV_NOPTS_VALUE ? ff::av_rescale_q(p->dts, tb, kUs) : nextSoundUs;
    }
  };
  readVideo();
  if (!error.empty()) return fail(error);
  // Each reader is primed with one packet before the loop; without a sound file sound.Has stays
  // false.
  if (sound.File) readSound();
  while (current.Has || sound.Has) {
    if (cancel && cancel->Cancelled()) return fail(outputFileName + ": joining stopped");
    // On equal times the video packet goes first.
    const bool takeVideo = current.Has && (!sound.Has || nextVideoUs <= nextSoundUs);
    AVPacket *p = takeVideo ? current.Packet.get() : sound.Packet.get();
    const AVRational inTb =
        takeVideo ? current.File->streams[video]->time_base : sound.File->streams[p->stream_index]->time_base;
    const int outIndex = takeVideo ? 0 : 1 + p->stream_index;
    const AVRational outTb = output->streams[outIndex]->time_base;
    ff::av_packet_rescale_ts(p, inTb, outTb);
    if (takeVideo) {
      // The offset is converted into the output time base and added after rescaling, so pts and
      // dts of a piece move together.
      const std::int64_t offset = ff::av_rescale_q(pieces[pieceIndex].OffsetUs + shiftUs, kUs, outTb);
      if (p->pts != AV_NOPTS_VALUE) p->pts += offset;
      if (p->dts != AV_NOPTS_VALUE) p->dts += offset;
      // Where this packet landed: the reference for the overlap check on the next video read.
      lastVideoDtsUs = nextVideoUs;
    }
    p->stream_index = outIndex;
    // The input byte position means nothing in the new file.
    p->pos = -1;
    if (const int rc = ff::av_interleaved_write_frame(output.get(), p); rc < 0)
      return fail(ErrorText(temporary, rc));
    if (takeVideo) {
      readVideo();
      if (!error.empty()) return fail(error);
    } else {
      readSound();
    }
  }
  if (const int rc = ff::av_write_trailer(output.get()); rc < 0) return fail(ErrorText(temporary, rc));
  // The close is checked on its own because a buffered write can fail only when it is flushed.
  if (const int rc = io.Close(); rc < 0) return fail(ErrorText(temporary, rc));
  std::error_code ec;
  // Renamed only after the trailer and close succeeded, so the output name never names an
  // incomplete file.
  std::filesystem::rename(temporary, outputFileName, ec);
  if (ec) return fail(outputFileName + ": " + ec.message());
  return {};
}

} // namespace tovi
