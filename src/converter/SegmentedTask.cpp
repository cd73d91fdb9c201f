/*
 * Runs one conversion task as parallel jobs, each encoding one slice of the source's video into a
 * pieces folder, with one more job for the sound, and then joins the pieces into the output.
 * RunSegmentedTask first asks SegmentsRefusal whether the task has a shape that was checked for
 * cutting and joining. TSegmentRun::Run then makes or reuses the plan (MakePlan), lists the pieces
 * that are asked for and not yet done, and runs them (MakePieces, StartJob) under one mutex that
 * also feeds the summed progress in Report, before Join writes the output. TaskOptionText is the
 * text whose digest ties a plan and its records to these options. ParsePieceList turns a user's
 * list into a selection that makes only some pieces.
 */
#include "converter/SegmentedTask.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "converter/SegmentJoin.h"
#include "converter/SegmentManifest.h"
#include "converter/SegmentPlan.h"
#include "converter/TaskOptionsApply.h"
#include "engine/FFmpegException.h"
#include "media/StringFormat.h"

namespace tovi {
namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char &c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Extension(const std::string &fileName) {
  // The result keeps the dot and is lowercased, so "A.MP4" gives ".mp4"; a name without an
  // extension gives "".
  return Lower(std::filesystem::path(fileName).extension().string());
}

// Containers whose pieces were checked to join into an output that plays like the
// whole-file one (decoded frame for frame, sound in step).
bool VerifiedContainer(const TOutputOptions &out) {
  // A format named in the task wins over the file's extension.
  const std::string format = Lower(out.FileFormat);
  if (!format.empty()) return format == "mp4" || format == "ipod" || format == "matroska" || format == "mov";
  const std::string ext = Extension(out.FileName);
  return ext == ".mp4" || ext == ".m4v" || ext == ".mkv" || ext == ".mov";
}

// The key picture a seek to `us` lands on: the last at or before it.
std::int64_t SeekPoint(const TVideoIndex &index, std::int64_t us) {
  const auto after = std::upper_bound(index.Keyframes.begin(), index.Keyframes.end(), us);
  // Example: with keys at 0, 4 and 11 s, a seek to 9 s lands on 4 s. Before the first key, or with
  // no keys at all, a non-negative time gives 0.
  return after == index.Keyframes.begin() ? std::min<std::int64_t>(us, 0) : *(after - 1);
}

// One piece being made.
struct TPieceJob {
  int Index = 0; // 0: the sound
  std::unique_ptr<TFFmpeg> Engine;
  // Set by the job's terminate callback under mutex_; MakePieces waits on this flag.
  bool Ended = false;
  // Filled by the progress callback under mutex_. The sound piece only ever fills Size.
  std::int64_t TimeUs = 0;
  int Frames = 0;
  std::int64_t Size = 0;
};

} // namespace

bool TPieceSelection::Contains(int index) const {
  // PlanOnly wins over every other flag. Join asks for every piece. Ranges start at 1, so they can
  // never select the sound.
  if (PlanOnly) return false;
  if (Join) return true;
  if (index == 0) return Sound;
  if (AllVideo) return true;
  return std::any_of(Ranges.begin(), Ranges.end(),
                     [index](const auto &range) { return range.first <= index && index <= range.second; });
}

