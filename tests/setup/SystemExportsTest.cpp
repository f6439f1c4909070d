/*
 * Checks the exported setup functions that work on the system around the printer: registry keys
 * and values, the old automation server's path, the run-once entry, the Framedyn library and the
 * search for windows. The tests share a fixture with a fresh machine root, and its helpers reach
 * the registry through direct calls, so an export's effect is confirmed without relying on another
 * export. Within a test the order matters, because later checks build on the state that earlier
 * calls left behind.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/user/User.h"
#include "setup/Exports.h"
#include "setup/Installer.h"
#include "tests/support/Testing.h"

namespace fs = std::filesystem;

namespace {

class SystemExports : public ::testing::Test {
 protected:
  tsl::testing::ScopedMachineRoot root_;

  // Creates the key with any missing parents and stores a number. The function returns void
  // because ASSERT needs that; a failed ASSERT leaves this helper but not the calling test.
  static void Set(HKEY root, const char* key, const char* name, DWORD value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }
  static bool KeyExists(HKEY root, const char* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
      return false;
    RegCloseKey(handle);
    return true;
  }
  static std::string String(HKEY root, const char* key, const char* name) {
    char buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueA(root, key, name, RRF_RT_ANY, nullptr, buffer, &size) != ERROR_SUCCESS)
      return "<none>";
    return buffer;
  }
};

TEST_F(SystemExports, RegistryKeysAndValues) {
  Set(HKEY_CURRENT_USER, "Top\\A\\B\\C", "v", 1);
  Set(HKEY_CURRENT_USER, "Top\\A\\D", "v", 2);
  Set(HKEY_CURRENT_USER, "Lone", "v", 3);
  // With an empty key path the sub-key right below the root goes.
  EXPECT_TRUE(tslRemoveRegKey(HKEY_CURRENT_USER, "", "Lone", 0));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Lone"));
  // A has sub-keys of its own, B\C and D, and goes with all of them. With 1 as the last argument
  // Top goes too, A having been its one sub-key.
  EXPECT_TRUE(tslRemoveRegKey(HKEY_CURRENT_USER, "Top", "A", 1));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Top\\A"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Top"));
  // A key that does not exist counts as removed.
  EXPECT_TRUE(tslRemoveRegKey(HKEY_CURRENT_USER, "Nowhere", "X", 1));

  Set(HKEY_LOCAL_MACHINE, "Software\\T", "Count", 42);
  int32_t value = 0;
  EXPECT_TRUE(tslQueryDWordRegValue(HKEY_LOCAL_MACHINE, "Software\\T", "Count", &value));
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(tslQueryDWordRegValue(HKEY_LOCAL_MACHINE, "Software\\T", "Missing", &value));
  // A failed query overwrites the result with -1; the 42 read before does not stay.
  EXPECT_EQ(value, -1);
  // The value was stored as "Count", so this shows that names match in any case.
  EXPECT_TRUE(tslRemoveRegValue(HKEY_LOCAL_MACHINE, "Software\\T", "count"));
  EXPECT_FALSE(tslQueryDWordRegValue(HKEY_LOCAL_MACHINE, "Software\\T", "Count", &value));
  EXPECT_TRUE(tslRemoveRegValue(HKEY_LOCAL_MACHINE, "Software\\T", "Missing"));
  // A missing value in an existing key is a success, but a missing key is a failure.
  EXPECT_FALSE(tslRemoveRegValue(HKEY_LOCAL_MACHINE, "Software\\Absent", "Count"));
}

// The old automation server's path is the file of the module that served its class.
TEST_F(SystemExports, OldServerPathIsTheModuleThatServedItsClass) {
  char out[512] = "x";
  EXPECT_EQ(tslGetOldCOMServerFilePath(out, sizeof(out)), 0u);  // not registered
  const std::string module = root_.path() + "/TSLWrapper.so";
  // Copied under a new name inside the root, so the path returned later can only match if it is
  // the file that was actually loaded.
  fs::copy_file(tsl::testing::TestHelperFile("libtsl_com_sample_module.so"), module);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{9C576EA7-E354-4694-BB80-4FD75B8E86F6}\\InprocServer32", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The unnamed default value of InprocServer32 is where COM looks up the module to load. The size
  // includes the terminating zero, as REG_SZ requires.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                           static_cast<DWORD>(module.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(tslGetOldCOMServerFilePath(out, sizeof(out)), module.size());
  EXPECT_EQ(std::string(out), module);
  // A short buffer gets the start of the name.
  EXPECT_EQ(tslGetOldCOMServerFilePath(out, 5), 4u);
  // A size of 5 gives four characters and a terminator, and the return value is the shortened
  // length 4. This differs from tslGetPrnBinariesDir, which returns the full length.
  EXPECT_EQ(std::string(out), module.substr(0, 4));
  // A thread that had joined COM before is not asked.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(tslGetOldCOMServerFilePath(out, sizeof(out)), 0u);
  CoUninitialize();
}

TEST_F(SystemExports, RunOnceQuotesAPathWithBlanks) {
  tsl::testing::TempDir temp;
  const std::string program = temp.File("my setup");
  // The program file has to exist, as the refused call for "missing" below shows; its content does
  // not matter.
  tsl::testing::WriteFile(program, "x");
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  EXPECT_TRUE(tslAddToRunOnce(program.c_str(), "/finish", "TslSetup"));
  // The quotes enclose the path alone and the argument follows outside them; otherwise the blank
  // in "my setup" would split the program name.
  EXPECT_EQ(String(HKEY_CURRENT_USER, key, "TslSetup"), "\"" + program + "\" /finish");
  EXPECT_FALSE(tslAddToRunOnce(temp.File("missing").c_str(), "/x", "Other"));
  EXPECT_EQ(String(HKEY_CURRENT_USER, key, "Other"), "<none>");
}

TEST_F(SystemExports, FramedynRepairReachesEveryResult) {
  const std::string system = root_.path() + "/system";
  const std::string module = tsl::testing::TestHelperFile("libtsl_test_module.so");
  const char* environment = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // Nothing to repair from: not repaired.
  EXPECT_EQ(tslFixFramedynDllIssue(0), 2);
  EXPECT_EQ(tslFixFramedynDllIssue(2), 2);
  // Mode 2 copies the cached library into wbem, which then loads: repaired, path extended.
  fs::create_directories(system + "/dllcache");
  fs::copy_file(module, system + "/dllcache/Framedyn.dll");
  HKEY handle = nullptr;
  // The key is created empty, so the PATH value checked below consists of nothing but the added
  // folder.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, environment, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(handle);
  // Mode 1 does not use the cached copy and still reports 2; mode 2 performs the repair and
  // reports 0.
  EXPECT_EQ(tslFixFramedynDllIssue(1), 2);
  EXPECT_EQ(tslFixFramedynDllIssue(2), 0);
  EXPECT_TRUE(fs::exists(system + "/wbem/Framedyn.dll"));
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, environment, "PATH"), system + "/wbem;");
  // Once the library loads by its folder, there is nothing to do.
  EXPECT_EQ(tslFixFramedynDllIssue(1), 0);
}

TEST_F(SystemExports, WindowsAreFoundByClassOrTitle) {
  HWND plain = CreateWindowExW(0, u"Static", u"Other", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200,
                               nullptr, nullptr, nullptr, nullptr);
  HWND marked = CreateWindowExW(0, u"Button", u"&Next", WS_OVERLAPPEDWINDOW, 10, 20, 120, 40,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(plain && marked);
  // Ampersands are left out on both sides.
  EXPECT_EQ(tslGetWindowHandle(nullptr, nullptr, "N&ext"), marked);
  EXPECT_EQ(tslGetWindowHandle(nullptr, nullptr, "next"), marked);
  EXPECT_EQ(tslGetWindowHandle(nullptr, "static", nullptr), plain);
  // With both, the title decides whatever the class.
  EXPECT_EQ(tslGetWindowHandle(nullptr, "Static", "&Next"), marked);
  EXPECT_EQ(tslGetWindowHandle(nullptr, nullptr, "Previous"), nullptr);
  EXPECT_EQ(tslGetWindowWidth(plain), 300);
  EXPECT_EQ(tslGetWindowHeight(marked), 40);
  EXPECT_EQ(tslGetWindowWidth(nullptr), 0);
  // A title without the ampersand. Once the marked window is destroyed, the search for "&Next" has
  // to find this one, so the ampersand is dropped from the search text as well.
  HWND unmarked = CreateWindowExW(0, u"Static", u"Next", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
  DestroyWindow(marked);
  EXPECT_EQ(tslGetWindowHandle(nullptr, nullptr, "&Next"), unmarked);
  DestroyWindow(unmarked);
  DestroyWindow(plain);
}

}  // namespace
