/*
 * Runs one video decoder on a thread of its own between two bounded queues, packets in and decoded
 * pictures out, with one mutex and one condition variable shared by every wait. The job's thread
 * calls Push for each packet and Drain once at the end. Both hand over every ready picture, first
 * copying that picture's shape into the description context. Run feeds packets one at a time to
 * Decode, which queues each picture with the decoder's shape at that moment, or an error entry for
 * a refused packet. A failure or the end marker leaves the thread idle until the destructor sets
 * quit_.
 */
#include "engine/VideoDecodeStage.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/FFmpegException.h"
#include "media/SendReceive.h"

namespace tovi {

// Depths of 0 become 1, so each queue can hold an entry and the waits in Push and Decode can end.
TVideoDecodeStage::TVideoDecodeStage(AVCodecContext *decoder, std::size_t packets, std::size_t pictures)
    : decoder_(decoder), description_(ff::avcodec_alloc_context3(nullptr)),
      packetDepth_(std::max<std::size_t>(packets, 1)), pictureDepth_(std::max<std::size_t>(pictures, 1)) {
  if (!description_) throw FFmpegException("avcodec_alloc_context3 fail");
  // Only these identity fields and the shape are copied; the context is never opened, and Deliver
  // later overwrites the shape.
  description_->codec_type = decoder->codec_type;
  description_->codec_id = decoder->codec_id;
  description_->profile = decoder->profile;
  description_->level = decoder->level;
  Describe(description_.get(), ShapeOf(decoder));
  // Started last, when the description exists: from here on the decoder is the thread's.
  thread_ = std::thread([this] { Run(); });
}

TVideoDecodeStage::~TVideoDecodeStage() { StopThread(); }

void TVideoDecodeStage::StopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TVideoDecodeStage::Abandon() {
  // The thread is joined before the queues are let go, so nothing touches them while they are
  // released.
  StopThread();
  for (PacketPtr &packet : packets_)
    (void)packet.release();
  for (TDecoded &item : pictures_)
    (void)item.Picture.release();
  (void)description_.release();
}

TVideoDecodeStage::TShape TVideoDecodeStage::ShapeOf(const AVCodecContext *decoder) {
  TShape shape;
  shape.Width = decoder->width;
  shape.Height = decoder->height;
  shape.PixelFormat = decoder->pix_fmt;
  shape.SampleAspect = decoder->sample_aspect_ratio;
  shape.FrameRate = decoder->framerate;
  shape.Range = decoder->color_range;
  shape.Space = decoder->colorspace;
  shape.Primaries = decoder->color_primaries;
  shape.Transfer = decoder->color_trc;
  shape.ChromaLocation = decoder->chroma_sample_location;
  shape.FieldOrder = decoder->field_order;
  return shape;
}

void TVideoDecodeStage::Describe(AVCodecContext *description, const TShape &shape) {
  description->width = shape.Width;
  description->height = shape.Height;
  description->pix_fmt = shape.PixelFormat;
  description->sample_aspect_ratio = shape.SampleAspect;
  description->framerate = shape.FrameRate;
  description->color_range = shape.Range;
  description->colorspace = shape.Space;
  description->color_primaries = shape.Primaries;
  description->color_trc = shape.Transfer;
  description->chroma_sample_location = shape.ChromaLocation;
  description->field_order = shape.FieldOrder;
}

int TVideoDecodeStage::Deliver(TDecoded &item, const TPictureTaker &take) {
  // A null picture is a refused packet's entry: its error reaches the caller in that picture's
  // place.
  if (!item.Picture) return item.Error;
  Describe(description_.get(), item.Shape);
  take(item.Picture.get());
  return 0;
}

int TVideoDecodeStage::DeliverReady(std::unique_lock<std::mutex> &lock, const TPictureTaker &take) {
  int error = 0;
  while (!pictures_.empty()) {
    TDecoded item = std::move(pictures_.front());
    pictures_.pop_front();
    // The lock is dropped around the taker so the decoder thread can queue more pictures
    // meanwhile; the loop rechecks the queue after relocking.
    lock.unlock();
    // A free place for the decoder's next picture.
    changed_.notify_all();
    const int rc = Deliver(item, take);
    // Only the last error is kept: with two refused packets, the second's code is returned.
    if (rc < 0) error = rc;
    item.Picture.reset();
    lock.lock();
  }
  return error;
}

int TVideoDecodeStage::Push(const AVPacket *packet, const TPictureTaker &take) {
  PacketPtr queued = MakePacket();
  if (!queued || ff::av_packet_ref(queued.get(), packet) < 0) throw FFmpegException("av_packet_ref fail");
  int error = 0;
  std::unique_lock lock(mutex_);
  if (ended_) throw FFmpegException("Video decoding failed: a packet after the end of the stream");
  // The decoder waits for room for its pictures while this thread waits for room for
  // the packet: pictures are taken while waiting, so one always makes way for the other.
  for (;;) {
    if (const int rc = DeliverReady(lock, take); rc < 0) error = rc;
    // Pictures decoded before a failure are delivered first, then the failure is thrown.
    if (!failure_.empty()) throw FFmpegException(failure_);
    if (packets_.size() < packetDepth_) break;
    changed_.wait(lock,
                  [&] { return packets_.size() < packetDepth_ || !pictures_.empty() || !failure_.empty(); });
  }
  packets_.push_back(std::move(queued));
  changed_.notify_all();
  if (const int rc = DeliverReady(lock, take); rc < 0) error = rc;
  return error;
}

int TVideoDecodeStage::Drain(const TPictureTaker &take) {
  int error = 0;
  std::unique_lock lock(mutex_);
  if (!ended_) {
    ended_ = true;
    // A null packet is the end marker; Run hands it to Decode as a null packet to flush the
    // decoder.
    packets_.push_back(nullptr);
    changed_.notify_all();
  }
  for (;;) {
    if (const int rc = DeliverReady(lock, take); rc < 0) error = rc;
    if (!failure_.empty()) throw FFmpegException(failure_);
    // Only ends once the end marker went through the decoder and every picture left has been
    // handed over.
    if (drained_ && pictures_.empty()) break;
    changed_.wait(lock, [&] { return drained_ || !pictures_.empty() || !failure_.empty(); });
  }
  return error;
}

// Runs on the stage's own thread.
void TVideoDecodeStage::Run() {
  FramePtr scratch = MakeFrame();
  for (;;) {
    PacketPtr packet;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quit_ || !packets_.empty(); });
      // With quit_ set, anything still queued is dropped without being decoded.
      if (quit_) return;
      packet = std::move(packets_.front());
      packets_.pop_front();
    }
    // A free place in the queue for the job's thread.
    changed_.notify_all();
    const bool end = !packet;
    std::string failure;
    try {
      if (!scratch) throw FFmpegException("av_frame_alloc fail");
      // False only when quit_ was set while waiting for picture room.
      if (!Decode(packet.get(), scratch.get())) return;
    } catch (const std::exception &error) {
      failure = error.what();
    } catch (...) {
      failure = "Video decoding failed";
    }
    packet.reset();
    // Ordinary packets loop. A failure or the end is reported under the lock, and the thread then
    // waits.
    if (failure.empty() && !end) continue;
    std::unique_lock lock(mutex_);
    failure_ = failure;
    drained_ = end;
    packets_.clear();
    changed_.notify_all();
    // The thread idles until StopThread sets quit_, so a join only happens from StopThread.
    changed_.wait(lock, [&] { return quit_; });
    return;
  }
}

