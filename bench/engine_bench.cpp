// Conversion time of the engine against a bare decode -> encode -> mux loop on the same
// libraries with the same encoder settings, measured in the same run: (a) 720p H.264 to
// H.264 (libx264, preset "fast"), (b) 720p MPEG-4 to MPEG-4, each with one thread and
// with every core. The ratio is what the engine's loop, clocks and bookkeeping add.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>

#include "BenchUtil.h"
#include "engine/FFmpeg.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/Owners.h"
#include "media/SendReceive.h"

using namespace tovi;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 100, kRate = 25;

// Prints the cause and ends the process with status 1, so callers can treat every check as final
// and never go on with a null context or unopened file.
[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "engine_bench: %s\n", what.c_str());
  std::exit(1);
}

// A moving picture with detail, so that the encoders have real work.
void DrawFrame(AVFrame *frame, int index) {
  // Luma is a diagonal ramp with 60 XORed into every other 16x16 square, and the squares swap with
  // each frame; for example, at x=16, y=0, frame 0 the value is 48 ^ 60 = 12, and the uint8_t cast
  // wraps larger sums.
  for (int y = 0; y < kHeight; ++y) {
    uint8_t *row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < kWidth; ++x)
      row[x] = uint8_t((x * 3 + y * 2 + index * 7) ^ ((x / 16 + y / 16 + index) & 1) * 60);
  }
  // Both chroma planes are half size for 4:2:0, and their values stay in 96..159; plane p shifts
  // by p pixels per frame.
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < kHeight / 2; ++y) {
      uint8_t *row = frame->data[p] + y * frame->linesize[p];
      for (int x = 0; x < kWidth / 2; ++x)
        row[x] = uint8_t(128 + ((x + index * p) & 63) - 32);
    }
  // A 200x200 block at level 235 on rows 200..399 moves 11 pixels per frame. The modulo by 1080
  // keeps its right edge inside the 1280 width; for example, frame 99 gives 1089 % 1080 = 9.
  const int box = (index * 11) % (kWidth - 200);
  for (int y = 200; y < 400; ++y)
    std::fill_n(frame->data[0] + y * frame->linesize[0] + box, 200, uint8_t(235));
}

// Writes the source clip with one of the libraries' encoders.
void WriteClip(const std::string &path, const char *encoder, const char *options) {
  AVFormatContext *raw = nullptr;
  // The container is chosen from the path's extension: .mp4 for the H.264 source, .avi for the
  // MPEG-4 one.
  if (ff::avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()) < 0) Fail("muxer for " + path);
  FormatContextPtr oc(raw);
  const AVCodec *codec = ff::avcodec_find_encoder_by_name(encoder);
  if (!codec) Fail(std::string("no encoder ") + encoder);
  CodecContextPtr enc(ff::avcodec_alloc_context3(codec));
  enc->width = kWidth;
  enc->height = kHeight;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, kRate};
  enc->framerate = {kRate, 1};
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  DictionaryPtr dict;
  // Options come as "key=value" pairs joined by ':' (for example "preset=veryfast") and reach the
  // encoder as a dictionary at open.
  ff::av_dict_parse_string(dict.Out(), options, "=", ":", 0);
  {
    std::lock_guard lock(CodecLock());
    if (ff::avcodec_open2(enc.get(), codec, dict.Out()) < 0) Fail("open encoder");
  }
  AVStream *st = ff::avformat_new_stream(oc.get(), nullptr);
  ff::avcodec_parameters_from_context(st->codecpar, enc.get());
  // avformat_write_header may replace the stream's time base, which is why each packet is rescaled
  // from the encoder's time base in write.
  st->time_base = enc->time_base;
  if (ff::avio_open2(&oc->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) Fail("create " + path);
  if (ff::avformat_write_header(oc.get(), nullptr) < 0) Fail("header");
  FramePtr frame = MakeFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  ff::av_frame_get_buffer(frame.get(), 0);
  PacketPtr packet = MakePacket();
  const auto write = [&](AVPacket *p) {
    ff::av_packet_rescale_ts(p, enc->time_base, st->time_base);
    p->stream_index = 0;
    return ff::av_interleaved_write_frame(oc.get(), p);
  };
  for (int i = 0; i < kFrames; ++i) {
    // The encoder may still hold a reference to the last picture, so this copies the buffer if it
    // is shared before DrawFrame overwrites it.
    ff::av_frame_make_writable(frame.get());
    DrawFrame(frame.get(), i);
    frame->pts = i;
    EncodeAndReceive(enc.get(), frame.get(), packet.get(), write);
  }
  // The null frame marks the end of input, so the packets the encoder held back are written before
  // the trailer.
  EncodeAndReceive(enc.get(), nullptr, packet.get(), write);
  ff::av_write_trailer(oc.get());
  ff::avio_closep(&oc->pb);
}

