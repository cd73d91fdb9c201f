/*
 * Reads where a source's video can be cut and turns those points into a segment plan.
 * ReadVideoIndex opens the file through the demuxer and picks the first video stream that is not a
 * cover picture, discarding all the others. It records each of that stream's packet times in
 * microseconds from the container's start, then sorts the lists. CutSegments picks cut points
 * among the sorted key times, and FramesBetween counts packet times in a range by binary search on
 * the sorted frame list.
 */
#include "converter/SegmentPlan.h"

#include <algorithm>

#include "media/CancelToken.h"
#include "media/EntryPoints.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/Texts.h"

namespace tovi {

std::optional<TVideoIndex> ReadVideoIndex(const std::string &fileName, std::string *error,
                                          const TCancelToken *cancel) {
  const auto fail = [&](const std::string &why) -> std::optional<TVideoIndex> {
    if (error) *error = why;
    return std::nullopt;
  };
  TInputFile input;
  // The interrupt is handed to the open only when there is a token, so a stop can break off a slow
  // open or read.
  const AVIOInterruptCB interrupt = cancel ? cancel->Interrupt() : AVIOInterruptCB{nullptr, nullptr};
  if (const int rc = OpenInputFile(fileName, nullptr, nullptr, input, cancel ? &interrupt : nullptr); rc < 0)
    return fail(ErrorText(fileName, rc));
  if (ff::avformat_find_stream_info(input.Context(), nullptr) < 0)
    return fail(fileName + ": could not find codec parameters");
  AVFormatContext *context = input.Context();
  int video = -1;
  // The loop ends at the first match, so a file with several video streams is indexed by its first
  // one.
  for (unsigned i = 0; i < context->nb_streams && video < 0; ++i) {
    const AVStream *stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      video = static_cast<int>(i);
  }
  if (video < 0) return fail(fileName + ": no video stream");
  // Only the video's packets are read; the others are not even handed out.
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (static_cast<int>(i) != video) context->streams[i]->discard = AVDISCARD_ALL;

  TVideoIndex index;
  index.DurationUs = context->duration != AV_NOPTS_VALUE ? context->duration : -1;
  // start_time is in FFmpeg's microsecond time base; subtracting it makes a source whose first
  // packet sits at 1.4 s report that packet at 0.
  const std::int64_t origin = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  const AVRational timeBase = context->streams[video]->time_base;
  PacketPtr packet(ff::av_packet_alloc());
  if (!packet) return fail(fileName + ": out of memory");
  for (;;) {
    const int rc = ff::av_read_frame(context, packet.get());
    // Checked after every read, so a stop gives nullopt even when the read itself succeeded.
    if (cancel && cancel->Cancelled()) return fail(fileName + ": reading stopped");
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(ErrorText(fileName, rc));
    if (packet->stream_index == video) {
      // The pts is preferred and the dts is the fallback; a packet with neither is skipped, so
      // Frames can hold fewer entries than the stream has packets.
      const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (stamp != AV_NOPTS_VALUE) {
        const std::int64_t us = ff::av_rescale_q(stamp, timeBase, AVRational{1, 1000000}) - origin;
        index.Frames.push_back(us);
        if (packet->flags & AV_PKT_FLAG_KEY) index.Keyframes.push_back(us);
      }
    }
    ff::av_packet_unref(packet.get());
  }
  // Packets come in decoding order; pictures are shown in time order.
  std::sort(index.Frames.begin(), index.Frames.end());
  std::sort(index.Keyframes.begin(), index.Keyframes.end());
  return index;
}

std::vector<TPlannedSegment> CutSegments(const TVideoIndex &index, std::int64_t startUs, std::int64_t endUs,
                                         int segmentSeconds) {
  startUs = std::max<std::int64_t>(startUs, 0);
  if (endUs < 0) endUs = index.DurationUs;
  // Without a container length the end becomes one microsecond past the last frame, so that frame
  // still lies inside the half-open range.
  if (endUs < 0 && !index.Frames.empty()) endUs = index.Frames.back() + 1;
  std::vector<TPlannedSegment> segments;
  if (endUs <= startUs) return segments;
  // A segmentSeconds of zero or less is treated as 1 s.
  const std::int64_t length = std::int64_t(std::max(segmentSeconds, 1)) * 1000000;
  std::vector<std::int64_t> cuts{startUs};
  for (const std::int64_t key : index.Keyframes) {
    // A cut needs a whole segment before it and half a one after it.
    if (key >= cuts.back() + length && endUs - key >= length / 2) cuts.push_back(key);
  }
  for (std::size_t i = 0; i < cuts.size(); ++i)
    segments.push_back({static_cast<int>(i) + 1, cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : endUs});
  return segments;
}

int FramesBetween(const TVideoIndex &index, std::int64_t fromUs, std::int64_t toUs) {
  const auto first = std::lower_bound(index.Frames.begin(), index.Frames.end(), fromUs);
  const auto last = std::lower_bound(index.Frames.begin(), index.Frames.end(), toUs);
  // On the sorted times the two bounds count the packets in [fromUs, toUs); a reversed range gives
  // 0.
  return last > first ? static_cast<int>(last - first) : 0;
}

} // namespace tovi
