// DocumentProperties through the property-sheet entry point, with and without the dialog.
#include "driver/iface/PropertySheets.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "driver/iface/Capabilities.h"
#include "driver/iface/DevModeCache.h"
#include "driver/iface/Events.h"
#include "driver/shared/FileNames.h"
#include "driver/shared/Runtime.h"
#include "platform/registry/Registry.h"
#include "platform/user/Testing.h"
#include "tests/driver/iface/IfaceTesting.h"
#include "tests/support/Testing.h"

namespace {

using iface_testing::SpoolerFixture;

// Drives DocumentPropertySheets directly, without the winspool client in between, so tests can
// pass output sizes and host names of their own choosing. Each test gets a fresh spooler, an empty
// cache and an open handle to the test printer.
class PropertySheetsTest : public SpoolerFixture {
 protected:
  void SetUp() override {
    SpoolerFixture::SetUp();
    user::ResetScript();
    // The printer exists only once the base SetUp has added it; TearDown reverses the order and
    // closes the handle while the spooler still runs.
    printer_ = Open();
  }
  void TearDown() override {
    ClosePrinter(printer_);
    SpoolerFixture::TearDown();
  }
  // Packs the arguments into the header that the entry point expects as its LPARAM. cb_out is only
  // what the callee is told: a test may pass a smaller number than the real buffer holds to see
  // how short sizes are treated.
  LONG Call(DWORD mode, DEVMODEW* out = nullptr, DWORD cb_out = 0, DEVMODEW* in = nullptr) {
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof(header);
    header.hPrinter = printer_;
    header.pszPrinterName = const_cast<LPWSTR>(kPrinter);
    header.pdmIn = in;
    header.pdmOut = out;
    header.cbOut = cb_out;
    header.fMode = mode;
    // The null first argument means there is no property-sheet host, so this path runs without a
    // dialog.
    return iface::DocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&header));
  }
  HANDLE printer_ = nullptr;
};

// A view, not a copy: it is valid only while the vector lives. Applying it to a temporary from
// DevModeAt works within a single expression. An empty vector must not be read through it.
const DEVMODEW* Dm(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const DEVMODEW*>(bytes.data());
}

TEST_F(PropertySheetsTest, SizeQueryAndOutputBuffer) {
  // A zero LPARAM carries no header, which is reported as -1.
  EXPECT_EQ(iface::DocumentPropertySheets(nullptr, 0), -1);
  // With no mode bits the result is the size needed: 220 public bytes plus 5420 private ones.
  EXPECT_EQ(Call(0), 5640);
  EXPECT_EQ(DevModeCache::Find(kPrinter), nullptr) << "the size query touches no cache";

  // Sizes from 1 to 5639 still return 1 but copy nothing. The buffer is really 5640 bytes long,
  // and its 0xEE fill shows whether the first byte was touched.
  for (DWORD size : {1u, 220u, 5639u}) {
    std::vector<uint8_t> out(5640, 0xEE);
    EXPECT_EQ(Call(DM_OUT_BUFFER, reinterpret_cast<DEVMODEW*>(out.data()), size), 1);
    EXPECT_EQ(out[0], 0xEE) << "size " << size << " copied";
  }
  std::vector<uint8_t> out(5640, 0xEE);
  ASSERT_EQ(Call(DM_OUT_BUFFER, reinterpret_cast<DEVMODEW*>(out.data()), 5640), 1);
  EXPECT_EQ(Dm(out)->dmSize, 220);
  EXPECT_EQ(Dm(out)->dmDriverExtra, 5420);
  // The private part starts right behind the public one, at offset dmSize = 220, and opens with
  // this signature.
  EXPECT_EQ(std::memcmp(out.data() + 220, "LSTP", 4), 0);
}

