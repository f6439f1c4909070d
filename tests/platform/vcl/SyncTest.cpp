#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vcl {
namespace {

TEST(Event, ManualStaysSetAutoResetsOnWake) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(10), TWaitResult::wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());

  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout);
}

class Waiter : public TThread {
 public:
  TEvent wake{true, false};
  std::atomic<int> loops{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      wake.WaitFor(5000);
      ++loops;
    }
    ReturnValue = 7;
  }
  void TerminatedSet() override { wake.SetEvent(); }
};

TEST(Thread, TerminateWakesAndWaitForJoins) {
  Waiter w;
  w.Start();
  auto start = std::chrono::steady_clock::now();
  w.Terminate();
  EXPECT_EQ(w.WaitFor(), 7);
  EXPECT_TRUE(w.Finished());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Sync, WritersExcludeEachOther) {
  TMultiReadExclusiveWriteSynchronizer sync;
  int counter = 0;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        WriteLock lock(sync);
        ++counter;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace vcl