std::optional<TPieceSelection> ParsePieceList(const std::string &text, std::string *error) {
  TPieceSelection selection;
  // Any list given here makes pieces only, with no join.
  selection.Join = false;
  const auto fail = [&](const std::string &why) -> std::optional<TPieceSelection> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text == "plan") {
    selection.PlanOnly = true;
    return selection;
  }
  if (text == "all") {
    selection.AllVideo = selection.Sound = true;
    return selection;
  }
  std::size_t at = 0;
  // The `<=` bound still parses the empty item after a trailing comma, and the single empty item
  // of an empty text, and both are rejected. "3,5-7" gives the ranges 3–3 and 5–7.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    at = comma + 1;
    if (item == "sound") {
      selection.Sound = true;
      continue;
    }
    const std::size_t dash = item.find('-');
    const std::string first = item.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
    const auto number = [](const std::string &word) {
      // At most six digits keeps stoi from overflowing; any other word gives 0, which the check
      // below rejects. So "-5", "5-" and "x" all fail.
      if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
        return 0;
      return std::stoi(word);
    };
    const int from = number(first), to = number(last);
    // A reversed range such as 7-5 fails. Overlapping or repeated ranges are kept as given.
    if (from < 1 || to < from)
      return fail("not a piece list: " + text + " (all, sound, plan or numbers like 3,5-7)");
    selection.Ranges.emplace_back(from, to);
  }
  return selection;
}

int DefaultSegmentJobs(int cores, int threadsPerJob) {
  // Example: 16 cores with 4 threads per job gives 4 jobs. A thread count of 0 or less counts as
  // 1, and the result is never below 1.
  return std::max(1, cores / std::max(1, threadsPerJob));
}

// Returns an empty string when the task may be made in pieces, otherwise a short phrase that
// callers put after "cannot be made in pieces:".
std::string SegmentsRefusal(const TFFmpeg &task) {
  if (task.InputFileCount() != 1) return "several inputs";
  if (task.OutputFileCount() != 1) return "several outputs";
  const TInputOptions *in = task.InputOptions(0);
  const TOutputOptions *out = task.OutputOptions(0);
  if (!in || !out) return "no task records";
  if (out->Join) return "joined inputs";
  if (out->DisableVideo) return "no video output";
  if (out->StartTime != RECORD_NO_TIME || out->CopyTimestamps) return "an output start or copied time stamps";
  if (out->TargetType > 0) return "a disc target";
  // Extra options are scanned as well, since they can ask for the same things outside the record's
  // fields.
  for (const TExtOption &line : ParseExtOptions(out->ExtOptions)) {
    if (line.Name == "pass" || line.Name == "passlogfile") return "two passes";
    if (line.Name.starts_with("new")) return "extra output streams";
    if (line.Name == "ss" || line.Name == "t" || line.Name == "copyts") return "an output range of its own";
    if (line.Name == "vn" && line.Value != "0") return "no video output";
  }
  for (const TExtOption &line : ParseExtOptions(in->ExtOptions))
    if (line.Name == "itsoffset" || line.Name == "loop_input") return "an input offset or loop";
  const TOutputOptionsApplier applier(*out);
  // A subtitle track would have to be cut and joined with the pieces, and the filter
  // that burns subtitles in times them by the whole file's clock.
  // Subtitles would have to be cut and joined with the pieces, and the filter that burns
  // them in times them by the whole file's clock.
  if (applier.Default("vf").find("subtitles=") != std::string::npos) return "subtitles burned in";
  const std::string codec = Lower(applier.Default("vcodec"));
  if (codec == "copy") return "a video stream copy";
  if (codec != "libx264" && codec != "h264") return "a video encoder not checked for joining (" + codec + ")";
  // The source's pictures must decode whole from each key picture: checked for these
  // (an open group of pictures, as MPEG-2 may have, loses its first B pictures).
  if (const AVFormatContext *source = task.InputFile(0).Context()) {
    AVCodecID id = AV_CODEC_ID_NONE;
    for (unsigned i = 0; i < source->nb_streams && id == AV_CODEC_ID_NONE; ++i) {
      const AVStream *stream = source->streams[i];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        id = stream->codecpar->codec_id;
    }
    if (id == AV_CODEC_ID_NONE) return "a source without video";
    // A subtitle track counts only when subtitles would be carried into the output.
    if (!out->DisableSubtitle && in->SubtitleStream != TInputOptions::NO_SUBTITLES)
      for (unsigned i = 0; i < source->nb_streams; ++i)
        if (source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) return "a subtitle track";
    if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_MPEG4 && id != AV_CODEC_ID_VP8)
      return "a source video not checked for cutting";
  }
  if (!VerifiedContainer(*out))
    return "a container not checked for joining (" +
           (out->FileFormat.empty() ? Extension(out->FileName) : out->FileFormat) + ")";
  return {};
}

