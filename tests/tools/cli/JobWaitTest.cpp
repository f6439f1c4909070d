#include "tools/cli/JobWait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

// Only a spooler's "no such job" means the job has left the queue: a query that fails for any
// other reason must not read as a printed job.
TEST(JobWaitTest, AQueryTheSpoolerRefusesIsAFailureNotAPrintedJob) {
  std::string error;
  EXPECT_FALSE(cli::WaitForJobToLeave(nullptr, 1, 5000, nullptr, &error));
  EXPECT_EQ(error.rfind("the job could not be followed: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("the job could not be followed: ").size()) << error;
}

// A job that fails and is removed (its failed-job lifetime over) before the wait's first look
// has left the queue as a printed job would: the watch opened before the job was ended knows
// it failed, and the wait says so instead of reporting it printed.
TEST(JobWaitTest, AFailedJobGoneBeforeTheFirstLookIsAFailure) {
  tsl::testing::ScopedMachineRoot root;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD lifetime = 1;
  ASSERT_EQ(RegSetValueExW(key, u"FailedJobLifetime", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&lifetime), sizeof(lifetime)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const int spooler = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(spooler, 0);
  ASSERT_TRUE(tsl::testing::AddTestMonitor(
      root.path(), tsl::testing::BuiltFile("libtsl_spooler_dummy_monitor.so"), u"Dummy Monitor",
      u"dummymon.so"));
  ASSERT_TRUE(tsl::testing::AddTestDriver(
      u"Dummy Driver", tsl::testing::BuiltFile("libtsl_spooler_dummy_driver.so")));
  ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Dummy", u"DUMMY:", u"Dummy Driver"));

  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Dummy", &printer, nullptr)) << GetLastError();
  cli::JobEndWatch watch;
  ASSERT_TRUE(watch.Open(printer));
  // A job of metafile pages whose data are no spool file: it fails when it runs.
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Broken"), nullptr, const_cast<LPWSTR>(kDatatypeEmf)};
  const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u) << GetLastError();
  std::string junk(64, 'x');
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, junk.data(), static_cast<DWORD>(junk.size()), &written));
  ASSERT_TRUE(EndDocPrinter(printer));
  ASSERT_TRUE(spooler::WaitForQueueEmpty(printer, 60000));

  std::string error;
  EXPECT_FALSE(cli::WaitForJobToLeave(printer, job, 5000, nullptr, &error, &watch));
  EXPECT_EQ(error, "the job stopped with an error");
  ClosePrinter(printer);
  tsl::testing::StopSpoolerProcess(spooler);
}

}  // namespace
