// The pieces folder: the plan and the done records survive a round trip, a file cut
// short or changed reads as missing, a piece whose bytes changed is not done, and the
// source's identity follows changes at its tail that size and time would not show.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "converter/SegmentManifest.h"
#include "support/TestMedia.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Store(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes)
    c = char(random() & 0xff);
  return bytes;
}

class SegmentManifestTest : public ::testing::Test {
protected:
  void SetUp() override {
    plan_.Source = {123456789, 1700000000123456789LL, 0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    plan_.Options = OptionsDigest("-vcodec libx264 -crf 23");
    plan_.SegmentSeconds = 20;
    plan_.HasSound = true;
    plan_.Segments = {{1, 0, 20020000}, {2, 20020000, 40040000}, {3, 40040000, 52000000}};
  }
  // Writes `bytes` as the partial piece `index` and finishes it.
  void Finish(int index, const std::string &bytes) {
    const TPlannedSegment *segment = index > 0 ? &plan_.Segments[size_t(index - 1)] : nullptr;
    Store(index > 0 ? folder_.PartialVideoPiece(index) : folder_.PartialSoundPiece(), bytes);
    TPieceRecord record{plan_.Source, plan_.Options, index, segment ? segment->StartUs : 0,
                        segment ? segment->EndUs : 52000000};
    std::string error;
    ASSERT_TRUE(folder_.FinishPiece(record, &error)) << error;
  }

  TempDir dir_;
  std::string output_ = dir_.file("film.mp4");
  TPiecesFolder folder_{output_};
  TSegmentPlanFile plan_;
};

TEST_F(SegmentManifestTest, FolderPlanAndRecordsRoundTrip) {
  EXPECT_EQ(folder_.Path(), output_ + ".tovi-parts");
  EXPECT_EQ(folder_.VideoPiece(7), folder_.Path() + "/video-0007.mp4");
  EXPECT_EQ(folder_.PartialVideoPiece(7), folder_.Path() + "/video-0007.partial.mp4");
  EXPECT_EQ(folder_.DoneRecord(7), folder_.Path() + "/video-0007.done");
  EXPECT_EQ(folder_.DoneRecord(0), folder_.Path() + "/sound.done");
  EXPECT_EQ(folder_.SoundPiece(), folder_.Path() + "/sound.mp4");

  std::string error;
  EXPECT_FALSE(folder_.ReadPlan());
  ASSERT_TRUE(folder_.Create(&error)) << error;
  ASSERT_TRUE(folder_.Create(&error)) << "an existing folder is reused: " << error;
  ASSERT_TRUE(folder_.WritePlan(plan_, &error)) << error;
  ASSERT_EQ(folder_.ReadPlan(), plan_);

  Finish(2, RandomBytes(300000, 2));
  Finish(0, RandomBytes(5000, 0));
  EXPECT_FALSE(fs::exists(folder_.PartialVideoPiece(2)));
  EXPECT_TRUE(folder_.PieceDone(plan_, 2));
  EXPECT_TRUE(folder_.PieceDone(plan_, 0));
  EXPECT_FALSE(folder_.PieceDone(plan_, 1)) << "never made";
  const auto record = folder_.ReadPieceRecord(2);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Size, 300000);
  EXPECT_EQ(record->StartUs, 20020000);
  EXPECT_EQ(ParsePieceRecordText(PieceRecordText(*record)), record);

  // Nothing is left behind but the files of the contract.
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder_.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plan.txt", "sound.done", "sound.mp4", "video-0002.done",
                                             "video-0002.mp4"}));

  // Clear empties the folder; Remove takes it away and leaves the output beside it.
  Store(output_, "the output");
  folder_.Clear();
  EXPECT_TRUE(fs::is_directory(folder_.Path()));
  EXPECT_TRUE(fs::is_empty(folder_.Path()));
  Finish(1, "x");
  folder_.Remove();
  EXPECT_FALSE(fs::exists(folder_.Path()));
  EXPECT_EQ(Contents(output_), "the output");

  // A file where the folder should be is reported, not taken for the folder.
  Store(folder_.Path(), "in the way");
  EXPECT_FALSE(folder_.Create(&error));
  EXPECT_NE(error.find(folder_.Path()), std::string::npos) << error;
}