// Writes one name=value line per option. The whole text goes into OptionsDigest, so changing any
// value, name or line order changes the digest, and MakePlan then clears the kept folder and plans
// again.
std::string TaskOptionText(const TFFmpeg &task) {
  // Relies on the first input and output records being there, which SegmentsRefusal has already
  // checked.
  const TInputOptions &in = *task.InputOptions(0);
  const TOutputOptions &o = *task.OutputOptions(0);
  std::string text;
  const auto add = [&text](const char *name, const auto &value) {
    text += name;
    text += '=';
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
      text += value;
    else
      text += std::to_string(value);
    text += '\n';
  };
  add("in.f", in.FileFormat);
  add("in.ss", in.StartTime);
  add("in.programid", in.ProgramID);
  add("in.audio", in.AudioStream);
  add("in.subtitle", in.SubtitleStream);
  add("in.ext", in.ExtOptions);
  add("f", o.FileFormat);
  add("ext", Extension(o.FileName));
  add("packetsize", o.PacketSize);
  add("muxrate", o.MuxRate);
  add("muxdelay", o.MuxDelay);
  add("muxpreload", o.MuxPreload);
  add("acodec", o.AudioCodec);
  add("apre", o.AudioPreset);
  add("an", int(o.DisableAudio));
  add("vol", o.AudioVolume);
  add("ac", o.AudioChannels);
  add("ar", o.AudioSampleRate);
  add("ab", o.AudioBitrate);
  add("abt", o.AudioBitrateTolerance);
  add("alang", o.AudioLanguage);
  add("async", o.AudioSync);
  add("atag", o.AudioTag);
  add("vcodec", o.VideoCodec);
  add("vpre", o.VideoPreset);
  add("r", o.FrameRate);
  add("s", o.FrameSize);
  add("aspect", o.AspectRatio);
  // The four crop sides share one line, in the order top, bottom, left, right.
  add("crop", StringFormat("%d,%d,%d,%d", o.CropTop, o.CropBottom, o.CropLeft, o.CropRight));
  add("g", o.GOPSize);
  add("vb", o.VideoBitrate);
  add("maxrate", o.VideoMaxRate);
  add("minrate", o.VideoMinRate);
  add("bt", o.VideoBitrateTolerance);
  add("bufsize", o.VideoBufSize);
  add("level", o.VideoLevelCap);
  add("vsync", o.VideoSync);
  add("vtag", o.VideoTag);
  add("vf", o.VideoFilters);
  add("vlang", o.VideoLanguage);
  add("scodec", o.SubtitleCodec);
  add("spre", o.SubtitlePreset);
  add("sn", int(o.DisableSubtitle));
  add("slang", o.SubtitleLanguage);
  add("isync", int(o.InputSync));
  add("t", o.Duration);
  add("title", o.Metadata.Title);
  add("author", o.Metadata.Author);
  add("comment", o.Metadata.Comment);
  add("hook", int(o.CustomHook));
  add("ext", o.ExtOptions);
  add("note", task.OptionsNote());
  return text;
}

namespace {

// The segmented run of one task.
class TSegmentRun {
public:
  // The options are copied once here; StartJob copies them again for each piece, so a piece's
  // changes never reach the task or the other pieces.
  TSegmentRun(TFFmpeg &task, const TSegmentSettings &settings, const TSegmentEvents &events)
      : task_(task), settings_(settings), events_(events), in_(*task.InputOptions(0)),
        out_(*task.OutputOptions(0)), folder_(out_.FileName) {}