TEST_F(PropertySheetsTest, FirstCallTakesThePrinterDefaultAndSavesItForTheUser) {
  ASSERT_TRUE(iface::DriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0));
  // Nothing is stored for the user yet, so the level-9 device mode found below must come from the
  // call.
  EXPECT_TRUE(DevModeAt(printer_, 9).empty());
  std::vector<uint8_t> out(5640);
  // A cbOut of 0 still yields the whole device mode, unlike the short sizes 1 to 5639, so the
  // caller's buffer must hold all 5640 bytes.
  ASSERT_EQ(Call(DM_OUT_BUFFER, reinterpret_cast<DEVMODEW*>(out.data()), 0), 1);
  EXPECT_EQ(Dm(out)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(Dm(out)->dmCopies, 3);
  std::vector<uint8_t> user = DevModeAt(printer_, 9);
  ASSERT_EQ(user.size(), 5640u) << "the printer default was written back as the user's";
  EXPECT_EQ(Dm(user)->dmCopies, 3);
  EXPECT_EQ(iface_testing::Calls().setup_user, 1);
  Call(DM_OUT_BUFFER, reinterpret_cast<DEVMODEW*>(out.data()), 0);
  EXPECT_EQ(iface_testing::Calls().setup_user, 1) << "set-up runs once";
  HKEY key = nullptr;
  // Opening, unlike creating, succeeds only if the set-up has already made the key for this
  // printer.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          (std::u16string(kProductKey) + u"Printers\\Tessaline Test").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  if (key)
    RegCloseKey(key);
}

TEST_F(PropertySheetsTest, InputBufferAndUpdateWriteTheUsersDevMode) {
  // The input has a public part only. Its 11 copies differ from the printer's default of 3, so an
  // 11 further down can only stem from this buffer.
  std::vector<uint8_t> in = iface_testing::PublicDevMode(DMORIENT_PORTRAIT, 11);
  std::vector<uint8_t> out(5640);
  ASSERT_EQ(Call(DM_IN_BUFFER | DM_UPDATE | DM_OUT_BUFFER, reinterpret_cast<DEVMODEW*>(out.data()),
                 5640, reinterpret_cast<DEVMODEW*>(in.data())),
            1);
  EXPECT_EQ(Dm(out)->dmCopies, 11);
  EXPECT_EQ(Dm(DevModeAt(printer_, 9))->dmCopies, 11);
}

TEST_F(PropertySheetsTest, PrintHostDefersTheUpdate) {
  Call(DM_OUT_BUFFER, nullptr, 0);  // builds the cache entry
  // Switched only after the first call, which ran as "app" and left a user device mode behind. The
  // check below therefore has something to read before the deferred write happens.
  SetHostExecutable(u"splwow64");
  std::vector<uint8_t> in = iface_testing::PublicDevMode(DMORIENT_PORTRAIT, 21);
  // Taken before the call, so the span measured below includes the whole delay.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Call(DM_IN_BUFFER | DM_UPDATE, nullptr, 0, reinterpret_cast<DEVMODEW*>(in.data())), 1);
  EXPECT_NE(Dm(DevModeAt(printer_, 9))->dmCopies, 21) << "written before the call returned";
  ASSERT_TRUE(WaitForDeferredWrite(iface_testing::kDeferredWriteBoundMs));
  // Only a lower bound is checked: the write waits at least half a second, but its idle-priority
  // thread may run much later on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(Dm(DevModeAt(printer_, 9))->dmCopies, 21);
}

TEST_F(PropertySheetsTest, DialogOkStoresActivePageAndCopies) {
  DWORD page = 4;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Stored before the sheet opens, so that page 4 is the active page the dialog starts from and
  // must still be recorded after OK.
  RegSetValueExW(key, u"ActivePage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&page),
                 sizeof(page));
  RegCloseKey(key);

  std::vector<uint8_t> in = iface_testing::PublicDevMode(DMORIENT_PORTRAIT, 6);
  // Filled by hand because Call passes no property-sheet host; here CommonPropertySheetUIW invokes
  // the entry point and supplies one, which the prompt needs.
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof(header);
  header.hPrinter = printer_;
  header.pszPrinterName = const_cast<LPWSTR>(kPrinter);
  header.pdmIn = reinterpret_cast<DEVMODEW*>(in.data());
  header.fMode = DM_IN_PROMPT | DM_IN_BUFFER | DM_UPDATE;
  // Queued beforehand, since the next call does not return until the sheet is closed.
  user::Script(user::Expect().Ok());
  DWORD result = 0;
  // The return value tells whether the sheet could be shown; how the user closed it arrives in
  // result.
  ASSERT_GE(CommonPropertySheetUIW(nullptr, iface::DocumentPropertySheets,
                                   reinterpret_cast<LPARAM>(&header), &result),
            0);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
  std::vector<uint8_t> user = DevModeAt(printer_, 9);
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(Dm(user)->dmCopies, 6);
  // The flag matters as much as the value: a merge such as the double's skips fields that are not
  // flagged.
  EXPECT_TRUE(Dm(user)->dmFields & DM_COPIES);
  DWORD stored = 0, size = sizeof(stored);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kProductKey, u"ActivePage", RRF_RT_ANY, nullptr,
                         &stored, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(stored, 4u);
}

}  // namespace

