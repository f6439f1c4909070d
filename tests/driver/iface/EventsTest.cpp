// Driver, printer and document events and the per-user set-up.
#include "driver/iface/Events.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "driver/shared/FileNames.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/Runtime.h"
#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/user/Testing.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tests/driver/iface/IfaceTesting.h"

namespace {

using iface_testing::SpoolerFixture;

// Exercises driver, printer and document events and the per-user set-up through their visible
// effects: registry values, named events, message boxes and recorded calls. Message boxes are
// scripted before the call that shows them, and the host executable name decides whether a
// document start is checked. Per-user set-up depends on an earlier driver installation, so its
// tests install first or show that nothing happens without it. Registry results are read with
// ReadValue, which demands the exact size except for strings, as these may be shorter than the
// buffer.
bool ReadValue(HKEY root,
               const std::u16string& key,
               const char16_t* name,
               void* data,
               DWORD size,
               DWORD* type = nullptr) {
  DWORD got = size;
  DWORD value_type = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &value_type, data, &got) != ERROR_SUCCESS) {
    return false;
  }
  if (type)
    *type = value_type;
  return got == size || value_type == REG_SZ;
}

// A missing value and an empty one both give an empty string, so a test can check removal with
// empty().
std::u16string RunValue() {
  char16_t text[600] = {};
  if (!ReadValue(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                 u"TSL Print Monitor", text, sizeof(text))) {
    return {};
  }
  return text;
}

// The default value of an HKCR key; empty when the key is missing.
std::u16string ClassesDefault(const std::u16string& key) {
  char16_t text[600] = {};
  // A null name selects the key's default value.
  if (!ReadValue(HKEY_CLASSES_ROOT, key, nullptr, text, sizeof(text)))
    return {};
  return text;
}

// A stand-in engine in the engine folder that answers its registration switches, with the
// engine's two type libraries beside it.
std::u16string InstallRegisteringEngine() {
  char16_t folder[520] = {};
  // An empty result tells the caller that there is no engine folder; the test asserts on it before
  // going on.
  if (GetEngineDirectory(folder, 520) == 0)
    return {};
  std::string native = win::NativePath(std::u16string_view(folder));
  std::filesystem::create_directories(native);
  // The script ends with 0 whatever its arguments are, so each registration run counts as a
  // success.
  std::ofstream(native + "/tslcore") << "#!/bin/sh\nexit 0\n";
  // Without the execute permission the script could not be started.
  chmod((native + "/tslcore").c_str(), 0755);
  // Two library sections in one file: the first is registered under the plain engine path, the
  // second under that path with \2 appended.
  std::ofstream(native + "/tslcore.tlb")
      << "TSLTLB 1\n[library]\nlibid={5A0C1E10-7D3B-4E55-9C1A-2F6B0E4D8A01}\nversion=1.0\n"
         "name=TslCoreLib\n[library]\nlibid={5A0C1E11-7D3B-4E55-9C1A-2F6B0E4D8A01}\n"
         "version=1.0\nname=TslCoreEvents\n";
  return std::u16string(folder) + u"tslcore.exe";
}

class EventsTest : public SpoolerFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first; then the script is reset so that no expected message box is left
    // from an earlier test.
    SpoolerFixture::SetUp();
    user::ResetScript();
  }
};

