// Bitstream filter options: names validated and recorded per media type; chains set up
// later against a stream's codec parameters.
#include "EngineTestSupport.h"

using namespace tovi;
using tovi::test::EngineTest;

namespace {

// Adds nothing to EngineTest; each case drives its engine_ through ParseOption and reads the
// pending chains back through Config.
class BitstreamFilterTest : public EngineTest {};

TEST_F(BitstreamFilterTest, FiltersGoToTheChainOfTheirMediaType) {
  engine_.ParseOption("vbsf", "h264_mp4toannexb");
  // Only the text before '=' is recorded, so this adds "null" to the video chain a second time.
  engine_.ParseOption("vbsf", "null=ignored:args");
  // Surrounding spaces are trimmed, so the audio chain records "aac_adtstoasc".
  engine_.ParseOption("absf", " aac_adtstoasc ");
  engine_.ParseOption("sbsf", "null");
  EXPECT_EQ(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_VIDEO).Names(),
            (std::vector<std::string>{"h264_mp4toannexb", "null"}));
  EXPECT_EQ(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_AUDIO).Names(),
            (std::vector<std::string>{"aac_adtstoasc"}));
  EXPECT_EQ(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_SUBTITLE).Names(),
            (std::vector<std::string>{"null"}));
  // Only the kind's first letter counts; anything else is the subtitle chain.
  engine_.AddBitstreamFilter("x", "null");
  EXPECT_EQ(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_SUBTITLE).Size(), 2u);
}

TEST_F(BitstreamFilterTest, EmptyOrNamelessTextIsIgnoredAndUnknownNamesRefused) {
  // An empty value and a value with nothing before '=' are both dropped without raising, as the
  // check below shows.
  engine_.ParseOption("vbsf", "");
  engine_.ParseOption("vbsf", "=null");
  EXPECT_TRUE(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_VIDEO).Empty());
  // The message quotes the trimmed text with its "=1" part still attached.
  EXPECT_EQ(Raised([&] { engine_.ParseOption("vbsf", " dump_extra_please=1 "); }),
            "Unknown bitstream filter dump_extra_please=1");
  // A refused name adds nothing to the chain.
  EXPECT_TRUE(engine_.Config().PendingBitstreamFilters(AVMEDIA_TYPE_VIDEO).Empty());
}

TEST_F(BitstreamFilterTest, ChainSetUpFeedsEachFilterThePreviousOutput) {
  TBitstreamFilterChain chain;
  chain.Append(ff::av_bsf_get_by_name("null"));
  chain.Append(ff::av_bsf_get_by_name("dump_extra"));
  AVCodecParameters *parameters = ff::avcodec_parameters_alloc();
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = AV_CODEC_ID_MPEG4;
  parameters->width = 64;
  parameters->height = 48;
  // Each context's input is the previous filter's output, so with "null" first, the second context
  // sees the 64-pixel width and the 1/25 time base unchanged.
  chain.Initialize(parameters, AVRational{1, 25});
  ASSERT_TRUE(chain.Initialized());
  ASSERT_EQ(chain.Contexts().size(), 2u);
  EXPECT_EQ(chain.Contexts()[1]->par_in->width, 64);
  EXPECT_EQ(chain.Contexts()[1]->time_base_in.den, 25);

  // A filter that refuses the stream's codec leaves the chain not set up.
  chain.Append(ff::av_bsf_get_by_name("h264_mp4toannexb"));
  // Appending after a set-up clears Initialized until Initialize runs again.
  EXPECT_FALSE(chain.Initialized());
  try {
    chain.Initialize(parameters, AVRational{1, 25});
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException &error) {
    EXPECT_STREQ(error.what(), "Failed to initialize bitstream filter h264_mp4toannexb");
  }
  EXPECT_FALSE(chain.Initialized());
  // The failed set-up keeps no contexts, not even those of the two filters that accepted the
  // stream.
  EXPECT_TRUE(chain.Contexts().empty());
  // The parameters are allocated by the test and freed here, after the last Initialize that reads
  // them.
  ff::avcodec_parameters_free(&parameters);
}

} // namespace
