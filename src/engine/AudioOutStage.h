// The audio output stage of a job: for each re-encoded audio stream, drift correction
// against the stream's sync clock, channel/rate/format conversion through the stream's
// resampler, the volume change, framing into encoder frames through the stream's FIFO,
// encoding, and the hand-over of the packets to the muxer. The stream's own converter
// and FIFO live in its record (they follow the stream through a join); the stage owns
// the scratch it converts and encodes with and counts the bytes it gave out.
//
// Job's thread only. The settings are read on every call, so a change between blocks
// (volume, sync method) takes effect with the next block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/EngineSettings.h"
#include "engine/TranscodeTables.h"
#include "media/FFmpegLogger.h"
#include "media/Owners.h"

namespace tovi {

class TAudioOutStage {
public:
  using TPacketWriter = std::function<void(TOutputStreamRecord &ost, AVPacket *packet)>;

  // `job` and `tables` outlive the stage; `logSender` is what its log lines name as
  // their sender (the engine). Encoded packets go to `write`, their stream index and
  // time base set.
  TAudioOutStage(const TJobSettings &job, bool joinMode, const TTranscodeTables &tables,
                 const void *logSender, TPacketWriter write);
  TAudioOutStage(const TAudioOutStage &) = delete;
  TAudioOutStage &operator=(const TAudioOutStage &) = delete;

  // One block of decoded audio of `ist` into encoded packets of `ost`. Raises
  // FFmpegException when the block cannot be converted or encoded.
  void Push(TOutputStreamRecord &ost, TInputStreamRecord &ist, const AVFrame *samples);
  // End of input for `ost`: flushes the resampler and the FIFO (a short last frame where
  // the encoder takes one, else padded with silence) and drains the encoder. Raises
  // "Audio encoding failed".
  void Flush(TOutputStreamRecord &ost);
  // Moves what the stream's resampler still holds into its FIFO (between joined inputs,
  // whose FIFO goes on to the next group).
  void DrainResampler(TOutputStreamRecord &ost);
  // Where the packets go from now on.
  void SetPacketWriter(TPacketWriter write) { write_ = std::move(write); }
  // Bytes of the encoded packets given out so far.
  std::int64_t Bytes() const { return bytes_; }
  // The media libraries are gone: the scratch is let go of, not freed.
  void Abandon();

private:
  void EnsureConverter(TOutputStreamRecord &ost, const AVCodecContext *dec, const AVFrame *samples);
  void ConvertIntoFifo(TOutputStreamRecord &ost, const std::uint8_t *const *data, int samples);
  void EncodeFrame(TOutputStreamRecord &ost, const AVFrame *frame);
  void ApplyVolume(AVFrame *block, int samples) const;
  // Silence (samples) the audio of `ost` lacks to go with every picture written, for a
  // muxer that carries each picture's sound in its frame.
  std::int64_t MissingForPictures(const TOutputStreamRecord &ost) const;
  // (pts of the output's sync input stream - start time) in seconds.
  double SyncTime(const TOutputStreamRecord &ost) const;
  void Log(TLogLevel level, const std::string &text) const;
  void LogFmt(TLogLevel level, const char *format, ...) const __attribute__((format(printf, 3, 4)));

  const TJobSettings &job_;
  const bool joinMode_;
  const TTranscodeTables &tables_;
  const void *const logSender_;
  TPacketWriter write_;
  // One converted block in the encoder's format, layout and rate, grown and kept.
  FramePtr block_;
  int blockCapacity_ = 0; // samples per channel block_ holds
  PacketPtr packet_;
  std::int64_t bytes_ = 0;
};

} // namespace tovi