// Files cut short by a crash, changed by a byte, of another format version or not ours at
// all read as missing (and a piece with such a record is not done), without a crash.
TEST_F(SegmentManifestTest, DamagedPlansAndRecordsReadAsMissing) {
  std::string error;
  ASSERT_TRUE(folder_.Create(&error)) << error;
  ASSERT_TRUE(folder_.WritePlan(plan_, &error)) << error;
  Finish(3, RandomBytes(1000, 3));
  const std::string planText = Contents(folder_.PlanFile());
  const std::string recordText = Contents(folder_.DoneRecord(3));

  using TNamedText = std::pair<std::string, std::string>;
  for (const auto &[name, text] :
       std::vector<TNamedText>{{folder_.PlanFile(), planText}, {folder_.DoneRecord(3), recordText}}) {
    const bool isPlan = name == folder_.PlanFile();
    const auto readable = [&] {
      return isPlan ? folder_.ReadPlan().has_value() : folder_.PieceDone(plan_, 3);
    };
    ASSERT_TRUE(readable());
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      Store(name, text.substr(0, cut));
      EXPECT_FALSE(readable()) << name << " cut to " << cut << " bytes";
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string changed = text;
      changed[at] = changed[at] == '7' ? '8' : '7';
      Store(name, changed);
      EXPECT_FALSE(readable()) << name << " changed at " << at;
    }
    Store(name, RandomBytes(text.size(), 9));
    EXPECT_FALSE(readable());
    Store(name, RandomBytes(1 << 20, 10));
    EXPECT_FALSE(readable());
    Store(name, text);
    EXPECT_TRUE(readable());
  }
  // Another format version, however well formed and sealed, is not read as this one.
  std::string newer = PlanText(plan_);
  newer.erase(newer.rfind("check "));
  newer.replace(newer.find(" 1\n"), 3, " 2\n");
  char seal[32];
  std::snprintf(seal, sizeof seal, "check %016llx\n",
                static_cast<unsigned long long>(HashBytes(newer.data(), newer.size())));
  EXPECT_FALSE(ParsePlanText(newer + seal));
  newer.replace(newer.find(" 2\n"), 3, " 1\n");
  std::snprintf(seal, sizeof seal, "check %016llx\n",
                static_cast<unsigned long long>(HashBytes(newer.data(), newer.size())));
  EXPECT_EQ(ParsePlanText(newer + seal), plan_) << "the same text with version 1 reads";
  EXPECT_FALSE(ParsePlanText(PieceRecordText(*folder_.ReadPieceRecord(3))));
  EXPECT_FALSE(ParsePieceRecordText(planText));
}

