// The print host with the real driver: an application with TSL_PRINT_HOST=1 stores its
// settings through DocumentProperties(DM_UPDATE), and tslprn inside splwow64 defers the
// per-user write by half a second, as it does only in the print host.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spooler/WinSpool.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

constexpr size_t kCopiesOffset = 86;  // DEVMODEW.dmCopies

// Gives 0 when the buffer is too short to hold the field, so an empty result from UserDevMode
// compares as "not 7" and the test can poll before any settings exist.
int16_t Copies(const std::vector<uint8_t>& devmode) {
  int16_t copies = 0;
  if (devmode.size() >= kCopiesOffset + 2)
    std::memcpy(&copies, devmode.data() + kCopiesOffset, 2);
  return copies;
}

// The user's own device mode of the printer (level 9), empty when there is none.
std::vector<uint8_t> UserDevMode(HANDLE printer) {
  DWORD needed = 0;
  // Asks only for the size. If this leaves `needed` at 0, the size check below returns empty.
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed < sizeof(PRINTER_INFO_9W) || !GetPrinterW(printer, 9, buffer.data(), needed, &needed))
    return {};
  auto* info = reinterpret_cast<PRINTER_INFO_9W*>(buffer.data());
  if (!info->pDevMode)
    return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(info->pDevMode);
  uint16_t size = 0, extra = 0;
  // The public size is at byte 68 and the driver's private size at byte 70. The private bytes
  // follow the public ones, so a 220-byte public part with 30 private bytes gives a 250-byte copy.
  // It has to be a copy because `buffer` ends with this function.
  std::memcpy(&size, bytes + 68, 2);
  std::memcpy(&extra, bytes + 70, 2);
  return std::vector<uint8_t>(bytes, bytes + size + extra);
}

// splwow64 processes of this test: children of this process.
std::vector<pid_t> HostChildren() {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Names that are not numbers, such as "self", convert to 0 and are skipped.
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0)
      continue;
    std::string stat;
    try {
      stat = tsl::testing::ReadFile(entry.path().string() + "/stat");
    } catch (...) {
      // A process can end between the listing and this read.
      continue;
    }
    // The last parenthesis is the one that closes the name, even if the name itself contains some.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(splwow64)") == std::string::npos)
      continue;
    // In "812 (splwow64) S 640" the parent's id starts four characters after the parenthesis, and
    // atoi stops at the next space.
    if (std::atoi(stat.c_str() + close + 4) == getpid())  // "<pid> (<name>) <state> <ppid>"
      pids.push_back(pid);
  }
  return pids;
}

TEST(PrintHostTest, DriverDefersTheUserSettingsWriteInTheHost) {
  tsl::testing::ScopedMachineRoot root;
  int spooler = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(spooler, 0);
  ASSERT_TRUE(tsl::testing::AddTestMonitor(root.path(), Bin("libtsl_spooler_dummy_monitor.so"),
                                           u"Dummy Monitor", u"dummymon.so"));
  ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("tslprn.so")));
  HANDLE printer = nullptr;
  ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"DUMMY:", u"Tessaline", {}, &printer));

  {
    tsl::testing::ScopedEnv print_host("TSL_PRINT_HOST", "1");
    LPWSTR name = const_cast<LPWSTR>(u"Tessaline");
    LONG size = DocumentPropertiesW(nullptr, printer, name, nullptr, nullptr, 0);
    // More than the 220 public bytes means the driver adds a private part.
    ASSERT_GT(size, 220) << GetLastError();
    std::vector<uint8_t> devmode(static_cast<size_t>(size));
    ASSERT_EQ(
        DocumentPropertiesW(nullptr, printer, name, reinterpret_cast<PDEVMODEW>(devmode.data()),
                            nullptr, DM_OUT_BUFFER),
        IDOK)
        << GetLastError();
    // The default must differ from 7, or finding 7 later would prove nothing.
    ASSERT_NE(Copies(devmode), 7);
    const int16_t seven = 7;
    std::memcpy(devmode.data() + kCopiesOffset, &seven, 2);
    // Taken before the call, so the deferral cannot start earlier and a slow machine only
    // lengthens the measured time.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, printer, name, nullptr,
                            reinterpret_cast<PDEVMODEW>(devmode.data()), DM_IN_BUFFER | DM_UPDATE),
        IDOK)
        << GetLastError();
    EXPECT_NE(Copies(UserDevMode(printer)), 7) << "written before the call returned";
    // Polls for the written settings; 10 s is the bound on a write that never comes.
    while (Copies(UserDevMode(printer)) != 7 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      usleep(20000);
    // Read again because the loop also ends at its time bound.
    EXPECT_EQ(Copies(UserDevMode(printer)), 7);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  ClosePrinter(printer);
  std::vector<pid_t> hosts = HostChildren();
  // One host served all the calls above.
  EXPECT_EQ(hosts.size(), 1u);
  for (pid_t host : hosts) {
    kill(host, SIGTERM);
    // The host is this process's child, so it is reaped here.
    waitpid(host, nullptr, 0);
  }
  tsl::testing::StopSpoolerProcess(spooler);
}

}  // namespace
