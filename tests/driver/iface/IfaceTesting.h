// Test support of the printer-interface half: a stand-in for the print-road half's device-mode
// merge and engine calls, and a fixture that runs a spooler on a fresh machine root with one
// printer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/iface/DriverLink.h"
#include "platform/spooler/WinSpool.h"
#include "tests/support/Testing.h"

namespace iface_testing {

// How long a test waits for the deferred device-mode write, which runs on an idle-priority
// thread: on a busy machine it gets the processor only when nothing else wants it, so the
// bound stops a hang and measures nothing.
inline constexpr DWORD kDeferredWriteBoundMs = 120000;

// Counts of the link's engine calls.
struct LinkCalls {
  int setup_user = 0;
  int add_connection = 0;
  int send_job_context = 0;
  DWORD last_job = 0;
};
LinkCalls& Calls();
// Binds the merge double and the counting engine calls.
void BindTestLink();

// The level-8 or level-9 device mode of `printer`, its public and private part; empty when it
// has none.
std::vector<uint8_t> PrinterDevMode(HANDLE printer, DWORD level);

// A device mode of `public_size` bytes (no private part) with the given orientation and copies.
std::vector<uint8_t> PublicDevMode(short orientation, short copies);

class SpoolerFixture : public ::testing::Test {
 protected:
  static constexpr const char16_t* kPrinter = u"Tessaline Test";
  void SetUp() override;
  void TearDown() override;
  HANDLE Open(DWORD access = 0);
  // The printer's level-8 or level-9 device mode; empty when it has none.
  static std::vector<uint8_t> DevModeAt(HANDLE printer, DWORD level) {
    return PrinterDevMode(printer, level);
  }

  tsl::testing::ScopedMachineRoot root_;
  int pid_ = -1;
};

}  // namespace iface_testing
