// tovi-convert batch: a batch written here, run by GNU parallel on two ssh "hosts" (this
// machine, through an sshd of the test's own), assembled, and compared with the same
// conversions run here: the outputs must be the same pictures, not merely files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "SshHosts.h"
#include "media/EntryPoints.h"
#include "media/Owners.h"
#include "support/TestMedia.h"

namespace {

namespace fs = std::filesystem;
using tovi::test::RunCli;
using tovi::test::RunResult;

// What a viewer would compare: the pictures (their count and the coded bytes of the
// video, which a repeatable encoder makes the same every time) and the length.
struct TVideoFacts {
  int Frames = 0;
  double Seconds = 0;
  std::string Bytes;
};

TVideoFacts VideoFacts(const std::string &file) {
  TVideoFacts facts;
  AVFormatContext *raw = nullptr;
  if (tovi::ff::avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return facts;
  tovi::InputFormatContextPtr input(raw);
  if (tovi::ff::avformat_find_stream_info(input.get(), nullptr) < 0) return facts;
  facts.Seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
  const int video = tovi::ff::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return facts;
  const AVCodec *codec = tovi::ff::avcodec_find_decoder(input->streams[video]->codecpar->codec_id);
  tovi::CodecContextPtr decoder(tovi::ff::avcodec_alloc_context3(codec));
  tovi::ff::avcodec_parameters_to_context(decoder.get(), input->streams[video]->codecpar);
  if (tovi::ff::avcodec_open2(decoder.get(), codec, nullptr) < 0) return facts;
  tovi::PacketPtr packet = tovi::MakePacket();
  tovi::FramePtr frame = tovi::MakeFrame();
  const auto drain = [&] {
    while (tovi::ff::avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
      ++facts.Frames;
  };
  while (tovi::ff::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == video) {
      facts.Bytes.append(reinterpret_cast<const char *>(packet->data),
                         static_cast<std::size_t>(packet->size));
      tovi::ff::avcodec_send_packet(decoder.get(), packet.get());
      drain();
    }
    tovi::ff::av_packet_unref(packet.get());
  }
  tovi::ff::avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return facts;
}

// The same pictures as the output made here.
void ExpectSameVideo(const std::string &batchOutput, const std::string &localOutput) {
  SCOPED_TRACE(batchOutput);
  const TVideoFacts batch = VideoFacts(batchOutput), local = VideoFacts(localOutput);
  ASSERT_GT(local.Frames, 0) << localOutput;
  EXPECT_EQ(batch.Frames, local.Frames);
  EXPECT_NEAR(batch.Seconds, local.Seconds, 0.05);
  EXPECT_TRUE(batch.Bytes == local.Bytes) << "the video differs from the one made here";
}

std::string ReadText(const std::string &file) {
  std::ostringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

int LineCount(const std::string &text) {
  int lines = 0;
  for (const char c : text)
    lines += c == '\n';
  return lines;
}

// A shell command in `folder`; its output (both streams) into `log`.
int RunIn(const fs::path &folder, const std::string &command, std::string *log) {
  const std::string logFile = (folder / "command.log").string();
  const int status =
      std::system(("cd '" + folder.string() + "' && " + command + " >'" + logFile + "' 2>&1").c_str());
  *log = ReadText(logFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliBatch : public ::testing::Test {
protected:
  void SetUp() override {
    tovi::test::LoadConverterLibraries();
    ::setenv("TOVI_CONFIG_DIR", config_.path().c_str(), 1);
    // The job lines call tovi-convert by its name, as on a machine that has it installed.
    fs::create_directories(bin_.path());
    fs::create_symlink(TOVI_CONVERT_EXE, bin_.path() / "tovi-convert");
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.path().string() + ":" + savedPath_).c_str(), 1);
    fs::create_directories(work_.path() / "src");
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("TOVI_CONFIG_DIR");
  }
  // A fixture file copied into the batch's folder, where the jobs name it relatively.
  std::string Source(const std::string &name) {
    fs::copy_file(tovi::test::FixturePath(name), work_.path() / "src" / name);
    return "src/" + name;
  }
  // GNU parallel with the two hosts, as docs/distributed.md gives it.
  std::string ParallelOverSsh(const tovi::test::TSshHosts &hosts, const std::string &jobs,
                              const std::string &files, const std::string &more = "") const {
    return "parallel --will-cite --ssh '" + hosts.Wrapper() + "' -S 1/" + hosts.Login(0) + ",1/" +
           hosts.Login(1) + " --env PATH --env TOVI_CONFIG_DIR --workdir '" + remote_.path().string() +
           "' --rsync-opts '-rlDzRt --old-args --protocol 31' --cleanup --colsep '\\t' --link" + more +
           " --joblog joblog.txt --transferfile {2} --return {3} --return {4} eval {1} :::: " + jobs +
           " :::: " + files;
  }
  tovi::test::TempDir config_, bin_, work_, remote_, local_;
  std::string savedPath_;
};

} // namespace

TEST_F(CliBatch, WriteRefusesWhatAnotherMachineCouldNotRepeat) {
  const std::string clip = Source("h264_aac.mp4");
  std::string log;
  EXPECT_EQ(RunIn(work_.path(), std::string(TOVI_CONVERT_EXE) + " batch write " + clip, &log), 2) << log;
  EXPECT_NE(log.find("--out DIR is needed"), std::string::npos) << log;
  EXPECT_EQ(
      RunIn(work_.path(), std::string(TOVI_CONVERT_EXE) + " batch write --out out --jobs 2 " + clip, &log),
      2);
  EXPECT_NE(log.find("--jobs is not for a batch"), std::string::npos) << log;
  // An output already in the folder: another machine would name its output otherwise.
  fs::create_directories(work_.path() / "out");
  std::ofstream(work_.path() / "out" / "h264_aac_(new).mp4") << "earlier";
  EXPECT_EQ(
      RunIn(work_.path(), std::string(TOVI_CONVERT_EXE) + " batch write --out out --profile 1 " + clip, &log),
      1);
  EXPECT_NE(log.find("already holds the output of " + clip), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(work_.path() / "out" / "jobs.txt"));
  EXPECT_EQ(RunIn(work_.path(), "tovi-convert batch write --out x --profile 1 src/no-such-file.mp4", &log),
            1);
  EXPECT_NE(log.find("src/no-such-file.mp4: No such file"), std::string::npos) << log;
  // A source named absolutely would be sent to the same absolute place on a host, and
  // removed there after the job: on a host that is this machine, the source itself.
  EXPECT_EQ(
      RunIn(work_.path(),
            "tovi-convert batch write --out x --profile 1 '" + tovi::test::FixturePath("h264_aac.mp4") + "'",
            &log),
      1);
  EXPECT_NE(log.find("lies outside the current folder"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(work_.path() / "x")) << "a refused batch leaves no folder";
  // A file too short for two segments cannot be split; the message says to list it whole.
  EXPECT_EQ(RunIn(work_.path(),
                  std::string(TOVI_CONVERT_EXE) +
                      " batch write --out split --profile 1 --segment-seconds 10 --split " + clip,
                  &log),
            1);
  EXPECT_NE(log.find("list it as a plain FILE"), std::string::npos) << log;
  // Assembling a folder without a batch names it.
  const RunResult none = RunCli("batch assemble '" + work_.path().string() + "'");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find(work_.path().string() + "/batch.txt"), std::string::npos) << none.err;
}

// The Slurm recipe of docs/distributed.md: each array task evaluates one line of the
// list. Names that need quoting must reach convert as they are.
TEST_F(CliBatch, EachLineRunsOnItsOwnAsASlurmArrayTaskDoes) {
  fs::copy_file(tovi::test::FixturePath("h264_aac.mp4"), work_.path() / "src" / "it's a clip.mp4");
  fs::copy_file(tovi::test::FixturePath("vp8_vorbis.webm"), work_.path() / "src" / "$HOME (2).webm");
  std::string log;
  ASSERT_EQ(RunIn(work_.path(),
                  "tovi-convert batch write --out 'the out' --profile 1 'src/it'\\''s a clip.mp4' "
                  "'src/$HOME (2).webm'",
                  &log),
            0)
      << log;
  std::ofstream(work_.path() / "tovi-job.sh")
      << "#!/bin/sh\ncd '" << work_.path().string()
      << "' || exit 1\neval \"$(sed -n \"${SLURM_ARRAY_TASK_ID}p\" \"${1:-the out/jobs.txt}\")\"\n";
  // The array's tasks, one after the other; the second first, as a scheduler may.
  for (const char *task : {"2", "1"})
    ASSERT_EQ(RunIn(work_.path(), std::string("SLURM_ARRAY_TASK_ID=") + task + " sh tovi-job.sh", &log), 0)
        << log;
  ASSERT_EQ(RunIn(work_.path(), "tovi-convert batch assemble 'the out'", &log), 0) << log;
  EXPECT_TRUE(fs::exists(work_.path() / "the out" / "it's a clip_(new).mp4"));
  EXPECT_TRUE(fs::exists(work_.path() / "the out" / "$HOME (2)_(new).mp4"));
  const TVideoFacts facts = VideoFacts((work_.path() / "the out" / "it's a clip_(new).mp4").string());
  EXPECT_EQ(facts.Frames, 50) << "the 2 s clip at 25 fps";
}

TEST_F(CliBatch, FilesAndOneFilesPiecesRunOnTwoSshHostsAssembleAndEqualTheLocalRun) {
  if (const std::string missing = tovi::test::TSshHosts::Missing(); !missing.empty())
    GTEST_SKIP() << "needs GNU parallel, OpenSSH (client and server) and rsync; missing:" << missing
                 << " (scripts/setup.sh installs them)";
  tovi::test::TSshHosts hosts;
  std::string why;
  ASSERT_TRUE(hosts.Start(&why)) << why;

  // Three whole files, and a 40 s file split into four 10 s pieces and its sound.
  const std::vector<std::string> names = {"h264_aac.mp4", "mpeg4_mp3.avi", "vp8_vorbis.webm",
                                          "long_clip.mp4"};
  std::string sources;
  for (const std::string &name : names)
    sources += (name == names.back() ? " --split " : " ") + Source(name);
  const std::string options = " --profile 1 --segment-seconds 10";
  std::string log;
  ASSERT_EQ(RunIn(work_.path(), "tovi-convert batch write --out out" + options + sources, &log), 0) << log;
  const fs::path out = work_.path() / "out";
  const std::string jobs = ReadText((out / "jobs.txt").string());
  ASSERT_EQ(LineCount(jobs), 3 + 4 + 1) << jobs;
  EXPECT_NE(jobs.find("--pieces 4 -- src/long_clip.mp4\n"), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("--pieces sound -- src/long_clip.mp4\n"), std::string::npos) << jobs;
  const std::string overSsh = " --basefile src/long_clip.mp4";
  ASSERT_EQ(RunIn(work_.path(), ParallelOverSsh(hosts, "out/jobs.txt", "out/files.tsv", overSsh), &log), 0)
      << log;
  // Both hosts took jobs: the work left this folder and came back.
  const std::string jobLog = ReadText((work_.path() / "joblog.txt").string());
  EXPECT_NE(jobLog.find("\t" + hosts.Login(0) + "\t"), std::string::npos) << jobLog;
  EXPECT_NE(jobLog.find("\t" + hosts.Login(1) + "\t"), std::string::npos) << jobLog;
  EXPECT_FALSE(fs::exists(remote_.path() / "out" / "h264_aac_(new).mp4"))
      << "--cleanup takes the results away";

  const auto outputName = [](const std::string &name) {
    return fs::path(name).stem().string() + "_(new).mp4";
  };
  const fs::path parts = out / (outputName(names[3]) + ".tovi-parts");
  ASSERT_TRUE(fs::exists(parts / "video-0004.mp4") && fs::exists(parts / "sound.done")) << log;
  // What a run over several machines goes through: one output cut short on the way,
  // one that never came back, a piece missing, and a piece with a damaged byte (its
  // size and the pictures it decodes to may look fine; its checksum does not).
  const fs::path cut = out / outputName(names[0]);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  fs::remove(out / outputName(names[2]));
  fs::remove(parts / "video-0003.mp4");
  {
    std::fstream piece(parts / "video-0001.mp4", std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(static_cast<std::streamoff>(fs::file_size(parts / "video-0001.mp4") / 2));
    piece.put('\x5a');
  }
  EXPECT_EQ(RunIn(work_.path(), "tovi-convert batch assemble out", &log), 1) << log;
  EXPECT_NE(log.find(outputName(names[0])), std::string::npos) << log;
  EXPECT_NE(log.find(outputName(names[2]) + ": missing"), std::string::npos) << log;
  EXPECT_NE(log.find("piece 3 is missing"), std::string::npos) << log;
  EXPECT_NE(log.find("piece 1 does not fit the plan"), std::string::npos) << log;
  EXPECT_EQ(log.find(outputName(names[1])), std::string::npos) << "an intact output is not news:\n" << log;
  EXPECT_FALSE(fs::exists(out / outputName(names[3]))) << "no join while pieces are missing";
  const std::string rerun = ReadText((out / "rerun.txt").string());
  EXPECT_EQ(LineCount(rerun), 4) << rerun;
  for (const std::string &line : {"-- src/" + names[0], "-- src/" + names[2], "--pieces 1 -- src/" + names[3],
                                  "--pieces 3 -- src/" + names[3]})
    EXPECT_NE(rerun.find(line + "\n"), std::string::npos) << line << " in\n" << rerun;

  ASSERT_EQ(
      RunIn(work_.path(), ParallelOverSsh(hosts, "out/rerun.txt", "out/rerun-files.tsv", overSsh), &log), 0)
      << log;
  ASSERT_EQ(RunIn(work_.path(), "tovi-convert batch assemble out", &log), 0) << log;
  EXPECT_NE(log.find("all 4 output(s) are there"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(out / "rerun.txt")) << "nothing is left to run";
  EXPECT_FALSE(fs::exists(parts)) << "the join removes the pieces";

  // The same conversions here, the long file segmented here.
  for (const std::string &name : names)
    ASSERT_EQ(RunCli("convert" + options + " --out '" + local_.path().string() + "' '" +
                     (work_.path() / "src" / name).string() + "'")
                  .exitCode,
              0);
  for (const std::string &name : names)
    ExpectSameVideo((out / outputName(name)).string(), local_.file(outputName(name)));
}
