// The configuration of an engine's next job: the opened input files, the output files
// with their streams, and the tables the options and the file steps fill (stream and
// metadata maps, codec overrides, timestamp scales, stream ids, bitstream filter chains).
// AddInputFile, AddOutputFile and the options fill it; TranscodeSetup reads it into the
// job, which works on its files; FreeAll (at the end of every run) closes the files and
// empties it. ResetSettings clears its tables but keeps the files.
//
// Threading: filled on the caller's thread while no job runs; read by the job's thread
// while one does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/BitstreamFilters.h"
#include "engine/EngineSettings.h"
#include "media/FormatIO.h"
#include "media/Owners.h"

struct AVCodec;
struct AVFormatContext;

namespace tovi {

// Throws FFmpegException when the converter libraries are not bound.
void RequireLibraries();

// One opened input file and its timestamp offset. The file is held through a pointer so
// that it can be abandoned rather than closed once the libraries are gone (FreeAll).
struct TInputSlot {
  std::unique_ptr<TInputFile> File;
  std::int64_t TsOffsetUs = 0;
  std::int64_t SkippedUs = 0; // the start skipped at the opening ("ss")
  // One decoder context per stream of the file, configured (not opened) by AddInputFile.
  std::vector<CodecContextPtr> Decoders;
  AVFormatContext *Context() const { return File ? File->Context() : nullptr; }
};

// One output stream as AddOutputFile (or "newvideo"/"newaudio"/"newsubtitle") leaves it
// for the transcode set-up, index = the stream's index in the muxer context.
//
// Set-up seams: for an encoded stream, open Encoder with Codec (plus the private options
// of ApplyPrivateOptions) and fill the stream's codecpar from the opened context; for a
// stream copy, copy the input stream's codec parameters into codecpar and keep the
// sample aspect ratio set here. Until then codecpar holds a provisional copy of the
// encoder context's settings (type, id, size...) so that listings and dumps are sane.
struct TOutputStream {
  CodecContextPtr Encoder;        // not opened; also carries the settings of a stream copy
  const AVCodec *Codec = nullptr; // the encoder to open; null for a stream copy or none found
  bool StreamCopy = false;
  // Audio: the rate and channel count follow the source stream the set-up maps to it
  // (they were not given for the output); channels at least AudioMinChannels.
  bool AudioRateFromSource = false;
  bool AudioChannelsFromSource = false;
  int AudioMinChannels = 0;
};

// One output file. In join mode the same record occupies several output slots.
// Members are released in reverse order: the streams' encoders, then the I/O (which
// needs the context alive), then the context.
struct TOutputFile {
  // The job's input files, which the muxer may not open for writing (its context's
  // opaque points here from the header on); declared first so that it outlives Context.
  TReadOnlyFiles Sources;
  FormatContextPtr Context;
  std::unique_ptr<TOutputIO> IO; // the open output file; null for a muxer without one
  std::string FileName;          // native path; an empty file is deleted when it is closed
  std::vector<TOutputStream> Streams;
};

// Which media types the input files hold (check_audio_video_sub_inputs).
struct TInputMediaTypes {
  bool HasVideo = false;
  bool HasAudio = false;
  bool HasSubtitle = false;
};

class TJobConfig {
public:
  TJobConfig() = default;
  TJobConfig(const TJobConfig &) = delete;
  TJobConfig &operator=(const TJobConfig &) = delete;

  // ---- the files (the job works on them; they outlive it) ----
  std::array<TInputSlot, MAX_FILES> InputFiles;
  int InputCount = 0;
  // In join mode several slots hold the same file.
  std::array<std::shared_ptr<TOutputFile>, MAX_FILES> OutputFiles;
  int OutputCount = 0;
  // The output file joins every input (AddOutputFile with join and several inputs).
  bool JoinMode = false;
  // The video filter graph text was set when the last output file was added.
  bool UsingVideoFilters = false;

  // ---- per-stream tables ----
  // Timestamp scale per (input file, stream); 0 = not set.
  std::array<std::array<double, MAX_STREAMS>, MAX_FILES> InputTsScale{};
  // The id of the next output file's streams, by stream index ("streamid").
  std::array<int, MAX_STREAMS> StreamIdMap{};
  // The chain attached to each output stream, by output slot.
  std::array<std::array<TBitstreamFilterChain, MAX_STREAMS>, MAX_FILES> OutputBitstreamFilters;

  // The file in a slot; throws std::out_of_range past the table.
  const TInputSlot &InputFile(int index) const { return InputFiles.at(static_cast<size_t>(index)); }
  const TOutputFile &OutputFile(int index) const { return *OutputFiles.at(static_cast<size_t>(index)); }
  // Registers an opened input in the next input slot (the last step of AddInputFile).
  // Throws FFmpegException when the table is full. Returns the index.
  int RegisterInputFile(TInputFile file, std::int64_t tsOffsetUs);
  // Media types of the open inputs (only the first one when `join`). Raises
  // "invalid codec_type of input file" for a stream of an unknown media type.
  TInputMediaTypes CheckAudioVideoSubInputs(bool join) const;
  // The open input that is the same file as `fileName`, or -1.
  int InputIndexOfFile(const std::string &fileName) const;

  // ---- tables with their capacity checks (a full table raises FFmpegException) ----
  std::span<const TStreamMap> StreamMaps() const { return {streamMaps_.data(), size_t(streamMapCount_)}; }
  std::span<const TMetaDataMap> MetaDataMaps() const {
    return {metaDataMaps_.data(), size_t(metaDataMapCount_)};
  }
  // One entry per input stream other than data, and per output stream: the codec forced
  // by name, or null.
  std::span<const AVCodec *const> DecoderOverrides() const {
    return {decoderOverrides_.data(), size_t(decoderOverrideCount_)};
  }
  std::span<const AVCodec *const> EncoderOverrides() const {
    return {encoderOverrides_.data(), size_t(encoderOverrideCount_)};
  }
  void AppendStreamMap(const TStreamMap &map);
  void AppendMetaDataMap(const TMetaDataMap &map);
  void AppendDecoderOverride(const AVCodec *codec);
  void AppendEncoderOverride(const AVCodec *codec);
  // Drops the encoder overrides past the first `count` (a refused output file's).
  void TruncateEncoderOverrides(int count);

  // The pending chain for the next stream of a media type (video, audio; anything else:
  // subtitle), by type or by the first letter of an option name ("v", "a", else "s").
  const TBitstreamFilterChain &PendingBitstreamFilters(AVMediaType type) const;
  TBitstreamFilterChain &PendingChain(char kindLetter);

  // Clears the tables (maps, overrides, scales, stream ids); the files stay.
  void ClearTables();
  // Closes every output file (deleting one of 0 bytes) and input file and clears the
  // bitstream filter chains. Without the libraries loaded, library objects are
  // abandoned rather than freed. The job that used the files must be gone.
  void CloseFiles(bool librariesLoaded);

private:
  std::array<const AVCodec *, MAX_CODEC_OVERRIDES> decoderOverrides_{};
  int decoderOverrideCount_ = 0;
  std::array<const AVCodec *, MAX_CODEC_OVERRIDES> encoderOverrides_{};
  int encoderOverrideCount_ = 0;
  std::array<TStreamMap, MAX_STREAM_MAPS> streamMaps_{};
  int streamMapCount_ = 0;
  std::array<TMetaDataMap, MAX_META_DATA_MAPS> metaDataMaps_{};
  int metaDataMapCount_ = 0;
  TBitstreamFilterChain pendingVideoFilters_, pendingAudioFilters_, pendingSubtitleFilters_;
};

} // namespace tovi
