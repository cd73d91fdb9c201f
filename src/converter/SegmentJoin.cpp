#include "converter/SegmentJoin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "media/CancelToken.h"
#include "media/EntryPoints.h"
#include "media/FFmpegLoader.h"
#include "media/FileUtils.h"
#include "media/FormatIO.h"
#include "media/Owners.h"
#include "media/Texts.h"

namespace tovi {
namespace {

// Raised inside the join and turned into its message at the end.
struct TJoinFault {
  std::string Message;
};

[[noreturn]] void Fail(std::string message) { throw TJoinFault{std::move(message)}; }

void Check(int rc, const std::string &what) {
  if (rc < 0) Fail(what + ": " + ErrorCodeText(rc));
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) ==
                  (y >= 'A' && y <= 'Z' ? char(y - 'A' + 'a') : y);
         });
}

// Tags a demuxer reports about the piece's own container or length: copied, they would
// describe the piece instead of the joined file (an MP4 brand inside a Matroska file,
// the first piece's duration).
bool DescribesThePieceOnly(std::string_view key) {
  for (const std::string_view own :
       {"major_brand", "minor_version", "compatible_brands", "encoder", "duration"})
    if (SameTextIgnoringCase(key, own)) return true;
  return false;
}

void CopyMetadata(AVDictionary **to, const AVDictionary *from) {
  const AVDictionaryEntry *entry = nullptr;
  while ((entry = ff::av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)))
    if (!DescribesThePieceOnly(entry->key)) ff::av_dict_set(to, entry->key, entry->value, 0);
}

TInputFile OpenForCopy(const std::string &fileName, const std::string &what,
                       const AVIOInterruptCB *interrupt) {
  TInputFile file;
  Check(OpenInputFile(fileName, nullptr, nullptr, file, interrupt),
        "Cannot open the " + what + " " + fileName);
  int rc;
  {
    std::lock_guard lock(CodecLock());
    rc = ff::avformat_find_stream_info(file.Context(), nullptr);
  }
  Check(rc, "Cannot read the " + what + " " + fileName);
  return file;
}

int VideoStreamOf(const TInputFile &file, const std::string &fileName) {
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream *st = file->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return int(i);
  }
  Fail("Cannot join the piece " + fileName + ": it holds no video");
}

// A later piece must continue the first one's stream: the same codec, picture size and
// codec headers (parameter sets), or its pictures would decode wrongly after the seam.
void CheckFitsFirst(const AVCodecParameters *first, const AVCodecParameters *par,
                    const std::string &fileName) {
  std::string differs;
  if (par->codec_id != first->codec_id)
    differs = "another codec";
  else if (par->width != first->width || par->height != first->height)
    differs = "another picture size";
  else if (par->extradata_size != first->extradata_size ||
           (par->extradata_size > 0 &&
            std::memcmp(par->extradata, first->extradata, size_t(par->extradata_size)) != 0))
    differs = "other codec settings";
  if (!differs.empty())
    Fail("Cannot join the piece " + fileName + ": it has " + differs + " than the first piece");
}

AVStream *AddCopyStream(AVFormatContext *oc, const AVStream *in, const std::string &output) {
  AVStream *out = ff::avformat_new_stream(oc, nullptr);
  if (!out) Fail("Cannot write " + output + ": out of memory");
  Check(ff::avcodec_parameters_copy(out->codecpar, in->codecpar), "Cannot write " + output);
  // A tag means something only in the container that has it; keep it where the output's
  // table maps it to the same codec (an "hvc1" stays "hvc1"), else the muxer chooses.
  const std::uint32_t tag = out->codecpar->codec_tag;
  if (!oc->oformat->codec_tag || ff::av_codec_get_id(oc->oformat->codec_tag, tag) != out->codecpar->codec_id)
    out->codecpar->codec_tag = 0;
  out->time_base = in->time_base;
  out->avg_frame_rate = in->avg_frame_rate;
  out->r_frame_rate = in->r_frame_rate;
  out->sample_aspect_ratio = in->sample_aspect_ratio;
  out->disposition = in->disposition;
  CopyMetadata(&out->metadata, in->metadata);
  // Display matrix (a phone's rotation), stereo mode, spherical and the like.
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData &side = in->side_data[i];
    std::uint8_t *data = ff::av_stream_new_side_data(out, side.type, side.size);
    if (!data) Fail("Cannot write " + output + ": out of memory");
    std::memcpy(data, side.data, side.size);
  }
  return out;
}

