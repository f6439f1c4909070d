// tslhelp against the three situations it may meet: started by hand without the monitor's
// event, with the event but no mutex, and with the event and a mutex that someone holds.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/kernel/WindowStation.h"
#include "platform/win/Handle.h"
#include "tests/support/Testing.h"

namespace {

// A bound on a hang: tslhelp ends or signals by itself, at once on a quiet machine and within
// seconds of a sanitizer build's start on a loaded one.
constexpr int kHangBoundMs = 60000;

std::string Tslhelp() {
  return tsl::testing::BuiltFile("tslhelp");
}

pid_t Start() {
  pid_t pid = fork();
  if (pid == 0) {
    std::string path = Tslhelp();
    execl(path.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// The exit code once the program has ended within `ms`, else -1 (still running).
int WaitExit(pid_t pid, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    // Poll pause while the program runs; `ms` bounds the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

TEST(Tslhelp, WithoutTheEventEndsAndCreatesNothing) {
  tsl::testing::ScopedMachineRoot root;
  EXPECT_EQ(WaitExit(Start(), kHangBoundMs), 0);
  EXPECT_EQ(OpenWindowStationW(u"TSL", FALSE, WINSTA_ALL_ACCESS), nullptr);
}

TEST(Tslhelp, WithTheEventButNoMutexSignalsAndEnds) {
  tsl::testing::ScopedMachineRoot root;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"TSL::SetupDesktop::E");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitExit(Start(), kHangBoundMs), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(Tslhelp, StaysWhileTheMutexIsHeldAndEndsWhenReleasedOrItsOwnerDies) {
  tsl::testing::ScopedMachineRoot root;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"TSL::SetupDesktop::E");
  ASSERT_NE(event, nullptr);
  // Held by a thread of this process, then released.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::latch held(1);
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"TSL::SetupDesktop::M");
    held.count_down();
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  held.wait();
  pid_t pid = Start();
  EXPECT_EQ(WaitForSingleObject(event, kHangBoundMs), WAIT_OBJECT_0);
  HWINSTA station = OpenWindowStationW(u"TSL", FALSE, WINSTA_ALL_ACCESS);
  EXPECT_NE(station, nullptr);  // kept alive by tslhelp
  if (station)
    CloseWindowStation(station);
  EXPECT_EQ(WaitExit(pid, 200), -1);
  SetEvent(release);
  holder.join();
  EXPECT_EQ(WaitExit(pid, kHangBoundMs), 0);
  ResetEvent(event);

  // Held by a process that dies without releasing it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t owner = fork();
  if (owner == 0) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"TSL::SetupDesktop::M");
    (void)!write(ready[1], mutex ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  pid = Start();
  EXPECT_EQ(WaitForSingleObject(event, kHangBoundMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitExit(pid, 200), -1);
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  EXPECT_EQ(WaitExit(pid, kHangBoundMs), 0);
  close(ready[0]);
  close(ready[1]);
  CloseHandle(release);
  CloseHandle(event);
}

}  // namespace