// threads is 1 or 0; main prints 0 as "all".
struct Job {
  std::string input, output;
  std::vector<std::pair<std::string, std::string>> options; // engine options after -i
  int threads;
};

// CPU time (user + system, every thread of the process) of one call, in microseconds:
// steadier than wall time on a machine shared with other work.
double CpuMicros(const std::function<void()> &body) {
  // RUSAGE_SELF adds up every thread of the process, so encoder and decoder worker threads count
  // too; seconds and microseconds of user and system time are summed separately, then combined.
  const auto now = [] {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  };
  const double start = now();
  body();
  return now() - start;
}

// The vector is taken by value, so the caller's order is kept. For an even count this picks the
// upper middle (4 values give index 2); rounds is at least 1, so v is never empty here.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string BareOutput(const Job &job) {
  // For example, "out_h264.mp4" becomes "out_h264.mp4.bare.mp4". Keeping the extension last makes
  // the baseline guess the same container as the engine.
  return job.output + ".bare" + fs::path(job.output).extension().string();
}

// Configures an engine for the job up to its output file.
void Configure(TCustomFFmpeg &engine, const Job &job) {
  // Reset lets a caller reuse an engine. Options are parsed after the input and before the output,
  // so they apply to that output.
  engine.Reset();
  engine.SetThreadCount(job.threads);
  engine.SetVerbose(-1);
  if (!engine.AddInputFile(job.input)) Fail(engine.LastErrorText());
  for (const auto &[name, value] : job.options)
    engine.ParseOption(name, value);
  if (engine.AddOutputFile(job.output, false) < 0) Fail(engine.LastErrorText());
}

void RunEngine(const Job &job) {
  TCustomFFmpeg engine;
  Configure(engine, job);
  engine.Start(false);
  // The result is read right after Start(false) returns, so the job has run to its end on this
  // thread.
  if (!engine.CompletedNormally()) Fail("engine job failed: " + engine.ErrorMessage());
}