TEST_F(EventsTest, DriverInstallRunsOncePerVersionAndRemovalSignalsTheMonitor) {
  const std::u16string engine = InstallRegisteringEngine();
  ASSERT_FALSE(engine.empty());
  // Created signalled, so that the reset by the installation can be seen, and with manual reset,
  // so that the zero-length waits below only look at the state and do not change it.
  HANDLE deletion = CreateEventW(nullptr, TRUE, TRUE, u"Global\\TSL_OnDriverDeletion");
  ASSERT_NE(deletion, nullptr);
  EXPECT_TRUE(iface::DriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0));
  EXPECT_EQ(WaitForSingleObject(deletion, 0), WAIT_TIMEOUT) << "installation resets the event";

  DWORD version = 0;
  ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kProductKey, u"InstalledDriverVersion", &version,
                        sizeof(version)));
  EXPECT_EQ(version, kInstalledDriverVersion);
  // The expected text has seven characters, which with the terminator fill this buffer exactly.
  char16_t temp[8] = {};
  ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kProductKey, u"TempPath", temp, sizeof(temp)));
  EXPECT_EQ(std::u16string(temp), u"&[TEMP]");
  // Starts at 1, as the counter below starts at 5, so that the expected 0 can only come from the
  // registry.
  DWORD log = 1;
  ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kProductKey, u"Log", &log, sizeof(log)));
  EXPECT_EQ(log, 0u);
  // The first stamp is kept to compare with the one found after the second installation.
  FILETIME first{}, second{};
  ASSERT_TRUE(
      ReadValue(HKEY_LOCAL_MACHINE, kProductKey, u"InstallTimestamp", &first, sizeof(first)));
  DWORD printed = 5;
  ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, std::u16string(kProductKey) + u"PrintedDocs", nullptr,
                        &printed, sizeof(printed)));
  EXPECT_EQ(printed, 0u);

  // The engine registered its two type libraries.
  const std::u16string lib1 = u"TypeLib\\{5A0C1E10-7D3B-4E55-9C1A-2F6B0E4D8A01}\\1.0";
  const std::u16string lib2 = u"TypeLib\\{5A0C1E11-7D3B-4E55-9C1A-2F6B0E4D8A01}\\1.0";
  EXPECT_EQ(ClassesDefault(lib1 + u"\\0\\win64"), engine);
  EXPECT_EQ(ClassesDefault(lib2 + u"\\0\\win64"), engine + u"\\2");
  EXPECT_EQ(ClassesDefault(lib2), u"TslCoreEvents");

  // The same version again changes nothing.
  SetEvent(deletion);
  EXPECT_TRUE(iface::DriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0));
  ASSERT_TRUE(
      ReadValue(HKEY_LOCAL_MACHINE, kProductKey, u"InstallTimestamp", &second, sizeof(second)));
  EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
  EXPECT_EQ(WaitForSingleObject(deletion, 0), WAIT_OBJECT_0);

  // Cleared first, so that the signal seen afterwards must come from the removal.
  ResetEvent(deletion);
  EXPECT_TRUE(iface::DriverEvent(DRIVER_EVENT_DELETE, 3, nullptr, 0));
  EXPECT_EQ(WaitForSingleObject(deletion, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kProductKey, u"InstalledDriverVersion", &version,
                        sizeof(version)));
  // Removal keeps the value and sets it to 0, so the read itself must still succeed.
  EXPECT_EQ(version, 0u);
  EXPECT_TRUE(ClassesDefault(lib1).empty());
  EXPECT_TRUE(ClassesDefault(u"TypeLib\\{5A0C1E11-7D3B-4E55-9C1A-2F6B0E4D8A01}").empty());
  // The Office add-ins are not part of this system: their runs fail, nothing is switched on.
  EXPECT_FALSE(iface::IsOfficePluginEnabled());
  CloseHandle(deletion);
}

TEST_F(EventsTest, ConnectionsAddAndRemoveTheRunValue) {
  // The box appears during the event call, so its answer has to be queued beforehand.
  user::Script(user::Expect().TextContains(u"Sharing model").Answer(IDOK));
  EXPECT_TRUE(iface::PrinterEvent(u"\\\\server\\Tessaline", PRINTER_EVENT_ADD_CONNECTION, 0, 0));
  std::u16string run = RunValue();
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.front(), u'"') << "the engine path is quoted";
  // The closing quote stands before the switch, so a path with spaces stays one argument.
  EXPECT_NE(run.find(u"TSLCORE.EXE\" -PM"), std::u16string::npos);
  EXPECT_EQ(iface_testing::Calls().add_connection, 1);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  auto boxes = user::MessageBoxLog();
  ASSERT_FALSE(boxes.empty());
  // The message names the server part alone, in single quotes and without the printer.
  EXPECT_NE(boxes.back().text.find(u"'\\\\server'"), std::u16string::npos);

  // No connection of this driver is left (the one being removed would count as one).
  EXPECT_TRUE(iface::PrinterEvent(u"\\\\server\\Tessaline", PRINTER_EVENT_DELETE_CONNECTION, 0, 0));
  EXPECT_TRUE(RunValue().empty());
}

TEST_F(EventsTest, PrinterInitialisationAndAttributeChanges) {
  EXPECT_TRUE(iface::PrinterEvent(kPrinter, PRINTER_EVENT_INITIALIZE, 0, 0));
  HANDLE printer = Open();
  DWORD type = 0, value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"EMFDespoolingSetting"), &type,
                            reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  ClosePrinter(printer);

  // The old attributes are 0 and the new ones 0x42, the direct bit 0x2 plus an unrelated one. The
  // handler returns false and clears the direct bit in the caller's structure, which leaves 0x40.
  PRINTER_EVENT_ATTRIBUTES_INFO info{sizeof(info), 0, PRINTER_ATTRIBUTE_DIRECT | 0x40};
  EXPECT_FALSE(iface::PrinterEvent(kPrinter, PRINTER_EVENT_ATTRIBUTES_CHANGED, 0,
                                   reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(info.dwNewAttributes, 0x40u);
  EXPECT_TRUE(iface::PrinterEvent(kPrinter, PRINTER_EVENT_DELETE, 0, 0));
}

// Sends a document start as the event interface expects it: the input is the address of a pointer
// to the document, and the size is that of the pointer. A result of 0 lets the document start and
// -1 stops it.
int StartDoc(HANDLE printer, const char16_t* datatype) {
  DOCINFOW doc{sizeof(DOCINFOW), u"Doc", nullptr, datatype, 0};
  DOCINFOW* pdoc = &doc;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the document.
  return iface::DocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOC, sizeof(pdoc), &pdoc, 0,
                              nullptr);
}

