// The converter component, mostly without running a job: configuring tasks from records
// (and what such a task writes), the refusals while working, the all-ended notice of an
// empty run, clearing, the property rules and the per-input probes.
#include <filesystem>

#include "ConverterTestSupport.h"
#include "media/StringFormat.h"

using namespace tovi;
using namespace tovi::test;

namespace {

// "mpeg4" of the probe's "mpeg4(MPEG-4 part 2)".
std::string ShortName(const std::string &codec) { return codec.substr(0, codec.find('(')); }

// Gives each test a fresh converter whose notices are collected by a recorder, plus a scratch
// directory for the outputs a run writes.
class ConverterStateTest : public ::testing::Test {
protected:
  // The libraries are loaded before any converter call, and main-thread delivery is switched off
  // so that notices reach the recorder directly. The recorder is attached before any task starts,
  // so it sees every notice of a run.
  void SetUp() override {
    LoadConverterLibraries();
    converter_.SetTriggerEventInMainThread(false);
    recorder_.Attach(converter_);
  }
  // Scratch directory; file() yields a path inside it for outputs such as out.mkv.
  TempDir dir_;
  TFFConverter converter_;
  NoticeRecorder recorder_;
};

// The progress interval has a floor of 100: smaller values are raised to it and larger ones are
// kept, so 50 reads back as 100 and 101 as 101.
TEST_F(ConverterStateTest, DefaultsAndProgressIntervalFloor) {
  EXPECT_FALSE(converter_.Preview());
  EXPECT_FALSE(converter_.PreviewBitmap());
  EXPECT_EQ(converter_.ProgressInterval(), 500);
  EXPECT_EQ(converter_.ThreadPriority(), TThreadPriority::Normal);
  // Checked on a new converter because SetUp switched this fixture's converter to off.
  EXPECT_TRUE(TFFConverter().TriggerEventInMainThread());
  converter_.SetProgressInterval(50);
  EXPECT_EQ(converter_.ProgressInterval(), 100);
  converter_.SetProgressInterval(100);
  EXPECT_EQ(converter_.ProgressInterval(), 100);
  converter_.SetProgressInterval(101);
  EXPECT_EQ(converter_.ProgressInterval(), 101);
  // A negative thread count is refused by throwing rather than by a false return.
  EXPECT_THROW(converter_.SetThreadCount(-1), EConverterError);
}

// Both records are written back, with FileName filled in from the path given. The run then shows
// that each setting reached the output file.
TEST_F(ConverterStateTest, RecordsConfigureTheTaskAndAreFilledIn) {
  TInputOptions in;
  InitInputOptions(in);
  // StartTime is in microseconds: 500000 is 0.5 s, so the 2-second clip leaves about 1.5 s, as
  // checked after the run.
  in.StartTime = 500000;
  const std::string source = FixturePath("h264_aac.mp4");
  const int task = converter_.AddTask(source, &in);
  ASSERT_EQ(task, 0) << converter_.LastErrorText();
  EXPECT_EQ(in.FileName, source); // an empty name is filled in

  TOutputOptions out;
  InitOutputOptions(out);
  out.VideoCodec = "mpeg4";
  out.AudioCodec = "mp2";
  out.FrameSize = "96x64";
  // <CRLF> separates the further options; they yield the second audio stream that is checked as
  // ac3 at the end.
  out.ExtOptions = "acodec=ac3<CRLF>newaudio=";
  out.Metadata.Title = "Title";
  const std::string target = dir_.file("out.mkv");
  ASSERT_TRUE(converter_.SetOutputFile(task, target, &out)) << converter_.LastErrorText();
  EXPECT_EQ(out.FileName, target);
  EXPECT_EQ(converter_.TaskCount(), 1);

  // Indexed by task, then by input. The single task has one input, so any other index in either
  // place gives nullptr.
  TAVProbe *probe = converter_.InputProbe(0, 0);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->VideoStreamCount(), 1);
  EXPECT_EQ(probe->AudioStreamCount(), 1);
  EXPECT_FALSE(probe->OwnsContext()); // attached to the engine's own open file
  EXPECT_EQ(converter_.InputProbe(0, 1), nullptr);
  EXPECT_EQ(converter_.InputProbe(1, 0), nullptr);