// The bare loop: demux, decode, encode with a copy of the engine's encoder settings
// (generic and private options, given the same way), mux.
// `settings` and `codec`: the encoder the engine would use, from an engine configured alike.
void RunBaseline(const Job &job, const AVCodecContext *settings, const AVCodec *codec,
                 const std::vector<std::pair<std::string, std::string>> &privateOptions) {
  AVFormatContext *rawIn = nullptr;
  if (ff::avformat_open_input(&rawIn, job.input.c_str(), nullptr, nullptr) < 0) Fail("open " + job.input);
  InputFormatContextPtr ic(rawIn);
  ff::avformat_find_stream_info(ic.get(), nullptr);
  // Only stream 0 is read and decoded; the generated sources hold one video stream.
  AVStream *ist = ic->streams[0];
  const AVCodec *decoderCodec = ff::avcodec_find_decoder(ist->codecpar->codec_id);
  CodecContextPtr dec(ff::avcodec_alloc_context3(decoderCodec));
  ff::avcodec_parameters_to_context(dec.get(), ist->codecpar);
  dec->pkt_timebase = ist->time_base;
  dec->thread_count = settings->thread_count;

  CodecContextPtr enc(ff::avcodec_alloc_context3(codec));
  // av_opt_copy carries the model encoder's generic options; the codec's private options arrive
  // separately, through the dictionary at open.
  ff::av_opt_copy(enc.get(), settings);
  enc->width = settings->width;
  enc->height = settings->height;
  enc->pix_fmt = settings->pix_fmt;
  enc->time_base = settings->time_base;
  enc->framerate = settings->framerate;
  enc->sample_aspect_ratio = settings->sample_aspect_ratio;
  enc->thread_count = settings->thread_count;
  DictionaryPtr dict;
  for (const auto &[name, value] : privateOptions)
    ff::av_dict_set(dict.Out(), name.c_str(), value.c_str(), 0);
  {
    std::lock_guard lock(CodecLock());
    if (ff::avcodec_open2(dec.get(), decoderCodec, nullptr) < 0) Fail("open decoder");
    if (ff::avcodec_open2(enc.get(), codec, dict.Out()) < 0) Fail("open encoder");
  }
  // The baseline writes beside the engine's output, so both files exist afterwards for the size
  // comparison.
  const std::string out = BareOutput(job);
  AVFormatContext *rawOut = nullptr;
  ff::avformat_alloc_output_context2(&rawOut, nullptr, nullptr, out.c_str());
  FormatContextPtr oc(rawOut);
  AVStream *ost = ff::avformat_new_stream(oc.get(), nullptr);
  ff::avcodec_parameters_from_context(ost->codecpar, enc.get());
  ost->time_base = enc->time_base;
  if (ff::avio_open2(&oc->pb, out.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) Fail("create " + out);
  if (ff::avformat_write_header(oc.get(), nullptr) < 0) Fail("header " + out);
  FramePtr frame = MakeFrame();
  PacketPtr in = MakePacket(), packet = MakePacket();
  std::int64_t next = 0;
  const auto write = [&](AVPacket *p) {
    ff::av_packet_rescale_ts(p, enc->time_base, ost->time_base);
    p->stream_index = 0;
    return ff::av_interleaved_write_frame(oc.get(), p);
  };
  // Frames are renumbered 0, 1, 2... in the encoder's time base. pict_type is cleared so the
  // decoded frame's I/P/B type does not force the encoder's choice. AVERROR_EOF from the encoder
  // becomes -1, anything else 0.
  const auto encode = [&](AVFrame *f) {
    f->pts = next++;
    f->pict_type = AV_PICTURE_TYPE_NONE;
    return EncodeAndReceive(enc.get(), f, packet.get(), write) == AVERROR_EOF ? -1 : 0;
  };
  // av_read_frame leaves the packet referenced, so each packet is unreferenced after use,
  // including packets of other streams, which are skipped.
  while (ff::av_read_frame(ic.get(), in.get()) >= 0) {
    if (in->stream_index == 0) DecodeAndReceive(dec.get(), in.get(), frame.get(), encode);
    ff::av_packet_unref(in.get());
  }
  // The decoder is drained first so its last frames reach the encoder before the encoder itself is
  // drained.
  DecodeAndReceive(dec.get(), nullptr, frame.get(), encode);
  EncodeAndReceive(enc.get(), nullptr, packet.get(), write);
  ff::av_write_trailer(oc.get());
  ff::avio_closep(&oc->pb);
}

} // namespace

