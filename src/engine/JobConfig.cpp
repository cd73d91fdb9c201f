// The job configuration: its files, its tables and their capacity checks.
#include "engine/JobConfig.h"

#include <algorithm>
#include <filesystem>

#include "engine/FFmpegException.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/UnicodeProtocol.h"

namespace tovi {

void RequireLibraries() {
  if (!TFFmpegLoader::Instance().LibrariesLoaded(CONVERTER_LIBRARIES))
    throw FFmpegException("The media libraries are not loaded");
}

namespace {

// Abandons what a library owner holds when the library that must free it is gone.
template <typename Ptr> void Abandon(Ptr &owner) { (void)owner.release(); }

std::string NativeName(const std::string &nameOrUrl) {
  return IsUnicodeURL(nameOrUrl) ? URLToFileName(nameOrUrl) : nameOrUrl;
}

} // namespace

// The capacity check comes before indexing, so the slot is always inside the table. The index
// returned is the count before the increment: with two files registered, the next one gets index 2
// and InputCount becomes 3.
int TJobConfig::RegisterInputFile(TInputFile file, std::int64_t tsOffsetUs) {
  if (InputCount >= MAX_FILES)
    throw FFmpegException::Fmt("Too many input files (the table holds %d)", MAX_FILES);
  TInputSlot &slot = InputFiles[static_cast<size_t>(InputCount)];
  slot.File = std::make_unique<TInputFile>(std::move(file));
  slot.TsOffsetUs = tsOffsetUs;
  return InputCount++;
}

TInputMediaTypes TJobConfig::CheckAudioVideoSubInputs(bool join) const {
  TInputMediaTypes types;
  // In join mode only the first input is inspected. With three joined inputs `files` is 1, and
  // with no inputs it is 0, so the loop does not run.
  const int files = join ? std::min(InputCount, 1) : InputCount;
  for (int i = 0; i < files; ++i) {
    const AVFormatContext *context = InputFiles[static_cast<size_t>(i)].Context();
    if (!context) continue;
    for (unsigned s = 0; s < context->nb_streams; ++s) {
      switch (context->streams[s]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO: types.HasVideo = true; break;
      case AVMEDIA_TYPE_AUDIO: types.HasAudio = true; break;
      case AVMEDIA_TYPE_SUBTITLE: types.HasSubtitle = true; break;
      case AVMEDIA_TYPE_UNKNOWN:
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT: break;
      // Unknown, data and attachment streams are ignored; any other type outside the three media
      // kinds throws.
      default: throw FFmpegException("invalid codec_type of input file");
      }
    }
  }
  return types;
}

int TJobConfig::InputIndexOfFile(const std::string &fileName) const {
  std::error_code ec;
  const std::filesystem::path output(NativeName(fileName));
  // A name that does not exist cannot match an open input, so it returns -1 before any comparison.
  // The error_code overloads keep filesystem failures from throwing.
  if (!std::filesystem::exists(output, ec)) return -1;
  for (int i = 0; i < InputCount; ++i) {
    const AVFormatContext *context = InputFiles[static_cast<size_t>(i)].Context();
    if (!context || !context->url) continue;
    const std::filesystem::path input(ContextFileName(context->url));
    // A comparison that fails sets `ec` and counts as no match; the first matching slot wins.
    if (std::filesystem::equivalent(output, input, ec) && !ec) return i;
  }
  return -1;
}

void TJobConfig::AppendStreamMap(const TStreamMap &map) {
  if (streamMapCount_ >= MAX_STREAM_MAPS)
    throw FFmpegException::Fmt("Too many stream maps (the table holds %d)", MAX_STREAM_MAPS);
  // The entry is written at the old count, then the count grows; the other Append methods follow
  // the same pattern.
  streamMaps_[static_cast<size_t>(streamMapCount_++)] = map;
}

void TJobConfig::AppendMetaDataMap(const TMetaDataMap &map) {
  if (metaDataMapCount_ >= MAX_META_DATA_MAPS)
    throw FFmpegException::Fmt("Too many metadata maps (the table holds %d)", MAX_META_DATA_MAPS);
  metaDataMaps_[static_cast<size_t>(metaDataMapCount_++)] = map;
}

void TJobConfig::AppendDecoderOverride(const AVCodec *codec) {
  if (decoderOverrideCount_ >= MAX_CODEC_OVERRIDES)
    throw FFmpegException::Fmt("Too many input streams (the table holds %d)", MAX_CODEC_OVERRIDES);
  decoderOverrides_[static_cast<size_t>(decoderOverrideCount_++)] = codec;
}

void TJobConfig::AppendEncoderOverride(const AVCodec *codec) {
  if (encoderOverrideCount_ >= MAX_CODEC_OVERRIDES)
    throw FFmpegException::Fmt("Too many output streams (the table holds %d)", MAX_CODEC_OVERRIDES);
  encoderOverrides_[static_cast<size_t>(encoderOverrideCount_++)] = codec;
}

// Slots from `count` up are nulled, then the count shrinks. With 5 overrides and `count` 3, slots
// 3 and 4 become null and the count becomes 3; with `count` 7 nothing changes.
void TJobConfig::TruncateEncoderOverrides(int count) {
  for (int i = count; i < encoderOverrideCount_; ++i)
    encoderOverrides_[static_cast<size_t>(i)] = nullptr;
  encoderOverrideCount_ = std::min(encoderOverrideCount_, std::max(count, 0));
}

const TBitstreamFilterChain &TJobConfig::PendingBitstreamFilters(AVMediaType type) const {
  switch (type) {
  case AVMEDIA_TYPE_VIDEO: return pendingVideoFilters_;
  case AVMEDIA_TYPE_AUDIO: return pendingAudioFilters_;
  default: return pendingSubtitleFilters_;
  }
}

TBitstreamFilterChain &TJobConfig::PendingChain(char kindLetter) {
  switch (kindLetter) {
  case 'v': return pendingVideoFilters_;
  case 'a': return pendingAudioFilters_;
  default: return pendingSubtitleFilters_;
  }
}

void TJobConfig::ClearTables() {
  // Only the counters say what is in use; the slots beyond them are cleared so that
  // nothing stale can be read through a later bug.
  InputTsScale = {};
  decoderOverrides_ = {};
  decoderOverrideCount_ = 0;
  encoderOverrides_ = {};
  encoderOverrideCount_ = 0;
  streamMaps_ = {};
  streamMapCount_ = 0;
  metaDataMaps_ = {};
  metaDataMapCount_ = 0;
  StreamIdMap = {};
}

void TJobConfig::CloseFiles(bool librariesLoaded) {
  // Output files first, one record at a time: in join mode several slots share one.
  for (int i = 0; i < MAX_FILES; ++i) {
    // Moving the pointer out empties the slot. When joined slots 0, 1 and 2 share a record, slots
    // 0 and 1 see use counts of 3 and 2 and skip it; slot 2 sees 1 and closes it.
    std::shared_ptr<TOutputFile> file = std::move(OutputFiles[static_cast<size_t>(i)]);
    if (!file || file.use_count() > 1) continue; // another slot still holds it
    // This is read before Context is reset, because afterwards the muxer's flags cannot be
    // reached. A muxer flagged AVFMT_NOFILE never has its file deleted.
    const bool writesFile =
        file->Context && file->Context->oformat && !(file->Context->oformat->flags & AVFMT_NOFILE);
    if (!librariesLoaded) {
      // Once released, IO, the encoders and Context are null, so the Close and resets below call
      // nothing in the missing libraries.
      Abandon(file->IO);
      for (TOutputStream &stream : file->Streams)
        Abandon(stream.Encoder);
      Abandon(file->Context);
    }
    // The file is flushed and closed before its size decides whether it goes.
    if (file->IO) file->IO->Close();
    // The members are reset in the order the record requires: encoders, then I/O, then context.
    file->Streams.clear();
    file->IO.reset();
    file->Context.reset();
    std::error_code ec;
    // A failed size query sets `ec`, so only a regular file measured at 0 bytes is removed.
    if (writesFile && !file->FileName.empty() && std::filesystem::is_regular_file(file->FileName, ec) &&
        std::filesystem::file_size(file->FileName, ec) == 0 && !ec)
      std::filesystem::remove(file->FileName, ec);
  }
  OutputCount = 0;
  // Every slot is reset, not just the first InputCount, so no file or decoder survives in the
  // table.
  for (TInputSlot &input : InputFiles) {
    if (!librariesLoaded) {
      Abandon(input.File);
      for (CodecContextPtr &decoder : input.Decoders)
        Abandon(decoder);
    }
    input = TInputSlot{};
  }
  InputCount = 0;
  // Filter contexts are freed only through a bound entry point (TBsfContextFree).
  for (auto &file : OutputBitstreamFilters)
    for (auto &chain : file)
      chain.Clear();
  pendingVideoFilters_.Clear();
  pendingAudioFilters_.Clear();
  pendingSubtitleFilters_.Clear();
}

} // namespace tovi
