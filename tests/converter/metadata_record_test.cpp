// The one metadata record: what the probe reads from a file is what a task writes, so a
// source's time stamp and tags handed to an output as they were read come out unchanged,
// whatever the local time zone makes of the instant.
#include <cstdlib>

#include "ConverterTestSupport.h"
#include "converter/AVProbe.h"

using namespace tovi;
using namespace tovi::test;

namespace {

// Converts `source` to MPEG-4 and MP2 in Matroska with `metadata`, in the calling thread.
void Convert(const std::string &source, const std::string &output, const TStreamInfo &metadata) {
  TFFConverter converter;
  converter.SetTriggerEventInMainThread(false);
  NoticeRecorder recorder;
  recorder.Attach(converter);
  const int task = converter.AddTask(source);
  ASSERT_GE(task, 0) << converter.LastErrorText();
  TOutputOptions out;
  InitOutputOptions(out);
  out.VideoCodec = "mpeg4";
  out.AudioCodec = "mp2";
  out.Metadata = metadata;
  ASSERT_TRUE(converter.SetOutputFile(task, output, &out)) << converter.LastErrorText();
  converter.StartTask(0);
  const auto notices = recorder.Notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(notices.front().Info.Finished) << notices.front().Info.ExceptionMsg;
}

TFileStreamInfo Probe(const std::string &file) {
  TAVProbe probe;
  TFileStreamInfo info;
  EXPECT_TRUE(probe.LoadFile(file)) << probe.LastErrorText();
  EXPECT_TRUE(probe.GetFileStreamInfo(info));
  return info;
}

} // namespace

TEST(MetadataRecord, ASourcesMetadataPassesToAnOutputUnchanged) {
  LoadConverterLibraries();
  TempDir dir;
  // Central Europe, where 2023-10-29 02:30 happened twice: 00:30 UTC (summer time) and
  // 01:30 UTC (winter time). The first of the two is stamped.
  ASSERT_EQ(setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1), 0);
  TStreamInfo tags;
  tags.Timestamp = 1698539400; // 2023-10-29 00:30:00 UTC
  tags.Year = 1999;
  tags.Track = 3;
  tags.Title = "Title \u00e9";
  tags.Author = "Author";
  tags.Copyright = "Copyright";
  tags.Comment = "Comment";
  tags.Album = "Album";
  tags.Genre = "Genre";
  Convert(FixturePath("h264_aac.mp4"), dir.file("first.mkv"), tags);
  const TFileStreamInfo first = Probe(dir.file("first.mkv"));
  EXPECT_EQ(first.Timestamp, 1698539400);
  EXPECT_EQ(static_cast<const TStreamInfo &>(first), tags) << "every field is written and read back";

  // The probe's record handed on as it is.
  Convert(dir.file("first.mkv"), dir.file("second.mkv"), first);
  const TFileStreamInfo second = Probe(dir.file("second.mkv"));
  unsetenv("TZ");
  EXPECT_EQ(second.Timestamp, first.Timestamp) << "an hour apart: the instant went through a local date-time";
  EXPECT_EQ(static_cast<const TStreamInfo &>(second), static_cast<const TStreamInfo &>(first));
}