// A piece counts as done only for the plan it was made for and while its bytes are the
// ones measured when it was finished.
TEST_F(SegmentManifestTest, ChangedPiecesAndOtherPlansAreNotDone) {
  std::string error;
  ASSERT_TRUE(folder_.Create(&error)) << error;
  const std::string bytes = RandomBytes(200000, 1);
  Finish(1, bytes);
  Finish(0, bytes);
  ASSERT_TRUE(folder_.PieceDone(plan_, 1));

  std::string changed = bytes;
  changed[123456] ^= 0x01;
  Store(folder_.VideoPiece(1), changed);
  EXPECT_FALSE(folder_.PieceDone(plan_, 1)) << "one bit changed, same size";
  Store(folder_.VideoPiece(1), bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(folder_.PieceDone(plan_, 1)) << "cut short";
  Store(folder_.VideoPiece(1), bytes + "x");
  EXPECT_FALSE(folder_.PieceDone(plan_, 1)) << "grown";
  fs::remove(folder_.VideoPiece(1));
  EXPECT_FALSE(folder_.PieceDone(plan_, 1)) << "gone";
  Store(folder_.VideoPiece(1), bytes);
  ASSERT_TRUE(folder_.PieceDone(plan_, 1));

  TSegmentPlanFile other = plan_;
  other.Options = OptionsDigest("-vcodec libx264 -crf 24");
  EXPECT_FALSE(folder_.PieceDone(other, 1)) << "other options";
  other = plan_;
  other.Source.TailHash ^= 1;
  EXPECT_FALSE(folder_.PieceDone(other, 1)) << "another source";
  other = plan_;
  other.Segments[0].EndUs = 18000000;
  EXPECT_FALSE(folder_.PieceDone(other, 1)) << "cut elsewhere";
  other = plan_;
  other.HasSound = false;
  EXPECT_FALSE(folder_.PieceDone(other, 0)) << "a plan without sound";
  EXPECT_TRUE(folder_.PieceDone(other, 1));

  // A record copied to another piece's name does not make that piece done.
  Store(folder_.PartialVideoPiece(2), bytes);
  fs::rename(folder_.PartialVideoPiece(2), folder_.VideoPiece(2));
  fs::copy_file(folder_.DoneRecord(1), folder_.DoneRecord(2));
  EXPECT_FALSE(folder_.PieceDone(plan_, 2));

  EXPECT_FALSE(folder_.FinishPiece({plan_.Source, plan_.Options, 3, 0, 1}, &error)) << "no partial piece";
  EXPECT_NE(error.find(folder_.PartialVideoPiece(3)), std::string::npos) << error;
}

// The identity sees a change anywhere in a small file and at the end of a large one (a
// recording that went on), even when the size and the time stay the same.
TEST_F(SegmentManifestTest, SourceIdentityFollowsTheSource) {
  const std::string source = dir_.file("source.bin");
  std::string bytes = RandomBytes(3 << 20, 5);
  Store(source, bytes);
  std::string error;
  const auto before = IdentifySource(source, &error);
  ASSERT_TRUE(before) << error;
  EXPECT_EQ(before->Size, std::int64_t(bytes.size()));
  EXPECT_EQ(IdentifySource(source, &error), before);

  struct stat st {};
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  const auto rewrite = [&](const std::string &content) {
    Store(source, content);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  };
  std::string tail = bytes;
  tail[tail.size() - 10] ^= 0x40;
  rewrite(tail);
  const auto tailChanged = IdentifySource(source, &error);
  ASSERT_TRUE(tailChanged);
  EXPECT_NE(tailChanged, before);
  EXPECT_EQ(tailChanged->HeadHash, before->HeadHash);
  EXPECT_EQ(tailChanged->ModifiedNs, before->ModifiedNs);

  std::string head = bytes;
  head[10] ^= 0x40;
  rewrite(head);
  EXPECT_NE(IdentifySource(source, &error), before);

  rewrite(bytes);
  EXPECT_EQ(IdentifySource(source, &error), before);

  std::string small = RandomBytes(1500000, 6);
  Store(source, small);
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  const auto smallBefore = IdentifySource(source, &error);
  small[750000] ^= 0x01;
  rewrite(small);
  EXPECT_NE(IdentifySource(source, &error), smallBefore) << "the middle of a small file";

  const std::string missing = dir_.file("missing.mp4");
  EXPECT_FALSE(IdentifySource(missing, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(IdentifySource(dir_.path().string(), &error)) << "a folder";
  EXPECT_FALSE(FileChecksum(missing));

  // The checksum reads the whole file: a change in the middle shows.
  Store(source, bytes);
  const auto sum = FileChecksum(source);
  bytes[bytes.size() / 2] ^= 0x01;
  Store(source, bytes);
  EXPECT_NE(FileChecksum(source), sum);
  EXPECT_NE(OptionsDigest("a"), OptionsDigest("b"));
  EXPECT_NE(OptionsDigest(""), OptionsDigest(std::string(1, '\0')));
}

} // namespace
