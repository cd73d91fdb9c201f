// Encoder settings that make the same job give the same pictures on every run.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tovi {

// Adds to the open options of `encoder` what it needs to code the same pictures the same
// way every time. For libx264 on a processor with AVX-512: its AVX-512 routines let
// memory the encoder allocated but never wrote into its decisions, so a second job in a
// process (or a job after other work left the heap otherwise) codes different pictures
// from the same input at any thread count. Its own set of routines without AVX-512 goes
// in as "asm" inside "x264-params", unless the options already choose one. Other
// encoders are left alone.
void KeepEncodingRepeatable(const AVCodec *encoder, AVDictionary **options);

} // namespace tovi