namespace {

// The printer sheet shows the About box with the engine's description; the link and the support
// button reach the engine's web pages 1 and 2; OK tells the other programs.
TEST_F(PropertySheetsTest, PrinterPropertiesShowsAboutAndBroadcasts) {
  user::ResetUserStateForTesting();
  const std::string log = root_.path() + "/fake-engine.log";
  // Set before the sheet opens, so that an engine started from this process inherits the log path.
  tsl::testing::ScopedEnv engine_log("TSL_FAKE_ENGINE_LOG", log.c_str());
  // The link puts the fake engine into the driver directory under the name tslcore. The directory
  // already exists because the fixture's SetUp created it for the macro script.
  std::filesystem::create_symlink(tsl::testing::TestHelperFile("fake_engine"),
                                  root_.path() + "/spool/drivers/x64/3/tslcore");
  DEVICEPROPERTYHEADER header{sizeof(DEVICEPROPERTYHEADER), 0, printer_,
                              const_cast<LPWSTR>(kPrinter)};
  std::u16string description;
  // The callback captures locals by reference. That holds because the sheet runs and closes inside
  // this test body, before they go out of scope.
  user::Script(user::Expect()
                   .Call([&](HWND sheet) {
                     HWND support = nullptr;
                     // GetDlgItem looks at direct children only, and the button sits deeper, on
                     // one of the sheet's pages. This walks the window tree depth first and stops
                     // at the first match; std::function lets the lambda call itself.
                     std::function<void(HWND)> find = [&](HWND parent) {
                       for (HWND child = GetWindow(parent, GW_CHILD); child && !support;
                            child = GetWindow(child, GW_HWNDNEXT)) {
                         if (GetDlgCtrlID(child) == 1155)
                           support = child;
                         else
                           find(child);
                       }
                     };
                     find(sheet);
                     // A failure here leaves only the callback, not the test; the queued OK still
                     // follows.
                     ASSERT_NE(support, nullptr);
                     // The description and the link are children of the same page as the button,
                     // so they can be looked up directly from its parent.
                     HWND page = GetParent(support);
                     char16_t text[64] = {};
                     GetDlgItemTextW(page, 1182, text, 64);
                     description = text;
                     SendMessageW(support, BM_CLICK, 0, 0);
                     // The Enter character activates the link, which should open web page 1, while
                     // the button click above asks for page 2.
                     SendMessageW(GetDlgItem(page, 1156), WM_CHAR, u'\r', 0);
                   })
                   .Ok());
  DWORD result = 0;
  ASSERT_GE(CommonPropertySheetUIW(nullptr, iface::DevicePropertySheets,
                                   reinterpret_cast<LPARAM>(&header), &result),
            0);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  EXPECT_EQ(description, u"Fake engine");
  const std::string calls = tsl::testing::ReadFile(log);
  EXPECT_NE(calls.find("EngineOpenWebPage 2"), std::string::npos) << calls;
  EXPECT_NE(calls.find("EngineOpenWebPage 1"), std::string::npos) << calls;
  bool broadcast = false;
  // Other broadcasts may be in the log, so only a WM_DEVMODECHANGE that carries this printer's
  // name counts.
  for (const auto& record : user::BroadcastLog())
    broadcast = broadcast || (record.message == WM_DEVMODECHANGE && record.text == kPrinter);
  EXPECT_TRUE(broadcast);
  // The log's first word is the engine's process id. An empty log gives 0, and the check below
  // matters because kill with pid 0 would signal the test's own process group.
  const int engine = std::atoi(calls.substr(0, calls.find(' ')).c_str());
  if (engine > 0)
    kill(engine, SIGKILL);
}

}  // namespace

