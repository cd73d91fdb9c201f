// The job set-up: the tables and the stream mapping, and the order of its steps (the
// codecs in JobSetupCodecs.cpp, metadata, chapters and headers in JobSetupOutput.cpp).
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/FFmpeg.h"
#include "media/DisplayRotation.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/Texts.h"

namespace tovi {

namespace {

// Searches every program whose id matches, since several may share one id; the result is false
// when no program has that id or none lists the stream.
bool StreamInProgram(const AVFormatContext *ic, int programId, unsigned streamIndex) {
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram *program = ic->programs[p];
    if (program->id != programId) continue;
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (program->stream_index[k] == streamIndex) return true;
  }
  return false;
}

} // namespace

// The input tables are built before the output tables because output mapping reads each input
// file's FirstStream and StreamCount; per-stream copy or encode set-up runs before the decoders
// and encoders open, and the headers are written only after bitstream filters are ready.
void TTranscodeJob::Setup() {
  TTranscodeTables &t = Tables;
  RefuseStartPastTheEnd();
  SetupInputTables(t);
  SetupOutputTables(t);
  // A negative configured size counts as 0; the final size is the largest of this and each video
  // output's need.
  std::size_t bufferSize = static_cast<std::size_t>(std::max(job_.OutputBufferSizeBytes, 0));
  for (std::size_t i = 0; i < t.OutputStreams.size(); ++i) {
    TOutputStreamRecord &ost = t.OutputStreams[i];
    // SourceIndex is always a valid index here: SetupOutputTables either took it from a checked
    // map or threw when AutoMapSource found nothing.
    const TInputStreamRecord &ist = t.InputStreams[static_cast<std::size_t>(ost.SourceIndex)];
    // With AV_DICT_DONT_OVERWRITE, keys already set on the output stream keep their values and
    // only missing ones come from the source.
    ff::av_dict_copy(&ost.Stream->metadata, ist.Stream->metadata, AV_DICT_DONT_OVERWRITE);
    ost.Stream->disposition = ist.Stream->disposition;
    ost.Encoder->bits_per_raw_sample = ist.Stream->codecpar->bits_per_raw_sample;
    ost.Encoder->chroma_sample_location = ist.Stream->codecpar->chroma_location;
    if (OutputStreamEntry(ost.FileIndex, ost.StreamIndex).StreamCopy)
      SetupStreamCopy(t, ost);
    else
      SetupEncoding(t, ost, static_cast<int>(i));
    if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
      // Six bytes per pixel plus 200; for example 1920x1080 needs 6 * 2073600 + 200 = 12441800
      // bytes.
      const std::size_t need =
          6 * std::size_t(std::max(ost.Encoder->width, 0)) * std::size_t(std::max(ost.Encoder->height, 0)) +
          200;
      bufferSize = std::max(bufferSize, need);
    }
  }
  // Clearing and shrinking first asks to release an earlier set-up's capacity before the new
  // reservation.
  t.WorkBuffer.clear();
  t.WorkBuffer.shrink_to_fit();
  try {
    // Only capacity is reserved, so the size stays 0; the size in the error message is capped at
    // INT32_MAX so the cast to int cannot overflow.
    t.WorkBuffer.reserve(bufferSize);
  } catch (const std::bad_alloc &) {
    throw FFmpegException::Fmt("Cannot allocate %d bytes output buffer",
                               int(std::min<std::size_t>(bufferSize, INT32_MAX)));
  }
  // Decoders first: a subtitle encoder starts from its decoder's style header.
  OpenDecoders(t);
  OpenEncoders(t);
  SetupInputTiming(t);
  CopyMetaDataMaps(t);
  CopyChapters();
  // Before the headers: they describe the filtered packets, and a chain that cannot
  // take its stream refuses the job before a file is written.
  InitializeBitstreamFilters();
  WriteHeaders(t);
  LogStreamListing(t);
}