TEST_F(EventsTest, DocumentStartChecksDataTypeInThePrintHost) {
  HANDLE printer = Open();
  EXPECT_EQ(StartDoc(printer, u"TEXT"), 0) << "only the print host checks";
  SetHostExecutable(u"splwow64");
  struct Case {
    const char16_t* datatype;
    int result;
  };
  // A null or empty data type is accepted like EMF and raw, and the lower-case spelling of raw
  // passes too. Only TEXT is refused.
  for (const Case& c : {Case{u"NT EMF 1.008", 0}, Case{u"raw", 0}, Case{u"TEXT", -1},
                        Case{nullptr, 0}, Case{u"", 0}}) {
    EXPECT_EQ(StartDoc(printer, c.datatype), c.result)
        << (c.datatype ? std::string(c.datatype,
                                     c.datatype + std::char_traits<char16_t>::length(c.datatype))
                       : "null");
  }
  // These events have consecutive numbers, so the loop covers the whole range. They return 1 even
  // without data, whereas the end of a document returns 0.
  for (int event = DOCUMENTEVENT_CREATEDCPRE; event <= DOCUMENTEVENT_RESETDCPOST; ++event)
    EXPECT_EQ(iface::DocumentEvent(printer, nullptr, event, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(iface::DocumentEvent(printer, nullptr, DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr),
            0);
  // The event after the start carries the job number; 17 must arrive in the recorded calls.
  DWORD job = 17;
  EXPECT_EQ(iface::DocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof(job), &job, 0,
                                 nullptr),
            0);
  EXPECT_EQ(iface_testing::Calls().last_job, 17u);
  // The same event must also allow process 4242 to come to the foreground.
  auto allowed = user::AllowedForegroundProcesses();
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), 4242u), allowed.end());
  ClosePrinter(printer);
}

TEST_F(EventsTest, DirectPrintingAsksAndSwitchesOnce) {
  // Changing the printer's attributes needs full access, unlike the handle used for printing
  // below.
  HANDLE admin = Open(PRINTER_ALL_ACCESS);
  DWORD needed = 0;
  // Called without a buffer only to learn the size; the second call then fills a buffer of that
  // size.
  GetPrinterW(admin, 2, nullptr, 0, &needed);
  std::vector<uint8_t> info(needed);
  ASSERT_TRUE(GetPrinterW(admin, 2, info.data(), needed, &needed));
  // The bit is added to the attributes just read, so the others are written back unchanged.
  reinterpret_cast<PRINTER_INFO_2W*>(info.data())->Attributes |= PRINTER_ATTRIBUTE_DIRECT;
  ASSERT_TRUE(SetPrinterW(admin, 2, info.data(), 0)) << GetLastError();
  ClosePrinter(admin);

  SetHostExecutable(u"splwow64");
  HANDLE printer = Open();
  // Answering no stops the document and leaves the printer in direct mode, so the next start asks
  // again.
  user::Script(user::Expect().TextContains(u"WMF printing mode").Answer(IDNO));
  EXPECT_EQ(StartDoc(printer, nullptr), -1);
  // Answering yes leads to a second box that confirms the switch. Both answers are queued before
  // the start because both boxes appear within that one call.
  user::Script(user::Expect().TextContains(u"automatically").Answer(IDYES));
  user::Script(user::Expect().TextContains(u"successfully switched").Answer(IDOK));
  EXPECT_EQ(StartDoc(printer, nullptr), 0);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  // Switched: no further question.
  size_t boxes = user::MessageBoxLog().size();
  EXPECT_EQ(StartDoc(printer, nullptr), 0);
  EXPECT_EQ(user::MessageBoxLog().size(), boxes);
  ClosePrinter(printer);
}

TEST_F(EventsTest, PerUserSetupRunsOnceAfterInstallation) {
  iface::PerUserSetup(kPrinter);
  EXPECT_EQ(iface_testing::Calls().setup_user, 0) << "no installation yet";
  ASSERT_TRUE(iface::DriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0));
  iface::PerUserSetup(u"\\\\server\\Tessaline");
  // The repeated call for the same connection must find the stamp and leave the count at 1.
  iface::PerUserSetup(u"\\\\server\\Tessaline");
  EXPECT_EQ(iface_testing::Calls().setup_user, 1);
  FILETIME stamp{};
  // Backslashes separate registry keys, so the printer name is stored with commas in their place:
  // \\server\Tessaline becomes ,,server,Tessaline.
  EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER,
                        std::u16string(kProductKey) + u"Printers\\,,server,Tessaline",
                        u"InstallTimestamp", &stamp, sizeof(stamp)));
}

TEST_F(EventsTest, PerUserSetupGivesUpWaitingWithoutAStamp) {
  ASSERT_TRUE(iface::DriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0));
  // Another process is setting up and never finishes.
  HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, u"tslprn_DoPerUserSetup");
  iface::PerUserSetup(kPrinter, 100);
  EXPECT_EQ(iface_testing::Calls().setup_user, 0);
  // Closing the last handle removes the named event, so the next call no longer finds a set-up in
  // progress.
  CloseHandle(busy);
  // Giving up left no stamp behind, which is why this call still does the work.
  iface::PerUserSetup(kPrinter, 100);
  EXPECT_EQ(iface_testing::Calls().setup_user, 1) << "a later call retries";
}

}  // namespace
