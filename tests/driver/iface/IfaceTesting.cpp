// The merge double and the spooler fixture.
#include "tests/driver/iface/IfaceTesting.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "driver/iface/DevModeCache.h"
#include "driver/shared/Runtime.h"
#include "platform/win/Status.h"
#include "tests/support/Printers.h"

namespace iface_testing {

namespace {

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

// The merge as the print-road half does it, reduced to what these tests observe: orientation,
// paper size and length, the remaining public fields, then the private parts by `parts`.
BOOL Merge(DevModeHolder* target, DevModeHolder* source, int parts) {
  // Either pointer may be null, and a source whose public part is shorter than kMinPublicSize is
  // refused too; in these cases FALSE comes back before anything in the target has changed.
  DEVMODEW* to = target->devmode();
  const DEVMODEW* from = source->devmode();
  if (!to || !from || source->public_span() < kMinPublicSize)
    return FALSE;
  // Each value moves only when the source flags it. A source from PublicDevMode flags orientation
  // and copies, so the target's paper size and length survive these three steps.
  if (from->dmFields & DM_ORIENTATION) {
    to->dmFields |= DM_ORIENTATION;
    to->dmOrientation = from->dmOrientation;
  }
  if (from->dmFields & DM_PAPERSIZE) {
    to->dmFields |= DM_PAPERSIZE;
    to->dmPaperSize = from->dmPaperSize;
  }
  if (from->dmFields & DM_PAPERLENGTH) {
    to->dmFields |= DM_PAPERLENGTH;
    to->dmPaperLength = from->dmPaperLength;
  }
  BOOL merged = target->MergePublicFields(*source);
  // Runs even when MergePublicFields fails, because the fields above may already have been written
  // by then.
  target->Invalidate();
  PrivateDevMode* a = target->private_part();
  PrivateDevMode* b = source->private_part();
  // A missing private part on either side is no error: the result then rests on the public merge
  // alone.
  if (merged && a && b) {
    auto* ta = reinterpret_cast<uint8_t*>(a);
    auto* tb = reinterpret_cast<const uint8_t*>(b);
    // The two bits are independent, and with neither set the target's private bytes stay as they
    // were. The offsets count from the start of the private part, not of the device mode.
    if (parts & kMergeJob)
      std::memcpy(ta + kJobPartOffset, tb + kJobPartOffset, kJobPartSize);
    if (parts & kMergeBody)
      std::memcpy(ta + kSettingsPartOffset, tb + kSettingsPartOffset, kSettingsPartSize);
  }
  return merged;
}

BOOL SetupUser(const char16_t*) {
  ++Calls().setup_user;
  return TRUE;
}
BOOL AddConnection(const char16_t*) {
  ++Calls().add_connection;
  return TRUE;
}
BOOL SendJobContext(HANDLE, DWORD job) {
  ++Calls().send_job_context;
  Calls().last_job = job;
  return TRUE;
}
DWORD EnginePid() {
  return 4242;
}

}  // namespace

LinkCalls& Calls() {
  static LinkCalls calls;
  return calls;
}

void BindTestLink() {
  // The counts live for the whole process, so they are zeroed here; an expectation such as
  // setup_user being 1 then covers the current test only.
  Calls() = LinkCalls{};
  DriverLink link;
  link.merge = Merge;
  link.setup_user_at_engine = SetupUser;
  link.add_connection_at_engine = AddConnection;
  link.send_job_context = SendJobContext;
  link.engine_process_id = EnginePid;
  SetDriverLink(link);
}

std::vector<uint8_t> PublicDevMode(short orientation, short copies) {
  std::vector<uint8_t> bytes(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  // The zero fill leaves dmDriverExtra at 0, which marks the device mode as having no private
  // part.
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_ORIENTATION | DM_COPIES;
  dm->dmOrientation = orientation;
  dm->dmCopies = copies;
  return bytes;
}

void SpoolerFixture::SetUp() {
  BindTestLink();
  // The cache and the host name outlive a test in this process, so both are put into a known state
  // before the spooler starts.
  DevModeCache::Clear();
  SetHostExecutable(u"app");
  pid_ = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(pid_, 0) << "spoolsv did not start";

  ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin("libtsl_spooler_dummy_monitor.so"),
                                           u"Dummy Monitor", u"dummymon.so"));
  ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("libtsl_spooler_dummy_driver.so")));
  // The settings sheet starts its macro evaluator from the driver's macro script.
  const std::string driver_dir = root_.path() + "/spool/drivers/x64/3";
  std::filesystem::create_directories(driver_dir);
  std::filesystem::copy_file(TSL_MACRO_SCRIPT, driver_dir + "/tsl.us",
                             std::filesystem::copy_options::overwrite_existing);
  // Added last because it names the driver installed above. Tests recognise this default by its
  // landscape orientation and 3 copies.
  ASSERT_TRUE(tsl::testing::AddTestPrinter(kPrinter, u"DUMMY:", u"Tessaline",
                                           PublicDevMode(DMORIENT_LANDSCAPE, 3)));
}

void SpoolerFixture::TearDown() {
  // Must come first: a write still pending would otherwise run against a cleared cache or a
  // stopped spooler.
  WaitForDeferredWrite(kDeferredWriteBoundMs);
  DevModeCache::Clear();
  SetHostExecutable(u"app");
  // GoogleTest calls TearDown even after a fatal failure in SetUp, so there may be no spooler to
  // stop.
  if (pid_ > 0) {
    tsl::testing::StopSpoolerProcess(pid_);
  }
  pid_ = -1;
}

HANDLE SpoolerFixture::Open(DWORD access) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  EXPECT_TRUE(OpenPrinterW(kPrinter, &printer, access ? &defaults : nullptr)) << GetLastError();
  return printer;
}

std::vector<uint8_t> PrinterDevMode(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  // This call only learns the size, so its failure on the empty buffer is expected and its result
  // ignored.
  GetPrinterW(printer, level, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed == 0 || !GetPrinterW(printer, level, buffer.data(), needed, &needed))
    return {};
  // PRINTER_INFO_8W and PRINTER_INFO_9W both consist of one pDevMode pointer, so this cast serves
  // either level.
  auto* dm = reinterpret_cast<PRINTER_INFO_9W*>(buffer.data())->pDevMode;
  if (!dm)
    return {};
  auto* start = reinterpret_cast<uint8_t*>(dm);
  // The device mode lies inside the local buffer and has to be copied out. With the driver's own
  // sizes that is 220 + 5420 = 5640 bytes.
  return std::vector<uint8_t>(start, start + dm->dmSize + dm->dmDriverExtra);
}

}  // namespace iface_testing
