// The printer-interface half as applications reach it: this test is the application. A spooler
// on a fresh root runs tslport, tslprn as the driver "Tessaline" and the fake engine as
// "tslcore"; DocumentProperties and DeviceCapabilities go through the winspool client, which
// loads tslprn into this process. The driver event runs inside the spooler, and its registry
// values are read back with the registry tool. Connection events are sent to tslprn loaded here
// as the winspool client sends them when a connection is added or removed.
//
// Covered by the direct tests beside this one: output sizes 1-5639 (the client always offers
// the driver's own size), device-mode conversion (no client call reaches it), the document
// events and the deferred write of the 32-bit print host, and the lock and broadcast cases.
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/iface/Capabilities.h"
#include "driver/shared/DevMode.h"
#include "driver/shared/Forms.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/driver/iface/IfaceTesting.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using tsl::testing::ReadFile;

constexpr char16_t kPrinter[] = u"Tessaline";
constexpr char kEngineLibrary[] = "{5A0C1E10-7D3B-4E55-9C1A-2F6B0E4D8A01}";

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

const DEVMODEW* Dm(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const DEVMODEW*>(bytes.data());
}

std::vector<uint8_t> PublicDevMode(DWORD fields, short orientation, short copies) {
  std::vector<uint8_t> bytes(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmSpecVersion = 0x401;
  dm->dmFields = fields;
  dm->dmOrientation = orientation;
  dm->dmCopies = copies;
  return bytes;
}

class printer_interface : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() + "/fake-engine.log";
    setenv("TSL_FAKE_ENGINE_LOG", log_.c_str(), 1);
    setenv("TSL_SESSION_ID", "5", 1);
    setenv("TSL_INTERACTIVE", "1", 1);
    user::ResetScript();
    pid_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(pid_, 0) << "spoolsv did not start";

    // The engine with its two type libraries beside it, before the driver's installation event
    // registers them.
    engine_dir_ = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(engine_dir_);
    fs::create_symlink(Bin("fake_engine"), engine_dir_ + "/tslcore");
    fs::copy_file(TSL_MACRO_SCRIPT, engine_dir_ + "/tsl.us");
    std::ofstream(engine_dir_ + "/tslcore.tlb")
        << "TSLTLB 1\n[library]\nlibid=" << kEngineLibrary
        << "\nversion=1.0\nname=TslCoreLib\n[library]\n"
           "libid={5A0C1E11-7D3B-4E55-9C1A-2F6B0E4D8A01}\nversion=1.0\nname=TslCoreEvents\n";
    ASSERT_TRUE(AddDriver());
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin("tslport.so"), u"TSL Port Monitor",
                                             u"tslport.so"));
    // The printer's default: landscape, 3 copies.
    ASSERT_TRUE(tsl::testing::AddTestPrinter(
        kPrinter, u"TSL", u"Tessaline",
        PublicDevMode(DM_ORIENTATION | DM_COPIES, DMORIENT_LANDSCAPE, 3)));
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, nullptr));
  }

  void TearDown() override {
    if (printer_)
      ClosePrinter(printer_);
    if (pid_ > 0)
      tsl::testing::StopSpoolerProcess(pid_);
    for (const std::string& line : LogLines()) {
      if (line.find(" start ") != std::string::npos)
        kill(std::atoi(line.c_str()), SIGKILL);
    }
  }

  ::testing::AssertionResult AddDriver() {
    return tsl::testing::AddTestDriver(u"Tessaline", Bin("tslprn.so"));
  }

  std::vector<std::string> LogLines() {
    return tsl::testing::Lines(fs::exists(log_) ? ReadFile(log_) : "");
  }

  // The fake engine's calls that begin with `call`.
  int EngineCalls(const std::string& call) {
    int count = 0;
    for (const std::string& line : LogLines()) {
      size_t space = line.find(' ');
      count += space != std::string::npos && line.compare(space + 1, call.size(), call) == 0;
    }
    return count;
  }

  // What the registry tool prints for `key` (empty when the key is missing).
  std::string Query(const std::string& key) {
    auto result = tsl::testing::RunProgram({Bin("tslreg"), "--root", root_.path(), "query", key});
    return result.exit_code == 0 ? result.out : std::string();
  }

  std::vector<uint8_t> DevModeAt(DWORD level) {
    return iface_testing::PrinterDevMode(printer_, level);
  }

  // DocumentProperties with an output buffer of the driver's size and guard bytes behind it.
  LONG Properties(DWORD mode, std::vector<uint8_t>* out, std::vector<uint8_t>* in = nullptr) {
    out->assign(kDriverDevModeSize + 64, 0xEE);
    return DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter),
                               reinterpret_cast<DEVMODEW*>(out->data()),
                               in ? reinterpret_cast<DEVMODEW*>(in->data()) : nullptr, mode);
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string log_;
  std::string engine_dir_;
  int pid_ = -1;
  HANDLE printer_ = nullptr;
};