  // The output shows every setting of the records: the start, the codecs (the further
  // options' "acodec" goes with the stream "newaudio" adds), the size and the title.
  converter_.StartTask(0);
  // Waits for the all-ended notice. The first notice is the task's own, and its Exception flag
  // would carry an engine failure.
  ASSERT_TRUE(recorder_.WaitAllEnded());
  ASSERT_FALSE(recorder_.Notices().at(0).Info.Exception) << recorder_.Notices().at(0).Info.ExceptionMsg;
  TAVProbe made;
  ASSERT_TRUE(made.LoadFile(target)) << made.LastErrorText();
  TFileStreamInfo file;
  ASSERT_TRUE(made.GetFileStreamInfo(file));
  EXPECT_EQ(file.Title, "Title");
  EXPECT_NEAR(double(file.Duration), 1.5e6, 0.1e6); // the 2-second clip from 0.5 s on
  ASSERT_EQ(made.VideoStreamCount(), 1);
  TVideoStreamInfo video;
  ASSERT_TRUE(made.GetVideoStreamInfo(-1, video));
  EXPECT_EQ(ShortName(video.CodecName), "mpeg4");
  EXPECT_EQ(video.Width, 96);
  EXPECT_EQ(video.Height, 64);
  ASSERT_EQ(made.AudioStreamCount(), 2);
  std::vector<std::string> audio;
  // Audio codecs are gathered in stream order, so the comparison also checks that the record's mp2
  // stream comes before the added ac3 one.
  for (int i = 0; i < made.StreamCount(); ++i) {
    TAudioStreamInfo info;
    if (made.IsAudioStream(i) && made.GetAudioStreamInfo(i, info)) audio.push_back(ShortName(info.CodecName));
  }
  EXPECT_EQ(audio, (std::vector<std::string>{"mp2", "ac3"}));
}

// Each refusal here returns -1 or false rather than throwing, with the reason in LastErrorText. A
// failed AddTask adds no task.
TEST_F(ConverterStateTest, FailuresComeBackWithTheReason) {
  EXPECT_EQ(converter_.AddTask(dir_.file("missing.mp4")), -1);
  EXPECT_FALSE(converter_.LastErrorText().empty());
  EXPECT_EQ(converter_.TaskCount(), 0);

  TInputOptions in;
  in.FileFormat = "no-such-demuxer";
  EXPECT_EQ(converter_.AddTask(FixturePath("h264_aac.mp4"), &in), -1);
  EXPECT_FALSE(converter_.LastErrorText().empty());

  ASSERT_EQ(converter_.AddTask(FixturePath("h264_aac.mp4")), 0);
  TOutputOptions out;
  out.AudioTag = "abc";
  // The tag length is checked before anything is opened: three characters are refused with this
  // exact text.
  EXPECT_FALSE(converter_.SetOutputFile(0, dir_.file("a.mp4"), &out));
  EXPECT_EQ(converter_.LastErrorText(), "audio tag parameter must be 4 chars");
  // An unknown extension gives no output format, so the call fails with the engine's message.
  EXPECT_FALSE(converter_.SetOutputFile(0, dir_.file("a.nosuchextension")));
  EXPECT_NE(converter_.LastErrorText().find("Unable to find a suitable output format"), std::string::npos);
  // Task 5 does not exist, since only task 0 was added.
  EXPECT_FALSE(converter_.SetOutputFile(5, dir_.file("a.mp4")));
}

// A task accepts MAX_FILES outputs and refuses one more with a message naming the limit of 20. The
// refused file is never created.
TEST_F(ConverterStateTest, TwentyFirstOutputFileIsRefused) {
  ASSERT_EQ(converter_.AddTask(FixturePath("audio_only.mp3")), 0);
  for (int i = 0; i < MAX_FILES; ++i) {
    TOutputOptions out;
    // Each WAV output takes only the audio, so video is disabled.
    out.DisableVideo = true;
    std::string name = std::to_string(i);
    name.append(".wav");
    ASSERT_TRUE(converter_.SetOutputFile(0, dir_.file(name), &out)) << i << converter_.LastErrorText();
  }
  EXPECT_FALSE(converter_.SetOutputFile(0, dir_.file("extra.wav")));
  EXPECT_EQ(converter_.LastErrorText(), "max output files 20 reached");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("extra.wav")));
}

