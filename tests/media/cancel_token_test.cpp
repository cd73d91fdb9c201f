// The cancellation token: one Cancel wakes every kind of wait on it and on the tokens
// chained under it, and ends an open or a read of a stream that delivers nothing.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "media/CancelToken.h"
#include "media/FormatIO.h"
#include "support/StalledPipe.h"
#include "support/TestMedia.h"

using namespace tovi;
using namespace std::chrono_literals;

namespace {

// True when `fd` turns readable within the bound; the bound only turns a hang into a
// failure.
bool Readable(int fd, int boundMs = 60000) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, boundMs) == 1 && (waiting.revents & POLLIN);
}

} // namespace

TEST(CancelToken, ParentCancelWakesEveryWaitDownTheChainAndResetIsLocal) {
  TCancelToken converter;
  auto job = std::make_unique<TCancelToken>(converter);
  TCancelToken reader(*job);
  EXPECT_FALSE(reader.Cancelled());
  EXPECT_FALSE(Readable(reader.PollFd(), 0));

  // Three waiters, each on a different kind of wait, all on tokens below the one
  // cancelled.
  std::mutex mutex;
  std::condition_variable cond;
  std::promise<void> waitingOnCond;
  auto onCond = std::async(std::launch::async, [&] {
    const TCancelWake wake(*job, mutex, cond);
    std::unique_lock lock(mutex);
    waitingOnCond.set_value();
    return cond.wait_for(lock, 60s, [&] { return job->Cancelled(); });
  });
  waitingOnCond.get_future().wait();
  auto onToken = std::async(std::launch::async, [&] { return job->WaitFor(60s); });
  auto onFd = std::async(std::launch::async, [&] { return Readable(reader.PollFd()); });

  converter.Cancel();
  EXPECT_TRUE(onCond.get());
  EXPECT_TRUE(onToken.get());
  EXPECT_TRUE(onFd.get());
  EXPECT_TRUE(reader.Cancelled());

  // The library's view of the token, and the I/O layer finding the token behind it.
  const AVIOInterruptCB interrupt = reader.Interrupt();
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 1);
  EXPECT_EQ(TCancelToken::FromInterrupt(&interrupt), &reader);
  const AVIOInterruptCB other{[](void *) { return 1; }, &reader};
  EXPECT_EQ(TCancelToken::FromInterrupt(&other), nullptr);

  // A reset under a cancelled parent keeps the token cancelled: the cancel from above
  // that came before the work began is not lost.
  reader.Reset();
  EXPECT_TRUE(reader.Cancelled());
  EXPECT_TRUE(Readable(reader.PollFd(), 0));
  // Reset lowers one token only, and its descriptor with it.
  job->Reset();
  EXPECT_TRUE(converter.Cancelled());
  EXPECT_TRUE(job->Cancelled());
  converter.Reset();
  job->Reset();
  reader.Reset();
  EXPECT_FALSE(reader.Cancelled());
  EXPECT_FALSE(Readable(reader.PollFd(), 0));
  EXPECT_EQ(interrupt.callback(interrupt.opaque), 0);
  // A second Cancel of the parent reaches the reset child again.
  converter.Cancel();
  EXPECT_TRUE(reader.Cancelled());

  // A child's Cancel leaves its parent alone.
  converter.Reset();
  job->Reset();
  reader.Reset();
  reader.Cancel();
  EXPECT_FALSE(job->Cancelled());
  EXPECT_FALSE(converter.Cancelled());

  // Chaining under a cancelled parent cancels at once; a parent that ends first leaves
  // its children chained under none.
  TCancelToken late;
  late.ChainUnder(&converter);
  EXPECT_FALSE(late.Cancelled());
  converter.Cancel();
  EXPECT_TRUE(late.Cancelled());
  TCancelToken fresh;
  fresh.ChainUnder(&converter);
  EXPECT_TRUE(fresh.Cancelled());
  job.reset(); // reader's parent ends first
  reader.Reset();
  converter.Cancel();
  EXPECT_FALSE(reader.Cancelled());
}

TEST(CancelToken, OneCancelOfTheParentEndsAnOpenOnAStalledPipe) {
  test::LoadConverterLibraries();
  test::TempDir dir;
  for (const auto kind : {test::TStalledPipe::Silent, test::TStalledPipe::NoWriter}) {
    SCOPED_TRACE(kind == test::TStalledPipe::Silent ? "silent writer" : "no writer");
    // A colon makes the name go through our I/O as a "unicode:" URL; the plain name of
    // a pipe is taken there too when an interrupt is given.
    for (const char *leaf : {"plain.ts", "with:colon.ts"}) {
      SCOPED_TRACE(leaf);
      const std::string name = dir.file(std::string(kind == test::TStalledPipe::Silent ? "s-" : "n-") + leaf);
      test::TStalledPipe pipe(name, kind);
      ASSERT_TRUE(pipe.Ready());
      TCancelToken host;
      TCancelToken job(host);
      const AVIOInterruptCB interrupt = job.Interrupt();
      std::atomic<bool> ended{false};
      std::promise<int> result;
      std::thread opener([&] {
        TInputFile file;
        result.set_value(OpenInputFile(name, nullptr, nullptr, file, &interrupt));
        ended = true;
      });
      // Let the open settle into its wait; whether the cancel lands there or before the
      // first byte, one cancel must end it.
      std::this_thread::sleep_for(200ms);
      host.Cancel();
      auto future = result.get_future();
      const bool done = future.wait_for(60s) == std::future_status::ready;
      if (!done) pipe.Release(); // a reader the cancel did not reach: fail, do not hang
      opener.join();
      EXPECT_TRUE(done) << "the cancel did not reach the open";
      if (done) {
        EXPECT_EQ(future.get(), AVERROR_EXIT);
      }
    }
  }
}