TEST_F(printer_interface, DriverEventInstallsOncePerVersionAndRemovalSignalsTheMonitor) {
  const std::string product = "HKLM\\Software\\Norvane\\Tessaline";
  std::string installed = Query(product);
  EXPECT_NE(installed.find("InstalledDriverVersion    REG_DWORD    0x4ba071a"), std::string::npos)
      << installed;
  EXPECT_NE(installed.find("TempPath    REG_BINARY    26005B00540045004D0050005D000000"),
            std::string::npos)
      << installed;
  EXPECT_NE(installed.find("Log    REG_BINARY    00000000"), std::string::npos) << installed;
  EXPECT_NE(installed.find("InstallTimestamp    REG_BINARY"), std::string::npos) << installed;
  EXPECT_NE(Query(product + "\\PrintedDocs").find("(Default)    REG_DWORD    0x0"),
            std::string::npos);
  // The engine was run with its registration switch and its type libraries were registered.
  EXPECT_EQ(EngineCalls("exit -regserver"), 1);
  const std::string library = std::string("HKCR\\TypeLib\\") + kEngineLibrary;
  std::string typelib = Query(library + "\\1.0\\0\\win64");
  EXPECT_NE(typelib.find("tslcore.exe"), std::string::npos) << typelib;
  EXPECT_NE(Query("HKCR\\TypeLib\\{5A0C1E11-7D3B-4E55-9C1A-2F6B0E4D8A01}\\1.0\\0\\win64")
                .find("tslcore.exe\\2"),
            std::string::npos);

  // The same version installed again changes nothing.
  ASSERT_TRUE(AddDriver()) << GetLastError();
  EXPECT_EQ(Query(product), installed);
  EXPECT_EQ(EngineCalls("exit -regserver"), 1);

  // Removal: the port monitor's deletion event is set, the version is 0, the libraries go.
  HANDLE deletion = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TSL_OnDriverDeletion");
  ASSERT_NE(deletion, nullptr);
  ResetEvent(deletion);
  ClosePrinter(printer_);
  printer_ = nullptr;
  HANDLE admin = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &admin, &all));
  ASSERT_TRUE(DeletePrinter(admin)) << GetLastError();
  ClosePrinter(admin);
  ASSERT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Tessaline"), 0, 0))
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(deletion, 5000), WAIT_OBJECT_0);
  CloseHandle(deletion);
  EXPECT_NE(Query(product).find("InstalledDriverVersion    REG_DWORD    0x0"), std::string::npos);
  EXPECT_EQ(EngineCalls("exit -unregserver"), 1);
  EXPECT_EQ(Query(library), "");
}