// Last line of defence for the muxer's rule that DTS strictly increase in each stream (it
// refuses the packet otherwise): a packet that would not follow moves just past the one
// before it, and its PTS with it when it would come before its own DTS.
void KeepOrder(AVPacket *pkt, std::int64_t &lastDts) {
  if (lastDts != AV_NOPTS_VALUE && (pkt->dts == AV_NOPTS_VALUE || pkt->dts <= lastDts))
    pkt->dts = lastDts + 1;
  if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
  if (pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
  if (pkt->dts != AV_NOPTS_VALUE) lastDts = pkt->dts;
}

class TJoin {
public:
  TJoin(const std::vector<TJoinPiece> &pieces, const std::string &soundFileName, const std::string &output,
        const TCancelToken *cancel)
      : pieces_(pieces), soundName_(soundFileName), output_(output), temp_(JoinTemporaryName(output)),
        cancel_(cancel) {
    if (cancel_) interrupt_ = cancel_->Interrupt();
  }
  ~TJoin() { Discard(); }
  TJoin(const TJoin &) = delete;
  TJoin &operator=(const TJoin &) = delete;

  void Run(const std::string &formatName);
  void Discard();

private:
  const AVIOInterruptCB *Interrupt() const { return cancel_ ? &interrupt_ : nullptr; }
  void CheckSources();
  void OpenOutput(const std::string &formatName);
  bool OpenPiece(std::size_t at);
  bool ReadVideo(AVPacket *pkt);
  bool ReadSound(AVPacket *pkt);
  void Write(AVPacket *pkt);
  void Finish();

  const std::vector<TJoinPiece> &pieces_;
  const std::string &soundName_;
  const std::string &output_;
  const std::string temp_;
  const TCancelToken *cancel_;
  AVIOInterruptCB interrupt_{};
  TReadOnlyFiles sources_; // every piece and the sound: never opened for writing

  FormatContextPtr oc_;
  TOutputIO io_; // closed before oc_ goes (Discard)
  bool tempCreated_ = false;

  TInputFile piece_;
  std::size_t pieceAt_ = 0;
  int pieceStream_ = -1;
  bool pieceStarted_ = false;
  std::int64_t pieceShift_ = 0;            // output video time base
  CodecParametersPtr firstPar_;            // of the first piece, to check the others against
  std::int64_t videoEnd_ = AV_NOPTS_VALUE; // latest PTS + duration written, output time base

  TInputFile sound_;
  std::vector<int> soundMap_;         // sound stream -> output stream, -1: not copied
  std::vector<std::int64_t> lastDts_; // per output stream
};

void TJoin::CheckSources() {
  if (pieces_.empty()) Fail("Cannot join " + output_ + ": there are no pieces");
  // A piece gone missing is found before anything is written.
  for (const TJoinPiece &piece : pieces_)
    if (!IsExistingFile(piece.FileName))
      Fail("Cannot open the piece " + piece.FileName + ": " + ErrorCodeText(AVERROR(ENOENT)));
  for (const TJoinPiece &piece : pieces_)
    sources_.Add(piece.FileName);
  if (!soundName_.empty()) sources_.Add(soundName_);
  if (sources_.Holds(output_)) Fail("Cannot join into " + output_ + ": it is one of the files being joined");
  if (sources_.Holds(temp_))
    Fail("Cannot join into " + output_ + ": " + temp_ + " is one of the files being joined");
}

void TJoin::OpenOutput(const std::string &formatName) {
  const AVOutputFormat *format = formatName.empty()
                                     ? ff::av_guess_format(nullptr, output_.c_str(), nullptr)
                                     : ff::av_guess_format(formatName.c_str(), nullptr, nullptr);
  if (!format)
    Fail(formatName.empty()
             ? "Cannot join into " + output_ + ": no container is known for its name"
             : "Cannot join into " + output_ + ": the container " + formatName + " is unknown");
  AVFormatContext *raw = nullptr;
  Check(ff::avformat_alloc_output_context2(&raw, format, nullptr, nullptr), "Cannot write " + output_);
  oc_.reset(raw);
  oc_->interrupt_callback = interrupt_;
  oc_->opaque = &sources_;

  const AVStream *in = piece_->streams[pieceStream_];
  AddCopyStream(oc_.get(), in, output_);
  CopyMetadata(&oc_->metadata, piece_->metadata);
  if (!soundName_.empty()) {
    sound_ = OpenForCopy(soundName_, "sound", Interrupt());
    for (unsigned i = 0; i < sound_->nb_streams; ++i) {
      const AVStream *st = sound_->streams[i];
      const bool copied =
          st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
      soundMap_.push_back(copied ? int(oc_->nb_streams) : -1);
      if (copied) AddCopyStream(oc_.get(), st, output_);
    }
  }
  lastDts_.assign(oc_->nb_streams, AV_NOPTS_VALUE);

  tempCreated_ = true;
  Check(OpenOutputIO(oc_.get(), temp_, AVIO_FLAG_WRITE, io_), "Cannot create " + temp_);
  Check(ff::avformat_write_header(oc_.get(), nullptr), "Cannot write " + output_);
}

// Opens piece `at` as the current one; false when there is none.
bool TJoin::OpenPiece(std::size_t at) {
  piece_.Close();
  pieceAt_ = at;
  if (at >= pieces_.size()) return false;
  const std::string &name = pieces_[at].FileName;
  piece_ = OpenForCopy(name, "piece", Interrupt());
  pieceStream_ = VideoStreamOf(piece_, name);
  pieceStarted_ = false;
  const AVCodecParameters *par = piece_->streams[pieceStream_]->codecpar;
  if (!firstPar_) {
    firstPar_.reset(ff::avcodec_parameters_alloc());
    if (!firstPar_) Fail("Cannot join " + output_ + ": out of memory");
    Check(ff::avcodec_parameters_copy(firstPar_.get(), par), "Cannot join " + output_);
  } else {
    CheckFitsFirst(firstPar_.get(), par, name);
  }
  return true;
}

// The next video packet, in the output's time base and moved to its place; false after
// the last piece.
bool TJoin::ReadVideo(AVPacket *pkt) {
  const AVRational outTb = oc_->streams[0]->time_base;
  for (;;) {
    if (pieceAt_ >= pieces_.size()) return false;
    const int rc = ff::av_read_frame(piece_.Context(), pkt);
    if (rc == AVERROR_EOF || (rc < 0 && piece_->pb && ff::avio_feof(piece_->pb))) {
      OpenPiece(pieceAt_ + 1);
      continue;
    }
    Check(rc, "Cannot read the piece " + pieces_[pieceAt_].FileName);
    if (pkt->stream_index != pieceStream_) {
      ff::av_packet_unref(pkt);
      continue;
    }
    ff::av_packet_rescale_ts(pkt, piece_->streams[pieceStream_]->time_base, outTb);
    if (!pieceStarted_) {
      pieceStarted_ = true;
      pieceShift_ = ff::av_rescale_q(pieces_[pieceAt_].OffsetUs, AV_TIME_BASE_Q, outTb);
      // A piece that would start before the previous one ended moves later as a whole:
      // by as little as keeps the DTS increasing (offsets rounded by a tick), or past the
      // previous piece's last picture when the two overlap more than that.
      const std::int64_t lastDts = lastDts_[0];
      const std::int64_t firstDts = pkt->dts == AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (lastDts != AV_NOPTS_VALUE && firstDts != AV_NOPTS_VALUE && firstDts + pieceShift_ <= lastDts) {
        std::int64_t extra = lastDts + 1 - (firstDts + pieceShift_);
        if (pkt->pts != AV_NOPTS_VALUE && videoEnd_ != AV_NOPTS_VALUE)
          extra = std::max(extra, videoEnd_ - (pkt->pts + pieceShift_));
        pieceShift_ += extra;
      }
    }
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += pieceShift_;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += pieceShift_;
    pkt->stream_index = 0;
    KeepOrder(pkt, lastDts_[0]);
    if (pkt->pts != AV_NOPTS_VALUE)
      videoEnd_ = std::max(videoEnd_ == AV_NOPTS_VALUE ? pkt->pts : videoEnd_, pkt->pts + pkt->duration);
    return true;
  }
}

bool TJoin::ReadSound(AVPacket *pkt) {
  for (;;) {
    const int rc = ff::av_read_frame(sound_.Context(), pkt);
    if (rc == AVERROR_EOF || (rc < 0 && sound_->pb && ff::avio_feof(sound_->pb))) return false;
    Check(rc, "Cannot read the sound " + soundName_);
    const int to = unsigned(pkt->stream_index) < soundMap_.size() ? soundMap_[size_t(pkt->stream_index)] : -1;
    if (to < 0) {
      ff::av_packet_unref(pkt);
      continue;
    }
    ff::av_packet_rescale_ts(pkt, sound_->streams[pkt->stream_index]->time_base, oc_->streams[to]->time_base);
    pkt->stream_index = to;
    KeepOrder(pkt, lastDts_[size_t(to)]);
    return true;
  }
}

void TJoin::Write(AVPacket *pkt) {
  pkt->pos = -1;
  const int rc = ff::av_interleaved_write_frame(oc_.get(), pkt);
  if (rc < 0) Fail(WriteFaultText(output_, rc));
}

void TJoin::Run(const std::string &formatName) {
  CheckSources();
  OpenPiece(0);
  OpenOutput(formatName);

  // Both inputs are read side by side and the packet that comes first in time is written
  // first, so the muxer's interleaving queue holds a few packets, not a whole stream.
  PacketPtr video = MakePacket();
  PacketPtr sound = MakePacket();
  if (!video || !sound) Fail("Cannot join " + output_ + ": out of memory");
  bool haveVideo = ReadVideo(video.get());
  bool haveSound = sound_ && ReadSound(sound.get());
  while (haveVideo || haveSound) {
    if (cancel_ && cancel_->Cancelled()) Fail("");
    const bool takeVideo =
        haveVideo && (!haveSound || ff::av_compare_ts(video->dts, oc_->streams[0]->time_base, sound->dts,
                                                      oc_->streams[sound->stream_index]->time_base) <= 0);
    if (takeVideo) {
      Write(video.get());
      haveVideo = ReadVideo(video.get());
    } else {
      Write(sound.get());
      haveSound = ReadSound(sound.get());
    }
  }
  Finish();
}

void TJoin::Finish() {
  Check(ff::av_write_trailer(oc_.get()), "Cannot write " + output_);
  if (const int rc = io_.Close(); rc < 0) Fail(WriteFaultText(output_, rc));
  piece_.Close();
  sound_.Close();
  // On the disk before the rename: the caller removes the pieces once the output is in place,
  // so a power cut after that must not leave an output that never reached the disk.
  if (const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    const int rc = ::fsync(fd);
    const int cause = errno;
    ::close(fd);
    if (rc != 0) Fail(WriteFaultText(output_, AVERROR(cause)));
  }
  if (::rename(temp_.c_str(), output_.c_str()) != 0)
    Fail("Cannot rename " + temp_ + " to " + output_ + ": " + ErrorCodeText(AVERROR(errno)));
  tempCreated_ = false;
  const std::string folder = ExtractPath(output_);
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Closes everything and removes the temporary file, unless it became the output.
void TJoin::Discard() {
  io_.Close();
  oc_.reset();
  piece_.Close();
  sound_.Close();
  if (tempCreated_) ::unlink(temp_.c_str());
  tempCreated_ = false;
}

} // namespace

std::string JoinTemporaryName(const std::string &outputFileName) { return outputFileName + ".tovi-joining"; }

std::string JoinPieces(const std::vector<TJoinPiece> &pieces, const std::string &soundFileName,
                       const std::string &outputFileName, const std::string &formatName,
                       const TCancelToken *cancel) {
  TJoin join(pieces, soundFileName, outputFileName, cancel);
  try {
    join.Run(formatName);
    return "";
  } catch (const TJoinFault &fault) {
    join.Discard();
    // A stop shows in the libraries as an interrupted read or write; say what it was.
    if (cancel && cancel->Cancelled()) return "Joining the pieces into " + outputFileName + " was cancelled";
    return fault.Message;
  }
}

} // namespace tovi
