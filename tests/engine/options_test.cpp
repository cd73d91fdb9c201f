// The option dispatcher: value conventions, the validation messages, the options with
// structured values, and the refusal of full tables.
#include <thread>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"

using namespace tovi;
using tovi::test::EngineTest;

namespace {

// Helpers over ParseOption: Set lets any exception escape, Refused returns the message it raised.
class OptionTest : public EngineTest {
protected:
  void Set(const std::string &name, const std::string &value) { engine_.ParseOption(name, value); }
  std::string Refused(const std::string &name, const std::string &value) {
    return Raised([&] { engine_.ParseOption(name, value); });
  }
};

TEST_F(OptionTest, IgnoredOptionsLogAndThreadsIsRefused) {
  EXPECT_EQ(Refused("threads", "4"), "TODO: option - threads");
  EXPECT_EQ(engine_.Job().ThreadCount, 1);
  Set("y", "");
  Set("i", "whatever");
  // y and i are accepted and only logged at info level.
  EXPECT_TRUE(log_.Has(&engine_, llInfo, "Do nothing: option - y"));
  EXPECT_TRUE(log_.Has(&engine_, llInfo, "Do nothing: option - i"));
  Set("timelimit", "10");
  // timelimit is accepted with a warning rather than refused.
  EXPECT_TRUE(log_.Has(&engine_, llWarning, "Warning: -timelimit not implemented on Windows"));
  // Names are compared exactly: "Y" is no engine option and goes nowhere.
  EXPECT_NO_THROW(Set("Y", "1"));
  EXPECT_FALSE(log_.Has(&engine_, llInfo, "Do nothing: option - Y"));
}

TEST_F(OptionTest, BooleanValuesAreTrueUnlessExactlyZero) {
  // Only the exact text "0" means false: "false", an empty value and " 0" with its leading space
  // all turn the flag on.
  Set("vn", "false");
  EXPECT_TRUE(engine_.Pending().VideoDisable);
  Set("vn", "0");
  EXPECT_FALSE(engine_.Pending().VideoDisable);
  Set("vn", "");
  EXPECT_TRUE(engine_.Pending().VideoDisable);
  Set("shortest", " 0");
  EXPECT_TRUE(engine_.Job().Shortest);
  Set("copyts", "0"); // kind "ignored": any value turns it on
  EXPECT_TRUE(engine_.Job().CopyTimestamps);
}

TEST_F(OptionTest, IntegerAndFloatConversions) {
  // A rate or channel count of 0 or less would silently keep the source's: refused.
  EXPECT_EQ(Refused("ar", "0"), "Invalid value \"0\" for option \"ar\": must be above 0");
  EXPECT_EQ(Refused("ac", "-1"), "Invalid value \"-1\" for option \"ac\": must be above 0");
  // A refused value leaves the defaults of 44100 Hz and 2 channels in place.
  EXPECT_EQ(engine_.Pending().AudioSampleRate, 44100);
  EXPECT_EQ(engine_.Pending().AudioChannels, 2);
  Set("ar", "48000");
  // The integer reader accepts hexadecimal, so "0x6" gives 6 channels.
  Set("ac", "0x6");
  EXPECT_EQ(engine_.Pending().AudioSampleRate, 48000);
  EXPECT_EQ(engine_.Pending().AudioChannels, 6);

  // A negative volume is stored as given.
  Set("vol", "-5");
  EXPECT_EQ(engine_.Job().AudioVolume, -5);
  Set("vol", "300");
  engine_.SetAudioVolume(-5); // the setter ignores what the option stores
  EXPECT_EQ(engine_.Job().AudioVolume, 300);
  engine_.SetMuxPreload(0);
  EXPECT_DOUBLE_EQ(engine_.Job().MuxPreloadSeconds, 0.5);

  // Suffixes are refused by the plain integer reader, unlike the bit-rate options further down,
  // which take "800k".
  EXPECT_EQ(Refused("ar", "44.1k"), "'44.1k' is not a valid integer value");
  EXPECT_EQ(Refused("ac", ""), "'' is not a valid integer value");
  // 99999999999 does not fit vframes' integer, while fs takes the same text as a 64-bit byte
  // count.
  EXPECT_EQ(Refused("vframes", "99999999999"), "'99999999999' is not a valid integer value");
  Set("fs", "99999999999");
  EXPECT_EQ(engine_.Job().LimitFileSizeBytes, 99999999999LL);
  // A decimal comma is refused, and so is "nan".
  EXPECT_EQ(Refused("muxdelay", "0,5"), "'0,5' is not a valid floating point value");
  EXPECT_EQ(Refused("adrift_threshold", "nan"), "'nan' is not a valid floating point value");
}

TEST_F(OptionTest, CropBandsStayInsideTheFrame) {
  const std::string vertical = "Vertical crop dimensions are outside the range of the original image.\n"
                               "Remember to crop first and scale second.";
  const std::string horizontal = "Horizontal crop dimensions are outside the range of the original image.\n"
                                 "Remember to crop first and scale second.";
  // With no frame size set yet, any band falls outside the frame.
  EXPECT_EQ(Refused("croptop", "10"), vertical); // no frame size yet
  Set("s", "320x240");
  Set("croptop", "10");
  EXPECT_TRUE(log_.Has(&engine_, llWarning, "CropXXX is deprecated in favor of the crop avfilter"));
  EXPECT_EQ(engine_.Pending().CropTop, 10);
  // Each band shrinks the pending frame: 240 − 10 leaves a height of 230.
  EXPECT_EQ(engine_.Pending().FrameHeight, 230);
  // 10 + 230 would use up all 240 rows and is refused, while 229 leaves one row.
  EXPECT_EQ(Refused("cropbottom", "230"), vertical);
  Set("cropbottom", "229");
  EXPECT_EQ(engine_.Pending().FrameHeight, 1);
  // A left band of 320 would use up the whole 320-pixel width.
  EXPECT_EQ(Refused("cropleft", "320"), horizontal);
  Set("cropleft", "16");
  Set("cropright", "16");
  // The two 16-pixel bands leave 320 − 32 = 288.
  EXPECT_EQ(engine_.Pending().FrameWidth, 288);
  // Giving a band again replaces it rather than cropping twice.
  Set("cropleft", "8");
  EXPECT_EQ(engine_.Pending().CropLeft, 8);
  // With the left band replaced, the width is 320 − 8 − 16 = 296.
  EXPECT_EQ(engine_.Pending().FrameWidth, 296);
  // Values <= 0 are ignored.
  Set("cropright", "0");
  Set("cropright", "-4");
  // Neither ignored value touches the earlier 16-pixel right band.
  EXPECT_EQ(engine_.Pending().CropRight, 16);
  EXPECT_EQ(engine_.Pending().FrameWidth, 296);
}

TEST_F(OptionTest, FrameSizeRateAndAspect) {
  Set("s", "hd720");
  // Named sizes are accepted: hd720 means 1280x720.
  EXPECT_EQ(engine_.Pending().FrameWidth, 1280);
  EXPECT_EQ(engine_.Pending().FrameHeight, 720);
  EXPECT_EQ(Refused("s", "352x"), "Incorrect frame size");
  EXPECT_EQ(Refused("s", "-352x288"), "Incorrect frame size");
  // Refused sizes leave the last good size in place.
  EXPECT_EQ(engine_.Pending().FrameWidth, 1280);

  Set("r", "ntsc");
  // Named rates are kept as exact fractions: ntsc is 30000/1001.
  EXPECT_EQ(engine_.Pending().FrameRate.num, 30000);
  EXPECT_EQ(engine_.Pending().FrameRate.den, 1001);
  Set("r", "12.5");
  // A decimal rate becomes a reduced fraction: 12.5 is 25/2.
  EXPECT_EQ(engine_.Pending().FrameRate.num, 25);
  EXPECT_EQ(engine_.Pending().FrameRate.den, 2);
  EXPECT_EQ(Refused("r", "fast"), "Incorrect frame rate");
  // A zero rate is refused like any other bad text.
  EXPECT_EQ(Refused("r", "0"), "Incorrect frame rate");

  EXPECT_EQ(Refused("aspect", "16:0"), "Incorrect aspect ratio specification.");
  EXPECT_EQ(Refused("aspect", "wide"), "Incorrect aspect ratio specification.");
  // A zero denominator, text and a negative ratio are all refused.
  EXPECT_EQ(Refused("aspect", "-16:9"), "Incorrect aspect ratio specification.");
  Set("aspect", "1.7777");
  // A decimal aspect is stored as given; "4:3" is stored as the quotient 4/3.
  EXPECT_DOUBLE_EQ(engine_.Pending().FrameAspectRatio, 1.7777);
  Set("aspect", "4:3");
  EXPECT_DOUBLE_EQ(engine_.Pending().FrameAspectRatio, 4.0 / 3.0);
}

TEST_F(OptionTest, PassAndQscaleRanges) {
  // Only passes 1 and 2 are accepted.
  EXPECT_EQ(Refused("pass", "3"), "pass number can be only 1 or 2");
  EXPECT_EQ(Refused("pass", "0"), "pass number can be only 1 or 2");
  Set("pass", "2");
  EXPECT_EQ(engine_.Job().Pass, 2);
  // qscale must lie in (0, 255]: 255 itself and fractions such as 0.5 pass, while 255.01 is
  // refused.
  EXPECT_EQ(Refused("qscale", "0"), "qscale must be > 0.0 and <= 255");
  EXPECT_EQ(Refused("qscale", "256"), "qscale must be > 0.0 and <= 255");
  EXPECT_EQ(Refused("qscale", "255.01"), "qscale must be > 0.0 and <= 255");
  Set("qscale", "255");
  EXPECT_DOUBLE_EQ(engine_.Pending().VideoQScale, 255);
  Set("qscale", "0.5");
  EXPECT_DOUBLE_EQ(engine_.Pending().VideoQScale, 0.5);
}

TEST_F(OptionTest, DurationsAndDates) {
  Set("t", "00:01:30.5");
  // Durations take hh:mm:ss.frac: 90 s plus 0.5 s is 90500000 µs, and the same value becomes the
  // progress total.
  EXPECT_EQ(engine_.Job().RecordingTimeUs, 90500000);
  EXPECT_EQ(engine_.RunControl().ProgressTotalUs, 90500000);
  Set("ss", "2.5");
  EXPECT_EQ(engine_.Job().StartTimeUs, 2500000);
  Set("itsoffset", "-1");
  // itsoffset takes negative durations.
  EXPECT_EQ(engine_.Job().InputTsOffsetUs, -1000000);
  EXPECT_EQ(Refused("t", "soon"), "Invalid duration specification for t: soon");
  EXPECT_EQ(Refused("itsoffset", ""), "Invalid duration specification for itsoffset: ");
  Set("timestamp", "2000-01-01 00:00:00.6Z");
  // Dates are read as UTC and rounded to whole seconds: midnight 2000-01-01 is 946684800, and the
  // .6 s rounds this up to 946684801.
  EXPECT_EQ(engine_.Job().OutputTimestampSeconds, 946684801);
  EXPECT_EQ(Refused("timestamp", "yesterday"), "Invalid date specification for timestamp: yesterday");

  // The setters take microseconds and ignore the no-time value.
  engine_.SetStartTime(NO_TIMESTAMP);
  engine_.SetRecordingTime(NO_TIMESTAMP);
  EXPECT_EQ(engine_.Job().StartTimeUs, 2500000);
  EXPECT_EQ(engine_.Job().RecordingTimeUs, 90500000);
  // SetRecordingTime updates the progress total as well.
  engine_.SetRecordingTime(5000000);
  EXPECT_EQ(engine_.RunControl().ProgressTotalUs, 5000000);
  // A negative length would end the job before its first packet.
  EXPECT_EQ(Refused("t", "-3"), "Invalid duration for t: -3 (must not be negative)");
  // The setter's message shows the value in seconds with three decimals.
  EXPECT_EQ(Raised([&] { engine_.SetRecordingTime(-1000000); }),
            "Invalid recording time -1.000 s (must not be negative)");
  // Both refusals leave the 5000000 µs set before them.
  EXPECT_EQ(engine_.Job().RecordingTimeUs, 5000000);
}

TEST_F(OptionTest, ItsScaleBelongsToTheNextInputStream) {
  // Indices run from 0 to 19, so 20 is refused, and so is a negative index.
  EXPECT_EQ(Refused("itsscale", "20:2"), "stream index over MAX_STREAMS(20)");
  EXPECT_EQ(Refused("itsscale", "-1:2"), "Invalid stream index -1 for itsscale");
  Set("itsscale", "19:2");
  // With no input added yet, the scale lands in row 0, the next input's row.
  EXPECT_DOUBLE_EQ(engine_.Config().InputTsScale[0][19], 2.0);
  Set("itsscale", "3");
  // A value without ':' stores 0.0 for that stream.
  EXPECT_DOUBLE_EQ(engine_.Config().InputTsScale[0][3], 0.0);
}

TEST_F(OptionTest, MetadataPairs) {
  // A value with no '=' is refused.
  EXPECT_EQ(Refused("metadata", "title"), "Missing =");
  // Only the first '=' splits key from value, so the value keeps "a=b"; AddMetadata appends after
  // the option's entry, in call order.
  Set("metadata", "title=a=b");
  engine_.AddMetadata("artist", "x=y");
  ASSERT_EQ(engine_.Job().Metadata.size(), 2u);
  EXPECT_EQ(engine_.Job().Metadata[0], (std::pair<std::string, std::string>("title", "a=b")));
  EXPECT_EQ(engine_.Job().Metadata[1], (std::pair<std::string, std::string>("artist", "x=y")));
}

TEST_F(OptionTest, BitRatesWarnWhenGivenInKilobits) {
  const std::string warning =
      "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
  // A value low enough to look like kilobits is stored as given and logs the warning once.
  Set("b", "64");
  EXPECT_EQ(VideoInt("b"), 64);
  EXPECT_EQ(log_.Count(&engine_, llWarning, warning), 1);
  Set("b", "64000");
  EXPECT_EQ(VideoInt("b"), 64000);
  // vb writes the same video "b" option and takes the k suffix: 800k is 800000, with no new
  // warning.
  Set("vb", "800k");
  EXPECT_EQ(VideoInt("b"), 800000);
  EXPECT_EQ(log_.Count(&engine_, llWarning, warning), 1);
  Set("ab", "128");
  EXPECT_EQ(AudioInt("b"), 128);
  // ab writes the audio context's "b", and its low value adds a second warning.
  EXPECT_EQ(log_.Count(&engine_, llWarning, warning), 2);
  Set("ab", "128000");
  EXPECT_EQ(AudioInt("b"), 128000);
  EXPECT_EQ(log_.Count(&engine_, llWarning, warning), 2);
}

TEST_F(OptionTest, UnknownNamesChangeNothing) {
  const auto namesBefore = engine_.GenericOptions()->Names();
  // Unknown names are dropped without raising and register no generic option.
  EXPECT_NO_THROW(Set("no_such_option", "1"));
  // The leading dash is not stripped, so "-vcodec" is unknown and the pending codec stays empty.
  EXPECT_NO_THROW(Set("-vcodec", "libx264")); // names come without the dash
  EXPECT_EQ(engine_.GenericOptions()->Names(), namesBefore);
  EXPECT_TRUE(engine_.Pending().VideoCodecName.empty());
  // A known generic name reaches its context.
  Set("g", "12");
  // A generic name the engine does not handle itself is passed on to the video option context.
  EXPECT_EQ(VideoInt("g"), 12);
}

// The command line's check: names the engine does not know and values it refuses raise a
// message naming the option, where ParseOption drops or only logs them.
TEST_F(OptionTest, CheckOptionNamesUnknownNamesAndRefusedValues) {
  // Returns the message CheckOption raised for one name and value.
  const auto checked = [&](const std::string &name, const std::string &value) {
    return Raised([&] { engine_.CheckOption(name, value); });
  };
  // Unlike ParseOption, CheckOption raises for an unknown name.
  EXPECT_EQ(checked("vcodc", "mpeg4"), "Unrecognized option 'vcodc'");
  EXPECT_EQ(checked("b", "abc"), "Invalid value \"abc\" for option \"b\"");
  EXPECT_EQ(checked("bufsize", "lots"), "Invalid value \"lots\" for option \"bufsize\"");
  EXPECT_EQ(checked("ar", "0"), "Invalid value \"0\" for option \"ar\": must be above 0");
  EXPECT_EQ(checked("t", "-3"), "Invalid duration for t: -3 (must not be negative)");
  EXPECT_EQ(checked("ss", "later"), "Invalid duration specification for ss: later");
  // A value of spaces counts as missing.
  EXPECT_EQ(checked("g", " "), "Missing value for option 'g'");
  // Known names with good values pass: table options, generic, prefixed and private ones.
  for (const auto &[name, value] :
       std::vector<std::pair<std::string, std::string>>{{"vcodec", "nosuchcodec"}, // found only when applied
                                                        {"b", "800k"},
                                                        {"g", "12"},
                                                        {"ar", "48000"},
                                                        {"t", "1.5"},
                                                        {"vstrict", "1"},
                                                        {"preset", "fast"}})
    EXPECT_NO_THROW(engine_.CheckOption(name, value)) << name;
}

TEST_F(OptionTest, QuantiserMatrices) {
  std::string values;
  // Builds the text "1,2,...,63", one coefficient short of a full matrix.
  for (int i = 1; i <= 63; ++i)
    values += std::to_string(i) + (i < 63 ? "," : "");
  const std::string sixtyThree = values;
  // The error names coefficient 62, the last one given, and no matrix is stored.
  EXPECT_EQ(Refused("intra_matrix", sixtyThree), "Syntax error in matrix \"" + sixtyThree + "\" at coeff 62");
  EXPECT_FALSE(engine_.Pending().IntraMatrix.has_value());

  const std::string sixtyFive = sixtyThree + ",64,99";
  // Sixty-five values are accepted; the matrix holds 1 to 64 at indices 0 to 63.
  Set("intra_matrix", sixtyFive);
  ASSERT_TRUE(engine_.Pending().IntraMatrix.has_value());
  EXPECT_EQ((*engine_.Pending().IntraMatrix)[0], 1);
  EXPECT_EQ((*engine_.Pending().IntraMatrix)[63], 64);
  // Setting the intra matrix leaves the inter matrix unset.
  EXPECT_FALSE(engine_.Pending().InterMatrix.has_value());

  // A refused matrix leaves the previous one untouched; a zero entry is refused
  // because encoders divide by the entries.
  const std::string withZero = "0," + sixtyFive;
  EXPECT_EQ(Refused("intra_matrix", withZero),
            "Invalid coefficient 0 in matrix \"" + withZero + "\" at coeff 0");
  // A coefficient that is not a number is reported as 0, at its position 2.
  EXPECT_EQ(Refused("intra_matrix", "1,2,x"), "Invalid coefficient 0 in matrix \"1,2,x\" at coeff 2");
  EXPECT_EQ((*engine_.Pending().IntraMatrix)[0], 1);
}

TEST_F(OptionTest, CodecTagsNeedFourCharacters) {
  // Tags must be exactly four characters, so the five of "mp4a " are refused as well.
  EXPECT_EQ(Refused("vtag", "XVI"), "video tag parameter must be 4 chars");
  EXPECT_EQ(Refused("atag", "mp4a "), "audio tag parameter must be 4 chars");
  EXPECT_EQ(Refused("stag", "x"), "subtitle tag parameter must be 4 chars");
  Set("vtag", "XVID");
  // The first character goes into the lowest byte: 'X' is 0x58 and 'D' is 0x44, so "XVID" reads
  // 0x44495658.
  EXPECT_EQ(engine_.Pending().VideoCodecTag, 0x44495658u);
  Set("vtag", "");
  // An empty tag leaves the previous one in place.
  EXPECT_EQ(engine_.Pending().VideoCodecTag, 0x44495658u);
  engine_.SetAudioTag("mp4a");
  // The setter packs the same way, 'm' (0x6D) in the lowest byte.
  EXPECT_EQ(engine_.Pending().AudioCodecTag, 0x6134706Du);
}

TEST_F(OptionTest, CodecNamesAndStreamCopy) {
  Set("vcodec", "libx264");
  EXPECT_EQ(engine_.Pending().VideoCodecName, "libx264");
  EXPECT_FALSE(engine_.Pending().VideoStreamCopy);
  Set("vcodec", "copy");
  // "copy" turns on stream copy and clears the codec name instead of storing "copy".
  EXPECT_TRUE(engine_.Pending().VideoStreamCopy);
  EXPECT_TRUE(engine_.Pending().VideoCodecName.empty());
  Set("acodec", "libfaac"); // stored as typed; mapped when the encoder is looked up
  EXPECT_EQ(engine_.Pending().AudioCodecName, "libfaac");
  Set("scodec", "copy");
  EXPECT_TRUE(engine_.Pending().SubtitleStreamCopy);
}

TEST_F(OptionTest, StreamIds) {
  const std::string syntax =
      "Invalid value \"%s\" for option \"streamid\", required syntax is \"index:value\"";
  const auto message = [&](const std::string &value) {
    std::string m = syntax;
    return m.replace(m.find("%s"), 2, value);
  };
  // Both the index and the value must be present, joined by ':'.
  EXPECT_EQ(Refused("streamid", "1:"), message("1:"));
  EXPECT_EQ(Refused("streamid", ":5"), message(":5"));
  EXPECT_EQ(Refused("streamid", "15"), message("15"));
  // The index must lie in 0 to 19.
  EXPECT_EQ(Refused("streamid", "20:5"), "Invalid stream index 20 for option \"streamid\" (0 to 19)");
  EXPECT_EQ(Refused("streamid", "-1:5"), "Invalid stream index -1 for option \"streamid\" (0 to 19)");
  Set("streamid", "3:224");
  EXPECT_EQ(engine_.Config().StreamIdMap[3], 224);
  // Entries never set read 0.
  EXPECT_EQ(engine_.Config().StreamIdMap[0], 0);
}

TEST_F(OptionTest, PixelAndSampleFormats) {
  Set("pix_fmt", "yuv422p");
  EXPECT_EQ(engine_.Pending().FramePixelFormat, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(Refused("pix_fmt", "yuv999"), "Unknown pixel format requested: yuv999");
  // An unknown pixel format raises and keeps the previous one.
  EXPECT_EQ(engine_.Pending().FramePixelFormat, AV_PIX_FMT_YUV422P);
  Set("sample_fmt", "s16");
  EXPECT_EQ(engine_.Pending().AudioSampleFormat, AV_SAMPLE_FMT_S16);
  Set("sample_fmt", "s17");
  // An unknown sample format does not raise; it is stored as -1.
  EXPECT_EQ(engine_.Pending().AudioSampleFormat, -1);

  log_.Clear();
  // "list" logs the known formats at info level and changes no setting.
  Set("pix_fmt", "list");
  Set("sample_fmt", "list");
  EXPECT_EQ(engine_.Pending().FramePixelFormat, AV_PIX_FMT_YUV422P);
  bool sawYuv420p = false, sawFltp = false;
  for (const auto &line : log_.Lines()) {
    if (line.Sender != &engine_) continue;
    EXPECT_EQ(line.Level, llInfo);
    EXPECT_FALSE(line.Text.empty());
    EXPECT_NE(line.Text.back(), ' ');
    // Each listed line starts with a format name followed by a space and has no trailing space.
    sawYuv420p |= line.Text.rfind("yuv420p ", 0) == 0;
    sawFltp |= line.Text.rfind("fltp ", 0) == 0;
  }
  EXPECT_TRUE(sawYuv420p);
  EXPECT_TRUE(sawFltp);
}

TEST_F(OptionTest, FormatNamesAndLogLevel) {
  Set("f", "pgmyuv");
  // pgmyuv is replaced by image2 and sets the compatibility flag.
  EXPECT_EQ(engine_.Pending().FormatName, "image2");
  EXPECT_TRUE(engine_.Job().PgmyuvCompatibility);
  EXPECT_TRUE(log_.Has(&engine_, llInfo, "pgmyuv format is deprecated, use image2"));
  Set("f", "");
  // An empty format name keeps the previous one.
  EXPECT_EQ(engine_.Pending().FormatName, "image2");

  Set("loglevel", "error");
  // loglevel sets the process-wide logger, not the engine.
  EXPECT_EQ(TFFLogger::Instance().LogLevel(), llError);
  EXPECT_FALSE(Refused("loglevel", "chatty").empty());
  // An unknown level is refused, and the logger keeps the level it had.
  EXPECT_EQ(TFFLogger::Instance().LogLevel(), llError);
}

TEST_F(OptionTest, OptionsThatNeedAnotherPart) {
  // The new-stream options need an output file first, so they are refused here.
  EXPECT_EQ(Refused("newvideo", ""), "At least one output file must be specified");
  EXPECT_EQ(Refused("newaudio", ""), "At least one output file must be specified");
  EXPECT_EQ(Refused("newsubtitle", ""), "At least one output file must be specified");
  for (const char *pad : {"padtop", "padbottom", "padleft", "padright", "padcolor"})
    EXPECT_EQ(Refused(pad, "8"), "Please use vfilters=pad") << pad;
  Set("vf", "scale=320:240");
  // The filter text is stored verbatim.
  EXPECT_EQ(engine_.Pending().VideoFilters, "scale=320:240");
}

TEST_F(OptionTest, StreamMapsAndTheirTableLimit) {
  Set("map", "1:2");
  Set("map", "0.1:2.3");
  Set("map", "0x2"); // no separator: the stream number reads as 0
  const auto maps = engine_.Config().StreamMaps();
  ASSERT_EQ(maps.size(), 3u);
  // Without a sync part, the sync file and stream copy the mapped ones: 1 and 2.
  EXPECT_EQ(maps[0].FileIndex, 1);
  EXPECT_EQ(maps[0].StreamIndex, 2);
  EXPECT_EQ(maps[0].SyncFileIndex, 1);
  EXPECT_EQ(maps[0].SyncStreamIndex, 2);
  // "0.1:2.3" maps file 0 stream 1 and syncs on file 2 stream 3.
  EXPECT_EQ(maps[1].StreamIndex, 1);
  EXPECT_EQ(maps[1].SyncFileIndex, 2);
  EXPECT_EQ(maps[1].SyncStreamIndex, 3);
  // The file number reads "0x2" as hexadecimal, giving 2.
  EXPECT_EQ(maps[2].FileIndex, 2);
  EXPECT_EQ(maps[2].StreamIndex, 0);

  for (int i = 3; i < MAX_STREAM_MAPS; ++i)
    Set("map", "0:0");
  EXPECT_EQ(engine_.Config().StreamMaps().size(), size_t(MAX_STREAM_MAPS));
  // One map past MAX_STREAM_MAPS is refused, and the table keeps its last entry from "0:0".
  EXPECT_EQ(Refused("map", "5:5"), "Too many stream maps (the table holds 400)");
  EXPECT_EQ(engine_.Config().StreamMaps().size(), size_t(MAX_STREAM_MAPS));
  EXPECT_EQ(engine_.Config().StreamMaps().back().FileIndex, 0);

  for (int i = 0; i < MAX_META_DATA_MAPS; ++i)
    Set("map_meta_data", "0:" + std::to_string(i));
  // The number after ':' is stored as InFile, so entry 19 holds 19; one map past
  // MAX_META_DATA_MAPS is refused.
  EXPECT_EQ(engine_.Config().MetaDataMaps()[19].InFile, 19);
  EXPECT_EQ(Refused("map_meta_data", "0:1"), "Too many metadata maps (the table holds 20)");

  // ResetSettings empties the tables again.
  engine_.ResetSettings();
  EXPECT_TRUE(engine_.Config().StreamMaps().empty());
  EXPECT_TRUE(engine_.Config().MetaDataMaps().empty());
}

TEST_F(OptionTest, InputTableRefusesTheTwentyFirstFile) {
  for (int i = 0; i < MAX_FILES; ++i)
    EXPECT_EQ(engine_.Config().RegisterInputFile(test::OpenFixture("audio_only.wav"), i), i);
  EXPECT_EQ(Raised([&] { engine_.Config().RegisterInputFile(test::OpenFixture("audio_only.wav"), 0); }),
            "Too many input files (the table holds 20)");
  EXPECT_EQ(engine_.InputFileCount(), MAX_FILES);
  // No next input exists for a timestamp scale either.
  EXPECT_EQ(Refused("itsscale", "0:2"), "Too many input files (the table holds 20)");
  engine_.FreeAll();
  EXPECT_EQ(engine_.InputFileCount(), 0);
}

TEST_F(OptionTest, ThreadCountSetter) {
  engine_.SetThreadCount(3);
  EXPECT_EQ(engine_.Job().ThreadCount, 3);
  engine_.SetThreadCount(0);
  const int cores = int(std::thread::hardware_concurrency());
  // 0 means one thread per core, or 1 when the core count is unknown.
  EXPECT_EQ(engine_.Job().ThreadCount, cores > 0 ? cores : 1);
  // A negative count raises.
  EXPECT_EQ(Raised([&] { engine_.SetThreadCount(-1); }), "Invalid thread count -1");
}

TEST_F(OptionTest, ResetReturnsEveryDefault) {
  Set("s", "640x480");
  Set("vcodec", "libx264");
  Set("b", "900000");
  Set("vol", "512");
  Set("pass", "1");
  Set("map", "0:0");
  Set("vbsf", "null");
  engine_.Reset();
  // Reset restores every default: volume 256, pass 0, an unlimited recording time and frame count,
  // the -99999 audio qscale and a progress total of -1.
  EXPECT_EQ(engine_.Pending().FrameWidth, 0);
  EXPECT_TRUE(engine_.Pending().VideoCodecName.empty());
  EXPECT_EQ(engine_.Job().AudioVolume, 256);
  EXPECT_EQ(engine_.Job().Pass, 0);
  EXPECT_EQ(engine_.Job().RecordingTimeUs, INT64_MAX);
  EXPECT_EQ(engine_.Pending().MaxFrames[AVMEDIA_TYPE_SUBTITLE], INT32_MAX);
  EXPECT_DOUBLE_EQ(engine_.Pending().AudioQScale, -99999.0);
  EXPECT_EQ(engine_.RunControl().ProgressTotalUs, -1);
  EXPECT_TRUE(engine_.Config().StreamMaps().empty());
  EXPECT_TRUE(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_VIDEO).Empty());
  ASSERT_NE(engine_.GenericOptions(), nullptr);
  // The option contexts are made anew, so the earlier 900000 is gone.
  EXPECT_NE(VideoInt("b"), 900000); // fresh option contexts
}

TEST_F(OptionTest, CodecLookupMapsOldEncoderNames) {
  AVCodecID id = AV_CODEC_ID_NONE;
  const AVCodec *codec = nullptr;
  // An empty name succeeds and leaves the id at AV_CODEC_ID_NONE.
  EXPECT_TRUE(engine_.FindCodec("", AVMEDIA_TYPE_AUDIO, true, 0, id, &codec));
  EXPECT_EQ(id, AV_CODEC_ID_NONE);
  // Old encoder names are mapped: libfaac finds the aac encoder, and libamr_nb gives the AMR-NB
  // id.
  ASSERT_TRUE(engine_.FindCodec("libfaac", AVMEDIA_TYPE_AUDIO, true, 0, id, &codec));
  EXPECT_EQ(id, AV_CODEC_ID_AAC);
  EXPECT_STREQ(codec->name, "aac");
  ASSERT_TRUE(engine_.FindCodec("libamr_nb", AVMEDIA_TYPE_AUDIO, true, 0, id));
  EXPECT_EQ(id, AV_CODEC_ID_AMR_NB);
  // Decoders are not mapped, and other missing encoders stay unknown.
  EXPECT_FALSE(engine_.FindCodec("libfaac", AVMEDIA_TYPE_AUDIO, false, 0, id));
  EXPECT_EQ(engine_.LastErrorText(), "Unknown decoder 'libfaac'");
  EXPECT_FALSE(engine_.FindCodec("libxvid_old", AVMEDIA_TYPE_VIDEO, true, 0, id));
  EXPECT_EQ(engine_.LastErrorText(), "Unknown encoder 'libxvid_old'");
  EXPECT_FALSE(engine_.FindCodec("mp3", AVMEDIA_TYPE_VIDEO, false, 0, id));
  // A decoder of the wrong media type is reported as an invalid type, not as unknown.
  EXPECT_EQ(engine_.LastErrorText(), "Invalid decoder type 'mp3'");
}

TEST_F(OptionTest, CodecLookupRefusesExperimentalEncoders) {
  const AVCodec *vorbis = ff::avcodec_find_encoder_by_name("vorbis");
  if (!vorbis || !(vorbis->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
    GTEST_SKIP() << "no experimental vorbis encoder in this build";
  AVCodecID id = AV_CODEC_ID_NONE;
  // Normal compliance refuses an experimental encoder.
  EXPECT_FALSE(engine_.FindCodec("vorbis", AVMEDIA_TYPE_AUDIO, true, FF_COMPLIANCE_NORMAL, id));
  std::string expected = "encoder 'vorbis' is experimental and might produce bad results.\r\n"
                         "Add '-strict experimental' if you want to use it.";
  const AVCodec *first = ff::avcodec_find_encoder(AV_CODEC_ID_VORBIS);
  // The message names an alternative only when the first Vorbis encoder is not experimental
  // itself.
  if (first && !(first->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
    expected += std::string("\r\nOr use the non experimental encoder '") + first->name + "'.";
  EXPECT_EQ(engine_.LastErrorText(), expected);
  // Experimental compliance accepts the same encoder.
  EXPECT_TRUE(engine_.FindCodec("vorbis", AVMEDIA_TYPE_AUDIO, true, FF_COMPLIANCE_EXPERIMENTAL, id));
}

// Without Reset (and without libraries) nothing calls through an unbound entry point.
TEST(OptionWithoutLibrariesTest, RefusesInsteadOfCallingUnboundLibraries) {
  TCustomFFmpeg engine;
  engine.Reset(); // does nothing: the libraries are not loaded
  // Without Reset there are no option contexts.
  EXPECT_EQ(engine.GenericOptions(), nullptr);
  // SetGenericOption returns false instead of raising.
  EXPECT_FALSE(engine.SetGenericOption("g", "12"));
  try {
    // A frame rate needs the libraries, so the option raises.
    engine.ParseOption("r", "25");
    FAIL() << "no exception";
  } catch (const FFmpegException &error) {
    EXPECT_STREQ(error.what(), "The media libraries are not loaded");
  }
  // A plain flag needs no library call and is stored even without the libraries.
  engine.ParseOption("vn", "1");
  EXPECT_TRUE(engine.Pending().VideoDisable);
}

} // namespace