TEST_F(printer_interface, FirstDocumentPropertiesBuildsFromThePrinterDefaultAndSetsUpTheUser) {
  std::vector<uint8_t> out;
  // The size query touches nothing: no set-up, no device mode written for the user.
  EXPECT_EQ(
      DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), nullptr, nullptr, 0),
      static_cast<LONG>(kDriverDevModeSize));
  EXPECT_EQ(EngineCalls("EngineSetupUserProfiles"), 0);
  EXPECT_TRUE(DevModeAt(9).empty());

  ASSERT_EQ(Properties(DM_OUT_BUFFER, &out), IDOK);
  EXPECT_EQ(Dm(out)->dmSize, 220);
  EXPECT_EQ(Dm(out)->dmDriverExtra, 5420);
  EXPECT_EQ(std::memcmp(out.data() + 220, "LSTP", 4), 0);
  EXPECT_EQ(Dm(out)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(Dm(out)->dmCopies, 3);
  EXPECT_EQ(out[kDriverDevModeSize], 0xEE) << "written past the 5640 bytes";
  // The printer's default was written back as the user's own device mode.
  std::vector<uint8_t> user = DevModeAt(9);
  ASSERT_EQ(user.size(), kDriverDevModeSize);
  EXPECT_EQ(Dm(user)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(Dm(user)->dmCopies, 3);
  // The per-user set-up ran at the engine once and stamped the printer for the user.
  EXPECT_EQ(EngineCalls("EngineSetupUserProfiles Tessaline"), 1);
  EXPECT_NE(Query("HKCU\\Software\\Norvane\\Tessaline\\Printers\\Tessaline")
                .find("InstallTimestamp    REG_BINARY"),
            std::string::npos);
  ASSERT_EQ(Properties(DM_OUT_BUFFER, &out), IDOK);
  EXPECT_EQ(EngineCalls("EngineSetupUserProfiles"), 1) << "the set-up runs once";
}

TEST_F(printer_interface, FirstDocumentPropertiesPrefersTheUsersDevMode) {
  std::vector<uint8_t> mine = PublicDevMode(DM_ORIENTATION | DM_COPIES, DMORIENT_PORTRAIT, 7);
  PRINTER_INFO_9W nine{reinterpret_cast<DEVMODEW*>(mine.data())};
  ASSERT_TRUE(SetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(&nine), 0)) << GetLastError();
  std::vector<uint8_t> out;
  ASSERT_EQ(Properties(DM_OUT_BUFFER, &out), IDOK);
  EXPECT_EQ(Dm(out)->dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(Dm(out)->dmCopies, 7);
  EXPECT_EQ(Dm(DevModeAt(8))->dmOrientation, DMORIENT_LANDSCAPE) << "the printer's is untouched";
}

TEST_F(printer_interface, InputBufferWithUpdateWritesTheUsersDevMode) {
  std::vector<uint8_t> in = PublicDevMode(DM_ORIENTATION | DM_COPIES, DMORIENT_PORTRAIT, 11);
  std::vector<uint8_t> out;
  ASSERT_EQ(Properties(DM_IN_BUFFER | DM_UPDATE | DM_OUT_BUFFER, &out, &in), IDOK);
  EXPECT_EQ(Dm(out)->dmCopies, 11);
  EXPECT_EQ(Dm(DevModeAt(9))->dmCopies, 11);
  EXPECT_EQ(Dm(DevModeAt(8))->dmCopies, 3);
}

TEST_F(printer_interface, DialogOkStoresTheActivePageAndCopies) {
  // The first call's per-user set-up resets the user's settings; the page is chosen after it.
  std::vector<uint8_t> out;
  ASSERT_EQ(Properties(DM_OUT_BUFFER, &out), IDOK);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Norvane\\Tessaline", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD page = 4;
  RegSetValueExW(key, u"ActivePage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&page),
                 sizeof(page));
  RegCloseKey(key);
  std::vector<uint8_t> in = PublicDevMode(DM_COPIES, 0, 6);
  user::Script(user::Expect().Ok());
  EXPECT_EQ(Properties(DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER, &out, &in), IDOK);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  EXPECT_EQ(Dm(out)->dmCopies, 6);
  EXPECT_EQ(Dm(DevModeAt(9))->dmCopies, 6) << "the accepted dialog is saved for the user";
  EXPECT_NE(Query("HKCU\\Software\\Norvane\\Tessaline").find("ActivePage    REG_DWORD    0x4"),
            std::string::npos);

  // Cancel keeps what was saved.
  in = PublicDevMode(DM_COPIES, 0, 9);
  user::Script(user::Expect().Cancel());
  EXPECT_EQ(Properties(DM_IN_PROMPT | DM_IN_BUFFER, &out, &in), IDCANCEL);
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  EXPECT_EQ(Dm(DevModeAt(9))->dmCopies, 6);
}

TEST_F(printer_interface, DeviceCapabilitiesWithAndWithoutAUserSize) {
  struct Case {
    WORD capability;
    int result;
  };
  for (const Case& c : {Case{DC_FIELDS, 0x16D0F}, Case{DC_SIZE, 220}, Case{DC_EXTRA, 5420},
                        Case{DC_VERSION, 0x401}, Case{DC_DRIVER, 0x504}, Case{DC_COPIES, 32767},
                        Case{DC_ENUMRESOLUTIONS, 5}, Case{DC_BINS, 1}, Case{DC_TRUETYPE, -1}}) {
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, c.capability, nullptr, nullptr), c.result)
        << c.capability;
  }
  int32_t resolutions[10] = {};
  DeviceCapabilitiesW(kPrinter, nullptr, DC_ENUMRESOLUTIONS, reinterpret_cast<LPWSTR>(resolutions),
                      nullptr);
  const int32_t kResolutions[10] = {96, 96, 150, 150, 296, 192, 300, 300, 600, 600};
  EXPECT_EQ(std::memcmp(resolutions, kResolutions, sizeof(kResolutions)), 0);

  const int forms = DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERS, nullptr, nullptr);
  EXPECT_GE(forms, static_cast<int>(kBuiltInFormCount));
  std::vector<uint8_t> user_size(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(user_size.data());
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  dm->dmPaperSize = 256;
  dm->dmPaperWidth = 1234;
  dm->dmPaperLength = 2345;
  ASSERT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERS, nullptr, dm), forms + 1);
  std::vector<uint16_t> ids(forms + 1);
  DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), dm);
  EXPECT_EQ(ids.back(), 256);
  std::vector<char16_t> names((static_cast<size_t>(forms) + 1) * 64);
  DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERNAMES, names.data(), dm);
  EXPECT_EQ(std::u16string(names.data() + static_cast<size_t>(forms) * 64), u"Custom size");
  std::vector<int32_t> sizes((static_cast<size_t>(forms) + 1) * 2);
  DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), dm);
  EXPECT_EQ(sizes[static_cast<size_t>(forms) * 2], 1234);
  EXPECT_EQ(sizes[static_cast<size_t>(forms) * 2 + 1], 2345);
}

