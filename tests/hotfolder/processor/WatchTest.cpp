#include "hotfolder/processor/Wakeup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include "hotfolder/processor/Processor.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

using namespace std::chrono;

TEST(Watch, APrintInTimeLeavesNoTextAndAHangingOneIsEnded) {
  TSGWakeupEvents wakeup;
  std::atomic<int> ended{0};
  TSG_Watch4TimeOutThread watch(
      wakeup.Event(3), [] { return false; }, [&] { ++ended; });
  watch.Arm(u"/in/quick.pdf", 1);
  // Part of what is tested: a print that takes a little time, far within its one second.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(watch.Finish(), u"");
  EXPECT_EQ(ended, 0);

  auto start = steady_clock::now();
  watch.Arm(u"/in/hang.pdf", 1);
  // Polls for the watch to end the print; 10 s is the bound on a watch that never does.
  while (ended == 0 && steady_clock::now() - start < seconds(10)) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  auto took = steady_clock::now() - start;
  EXPECT_EQ(watch.Finish(), u"Not Converted: Max print time interval exceeded - ");
  EXPECT_EQ(ended, 1);
  EXPECT_GE(took, milliseconds(2900));
  EXPECT_LT(took, milliseconds(4500));

  // Reused after a report.
  watch.Arm(u"/in/next.pdf", 1);
  EXPECT_EQ(watch.Finish(), u"");
}

TEST(Watch, StopEndsThePrintAndEverySleepAtOnce) {
  TSGWakeupEvents wakeup;
  std::atomic<int> ended{0};
  TSG_Watch4TimeOutThread watch(
      wakeup.Event(3), [] { return false; }, [&] { ++ended; });
  watch.Arm(u"/in/long.doc", 120);
  std::latch sleeping(1);
  steady_clock::time_point woke;
  std::thread sleeper([&] {
    sleeping.count_down();
    wakeup.InterruptibleSleep(60000);
    woke = steady_clock::now();
  });
  sleeping.wait();
  // Only a bound: lets the sleeper reach its wait, so that SetAll ends a sleep in progress.
  std::this_thread::sleep_for(milliseconds(200));
  auto set = steady_clock::now();
  wakeup.SetAll();
  sleeper.join();
  EXPECT_LT(steady_clock::now() - set, milliseconds(100));
  EXPECT_GE(woke, set) << "the sleep ended before anything woke it";
  // Polls for the watch to end the print; 2 s is the bound on a watch that never does.
  while (ended == 0 && steady_clock::now() - set < seconds(2)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_LT(steady_clock::now() - set, milliseconds(100));
  EXPECT_EQ(watch.Finish(), u"Not Converted: Terminated by request - ");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(wakeup.Event(4), nullptr);
}

// Links whose back-end hangs until the print application is ended.
class HangingLinks : public ProcessorLinks {
 public:
  std::atomic<int> terminated{0};
  std::atomic<bool> release{false};
  bool PrintDocument(TProcessor&, DocumentKind, const String&) override {
    while (!release)
      // Poll pause until the test releases the print.
      std::this_thread::sleep_for(milliseconds(5));
    release = false;
    return true;
  }
  void TerminatePrintApps(TProcessor&) override {
    ++terminated;
    release = true;
  }
  String WordVersion(TProcessor&) override { return String(); }
  bool CreateEventSink(TProcessor&, String*) override { return true; }
  void ConnectEngineApi(TProcessor&) override {}
  bool SetupEngineProfile(TProcessor&) override { return true; }
  void CheckSpoolerQueue(TProcessor&) override {}
  void FreeEngine(TProcessor&) override {}
  void AddBookMark(TProcessor&, const DocRegistration&) override {}
  void AddPassTrough(TProcessor&, const DocRegistration&) override {}
  void FreeBookMark(TProcessor&, const String&) override {}
  bool IsKnownDocument(const String&) override { return false; }
  void ScheduleDelayedCheck(TProcessor&) override {}
};

TEST(Watch, MaxPrintTimeEndsAHangingPrintInTheCycle) {
  testing::ProcessorFixture f;
  f.general.MaxPrintTime = 1;
  f.Save();
  tsl::testing::WriteFile(f.Dir("in/hang.pdf"), "%PDF-1.4");
  auto links = std::make_unique<HangingLinks>();
  HangingLinks* raw = links.get();
  auto p = f.Start(std::move(links));
  auto start = steady_clock::now();
  EXPECT_EQ(p->MainTimerTick(), TProcessor::TickResult::kRan);
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(2900));
  EXPECT_LT(took, milliseconds(6000));
  EXPECT_GE(raw->terminated, 1);
  std::string log = f.ErrorLog();
  EXPECT_NE(log.find("Not Converted: Max print time interval exceeded - " + f.Dir("in/hang.pdf")),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::exists(f.Dir("failed/hang.pdf")));
}

}  // namespace
}  // namespace sg