namespace {

// A printer reached as a connection ("\\server\printer") hands out no output prompt and no
// post-print mode that opens files (1 and 2), and saves the user's device mode that way; the
// same printer under its local name keeps them.
TEST_F(PropertySheetsTest, RemotePrinterHandsOutNoPromptAndNoOpeningPostPrint) {
  const std::u16string remote = u"\\\\server\\Tessaline Test";
  // The handle is the same for both names, so only the name decides whether the printer counts as
  // remote.
  auto properties = [&](const std::u16string& name, std::vector<uint8_t>* out) {
    out->assign(5640, 0);
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof(header);
    header.hPrinter = printer_;
    header.pszPrinterName = const_cast<LPWSTR>(name.c_str());
    header.pdmOut = reinterpret_cast<DEVMODEW*>(out->data());
    header.cbOut = 5640;
    header.fMode = DM_OUT_BUFFER;
    return iface::DocumentPropertySheetsAs(nullptr, reinterpret_cast<LPARAM>(&header), name);
  };
  auto part = [](std::vector<uint8_t>& bytes) {
    // 220 is the size of the public part, so this is where the private part begins.
    return reinterpret_cast<PrivateDevMode*>(bytes.data() + 220);
  };
  // A full device mode that asks for the prompt and post-print `mode`.
  auto asking = [&](DWORD mode) {
    std::vector<uint8_t> dm(5640);
    LONG needed = 5640;
    // With no input device mode the conversion fills in a complete default, to which the two
    // settings are then added. EXPECT is used because ASSERT cannot stand in a lambda that returns
    // a value.
    EXPECT_TRUE(iface::ConvertDevMode(const_cast<LPWSTR>(kPrinter), nullptr,
                                      reinterpret_cast<DEVMODEW*>(dm.data()), &needed,
                                      CDM_CONVERT));
    part(dm)->output.flags |= kOutputPrompt;
    part(dm)->post_print.mode = mode;
    return dm;
  };
  // Changing the printer-wide level-8 device mode takes full access; the user's own at level 9 is
  // set through the ordinary handle.
  HANDLE admin = Open(PRINTER_ALL_ACCESS);
  struct Case {
    DWORD mode;
    DWORD remote_mode;
  };
  // Modes 1 and 2 become 0 for a remote name, while 3 passes unchanged, which shows that not every
  // post-print mode is dropped.
  for (const Case& c : {Case{1, 0}, Case{2, 0}, Case{3, 3}}) {
    SCOPED_TRACE(c.mode);
    // Without this, a later round would find the entry cached by the round before instead of
    // building from the new default.
    DevModeCache::Clear();
    std::vector<uint8_t> global = asking(c.mode);
    PRINTER_INFO_8W eight{reinterpret_cast<DEVMODEW*>(global.data())};
    ASSERT_TRUE(SetPrinterW(admin, 8, reinterpret_cast<LPBYTE>(&eight), 0)) << GetLastError();
    // A null device mode at level 9 removes the user's own, so the next call has to fall back on
    // the printer's default.
    PRINTER_INFO_9W none{nullptr};
    ASSERT_TRUE(SetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(&none), 0)) << GetLastError();

    // First call: built from the printer's default, made safe and saved for the user.
    std::vector<uint8_t> out;
    ASSERT_EQ(properties(remote, &out), 1);
    EXPECT_EQ(part(out)->output.flags & kOutputPrompt, 0u);
    EXPECT_EQ(part(out)->post_print.mode, c.remote_mode);
    // The stored copy is checked as well as the returned one: what is saved for the user must lack
    // the prompt too.
    std::vector<uint8_t> user = DevModeAt(printer_, 9);
    ASSERT_EQ(user.size(), 5640u);
    EXPECT_EQ(part(user)->output.flags & kOutputPrompt, 0u);
    EXPECT_EQ(part(user)->post_print.mode, c.remote_mode);

    // The user's device mode asks again: the cached entry takes it, the output does not.
    std::vector<uint8_t> again = asking(c.mode);
    PRINTER_INFO_9W nine{reinterpret_cast<DEVMODEW*>(again.data())};
    ASSERT_TRUE(SetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(&nine), 0)) << GetLastError();
    ASSERT_EQ(properties(remote, &out), 1);
    EXPECT_EQ(part(out)->output.flags & kOutputPrompt, 0u);
    EXPECT_EQ(part(out)->post_print.mode, c.remote_mode);

    // Locally the same settings stand.
    ASSERT_EQ(properties(kPrinter, &out), 1);
    EXPECT_EQ(part(out)->output.flags & kOutputPrompt, kOutputPrompt);
    EXPECT_EQ(part(out)->post_print.mode, c.mode);
  }
  ClosePrinter(admin);
}

}  // namespace
