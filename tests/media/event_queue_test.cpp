// The event queue between workers and the main thread: a worker never waits, a full
// queue keeps the newest state of each kind and drops no notice, and everything
// arrives in the order it was posted.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media/EventQueue.h"
#include "media/MainThread.h"

using namespace tovi;

namespace {

TEST(EventQueue, AFullQueueKeepsTheNewestStateAndEveryNoticeInOrder) {
  auto dispatcher = std::make_shared<TQueuedDispatcher>();
  SetMainThreadDispatcher(dispatcher);
  auto queue = TEventQueue::Create(4);
  std::vector<std::string> handled; // the main thread's only
  // A worker reports 100 progress and preview states of one task and a notice after
  // every 20th, while the main thread serves nothing: none of these posts may wait.
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      queue->Post([&, i] { handled.push_back("progress " + std::to_string(i)); }, 1);
      queue->Post([&, i] { handled.push_back("preview " + std::to_string(i)); }, 2);
      if (i % 20 == 19) queue->Post([&, i] { handled.push_back("notice " + std::to_string(i)); });
    }
    queue->Post([&] { handled.push_back("all-ended"); });
  });
  worker.join();
  EXPECT_TRUE(handled.empty());
  EXPECT_LE(queue->Waiting(), 4u + 2u + 6u); // the capacity, one per key, the notices
  EXPECT_GT(queue->Coalesced(), 0u);
  dispatcher->ProcessPending();

  ASSERT_FALSE(handled.empty());
  EXPECT_EQ(handled.back(), "all-ended");
  std::vector<std::string> notices;
  int lastProgress = -1, lastPreview = -1;
  for (const std::string &h : handled) {
    if (h.rfind("notice ", 0) == 0) notices.push_back(h);
    const auto at = h.find(' ');
    if (at == std::string::npos) continue;
    const int value = std::stoi(h.substr(at + 1));
    if (h.rfind("progress ", 0) == 0) {
      EXPECT_GT(value, lastProgress);
      lastProgress = value;
    } else if (h.rfind("preview ", 0) == 0) {
      EXPECT_GT(value, lastPreview);
      lastPreview = value;
    }
  }
  EXPECT_EQ(lastProgress, 99);
  EXPECT_EQ(lastPreview, 99);
  EXPECT_EQ(notices,
            (std::vector<std::string>{"notice 19", "notice 39", "notice 59", "notice 79", "notice 99"}));

  // On the main thread a post runs at once, after what was still waiting.
  handled.clear();
  std::thread([&] { queue->Post([&] { handled.push_back("from the worker"); }); }).join();
  queue->Post([&] { handled.push_back("from the main thread"); });
  EXPECT_EQ(handled, (std::vector<std::string>{"from the worker", "from the main thread"}));

  // Closed, or gone before the main thread came to it: nothing more runs.
  std::thread([&] { queue->Post([&] { handled.push_back("dropped"); }); }).join();
  queue->Close();
  queue->Post([&] { handled.push_back("after close"); });
  queue.reset();
  dispatcher->ProcessPending();
  EXPECT_EQ(handled.size(), 2u);
  SetMainThreadDispatcher(nullptr);
}

} // namespace
