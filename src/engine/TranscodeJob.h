// The working state of one conversion job, from its set-up to its end: the tables (one
// state per input file, one record per input and output stream), the codecs the set-up
// opened, the audio output stage, the decoding and encoding scratch and the job's byte
// counters. TCustomFFmpeg::TranscodeSetup makes one; the pipeline and the transcode loop
// work on it; dropping it ends the job's work.
//
// Release: the destructor ends the encode stages' threads, frees the opened encoders
// and decoders under CodecLock() (their owners, in the input slots and output files,
// outlive the job), and releases the tables with every resampler, scaler, FIFO and pass
// log they hold. It must run while the media libraries are loaded; once they are gone,
// Abandon lets go of the job instead.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AudioOutStage.h"
#include "engine/EngineSettings.h"
#include "engine/TranscodeTables.h"
#include "media/Owners.h"

namespace tovi {

class TTranscodeJob {
public:
  // `job` outlives the job; `logSender` names the engine in the log; encoded audio goes
  // to `writeAudio`.
  TTranscodeJob(const TJobSettings &job, bool joinMode, const void *logSender,
                TAudioOutStage::TPacketWriter writeAudio);
  ~TTranscodeJob();
  TTranscodeJob(const TTranscodeJob &) = delete;
  TTranscodeJob &operator=(const TTranscodeJob &) = delete;

  // The media libraries are gone: their objects cannot be freed any more, only let go.
  // The encode stages' threads still end.
  static void Abandon(std::unique_ptr<TTranscodeJob> job);

  TTranscodeTables Tables;
  // The codecs the set-up opened, by their owners.
  std::vector<CodecContextPtr *> OpenEncoders;
  std::vector<CodecContextPtr *> OpenDecoders;
  TAudioOutStage AudioOut; // after Tables, which it reads

  // Decoding and encoding scratch, reused for every frame of the job.
  FramePtr DecodedFrame, CropFrame, EncodeFrame;
  PacketPtr EncodedPacket, CopyPacket;
  std::vector<std::uint8_t> SubtitleBuffer; // grown to 1 MiB by the first subtitle

  // The final report's counters: bytes of video packets and of copied audio packets (the
  // audio stage counts those it encodes), and the encoders' global headers.
  std::int64_t VideoBytes = 0;
  std::int64_t CopiedAudioBytes = 0;
  std::int64_t ExtraBytes = 0;
  // The loop's clocks: its start and the last progress report, wall clock in us.
  std::int64_t TimerStartUs = 0;
  std::int64_t LastReportUs = 0;
  // End of an input drains the encoders it feeds, except between joined inputs.
  bool DrainEncoders = true;
};

} // namespace tovi