int main(int argc, char **argv) {
  auto &loader = TFFmpegLoader::Instance();
  if (!loader.LoadLibraries(CONVERTER_LIBRARIES)) Fail(loader.LastErrorText());
  ff::av_log_set_level(AV_LOG_ERROR);
  // rounds is clamped to at least 1, so Median always has a value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The process id in the folder name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("tovi_engine_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string h264 = (dir / "src_h264.mp4").string(), mpeg4 = (dir / "src_mpeg4.avi").string();
  WriteClip(h264, "libx264", "preset=veryfast");
  WriteClip(mpeg4, "mpeg4", "qscale=4");
  std::printf("source: %dx%d, %d frames at %d fps\n", kWidth, kHeight, kFrames, kRate);
  std::printf("%-26s %7s %9s %9s %6s %9s %9s %6s  %s\n", "case", "threads", "wall ms", "bare", "ratio",
              "cpu ms", "bare", "ratio", "output bytes engine / bare");

  struct Case {
    const char *name;
    std::string input, output;
    std::vector<std::pair<std::string, std::string>> options, privateOptions;
  };
  // For libx264 the preset appears twice: as an engine option passed to ParseOption, and as a
  // private option for the baseline's open.
  const Case cases[] = {
      {"H.264 -> H.264 (libx264)",
       h264,
       (dir / "out_h264.mp4").string(),
       {{"vcodec", "libx264"}, {"preset", "fast"}, {"b", "2000k"}},
       {{"preset", "fast"}}},
      {"MPEG-4 -> MPEG-4",
       mpeg4,
       (dir / "out_mpeg4.avi").string(),
       {{"vcodec", "mpeg4"}, {"b", "2000k"}},
       {}},
  };
  for (const Case &c : cases) {
    for (const int threads : {1, 0}) {
      const Job job{c.input, c.output, c.options, threads};
      // The model is configured but never started. Its output name differs, so it cannot touch the
      // measured files. settings points into it, so it must stay alive through every baseline run
      // below.
      TCustomFFmpeg model;
      Configure(model, Job{c.input, c.output + ".model" + fs::path(c.output).extension().string(), c.options,
                           threads});
      const AVCodecContext *settings = model.Config().OutputFile(0).Streams.at(0).Encoder.get();
      const AVCodec *codec = model.Config().OutputFile(0).Streams.at(0).Codec;
      // The results of this first pair of runs are not recorded.
      RunEngine(job); // warm-up: libraries paged in, caches primed
      RunBaseline(job, settings, codec, c.privateOptions);
      // Alternating runs, so that load from other processes hits both sides alike.
      std::vector<double> engineWall, bareWall, engineCpu, bareCpu;
      for (int r = 0; r < rounds; ++r) {
        // The zero is pushed first so that back() inside the timed call is this round's slot.
        // MedianMicros over one run is just that run's wall time.
        engineCpu.push_back(0);
        engineWall.push_back(
            bench::MedianMicros(1, [&] { engineCpu.back() = CpuMicros([&] { RunEngine(job); }); }));
        bareCpu.push_back(0);
        bareWall.push_back(bench::MedianMicros(1, [&] {
          bareCpu.back() = CpuMicros([&] { RunBaseline(job, settings, codec, c.privateOptions); });
        }));
      }
      const double ew = Median(engineWall), bw = Median(bareWall), ec = Median(engineCpu),
                   bc = Median(bareCpu);
      // The sizes are from the last round's outputs; similar sizes show that both sides encoded
      // alike.
      std::printf("%-26s %7s %9.0f %9.0f %6.3f %9.0f %9.0f %6.3f  %ju / %ju\n", c.name,
                  threads == 1 ? "1" : "all", ew / 1000, bw / 1000, ew / bw, ec / 1000, bc / 1000, ec / bc,
                  std::uintmax_t(fs::file_size(c.output)), std::uintmax_t(fs::file_size(BareOutput(job))));
    }
  }
  std::printf("peak RSS: %ld KiB\n", bench::PeakRssKiB());
  // The error_code overload keeps a failed removal from throwing; setting TOVI_BENCH_KEEP leaves
  // the folder in place.
  std::error_code ec;
  if (!std::getenv("TOVI_BENCH_KEEP")) fs::remove_all(dir, ec);
  return 0;
}
