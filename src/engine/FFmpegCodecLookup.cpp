// Codec lookup by name, shared by input files (decoders) and output streams (encoders).
#include "engine/CodecNames.h"
#include "engine/FFmpeg.h"
#include "media/EntryPoints.h"

namespace tovi {

// Returns true and fills id (and *codecOut when given) when the name resolves to a codec of the
// requested media type; an empty name also returns true, leaving id at AV_CODEC_ID_NONE and no
// codec. Otherwise the message goes to error and false is returned.
bool FindCodec(const std::string &name, AVMediaType type, bool encoder, int strictness, AVCodecID &id,
               const AVCodec **codecOut, std::string &error) {
  // Outputs are cleared first, so every false return leaves no codec behind.
  id = AV_CODEC_ID_NONE;
  if (codecOut) *codecOut = nullptr;
  if (name.empty()) return true;
  RequireLibraries();
  const char *word = encoder ? "encoder" : "decoder";
  const AVCodec *codec = encoder ? FindEncoderByName(name) : ff::avcodec_find_decoder_by_name(name.c_str());
  char message[1024];
  if (!codec) {
    std::snprintf(message, sizeof message, "Unknown %s '%s'", word, name.c_str());
    error = message;
    return false;
  }
  if (codec->type != type) {
    std::snprintf(message, sizeof message, "Invalid %s type '%s'", word, name.c_str());
    error = message;
    return false;
  }
  // Experimental codecs are refused unless strictness is at or below FF_COMPLIANCE_EXPERIMENTAL.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strictness > FF_COMPLIANCE_EXPERIMENTAL) {
    std::snprintf(message, sizeof message,
                  "%s '%s' is experimental and might produce bad results.\r\n"
                  "Add '-strict experimental' if you want to use it.",
                  word, codec->name);
    error = message;
    // The default codec for the same id is suggested only when it is not experimental itself.
    const AVCodec *first =
        encoder ? ff::avcodec_find_encoder(codec->id) : ff::avcodec_find_decoder(codec->id);
    if (first && !(first->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) {
      std::snprintf(message, sizeof message, "\r\nOr use the non experimental %s '%s'.", word, first->name);
      error += message;
    }
    return false;
  }
  id = codec->id;
  if (codecOut) *codecOut = codec;
  return true;
}

bool TCustomFFmpeg::FindCodec(const std::string &name, AVMediaType type, bool encoder, int strictness,
                              AVCodecID &id, const AVCodec **codec) {
  // Same lookup, with any message kept in lastError_ for the engine's callers.
  return ::tovi::FindCodec(name, type, encoder, strictness, id, codec, lastError_);
}

} // namespace tovi