void TTranscodeJob::RefuseStartPastTheEnd() const {
  // An output start time (one given after the inputs; an input's own start was checked
  // when it was opened) at or past the end of what the inputs hold would give a file
  // without a single packet. Inputs of unknown length leave it to the job.
  if (job_.StartTimeUs <= 0 || inputCount_ <= 0) return;
  // Joined inputs play one after another, so their lengths add up; otherwise the longest counts,
  // so inputs of 10 s and 4 s give 14 s joined and 10 s apart, and a 12 s start is refused only
  // apart.
  std::int64_t lengthUs = 0;
  for (int i = 0; i < inputCount_; ++i) {
    const AVFormatContext *context = inputFiles_[static_cast<size_t>(i)].Context();
    // One input of unknown length skips the whole check, even when the others are known.
    if (!context || context->duration == AV_NOPTS_VALUE || context->duration <= 0) return;
    lengthUs = joinMode_ ? lengthUs + context->duration : std::max(lengthUs, context->duration);
  }
  if (job_.StartTimeUs >= lengthUs)
    throw FFmpegException::Fmt("The start time %.3f s is at or past the end of the input (%.3f s)",
                               double(job_.StartTimeUs) / AV_TIME_BASE, double(lengthUs) / AV_TIME_BASE);
}

// at() throws std::out_of_range for a slot or stream index outside the tables.
TOutputStream &TTranscodeJob::OutputStreamEntry(int slot, int stream) {
  return outputFiles_.at(static_cast<std::size_t>(slot))->Streams.at(static_cast<std::size_t>(stream));
}

