// The decode stage of the video pipeline: one video decoder driven from a thread of its
// own, fed through a small bounded queue of packets, handing its pictures back through a
// second small bounded queue. The job's thread reads the next packets, and crops, scales
// and filters the pictures before, while the decoder works on the ones after; together
// with the encode stage, reading, decoding, picture work and encoding all overlap.
//
// Pictures come back on the job's thread, in order, so the stream's clock, the filters,
// the hooks and every counter stay there. From the moment the stage exists the decoder
// belongs to its thread; the job's thread reads what the decoder says about the stream
// (size, format, aspect, rate, colours) from a description context the stage keeps up to
// date on the job's thread with every picture it hands over (see Description()).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "media/EntryPoints.h"
#include "media/Owners.h"

namespace tovi {

class TVideoDecodeStage {
public:
  // Called on the job's thread with every decoded picture, in order; the picture is the
  // caller's to change or take a reference from until the call returns.
  using TPictureTaker = std::function<void(AVFrame *picture)>;

  // `decoder` is open and outlives the stage; from now on only the stage's thread calls
  // it until the stage is drained or destroyed. Up to `packets` packets and `pictures`
  // decoded pictures may wait (at least 1 each).
  TVideoDecodeStage(AVCodecContext *decoder, std::size_t packets, std::size_t pictures);
  // Stops the thread without draining: what is still queued is dropped.
  ~TVideoDecodeStage();
  TVideoDecodeStage(const TVideoDecodeStage &) = delete;
  TVideoDecodeStage &operator=(const TVideoDecodeStage &) = delete;

  // A context, never opened, holding what the decoder said about the stream as of the
  // picture last handed over (before the first: as the decoder was opened). The job's
  // thread reads it in place of the decoder.
  AVCodecContext *Description() const { return description_.get(); }

  // Job thread. Queues a reference to `packet`, waiting while the queue is full; pictures
  // ready meanwhile and after go to `take`. Returns 0, or the last error the decoder
  // gave on a packet since the previous call (a damaged packet: the caller decides).
  // Throws FFmpegException when the stage itself failed (out of memory).
  int Push(const AVPacket *packet, const TPictureTaker &take);
  // Job thread. Ends the stream and hands every picture the decoder still holds to
  // `take`. Returns as Push. Later pushes are refused.
  int Drain(const TPictureTaker &take);
  // Ends the thread and lets go of everything it holds without freeing it: for when the
  // libraries that would free them are gone.
  void Abandon();

private:
  // What the job's thread reads about the stream, as the decoder had it when it returned
  // a picture.
  struct TShape {
    int Width = 0, Height = 0;
    AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
    AVRational SampleAspect{0, 1}, FrameRate{0, 1};
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace Space = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
    AVChromaLocation ChromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    AVFieldOrder FieldOrder = AV_FIELD_UNKNOWN;
  };
  struct TDecoded {
    FramePtr Picture; // null with an error
    int Error = 0;
    TShape Shape;
  };
  static TShape ShapeOf(const AVCodecContext *decoder);
  static void Describe(AVCodecContext *description, const TShape &shape);

  void Run();
  void StopThread();
  // Decodes one queued packet (null: the end), queuing what comes out; false when the
  // stage is asked to quit meanwhile.
  bool Decode(const AVPacket *packet, AVFrame *scratch);
  // Hands the picture over and returns its error; job thread, outside the lock.
  int Deliver(TDecoded &item, const TPictureTaker &take);
  // Takes every picture queued by now; `lock` is held on entry and exit.
  int DeliverReady(std::unique_lock<std::mutex> &lock, const TPictureTaker &take);

  AVCodecContext *const decoder_;
  CodecContextPtr description_;
  const std::size_t packetDepth_, pictureDepth_;
  std::mutex mutex_; // protects the queues, failure_, drained_, ended_ and quit_
  std::condition_variable changed_;
  std::deque<PacketPtr> packets_; // waiting for the decoder, oldest first; null: the end
  std::deque<TDecoded> pictures_; // returned by the decoder, not yet handed over
  std::string failure_;           // the stage's own failure, empty while it works
  bool ended_ = false;            // the end of the stream was queued
  bool drained_ = false;          // ...and went through the decoder
  bool quit_ = false;             // the destructor asks the thread to end
  std::thread thread_;            // last: started when everything above exists
};

} // namespace tovi