  bool Run(std::string *why);

private:
  std::string SourceName() const { return in_.FileName; }
  bool MakePlan(std::string *why);
  void MakePieces(const std::vector<int> &todo);
  std::unique_ptr<TFFmpeg> StartJob(TPieceJob &piece);
  void Report(bool final);
  void Join();
  // Segment indexes start at 1; `index` must lie in 1..the number of segments.
  const TPlannedSegment &Segment(int index) const {
    return plan_.Segments[static_cast<std::size_t>(index - 1)];
  }

  TFFmpeg &task_;
  const TSegmentSettings &settings_;
  const TSegmentEvents &events_;
  const TInputOptions in_;
  const TOutputOptions out_;
  TPiecesFolder folder_;
  TSegmentPlanFile plan_;
  TVideoIndex index_;
  std::int64_t startUs_ = 0; // the task's range in source time
  std::int64_t endUs_ = -1;

  // Also guards running_ and the done counters, which Report reads from the jobs' progress
  // callbacks.
  std::mutex mutex_; // protects the pieces' figures and ended flags
  std::condition_variable ended_;
  std::vector<std::unique_ptr<TPieceJob>> running_;
  // Together with doneFrames_ and doneSize_, this is the base that Report adds the running pieces
  // to.
  std::int64_t doneUs_ = 0; // video time of the pieces made or kept
  int doneFrames_ = 0;
  std::int64_t doneSize_ = 0;
  std::int64_t lastReportUs_ = 0;
};

// Returns true with a plan, or true when a stop came during the read. Returns false with `why`
// when the video cannot be indexed or the range gives fewer than two segments. Throws when the
// source cannot be identified or the folder cannot be written.
bool TSegmentRun::MakePlan(std::string *why) {
  std::string error;
  const auto identity = IdentifySource(SourceName(), &error);
  if (!identity) throw FFmpegException(error);
  const std::uint64_t digest = OptionsDigest(TaskOptionText(task_));
  startUs_ = in_.StartTime != RECORD_NO_TIME ? std::max<std::int64_t>(in_.StartTime, 0) : 0;

  const auto kept = folder_.ReadPlan();
  // The index is read even when a kept plan is reused, because StartJob and Run need its frame and
  // key times.
  auto index = ReadVideoIndex(SourceName(), &error, &task_.StopToken());
  if (!index) {
    if (task_.StopToken().Cancelled()) return true; // stopped: nothing to plan
    *why = error;
    return false;
  }
  index_ = std::move(*index);
  // Example: a start at 30 s with a 60 s duration on an 80 s file gives 90 s, which is then capped
  // at 80 s. An unset or non-positive duration means the end of the file.
  endUs_ = out_.Duration != RECORD_NO_TIME && out_.Duration > 0 ? startUs_ + out_.Duration : -1;
  if (index_.DurationUs > 0 && (endUs_ < 0 || endUs_ > index_.DurationUs)) endUs_ = index_.DurationUs;
  // startUs_ and endUs_ are already set at this point, so a reused plan runs with the current
  // range.
  if (kept && kept->Source == *identity && kept->Options == digest &&
      kept->SegmentSeconds == settings_.SegmentSeconds && kept->Segments.size() >= 2) {
    plan_ = *kept;
    return true;
  }
  TSegmentPlanFile plan;
  plan.Source = *identity;
  plan.Options = digest;
  plan.SegmentSeconds = settings_.SegmentSeconds;
  plan.Segments = CutSegments(index_, startUs_, endUs_, settings_.SegmentSeconds);
  const auto lines = ParseExtOptions(out_.ExtOptions);
  const bool noSound =
      out_.DisableAudio || std::any_of(lines.begin(), lines.end(), [](const TExtOption &line) {
        return line.Name == "an" && line.Value != "0";
      });
  // Sound is planned only when the task's opened input has an audio stream and neither the option
  // field nor an "an" extra option turns sound off.
  plan.HasSound = !noSound && task_.InputFileCount() > 0 && [&] {
    const AVFormatContext *context = task_.InputFile(0).Context();
    for (unsigned i = 0; context && i < context->nb_streams; ++i)
      if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
    return false;
  }();
  // Too short is not an error: RunSegmentedTask passes the reason back, so a full run can fall
  // back to a whole-file conversion.
  if (plan.Segments.size() < 2) {
    *why = "shorter than two segments";
    return false;
  }
  // Pieces of another source or other options are of no use.
  if (std::filesystem::exists(folder_.Path())) folder_.Clear();
  // The short circuit means no plan is written when the folder cannot be made.
  if (!folder_.Create(&error) || !folder_.WritePlan(plan, &error)) throw FFmpegException(error);
  plan_ = std::move(plan);
  return true;
}

std::unique_ptr<TFFmpeg> TSegmentRun::StartJob(TPieceJob &piece) {
  TInputOptions in = in_;
  TOutputOptions out = out_;
  std::int64_t shiftUs = 0;
  int shiftFrames = 0;
  // Pictures a job decodes past its piece's end (to find where it ends) belong to the
  // next piece: the host's hook sees them there, once.
  std::int64_t hookEndUs = INT64_MAX;
  // The sound job gets no video and no custom hook; each video job gets no audio and no subtitles.
  if (piece.Index == 0) {
    out.FileName = folder_.PartialSoundPiece();
    out.DisableVideo = true;
    out.CustomHook = false;
  } else {
    const TPlannedSegment &segment = Segment(piece.Index);
    out.FileName = folder_.PartialVideoPiece(piece.Index);
    out.DisableAudio = true;
    out.DisableSubtitle = true;
    // The first piece starts where the whole file would; the others at their key
    // picture, which the seek lands on exactly.
    if (piece.Index > 1) in.StartTime = segment.StartUs;
    const bool last = piece.Index == static_cast<int>(plan_.Segments.size());
    // Only a last piece with an open range runs to the end of the file. Example: the segment [11
    // s, 27 s) gets a 16 s duration.
    out.Duration = last && endUs_ < 0 ? RECORD_NO_TIME : segment.EndUs - segment.StartUs;
    // Maps the piece's times back onto the whole output: with a task start of 0, a piece that
    // starts at 11 s reports pts 0 as 11 s.
    shiftUs = segment.StartUs - startUs_;
    // The whole-file job counts its pictures from the key picture its start seeks to.
    if (piece.Index > 1) shiftFrames = FramesBetween(index_, SeekPoint(index_, startUs_), segment.StartUs);
    // The limit is measured from the piece's own start; the last piece has none.
    if (!last) hookEndUs = segment.EndUs - segment.StartUs;
  }
  std::error_code ec;
  // Removes a partial file left by an earlier run; a failure to remove is ignored through `ec`.
  std::filesystem::remove(out.FileName, ec);

  auto job = std::make_unique<TFFmpeg>();
  // Chained to the task's token, so stopping the task stops every job too.
  job->StopToken().ChainUnder(&task_.StopToken());
  job->Reset();
  job->SetVerbose(1);
  job->SetThreadCount(settings_.ThreadsPerJob);
  job->SetProgressIntervalUs(events_.ProgressIntervalUs);
  if (piece.Index > 0) {
    job->SetPreviewFlags(events_.PreviewFlags & PREVIEW_BITMAP);
    if (events_.Preview)
      job->SetOnPreviewBitmap(
          [this, shiftUs, shiftFrames](TCustomFFmpeg &, const TBitmap &bitmap, int frame, std::int64_t pts) {
            events_.Preview(bitmap, frame + shiftFrames, pts + shiftUs);
          });
  }
  ApplyInputOptions(*job, in);
  const std::string where =
      piece.Index == 0 ? std::string("the sound") : StringFormat("piece %d", piece.Index);
  if (!job->AddInputFile(in.FileName))
    throw FFmpegException(where + ": " + (job->LastErrorText().empty() ? in.FileName : job->LastErrorText()));
  TOutputOptionsApplier applier(out);
  applier.ApplyBeforeOpen(*job);
  if (out.CustomHook && events_.Hook)
    job->SetOnCustomHook([this, shiftUs, shiftFrames, hookEndUs](TCustomFFmpeg &engine, TBitmap &bitmap,
                                                                 int frame, std::int64_t pts, bool &update,
                                                                 bool &stopHook) {
      // Pictures past the piece's end skip the host's hook and leave the picture unchanged; the
      // next piece passes them to the hook.
      if (pts >= hookEndUs) {
        update = false;
        return;
      }
      events_.Hook(engine, bitmap, frame + shiftFrames, pts + shiftUs, update, stopHook);
    });
  if (out.CustomHook && events_.HookPlan)
    job->SetOnCustomHookPlan([this, shiftUs, shiftFrames, hookEndUs](TCustomFFmpeg &engine,
                                                                     THookPlanes *planes, int frame,
                                                                     std::int64_t pts, THookPlan &hookPlan) {
      if (pts < hookEndUs) events_.HookPlan(engine, planes, frame + shiftFrames, pts + shiftUs, hookPlan);
    });
  if (job->AddOutputFile(out.FileName, false) < 0) throw FFmpegException(where + ": " + job->LastErrorText());
  applier.AddStreams(*job);
  // The TPieceJob lives on the heap and is destroyed only after its engine has been reset, so this
  // pointer stays valid in the callbacks while running_ grows and shrinks.
  TPieceJob *slot = &piece;
  job->SetOnProgress([this, slot](TCustomFFmpeg &, int, int frame, int, float, float, std::int64_t size,
                                  std::int64_t time, std::int64_t) {
    {
      std::lock_guard lock(mutex_);
      if (slot->Index > 0) {
        // Only video pieces add time and frames, so the sound's progress does not count the same
        // span twice.
        slot->TimeUs = std::max<std::int64_t>(time, 0);
        slot->Frames = std::max(frame, 0);
      }
      slot->Size = size;
    }
    // Called after the lock is released, because Report takes mutex_ itself and std::mutex is not
    // recursive.
    Report(false);
  });
  job->SetOnTerminate([this, slot](TCustomFFmpeg &) {
    std::lock_guard lock(mutex_);
    slot->Ended = true;
    // Wakes MakePieces, which collects every ended piece.
    ended_.notify_all();
  });
  return job;
}

void TSegmentRun::Report(bool final) {
  if (!events_.Progress) return;
  std::int64_t time, size;
  int frames;
  {
    std::lock_guard lock(mutex_);
    time = doneUs_;
    frames = doneFrames_;
    size = doneSize_;
    for (const auto &piece : running_) {
      time += piece->TimeUs;
      frames += piece->Frames;
      size += piece->Size;
    }
  }
  // Example: with a range of [30 s, 80 s), total is 50 s. An open end (endUs_ of -1) gives -1.
  const std::int64_t total = endUs_ > startUs_ ? endUs_ - startUs_ : -1;
  // The final report shows the whole range as done, even if the summed piece times fall a little
  // short of it.
  if (final) time = total > 0 ? total : time;
  events_.Progress(final ? -1 : 0, frames, 0, -1, 0, size, time, total);
}

void TSegmentRun::MakePieces(const std::vector<int> &todo) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // A Jobs setting of zero or less means one job per group of ThreadsPerJob cores.
  const int jobs = settings_.Jobs > 0 ? settings_.Jobs : DefaultSegmentJobs(cores, settings_.ThreadsPerJob);
  std::size_t next = 0;
  std::string failure;
  // The sound takes a few per cent of one core beside the pictures: it runs on top of the
  // picture jobs instead of holding a core back from them for its whole length.
  const auto pictureJobs = [this] {
    return std::count_if(running_.begin(), running_.end(), [](const auto &p) { return p->Index > 0; });
  };
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool stopping = task_.StopToken().Cancelled() || !failure.empty();
    while (!stopping && next < todo.size() && (todo[next] == 0 || pictureJobs() < jobs)) {
      auto piece = std::make_unique<TPieceJob>();
      piece->Index = todo[next++];
      TPieceJob &ref = *piece;
      // The piece goes into running_ before its job starts, so that its callbacks have a slot and
      // Report counts it. The lock is dropped while the job is built and started, because those
      // callbacks take mutex_.
      running_.push_back(std::move(piece));
      lock.unlock();
      try {
        ref.Engine = StartJob(ref);
        if (TConvertThread *thread = ref.Engine->Start(true, events_.Priority); thread) {
          thread->Resume();
          task_.AttachPieceJob(ref.Engine.get());
        }
      } catch (const std::exception &error) {
        lock.lock();
        // Marking it ended lets the wait below return at once and the loop remove it.
        ref.Ended = true;
        // A stop that reaches a job still opening its input ends the open with an error;
        // it is the stop, not a failure of the piece.
        if (failure.empty() && !task_.StopToken().Cancelled()) failure = error.what();
        lock.unlock();
      }
      lock.lock();
    }
    // Reached once nothing is left to start and every started job has ended, including after a
    // stop.
    if (running_.empty()) break;
    ended_.wait(lock, [&] {
      return std::any_of(running_.begin(), running_.end(), [](const auto &p) { return p->Ended; });
    });
    for (auto it = running_.begin(); it != running_.end();) {
      if (!(*it)->Ended) {
        ++it;
        continue;
      }
      // The piece is taken out of running_ while still locked. Only this loop changes running_, so
      // `it` stays valid while the lock is dropped.
      std::unique_ptr<TPieceJob> piece = std::move(*it);
      it = running_.erase(it);
      lock.unlock();
      if (piece->Engine) {
        task_.DetachPieceJob(piece->Engine.get());
        TFFmpeg &engine = *piece->Engine;
        const std::string where = piece->Index == 0 ? "the sound" : StringFormat("piece %d", piece->Index);
        std::string error;
        bool finished = false;
        // A job that failed during a stop is not a failure. A record is written only for a job
        // that completed normally, with no error and no stop.
        if (engine.ErrorOccurred() && !task_.StopToken().Cancelled()) {
          error = where + ": " + engine.ErrorMessage();
        } else if (!engine.ErrorOccurred() && engine.CompletedNormally() && !task_.StopToken().Cancelled()) {
          TPieceRecord record;
          record.Source = plan_.Source;
          record.Options = plan_.Options;
          record.Index = piece->Index;
          if (piece->Index > 0) {
            record.StartUs = Segment(piece->Index).StartUs;
            record.EndUs = Segment(piece->Index).EndUs;
          } else {
            // The sound record covers the task's whole range, not one segment.
            record.StartUs = startUs_;
            record.EndUs = endUs_;
          }
          finished = folder_.FinishPiece(record, &error);
          if (!finished) error = where + ": " + error;
        }
        piece->Engine.reset(); // joins the job's thread
        lock.lock();
        if (!error.empty() && failure.empty()) failure = error;
        if (finished && piece->Index > 0) {
          const TPlannedSegment &segment = Segment(piece->Index);
          // Example: with endUs_ at 80 s, a segment planned as [70 s, 85 s) adds 10 s.
          doneUs_ += std::min(segment.EndUs, endUs_ < 0 ? segment.EndUs : endUs_) - segment.StartUs;
          doneFrames_ += piece->Frames;
        }
        if (finished) doneSize_ += piece->Size;
        lock.unlock();
      }
      lock.lock();
    }
    // A failure or a stop ends the others: their pieces would not be joined now.
    if (!failure.empty() || task_.StopToken().Cancelled())
      for (const auto &piece : running_)
        if (piece->Engine) piece->Engine->Stop(false);
  }
  lock.unlock();
  // Thrown only after every job has ended and been released.
  if (!failure.empty()) throw FFmpegException(SourceName() + ": " + failure);
}