// With no tasks, a run ends at once with a single Finished notice, yet Working stays true until
// ClearTasks, and AddTask is refused meanwhile. Both values passed to StartTask behave alike.
TEST_F(ConverterStateTest, EmptyRunEndsAtOnceAndClearsBackToIdle) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    // A new recorder in each pass counts only that pass's notices. converter_ can be reused
    // because ClearTasks returns it to idle.
    NoticeRecorder recorder;
    recorder.Attach(converter_);
    converter_.StartTask(threads);
    ASSERT_TRUE(recorder.WaitAllEnded(std::chrono::seconds(5)));
    EXPECT_EQ(recorder.Notices().size(), 1u);
    EXPECT_TRUE(recorder.Notices()[0].Info.Finished);
    EXPECT_TRUE(converter_.Working());
    EXPECT_TRUE(converter_.AllEnded());
    // Refused even though every task has ended: only ClearTasks leaves the working state.
    EXPECT_EQ(ConverterRefusal([&] { converter_.AddTask(FixturePath("h264_aac.mp4")); }),
              "Cannot AddTask while working.");
    converter_.ClearTasks(); // accepted: all ended
    EXPECT_FALSE(converter_.Working());
  }
}

// After a run, every operation but ClearTasks is refused. ClearTasks empties the tasks and the
// error text and leaves the converter idle.
TEST_F(ConverterStateTest, OperationsAreRefusedWhileWorking) {
  // A run whose only task has no output file: its job is rejected at once, so the run
  // ends with one notice carrying the engine's message.
  ASSERT_EQ(converter_.AddTask(FixturePath("h264_aac.mp4")), 0);
  converter_.StartTask(0);
  ASSERT_TRUE(recorder_.WaitAllEnded(std::chrono::seconds(5)));
  const auto notices = recorder_.Notices();
  // Two notices arrive: the task's failure, then the all-ended notice, which carries TaskIndex -1.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].Info.TaskIndex, 0);
  EXPECT_FALSE(notices[0].Info.Finished);
  EXPECT_TRUE(notices[0].Info.Exception);
  EXPECT_EQ(notices[0].Info.ExceptionMsg, "At least one output file must be specified");
  EXPECT_EQ(notices[1].Info.TaskIndex, -1);

  // Each name selects one call in the lambda, and the same name forms the expected message.
  for (const char *op : {"AddTask", "SetOutputFile", "RemoveTask", "StartTask"}) {
    const std::string refusal = ConverterRefusal([&] {
      const std::string name = op;
      if (name == "AddTask") converter_.AddTask(FixturePath("h264_aac.mp4"));
      if (name == "SetOutputFile") converter_.SetOutputFile(0, dir_.file("x.mp4"));
      if (name == "RemoveTask") converter_.RemoveTask(0);
      if (name == "StartTask") converter_.StartTask(0);
    });
    EXPECT_EQ(refusal, StringFormat("Cannot %s while working.", op));
  }
  // The refused RemoveTask left the task in place.
  EXPECT_EQ(converter_.TaskCount(), 1);
  converter_.ClearTasks();
  EXPECT_EQ(converter_.TaskCount(), 0);
  EXPECT_EQ(converter_.LastErrorText(), "");
  EXPECT_EQ(converter_.AddTask(FixturePath("h264_aac.mp4")), 0); // idle again
}

// Removing a task shifts the later tasks down by one. An index out of range is ignored without
// error.
TEST_F(ConverterStateTest, RemoveTaskMovesLaterTasksDown) {
  ASSERT_EQ(converter_.AddTask(FixturePath("h264_aac.mp4")), 0);
  ASSERT_EQ(converter_.AddTask(FixturePath("audio_only.mp3")), 1);
  ASSERT_EQ(converter_.AddTask(FixturePath("video_only.mp4")), 2);
  converter_.RemoveTask(1);
  EXPECT_EQ(converter_.TaskCount(), 2);
  // Index 1 now holds video_only.mp4, whose probe reports no audio, where audio_only.mp3 would
  // report some.
  EXPECT_EQ(converter_.InputProbe(1, 0)->AudioStreamCount(), 0); // video_only.mp4 moved to 1
  converter_.RemoveTask(7);                                      // out of range: nothing
  EXPECT_EQ(converter_.TaskCount(), 2);
}

} // namespace
