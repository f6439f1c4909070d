// The spooler reads and writes of device modes, the deferred write of the print host and the
// change broadcast.
#include "driver/iface/DevModeCache.h"

#include <chrono>
#include <thread>

#include "driver/shared/Runtime.h"
#include "platform/kernel/Thread.h"
#include "platform/user/Testing.h"
#include "tests/driver/iface/IfaceTesting.h"

namespace {

using iface_testing::SpoolerFixture;

// Follows device modes between a cache holder, the spooler and the by-name cache, and checks who
// is told about a change. The last argument of the read and write functions chooses the global
// device mode (true) or the per-user one (false), and DevModeAt reads them back as levels 8 and 9.
// The pending flag and the host executable name are shared state that changes what these calls do,
// so the order in which a test sets them matters.
class DevModeCacheTest : public SpoolerFixture {};

// Gives a view into the vector and no copy, so the vector must outlive the pointer. A temporary
// lasts to the end of its full expression.
const DEVMODEW* Dm(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const DEVMODEW*>(bytes.data());
}

TEST_F(DevModeCacheTest, ReadsTheGlobalAndWritesThePerUserDevMode) {
  HANDLE printer = Open();
  CachedDevMode holder(true);
  EXPECT_FALSE(ReadPrinterDevMode(&holder, printer, false)) << "the user has no device mode yet";
  ASSERT_TRUE(ReadPrinterDevMode(&holder, printer, true));
  EXPECT_EQ(holder.holder.devmode()->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(holder.holder.devmode()->dmCopies, 3);

  // Marks the holder as changed; the successful write must clear the mark.
  holder.dirty = true;
  holder.holder.devmode()->dmCopies = 7;
  ASSERT_TRUE(WritePrinterDevMode(&holder, printer, false));
  EXPECT_FALSE(holder.dirty);
  std::vector<uint8_t> user = DevModeAt(printer, 9);
  ASSERT_EQ(user.size(), 5640u);
  EXPECT_EQ(Dm(user)->dmCopies, 7);
  EXPECT_EQ(Dm(DevModeAt(printer, 8))->dmCopies, 3) << "the global default stays";

  // While a deferred write is pending the per-user read is skipped.
  DeferredWritePending() = true;
  CachedDevMode other(false);
  EXPECT_FALSE(ReadPrinterDevMode(&other, printer, false));
  DeferredWritePending() = false;
  // With the flag cleared the same call succeeds and finds the 7 copies written above.
  EXPECT_TRUE(ReadPrinterDevMode(&other, printer, false));
  EXPECT_EQ(other.holder.devmode()->dmCopies, 7);

  // Inside the spooler the per-user write is refused.
  SetHostExecutable(u"spoolsv");
  EXPECT_FALSE(WritePrinterDevMode(&other, printer, false));
  ClosePrinter(printer);
}

TEST_F(DevModeCacheTest, DeferredWriteFollowsAfterHalfASecond) {
  SetHostExecutable(u"splwow64");
  std::vector<uint8_t> dm = iface_testing::PublicDevMode(DMORIENT_PORTRAIT, 9);
  // Taken before scheduling, so the measured time cannot be shorter than the real delay.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ScheduleDevModeWrite(Dm(dm), dm.size(), kPrinter));
  EXPECT_TRUE(DeferredWritePending().load());
  HANDLE printer = Open();
  EXPECT_TRUE(DevModeAt(printer, 9).empty()) << "written before the call returned";
  // The wait is bounded, so a write that never comes fails the test and does not hang it.
  ASSERT_TRUE(WaitForDeferredWrite(iface_testing::kDeferredWriteBoundMs));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(500));
  std::vector<uint8_t> user = DevModeAt(printer, 9);
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(Dm(user)->dmCopies, 9);
  ClosePrinter(printer);
}

TEST_F(DevModeCacheTest, BroadcastSkipsThisProcessAndTheCallerApplication) {
  user::ResetUserStateForTesting();
  // The windows belong to two other process ids. The broadcast gets 71001 as the calling
  // application and must leave out that window but reach the one of 71002.
  HWND caller = user::CreateForeignWindowForTesting(71001, u"AppClass", u"caller");
  HWND other = user::CreateForeignWindowForTesting(71002, u"AppClass", u"other");
  std::vector<HWND> reached = BroadcastDevModeChange(kPrinter, 71001);
  EXPECT_NE(std::find(reached.begin(), reached.end(), other), reached.end());
  EXPECT_EQ(std::find(reached.begin(), reached.end(), caller), reached.end());
  for (HWND window : reached) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    EXPECT_NE(pid, GetCurrentProcessId());
  }
}

TEST_F(DevModeCacheTest, InsertKeepsAnEntryInUseAndFindLooksUpByName) {
  EXPECT_EQ(DevModeCache::Find(u"P"), nullptr);
  // The cache takes ownership; the returned pointer only refers to its entry.
  DevModeCacheEntry* first = DevModeCache::Insert(u"P", std::make_unique<DevModeCacheEntry>());
  EXPECT_EQ(DevModeCache::Find(u"P"), first);
  // A second thread's entry for the same printer must not free the first thread's.
  first->current.holder.devmode()->dmCopies = 5;
  // The second entry is dropped and the first returned. The 5 copies show that its contents were
  // not replaced either.
  EXPECT_EQ(DevModeCache::Insert(u"P", std::make_unique<DevModeCacheEntry>()), first);
  EXPECT_EQ(DevModeCache::Find(u"P")->current.holder.devmode()->dmCopies, 5);
  EXPECT_EQ(DevModeCache::Find(u"Q"), nullptr);
}

}  // namespace
