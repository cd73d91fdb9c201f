// Encoder names of the old library generation that this FFmpeg build no longer has,
// mapped to today's encoder of the same purpose. The one place where such names are
// translated: names typed by users, taken from profiles, settings files or presets all
// reach the libraries through FindEncoderByName.
#pragma once

#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

struct AVCodec;

namespace tovi {

// The replacement name for an encoder name of the old generation ("libfaac" -> "aac",
// "libamr_nb" -> "libopencore_amrnb"); the name itself when it has no replacement.
std::string ReplacementEncoderName(std::string_view name);

// The encoder of that name, else the encoder of its replacement name; null when
// neither exists (the caller reports "Unknown encoder ..."). Libraries must be loaded.
const AVCodec *FindEncoderByName(const std::string &name);

// Codec lookup by name shared by input files (decoders) and output streams (encoders):
// true with `id` (and the codec) on success, also for an empty name (id
// AV_CODEC_ID_NONE). Encoders of the old generation are found under their replacement
// name. On failure the message is in `error`. Libraries must be loaded.
bool FindCodec(const std::string &name, AVMediaType type, bool encoder, int strictness, AVCodecID &id,
               const AVCodec **codec, std::string &error);

} // namespace tovi