TEST_F(printer_interface, PrinterEventsSetDespoolingAndTheRunValueFollowsConnections) {
  // The spooler sent PRINTER_EVENT_INITIALIZE when it added the printer.
  DWORD type = 0, value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type,
                            reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);

  // Connecting to a shared printer: the server cannot be asked for its sharing model, so the
  // user is warned; the engine is registered, started and told about the connection.
  HMODULE driver = LoadLibraryW(win::Utf8ToUtf16(engine_dir_ + "/tslprn.so").c_str());
  ASSERT_NE(driver, nullptr);
  auto printer_event =
      reinterpret_cast<PFN_DrvPrinterEvent>(GetProcAddress(driver, "DrvPrinterEvent"));
  ASSERT_NE(printer_event, nullptr);
  std::u16string connection = u"\\\\PRINTSRV\\Tessaline";
  user::Script(user::Expect().TextContains(u"Sharing model").Answer(IDOK));
  EXPECT_TRUE(printer_event(connection.data(), PRINTER_EVENT_ADD_CONNECTION, 0, 0));
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  const std::string run = Query("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_NE(run.find("TSL Print Monitor    REG_SZ    \""), std::string::npos) << run;
  EXPECT_NE(run.find("TSLCORE.EXE\" -PM"), std::string::npos) << run;
  EXPECT_EQ(EngineCalls("EngineAddPrinterConnection \\\\PRINTSRV\\Tessaline"), 1);

  // The last connection of this driver goes: so does the Run value.
  EXPECT_TRUE(printer_event(connection.data(), PRINTER_EVENT_DELETE_CONNECTION, 0, 0));
  EXPECT_EQ(Query("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run").find("TSL Print"),
            std::string::npos);
  FreeLibrary(driver);
}

}  // namespace
