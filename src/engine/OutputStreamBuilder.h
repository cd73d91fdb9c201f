// The output stream creators (new_video_stream, new_audio_stream, new_subtitle_stream)
// and the choice of the muxer: what AddOutputFile and the "newvideo", "newaudio" and
// "newsubtitle" options add to an output file. Each stream is configured from the
// pending settings, which it then resets, and takes its id, its encoder override and its
// pending bitstream filter chain from the job configuration.
//
// A builder is made for one call and holds only references to its engine's parts.
#pragma once

#include <string>

#include "engine/EngineSettings.h"
#include "engine/JobConfig.h"
#include "media/OptionContexts.h"

struct AVOutputFormat;
struct AVStream;

namespace tovi {

class TOutputStreamBuilder {
public:
  // `logSender`: the engine, named as the sender of log lines; `lastError`: where a
  // refusal's reason goes (the engine's last error text).
  TOutputStreamBuilder(const void *logSender, TPendingSettings &pending, const TJobSettings &job,
                       TOptionContexts &options, TJobConfig &config, std::string &lastError)
      : logSender_(logSender), pending_(pending), job_(job), options_(options), config_(config),
        lastError_(lastError) {}

  // Each adds one stream to `file`, whose bitstream filter chains live in output slot
  // `slot`; raise FFmpegException.
  void NewVideoStream(TOutputFile &file, int slot);
  void NewAudioStream(TOutputFile &file, int slot);
  void NewSubtitleStream(TOutputFile &file, int slot);
  // The muxer for the output name or the pending format (which it uses up); null with
  // the last error text set.
  const AVOutputFormat *ChooseMuxer(const std::string &fileName);

private:
  // Creates the next stream of `file` with its id from the stream id map. Throws
  // "Could not alloc stream" (also when the file holds MAX_STREAMS streams).
  AVStream *CreateOutputStream(TOutputFile &file);
  // Registers a finished stream: filter chain, encoder, override, language.
  void AttachOutputStream(TOutputFile &file, int slot, AVStream *stream, TOutputStream encoder,
                          TBitstreamFilterChain &pendingChain, const AVCodec *override,
                          std::string &language);
  // The encoder of a name (FindCodec's lookup); throws with its refusal.
  const AVCodec *FindEncoder(const std::string &name, AVMediaType type, int strictness);

  const void *logSender_;
  TPendingSettings &pending_;
  const TJobSettings &job_;
  TOptionContexts &options_;
  TJobConfig &config_;
  std::string &lastError_;
};

} // namespace tovi