void TSegmentRun::Join() {
  std::vector<TJoinPiece> pieces;
  for (const TPlannedSegment &segment : plan_.Segments)
    pieces.push_back({folder_.VideoPiece(segment.Index), segment.StartUs - startUs_});
  const std::string sound = plan_.HasSound ? folder_.SoundPiece() : std::string();
  if (std::string error = JoinPieces(pieces, sound, out_.FileName, out_.FileFormat, &task_.StopToken());
      !error.empty()) {
    // A join broken off by a stop returns quietly and keeps the folder, so a later run can join
    // the kept pieces.
    if (task_.StopToken().Cancelled()) return;
    throw FFmpegException(error);
  }
  // The folder is removed only after a successful join.
  folder_.Remove();
}

bool TSegmentRun::Run(std::string *why) {
  if (!MakePlan(why)) return false;
  if (task_.StopToken().Cancelled()) return true;
  const TPieceSelection &selection = settings_.Pieces;
  if (selection.PlanOnly) {
    task_.CompleteRun();
    return true;
  }
  const int count = static_cast<int>(plan_.Segments.size());
  // Piece numbers beyond the plan are rejected before any job starts.
  for (const auto &[from, to] : selection.Ranges)
    if (to > count)
      throw FFmpegException(
          StringFormat("%s: the plan has %d pieces, there is no piece %d", SourceName().c_str(), count, to));
  std::vector<int> todo;
  if (plan_.HasSound && selection.Contains(0) && !folder_.PieceDone(plan_, 0)) todo.push_back(0);
  for (const TPlannedSegment &segment : plan_.Segments) {
    // Pieces already done are counted toward progress and never redone, whether or not they were
    // asked for. Their frames come from the index rather than from a job.
    if (folder_.PieceDone(plan_, segment.Index)) {
      doneUs_ += segment.EndUs - segment.StartUs;
      doneFrames_ += FramesBetween(index_, segment.StartUs, segment.EndUs);
      continue;
    }
    if (selection.Contains(segment.Index)) todo.push_back(segment.Index);
  }
  // The progress goes on from what the kept pieces hold.
  if (doneUs_ > 0 && selection.Join) task_.SetResumedFromUs(doneUs_);
  MakePieces(todo);
  if (task_.StopToken().Cancelled()) return true;
  if (selection.Join) {
    Join();
    if (task_.StopToken().Cancelled()) return true;
  } else {
    // Only pieces were asked for: the output the task opened stays unwritten.
    std::error_code ec;
    // Only an empty output is removed; a file with content in it is left alone.
    if (std::filesystem::file_size(out_.FileName, ec) == 0 && !ec) std::filesystem::remove(out_.FileName, ec);
  }
  Report(true);
  task_.CompleteRun();
  return true;
}

} // namespace

bool RunSegmentedTask(TFFmpeg &task, const TSegmentSettings &settings, const TSegmentEvents &events,
                      std::string *why) {
  // A non-positive segment length returns false with `why` untouched, even for a pieces-only
  // request.
  if (settings.SegmentSeconds <= 0) return false;
  std::string reason = SegmentsRefusal(task);
  bool ran = false;
  if (reason.empty()) {
    TSegmentRun run(task, settings, events);
    ran = run.Run(&reason);
  }
  // Pieces alone cannot come from a whole-file conversion.
  if (!ran && !settings.Pieces.Join)
    throw FFmpegException(task.InputOptions(0)
                              ? task.InputOptions(0)->FileName + ": cannot be made in pieces: " + reason
                              : "cannot be made in pieces: " + reason);
  if (why) *why = reason;
  return ran;
}

} // namespace tovi
