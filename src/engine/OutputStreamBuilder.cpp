// The output stream creators (new_video_stream, new_audio_stream, new_subtitle_stream):
// one stream each, configured from the pending settings, which they then reset; and the
// muxer's choice.
//
// Everything that can fail is done before the stream is added to the muxer context, so
// that a refused stream (reached through "newvideo"...) leaves no half-made stream in an
// output file that stays open.
#include <cmath>

#include "engine/OutputStreamBuilder.h"

#include "engine/CodecChoice.h"
#include "engine/CodecNames.h"
#include "engine/FFmpegException.h"
#include "media/FFmpegLogger.h"
#include "media/EntryPoints.h"

namespace tovi {

namespace {

// The library's quality scale per quantiser step (FF_QP2LAMBDA).
constexpr double kQualityPerQuantiser = 118.0;

// Display aspect ratio to sample aspect ratio, limited to terms of 255 as the muxers of
// the old generation wrote them.
AVRational SampleAspect(double frameAspect, int width, int height) {
  // The sample aspect is DAR × height / width. For 16:9 at 720x576 that is 1.4222, which becomes
  // 64/45. When either size is 0, the ratio is taken as DAR × 3/4, as if the frame were 4:3.
  const double sar = width * height == 0 ? frameAspect * 3.0 / 4.0 : frameAspect * height / width;
  return ff::av_d2q(sar, 255);
}

CodecContextPtr NewEncoderContext(const AVCodec *codec, AVMediaType type) {
  // Allocated for the encoder when it is known, so that the encoder's own defaults
  // (libx264's rate control, for one) apply before the generic options are copied.
  CodecContextPtr context(ff::avcodec_alloc_context3(codec));
  if (!context) throw FFmpegException("avcodec_alloc_context failed");
  // The type is set by hand because the codec can be null (stream copy, or no encoder found), and
  // the context then has no codec to take it from.
  context->codec_type = type;
  return context;
}

// av_malloc is used because the codec context, once it holds the pointer, releases it with the
// library's allocator.
uint16_t *CopyMatrix(const TQuantMatrix &matrix) {
  auto *copy = static_cast<uint16_t *>(ff::av_malloc(sizeof(matrix)));
  if (!copy) throw FFmpegException("Could not allocate the quantiser matrix");
  std::copy(matrix.begin(), matrix.end(), copy);
  return copy;
}

} // namespace

// FindCodec reports failure through lastError_, which becomes the exception's message. The codec
// id it fills in is not used here.
const AVCodec *TOutputStreamBuilder::FindEncoder(const std::string &name, AVMediaType type, int strictness) {
  AVCodecID id;
  const AVCodec *codec = nullptr;
  if (!FindCodec(name, type, true, strictness, id, &codec, lastError_)) throw FFmpegException(lastError_);
  return codec;
}

// An explicit format name wins and is cleared only on success, so a rejected name stays pending.
// Otherwise the format is guessed from the file name. On failure this returns null with lastError_
// set and does not throw.
const AVOutputFormat *TOutputStreamBuilder::ChooseMuxer(const std::string &fileName) {
  char message[2048];
  if (!pending_.FormatName.empty()) {
    const AVOutputFormat *format = ff::av_guess_format(pending_.FormatName.c_str(), nullptr, nullptr);
    if (!format) {
      std::snprintf(message, sizeof message, "Requested output format '%s' is not a suitable output format",
                    pending_.FormatName.c_str());
      lastError_ = message;
      return nullptr;
    }
    pending_.FormatName.clear();
    return format;
  }
  const AVOutputFormat *format = ff::av_guess_format(nullptr, fileName.c_str(), nullptr);
  if (!format) {
    std::snprintf(message, sizeof message, "Unable to find a suitable output format for '%s'",
                  fileName.c_str());
    lastError_ = message;
  }
  return format;
}

// Both limits are checked before avformat_new_stream. The new stream's index is therefore below
// MAX_STREAMS, which makes it a valid index into StreamIdMap.
AVStream *TOutputStreamBuilder::CreateOutputStream(TOutputFile &file) {
  AVFormatContext *context = file.Context.get();
  // The stream id map and the filter chain table hold MAX_STREAMS entries per file.
  if (context->nb_streams >= static_cast<unsigned>(MAX_STREAMS))
    throw FFmpegException("Could not alloc stream");
  if (static_cast<int>(config_.EncoderOverrides().size()) >= MAX_CODEC_OVERRIDES)
    throw FFmpegException::Fmt("Too many output streams (the table holds %d)", MAX_CODEC_OVERRIDES);
  AVStream *stream = ff::avformat_new_stream(context, nullptr);
  if (!stream) throw FFmpegException("Could not alloc stream");
  stream->id = config_.StreamIdMap[static_cast<size_t>(stream->index)];
  return stream;
}

// Order matters here. codecpar is filled from the encoder context, the pending chain moves into
// the table at [slot][stream index], the encoder record is appended to the file, and the override
// is recorded. Language is consumed by clearing the caller's string.
void TOutputStreamBuilder::AttachOutputStream(TOutputFile &file, int slot, AVStream *stream,
                                              TOutputStream encoder, TBitstreamFilterChain &pendingChain,
                                              const AVCodec *override, std::string &language) {
  // Seam: provisional; the transcode set-up fills codecpar from the opened encoder or
  // from the copied input stream.
  ff::avcodec_parameters_from_context(stream->codecpar, encoder.Encoder.get());
  config_.OutputBitstreamFilters[static_cast<size_t>(slot)][static_cast<size_t>(stream->index)] =
      std::move(pendingChain);
  // The moved-from chain is reset so the next stream of this type starts with an empty chain.
  pendingChain = TBitstreamFilterChain{};
  file.Streams.push_back(std::move(encoder));
  config_.AppendEncoderOverride(override);
  if (!language.empty()) ff::av_dict_set(&stream->metadata, "language", language.c_str(), 0);
  language.clear();
}

void TOutputStreamBuilder::NewVideoStream(TOutputFile &file, int slot) {
  AVFormatContext *oc = file.Context.get();
  AVCodecContext *videoOptions = options_.CodecOptions(AVMEDIA_TYPE_VIDEO);
  TOutputStream out;
  out.StreamCopy = pending_.VideoStreamCopy;
  const AVCodec *override = nullptr;
  // With stream copy no encoder is looked up. An explicit codec name that cannot be found throws
  // through FindEncoder before anything is allocated.
  if (!out.StreamCopy) {
    if (!pending_.VideoCodecName.empty()) {
      override =
          FindEncoder(pending_.VideoCodecName, AVMEDIA_TYPE_VIDEO, videoOptions->strict_std_compliance);
      out.Codec = override;
    } else {
      // Without a name, the codec comes from the muxer and the file name. avcodec_find_encoder may
      // return null when no encoder exists for that id.
      const AVCodecID id =
          ff::av_guess_codec(oc->oformat, nullptr, file.FileName.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
      out.Codec = ff::avcodec_find_encoder(id);
    }
  }
  out.Encoder = NewEncoderContext(out.Codec, AVMEDIA_TYPE_VIDEO);
  AVCodecContext *enc = out.Encoder.get();
  enc->thread_count = job_.ThreadCount;
  if (pending_.VideoCodecTag) enc->codec_tag = pending_.VideoCodecTag;

  // Bit 1 of VideoGlobalHeader forces global headers, 0 follows the muxer's AVFMT_GLOBALHEADER,
  // and bit 2 adds local headers. For example, 3 sets both flags, while 2 sets only local headers
  // because the muxer's flag is not consulted.
  if ((job_.VideoGlobalHeader & 1) ||
      (job_.VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER))) {
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    videoOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (job_.VideoGlobalHeader & 2) {
    enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    videoOptions->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }

  const AVRational aspect =
      SampleAspect(pending_.FrameAspectRatio, pending_.FrameWidth, pending_.FrameHeight);
  enc->sample_aspect_ratio = aspect;
  if (!out.StreamCopy) {
    // An unset rate (numerator 0) defaults to 25 fps.
    AVRational rate = pending_.FrameRate.num == 0 ? AVRational{25, 1} : pending_.FrameRate;
    if (out.Codec) enc->codec_id = out.Codec->id;
    CopyGenericOptions(options_, enc, videoOptions, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    // The rate snaps to the nearest one the encoder lists, unless ForceFps keeps the requested
    // rate.
    if (out.Codec && out.Codec->supported_framerates && !job_.ForceFps)
      rate =
          out.Codec->supported_framerates[ff::av_find_nearest_q_idx(rate, out.Codec->supported_framerates)];
    // The time base is the inverse of the rate: 30000/1001 fps gives 1001/30000.
    enc->time_base = AVRational{rate.den, rate.num};
    enc->framerate = rate;
    enc->width = pending_.FrameWidth;
    enc->height = pending_.FrameHeight;
    enc->pix_fmt = static_cast<AVPixelFormat>(pending_.FramePixelFormat);
    // OfferDesignedPixelFormat runs whenever no format was chosen, even when the source format is
    // unknown (-1). Only the message needs a known source format.
    if (!pending_.FramePixelFormatChosen && OfferDesignedPixelFormat(enc, out.Codec) &&
        pending_.FramePixelFormat >= 0)
      TFFLogger::Instance().LogFmt(
          logSender_, llInfo,
          "Pixel format %s of the source converted to %s for %s, as players expect (-pix_fmt "
          "chooses another)",
          ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(pending_.FramePixelFormat)),
          ff::av_get_pix_fmt_name(enc->pix_fmt), out.Codec->name);
    ChoosePixelFormat(enc, out.Codec);
    ChooseDvPixelFormat(enc, out.Codec);
    if (pending_.IntraOnly) enc->gop_size = 0;
    if (pending_.VideoQScale != 0 || pending_.SameQuality) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      // Quantiser steps become library quality units, truncated: a qscale of 4 gives 472.
      // SameQuality with a qscale of 0 sets the flag with a quality of 0.
      enc->global_quality = static_cast<int>(std::trunc(kQualityPerQuantiser * pending_.VideoQScale));
    }
    if (pending_.IntraMatrix) enc->intra_matrix = CopyMatrix(*pending_.IntraMatrix);
    if (pending_.InterMatrix) enc->inter_matrix = CopyMatrix(*pending_.InterMatrix);
    SetRcOverride(enc, ParseRcOverride(pending_.RcOverride));
    // An unset initial occupancy becomes three quarters of the buffer, so 1835008 gives 1376256.
    // With no buffer size it stays 0.
    if (enc->rc_initial_buffer_occupancy == 0) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    // The motion-estimation threshold has no counterpart in this library generation.
    enc->intra_dc_precision = pending_.IntraDcPrecision - 8;
    if (job_.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
    if (job_.Pass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (job_.Pass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
  }

  AVStream *stream;
  try {
    stream = CreateOutputStream(file);
  } catch (const FFmpegException &) {
    pending_.VideoCodecName.clear();
    throw;
  }
  // The stream keeps the same sample aspect ratio as the encoder.
  stream->sample_aspect_ratio = aspect;
  AttachOutputStream(file, slot, stream, std::move(out), config_.PendingChain('v'), override,
                     pending_.VideoLanguage);
  // These reset only after the stream is attached. A pixel format of -1 makes the next stream's
  // format choice start afresh.
  pending_.VideoDisable = false;
  pending_.VideoCodecName.clear();
  pending_.VideoStreamCopy = false;
  pending_.FramePixelFormat = -1;
  pending_.FramePixelFormatChosen = false;
}

void TOutputStreamBuilder::NewAudioStream(TOutputFile &file, int slot) {
  AVFormatContext *oc = file.Context.get();
  AVCodecContext *audioOptions = options_.CodecOptions(AVMEDIA_TYPE_AUDIO);
  TOutputStream out;
  out.StreamCopy = pending_.AudioStreamCopy;
  const AVCodec *override = nullptr;
  if (!out.StreamCopy) {
    if (!pending_.AudioCodecName.empty()) {
      override =
          FindEncoder(pending_.AudioCodecName, AVMEDIA_TYPE_AUDIO, audioOptions->strict_std_compliance);
      out.Codec = override;
    } else {
      const AVCodecID id =
          ff::av_guess_codec(oc->oformat, nullptr, file.FileName.c_str(), nullptr, AVMEDIA_TYPE_AUDIO);
      out.Codec = ff::avcodec_find_encoder(id);
    }
  }
  out.Encoder = NewEncoderContext(out.Codec, AVMEDIA_TYPE_AUDIO);
  AVCodecContext *enc = out.Encoder.get();
  enc->thread_count = job_.ThreadCount;
  if (pending_.AudioCodecTag) enc->codec_tag = pending_.AudioCodecTag;
  // Unlike video, audio has no override here: it follows the muxer's flag alone.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    audioOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  enc->sample_rate = pending_.AudioSampleRate;
  // These flags record which settings were not given explicitly, so that later steps can fill them
  // from the source.
  out.AudioRateFromSource = !pending_.AudioSampleRateChosen;
  out.AudioChannelsFromSource = !pending_.AudioChannelsChosen;
  out.AudioMinChannels = pending_.AudioMinChannels;
  // Cleared first so that any previous layout is released before it is replaced.
  ff::av_channel_layout_uninit(&enc->ch_layout);
  if (out.StreamCopy) {
    ff::av_channel_layout_default(&enc->ch_layout, pending_.AudioChannels);
  } else {
    CopyGenericOptions(options_, enc, audioOptions, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    if (out.Codec) enc->codec_id = out.Codec->id;
    // Only AudioQScale values above -99999.0 switch on fixed quality. For example, 2.5 gives
    // trunc(295.0) = 295.
    if (pending_.AudioQScale > -99999.0) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(std::trunc(kQualityPerQuantiser * pending_.AudioQScale));
    }
    // A layout that does not match the channel count is dropped: the count wins.
    AVChannelLayout layout{};
    // A mask layout is used only when its channel count matches. A two-channel mask with
    // AudioChannels 6 gives an unspecified-order layout of 6 channels.
    if (pending_.ChannelLayout != 0 &&
        ff::av_channel_layout_from_mask(&layout, pending_.ChannelLayout) == 0 &&
        layout.nb_channels == pending_.AudioChannels) {
      enc->ch_layout = layout;
    } else {
      ff::av_channel_layout_uninit(&layout);
      enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      enc->ch_layout.nb_channels = pending_.AudioChannels;
    }
    enc->sample_fmt = static_cast<AVSampleFormat>(pending_.AudioSampleFormat);
    ChooseSampleFormat(enc, out.Codec);
    ChooseSampleRate(enc, out.Codec, logSender_);
  }
  // The time base is 1/rate only for a positive rate, so 48000 gives 1/48000. Otherwise it keeps
  // the context's value.
  if (pending_.AudioSampleRate > 0) enc->time_base = AVRational{1, pending_.AudioSampleRate};

  AVStream *stream;
  try {
    stream = CreateOutputStream(file);
  } catch (const FFmpegException &) {
    pending_.AudioCodecName.clear();
    pending_.AudioLanguage.clear();
    throw;
  }
  AttachOutputStream(file, slot, stream, std::move(out), config_.PendingChain('a'), override,
                     pending_.AudioLanguage);
  pending_.AudioDisable = false;
  pending_.AudioCodecName.clear();
  pending_.AudioStreamCopy = false;
}

// Unlike video and audio, subtitles set no thread count and no global-header flag.
void TOutputStreamBuilder::NewSubtitleStream(TOutputFile &file, int slot) {
  AVFormatContext *oc = file.Context.get();
  AVCodecContext *subtitleOptions = options_.CodecOptions(AVMEDIA_TYPE_SUBTITLE);
  TOutputStream out;
  out.StreamCopy = pending_.SubtitleStreamCopy;
  const AVCodec *override = nullptr;
  if (!out.StreamCopy) {
    if (!pending_.SubtitleCodecName.empty()) {
      override = FindEncoder(pending_.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE,
                             subtitleOptions->strict_std_compliance);
      out.Codec = override;
    } else {
      // Like video and audio, the muxer's default subtitle encoder; without it the
      // stream would have no codec at all and the set-up could only refuse it.
      const AVCodecID id =
          ff::av_guess_codec(oc->oformat, nullptr, file.FileName.c_str(), nullptr, AVMEDIA_TYPE_SUBTITLE);
      out.Codec = ff::avcodec_find_encoder(id);
    }
  }
  out.Encoder = NewEncoderContext(out.Codec, AVMEDIA_TYPE_SUBTITLE);
  AVCodecContext *enc = out.Encoder.get();
  if (pending_.SubtitleCodecTag) enc->codec_tag = pending_.SubtitleCodecTag;
  if (!out.StreamCopy) {
    CopyGenericOptions(options_, enc, subtitleOptions,
                       AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM);
    if (out.Codec) enc->codec_id = out.Codec->id;
  }

  AVStream *stream;
  try {
    stream = CreateOutputStream(file);
  } catch (const FFmpegException &) {
    // Same cleanup as audio: the codec name and language are cleared before rethrowing.
    pending_.SubtitleCodecName.clear();
    pending_.SubtitleLanguage.clear();
    throw;
  }
  AttachOutputStream(file, slot, stream, std::move(out), config_.PendingChain('s'), override,
                     pending_.SubtitleLanguage);
  // The pending subtitle settings reset only after the stream is attached.
  pending_.SubtitleDisable = false;
  pending_.SubtitleCodecName.clear();
  pending_.SubtitleStreamCopy = false;
}

} // namespace tovi