// Runs on the stage's own thread.
bool TVideoDecodeStage::Decode(const AVPacket *packet, AVFrame *scratch) {
  bool quit = false;
  const auto queue = [&](TDecoded item) {
    std::unique_lock lock(mutex_);
    // A full picture queue holds the decoder back until the job's thread takes one.
    changed_.wait(lock, [&] { return quit_ || pictures_.size() < pictureDepth_; });
    if (quit_) return false;
    pictures_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
    return true;
  };
  const int rc = DecodeAndReceive(decoder_, packet, scratch, [&](AVFrame *frame) {
    TDecoded item;
    item.Picture = MakeFrame();
    if (!item.Picture) throw FFmpegException("av_frame_alloc fail");
    ff::av_frame_move_ref(item.Picture.get(), frame);
    // The shape is taken per picture, so Deliver shows the decoder's state when this picture came
    // out, not when it is handed over.
    item.Shape = ShapeOf(decoder_);
    if (queue(std::move(item))) return 0;
    // Tells a stop for quitting apart from a negative code the decoder gave.
    quit = true;
    return -1;
  });
  if (quit) return false;
  // A packet the decoder refused is the job's to judge, in its place among the pictures.
  if (rc < 0 && rc != AVERROR_EOF) {
    TDecoded refused;
    refused.Error = rc;
    return queue(std::move(refused));
  }
  return true;
}

} // namespace tovi