// Flattens every input file's streams into one InputStreams list; a file's stream s sits at
// FirstStream + s, so with a 3-stream file 0, file 1's stream 1 is entry 4.
void TTranscodeJob::SetupInputTables(TTranscodeTables &t) {
  try {
    t.InputFiles.resize(static_cast<std::size_t>(inputCount_));
    for (int i = 0; i < inputCount_; ++i) {
      const TInputSlot &slot = inputFiles_[static_cast<std::size_t>(i)];
      AVFormatContext *ic = slot.Context();
      TInputFileState &state = t.InputFiles[static_cast<std::size_t>(i)];
      state.FirstStream = static_cast<int>(t.InputStreams.size());
      // An input without a context counts as having no streams, so the loop below never
      // dereferences it.
      state.StreamCount = ic ? static_cast<int>(ic->nb_streams) : 0;
      for (int s = 0; s < state.StreamCount; ++s) {
        TInputStreamRecord ist;
        ist.FileIndex = i;
        ist.StreamIndex = s;
        ist.Stream = ic->streams[s];
        // Streams beyond the slot's decoder list keep the record's default Decoder.
        if (static_cast<std::size_t>(s) < slot.Decoders.size())
          ist.Decoder = slot.Decoders[static_cast<std::size_t>(s)].get();
        // Each stream's rate-emulation clock starts at set-up; frame pacing later compares its Pts
        // with the time elapsed since then.
        if (job_.RateEmulation) ist.StartUs = ff::av_gettime();
        if (ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
          ist.Rotation = DisplayRotation(ist.Stream);
        t.InputStreams.push_back(std::move(ist));
      }
    }
  } catch (const std::bad_alloc &) {
    // Allocation failure while growing the tables is turned into the engine's exception type.
    throw FFmpegException("av_mallocz fail");
  }
}

void TTranscodeJob::SetupOutputTables(TTranscodeTables &t) {
  int total = 0;
  for (int i = 0; i < outputCount_; ++i) {
    const TOutputFile &file = *outputFiles_[static_cast<std::size_t>(i)];
    // An output file without streams is dumped to the log and refused before any table is built.
    if (file.Context->nb_streams == 0) {
      ff::av_dump_format(file.Context.get(), i, file.Context->url ? file.Context->url : file.FileName.c_str(),
                         1);
      throw FFmpegException::Fmt("Output file #%d does not contain any stream", i);
    }
    total += static_cast<int>(file.Context->nb_streams);
  }
  // The join group size is the stream count of the first output file.
  if (outputCount_ > 0) t.JoinGroupSize = static_cast<int>(outputFiles_[0]->Context->nb_streams);

  // Checks against InputFiles, so SetupInputTables must have run first.
  const auto inputExists = [&](int file, int stream) {
    return file >= 0 && file < inputCount_ && stream >= 0 &&
           stream < t.InputFiles[static_cast<std::size_t>(file)].StreamCount;
  };
  if (int(streamMaps_.size()) > 0) {
    // Maps are positional: one per output stream, counted across all output files in order.
    if (int(streamMaps_.size()) != total)
      throw FFmpegException("Number of stream maps must match number of output streams");
    for (const TStreamMap &map : streamMaps_) {
      if (!inputExists(map.FileIndex, map.StreamIndex))
        throw FFmpegException::Fmt("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex);
      if (!inputExists(map.SyncFileIndex, map.SyncStreamIndex))
        throw FFmpegException::Fmt("Could not find sync stream #%d.%d", map.SyncFileIndex,
                                   map.SyncStreamIndex);
    }
  }
  try {
    t.OutputStreams.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc &) {
    throw FFmpegException("av_mallocz fail");
  }

  // n is the output stream's flat index across all files, the same index used for its map.
  int n = 0;
  for (int i = 0; i < outputCount_; ++i) {
    TOutputFile &file = *outputFiles_[static_cast<std::size_t>(i)];
    AVFormatContext *oc = file.Context.get();
    for (int k = 0; k < static_cast<int>(oc->nb_streams); ++k, ++n) {
      TOutputStreamRecord &ost = t.OutputStreams[static_cast<std::size_t>(n)];
      ost.FileIndex = i;
      ost.StreamIndex = k;
      ost.Stream = oc->streams[k];
      // EncoderOwner points into the file's stream entry that holds the encoder; Encoder is the
      // plain pointer taken from it.
      ost.EncoderOwner = &file.Streams.at(static_cast<std::size_t>(k)).Encoder;
      ost.Encoder = ost.EncoderOwner->get();
      ost.SoundInPictureFrames = oc->oformat && std::strcmp(oc->oformat->name, "dv") == 0;
      const AVMediaType type = ost.Encoder->codec_type;
      if (int(streamMaps_.size()) > 0) {
        const TStreamMap &map = streamMaps_[static_cast<std::size_t>(n)];
        // Global index of the mapped source: the file's first stream plus the stream index within
        // that file.
        ost.SourceIndex = t.InputFiles[static_cast<std::size_t>(map.FileIndex)].FirstStream + map.StreamIndex;
        ost.SyncIndex =
            t.InputFiles[static_cast<std::size_t>(map.SyncFileIndex)].FirstStream + map.SyncStreamIndex;
        const AVMediaType sourceType =
            t.InputStreams[static_cast<std::size_t>(ost.SourceIndex)].Stream->codecpar->codec_type;
        // A map whose source media type differs from the output's is refused after dumping the
        // output's format.
        if (sourceType != type) {
          ff::av_dump_format(oc, i, oc->url ? oc->url : file.FileName.c_str(), 1);
          throw FFmpegException::Fmt("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                     map.FileIndex, map.StreamIndex, MediaTypeName(sourceType).c_str(), i, k,
                                     MediaTypeName(type).c_str());
        }
      } else {
        ost.SourceIndex = AutoMapSource(t, i, k, type);
        if (ost.SourceIndex < 0) {
          ff::av_dump_format(oc, i, oc->url ? oc->url : file.FileName.c_str(), 1);
          throw FFmpegException::Fmt("Could not find input stream matching output stream #%d.%d (%s)", i, k,
                                     MediaTypeName(type).c_str());
        }
        // An automatically chosen source is also its own sync stream.
        ost.SyncIndex = ost.SourceIndex;
      }
      // Clearing Discard marks the source as used; the first pass of AutoMapSource skips streams
      // without Discard set, so it never picks an already mapped stream again.
      t.InputStreams[static_cast<std::size_t>(ost.SourceIndex)].Discard = false;
      ost.ActiveForReports = true;
    }
  }
}

// The candidate with the most frames wins. This library generation keeps the frames
// counted while probing to itself, so the container's frame count stands in for it.
int TTranscodeJob::AutoMapSource(const TTranscodeTables &t, int slot, int, AVMediaType type) const {
  // Starting at -1 lets a candidate with a frame count of 0 still win; on equal counts the earlier
  // stream stays, since the test is strict.
  int best = -1;
  std::int64_t bestFrames = -1;
  for (std::size_t j = 0; j < t.InputStreams.size(); ++j) {
    const TInputStreamRecord &ist = t.InputStreams[j];
    const AVStream *st = ist.Stream;
    if (!ist.Discard || st->discard >= AVDISCARD_ALL || st->codecpar->codec_type != type) continue;
    if (job_.ProgramId != 0 &&
        !StreamInProgram(inputFiles_[static_cast<std::size_t>(ist.FileIndex)].Context(), job_.ProgramId,
                         static_cast<unsigned>(ist.StreamIndex)))
      continue;
    // In join mode only streams of the input whose index equals the output slot qualify.
    if (joinMode_ && ist.FileIndex != slot) continue;
    if (st->nb_frames > bestFrames) {
      bestFrames = st->nb_frames;
      best = static_cast<int>(j);
    }
  }
  // The fallback ignores the used flag and keeps the last matching non-discarded stream, so a
  // stream can feed two outputs; it applies only without a program id and outside join mode.
  if (best < 0 && job_.ProgramId == 0 && !joinMode_) {
    for (std::size_t j = 0; j < t.InputStreams.size(); ++j) {
      const AVStream *st = t.InputStreams[j].Stream;
      if (st->codecpar->codec_type == type && st->discard < AVDISCARD_ALL) best = static_cast<int>(j);
    }
  }
  return best;
}

// Logs the stream listing and the message, then throws; it never returns.
void TTranscodeJob::FailWithListing(const TTranscodeTables &t, const std::string &message) const {
  LogStreamListing(t);
  Log(llError, message);
  throw FFmpegException(message);
}

void TTranscodeJob::LogStreamListing(const TTranscodeTables &t) const {
  // Joined inputs write one output file, so only the first output's format is dumped.
  const int files = joinMode_ ? std::min(outputCount_, 1) : outputCount_;
  for (int i = 0; i < files; ++i) {
    AVFormatContext *oc = outputFiles_[static_cast<std::size_t>(i)]->Context.get();
    ff::av_dump_format(oc, i, oc->url ? oc->url : "", 1);
  }
  // The format dumps above happen at any verbosity; the mapping lines need Verbose of 0 or more.
  if (job_.Verbose < 0) return;
  Log(llVerbose, "Stream mapping:");
  for (const TOutputStreamRecord &ost : t.OutputStreams) {
    const TInputStreamRecord &source = t.InputStreams.at(static_cast<std::size_t>(ost.SourceIndex));
    const std::string type = MediaTypeName(ost.Encoder ? ost.Encoder->codec_type : AVMEDIA_TYPE_UNKNOWN);
    LogFmt(llVerbose, "  Stream #%d.%d -> #%d.%d (%s)", source.FileIndex, source.StreamIndex,
           joinMode_ ? 0 : ost.FileIndex, ost.StreamIndex, type.c_str());
    // The sync stream is listed only when it differs from the source.
    if (ost.SyncIndex != ost.SourceIndex) {
      const TInputStreamRecord &sync = t.InputStreams.at(static_cast<std::size_t>(ost.SyncIndex));
      LogFmt(llVerbose, " [sync #%d.%d (%s)]", sync.FileIndex, sync.StreamIndex,
             MediaTypeName(sync.Stream->codecpar->codec_type).c_str());
    }
  }
}

} // namespace tovi
