// The job set-up's output steps: metadata maps, chapters and the file headers.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "engine/FFmpeg.h"
#include "media/StringFormat.h"
#include "media/EntryPoints.h"

namespace tovi {

namespace {

// Appends a chapter the way the muxer context keeps them, so that freeing the context
// frees it too.
AVChapter *AppendChapter(AVFormatContext *oc) {
  // The chapter is zero-filled, so its metadata dictionary starts empty and its id and times are
  // left for the caller to set. A failed allocation throws before the context is touched.
  auto *chapter = static_cast<AVChapter *>(ff::av_mallocz(sizeof(AVChapter)));
  if (!chapter) throw FFmpegException("av_mallocz fail");
  // Keeps the byte count computed below, (nb_chapters + 1) pointers, under UINT_MAX. The new
  // chapter is not yet owned by the context, so it is freed here before throwing.
  if (oc->nb_chapters >= UINT_MAX / sizeof(AVChapter *) - 1) {
    ff::av_free(chapter);
    throw FFmpegException("av_realloc fail");
  }
  // av_realloc leaves the old array in place when it fails, so the context keeps its earlier
  // chapters and count and only the new chapter is freed.
  void *grown = ff::av_realloc(oc->chapters, (oc->nb_chapters + 1) * sizeof(AVChapter *));
  if (!grown) {
    ff::av_free(chapter);
    throw FFmpegException("av_realloc fail");
  }
  oc->chapters = static_cast<AVChapter **>(grown);
  // The count grows only after the array did, so nb_chapters never exceeds the array's valid
  // entries.
  oc->chapters[oc->nb_chapters++] = chapter;
  return chapter;
}

} // namespace

// Each map copies one input file's global metadata into one output file. Both indexes are checked
// against the file counts before they are used.
void TTranscodeJob::CopyMetaDataMaps(const TTranscodeTables &t) {
  for (const TMetaDataMap &map : metaDataMaps_) {
    if (map.OutFile < 0 || map.OutFile >= outputCount_)
      FailWithListing(t, FFmpegException::Fmt("Invalid output file index %d map_meta_data(%d,%d)",
                                              map.OutFile, map.OutFile, map.InFile)
                             .Message());
    if (map.InFile < 0 || map.InFile >= inputCount_)
      FailWithListing(t, FFmpegException::Fmt("Invalid input file index %d map_meta_data(%d,%d)", map.InFile,
                                              map.OutFile, map.InFile)
                             .Message());
    // AV_DICT_DONT_OVERWRITE keeps keys the output already has. When two maps target one output
    // file, the earlier map's values stay.
    AVFormatContext *out = outputFiles_[static_cast<std::size_t>(map.OutFile)]->Context.get();
    const AVFormatContext *in = inputFiles_[static_cast<std::size_t>(map.InFile)].Context();
    // Metadata conventions are the same for every format in this library generation.
    ff::av_dict_copy(&out->metadata, in->metadata, AV_DICT_DONT_OVERWRITE);
  }
}

// Each input's chapters are shifted by the job's start time less that input's timestamp offset,
// then clipped to the recording time. Inputs with no context or no chapters add nothing.
void TTranscodeJob::CopyChapters() {
  for (int i = 0; i < inputCount_; ++i) {
    const TInputSlot &input = inputFiles_[static_cast<std::size_t>(i)];
    const AVFormatContext *is = input.Context();
    if (!is || is->nb_chapters == 0) continue;
    for (int j = 0; j < outputCount_; ++j) {
      // In join mode the slots share one file: its chapters are copied once.
      if (joinMode_ && j > 0) break;
      AVFormatContext *os = outputFiles_[static_cast<std::size_t>(j)]->Context.get();
      for (unsigned c = 0; c < is->nb_chapters; ++c) {
        const AVChapter *in = is->chapters[c];
        // The shift is in the chapter's own time base. For example, a start of 10,000,000 us, an
        // offset of 0 and a time base of 1/1000 give 10000.
        const std::int64_t offset =
            ff::av_rescale_q(job_.StartTimeUs - input.TsOffsetUs, AV_TIME_BASE_Q, in->time_base);
        // INT64_MAX means no recording limit and is kept as it is, because rescaling it would not
        // give the sentinel back.
        const std::int64_t recording =
            job_.RecordingTimeUs == INT64_MAX
                ? INT64_MAX
                : ff::av_rescale_q(job_.RecordingTimeUs, AV_TIME_BASE_Q, in->time_base);
        // With an offset of 10000 and a recording of 5000, a chapter [0,12000] is written as
        // [0,2000]. A chapter starting at 16000 ends the loop, so no later chapter of this input
        // reaches this output.
        if (in->end < offset) continue;
        if (recording != INT64_MAX && in->start > offset + recording) break;
        AVChapter *out = AppendChapter(os);
        out->id = in->id;
        out->time_base = in->time_base;
        // A chapter already running at the start point is cut to begin at 0.
        out->start = std::max<std::int64_t>(0, in->start - offset);
        out->end = recording == INT64_MAX ? in->end - offset : std::min(recording, in->end - offset);
        // Flags 0 copy every entry into the chapter's fresh dictionary.
        ff::av_dict_copy(&out->metadata, in->metadata, 0);
      }
    }
  }
}

// Writes the header of each output file, or only the first one in join mode. When every written
// file uses the rtp muxer, it logs one SDP description covering all of them.
void TTranscodeJob::WriteHeaders(const TTranscodeTables &t) {
  const int files = joinMode_ ? std::min(outputCount_, 1) : outputCount_;
  // With no files, allRtp starts false and the SDP step is skipped.
  bool allRtp = files > 0;
  for (int i = 0; i < files; ++i) {
    TOutputFile &file = *outputFiles_[static_cast<std::size_t>(i)];
    AVFormatContext *oc = file.Context.get();
    // Files the muxer opens by itself (an image sequence, segments) never replace a source.
    file.Sources.Clear();
    for (int k = 0; k < inputCount_; ++k)
      if (const AVFormatContext *input = inputFiles_[static_cast<std::size_t>(k)].Context();
          input && input->url)
        file.Sources.Add(input->url);
    // opaque holds the address of file.Sources, not a copy, so it points at live data only while
    // the output file object exists.
    oc->opaque = &file.Sources;
    if (ff::avformat_write_header(oc, nullptr) < 0)
      FailWithListing(t, FFmpegException::Fmt(
                             "Could not write header for output file #%d (incorrect codec parameters ?)", i)
                             .Message());
    // Checked after the header is written. A single non-rtp file turns off the SDP for the whole
    // set.
    if (std::strcmp(oc->oformat->name, "rtp") != 0) allRtp = false;
  }
  if (!allRtp) return;
  std::vector<AVFormatContext *> contexts;
  for (int i = 0; i < files; ++i)
    contexts.push_back(outputFiles_[static_cast<std::size_t>(i)]->Context.get());
  // The buffer is zeroed, so the string built from it ends at a terminator even if av_sdp_create
  // writes nothing.
  char sdp[2048] = {};
  ff::av_sdp_create(contexts.data(), files, sdp, sizeof sdp);
  std::string text(sdp);
  // Trailing CR, LF and spaces are trimmed so the logged block does not end in blank lines.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  Log(llInfo, "SDP:\r\n" + text);
}

// Only chains that are non-empty and not yet initialised are set up, from the stream's parameters
// and time base. The last filter's output parameters then replace the stream's, so the output
// keeps its codec tag.
void TTranscodeJob::InitializeBitstreamFilters() {
  for (const TOutputStreamRecord &ost : Tables.OutputStreams) {
    TBitstreamFilterChain &chain = ChainOf(ost);
    if (chain.Empty() || chain.Initialized()) continue;
    try {
      chain.Initialize(ost.Stream->codecpar, ost.Stream->time_base);
    } catch (const FFmpegException &error) {
      throw FFmpegException(StringFormat("%s for output stream #%d:%d (%s)", error.Message().c_str(),
                                         ost.FileIndex, ost.StreamIndex,
                                         ff::avcodec_get_name(ost.Stream->codecpar->codec_id)));
    }
    // The file's header describes the packets as they leave the chain (a start-code
    // conversion, for one, rewrites the extradata); the tag stays the one chosen.
    const AVCodecParameters *filtered = chain.Contexts().back()->par_out;
    // Saved because avcodec_parameters_copy replaces the whole parameter set, codec_tag included,
    // with the filter's output values.
    const std::uint32_t tag = ost.Stream->codecpar->codec_tag;
    if (ff::avcodec_parameters_copy(ost.Stream->codecpar, filtered) < 0)
      throw FFmpegException("av_mallocz fail");
    ost.Stream->codecpar->codec_tag = tag;
  }
}

} // namespace tovi
