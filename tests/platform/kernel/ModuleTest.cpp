// Modules: loading by Windows-style names, DllMain attach and detach, reference counts,
// module handles from names and addresses, and module file names.
#include "platform/kernel/Module.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ReadFile;
using tsl::testing::ScopedEnv;
using tsl::testing::TempDir;

std::string ModuleFile() {
  char real[PATH_MAX];
  return realpath(TSL_TEST_MODULE_PATH, real) ? std::string(real) : std::string();
}

std::string ModuleFolder() {
  std::string file = ModuleFile();
  return file.substr(0, file.rfind('/'));
}

// The module as a Windows caller names it: "C:\…\tsl_test_module.dll".
std::u16string WindowsName(const std::string& base) {
  std::string path = "C:" + ModuleFolder() + "/" + base;
  for (char& c : path)
    c = c == '/' ? '\\' : c;
  return win::Utf8ToUtf16(path);
}

class ModuleTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string log_ = dir_.File("log");
  ScopedEnv log_env_{"TSL_TEST_MODULE_LOG", log_.c_str()};
  std::string Log() { return access(log_.c_str(), F_OK) == 0 ? ReadFile(log_) : std::string(); }
};

TEST_F(ModuleTest, LoadsOnceAndDetachesWithTheLastReference) {
  HMODULE module = LoadLibraryW(WindowsName("tsl_test_module.dll").c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(Log(), "attach;");
  auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(module, "TestModuleSelf"));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self(), module);  // DllMain received the handle LoadLibrary returns

  // The same module under another spelling of its name: no second attach.
  std::string upper = ModuleFolder() + "/TSL_TEST_MODULE.DLL";
  EXPECT_EQ(LoadLibraryA(upper.c_str()), module);
  EXPECT_EQ(win::ModuleReferenceCount(module), 2);
  EXPECT_EQ(GetModuleHandleW(u"tsl_test_module.dll"), module);
  EXPECT_EQ(win::ModuleReferenceCount(module), 2);

  auto answer = GetProcAddress(module, "TestModuleAnswer");
  ASSERT_NE(answer, nullptr);
  HMODULE from_address = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(answer), &from_address));
  EXPECT_EQ(from_address, module);
  EXPECT_EQ(win::ModuleReferenceCount(module), 3);

  char16_t name[4096];
  DWORD length = GetModuleFileNameW(module, name, 4096);
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(name, length)), ModuleFile());

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Log(), "attach;");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Log(), "attach;detach;");
  EXPECT_EQ(win::ModuleReferenceCount(module), 0);
  EXPECT_EQ(GetModuleHandleW(u"tsl_test_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // Loaded again: a fresh attach.
  module = LoadLibraryW(WindowsName("tsl_test_module").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Log(), "attach;detach;attach;detach;");
}

TEST_F(ModuleTest, FailedAttachIsDetachedAndUnloaded) {
  ScopedEnv fail("TSL_TEST_MODULE_FAIL", "1");
  EXPECT_EQ(LoadLibraryW(WindowsName("tsl_test_module.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  EXPECT_EQ(Log(), "attach;detach;");
  EXPECT_EQ(GetModuleHandleW(u"tsl_test_module.dll"), nullptr);
}

TEST_F(ModuleTest, Errors) {
  struct Case {
    std::u16string name;
    DWORD error;
  } cases[] = {
      {u"UxTheme.dll", ERROR_MOD_NOT_FOUND},
      {u"C:\\no\\such\\folder\\x.dll", ERROR_MOD_NOT_FOUND},
      {WindowsName("missing.dll"), ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr) << win::Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << win::Utf16ToUtf8(c.name);
  }
  EXPECT_EQ(GetModuleHandleW(u"shell32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A non-module is not freed, and a not-a-module address has no module.
  int local = 0;
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&local)));
  HMODULE out = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCWSTR>(&local), &out));
  EXPECT_EQ(out, nullptr);

  HMODULE module = LoadLibraryW(WindowsName("tsl_test_module.dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleTest, MainProgram) {
  HMODULE main = GetModuleHandleW(nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), main);
  static int in_program = 0;
  HMODULE from_address = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(&in_program), &from_address));
  EXPECT_EQ(from_address, main);

  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_EQ(std::string(path, length), exe);
  EXPECT_EQ(GetModuleFileNameA(main, path, sizeof path), length);

  // Too small: cut, terminated, and the size returned with ERROR_INSUFFICIENT_BUFFER.
  char16_t small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[4], 0);

  // The program answers to its image name.
  std::string base = std::string(exe).substr(std::string(exe).rfind('/') + 1);
  EXPECT_EQ(GetModuleHandleA((base + ".exe").c_str()), main);
}

struct ThreadArgs {
  FARPROC code;
  HANDLE ready;
  HANDLE go;
};

DWORD HoldModuleThread(LPVOID parameter) {
  auto* args = static_cast<ThreadArgs*>(parameter);
  HMODULE own = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(args->code),
                     &own);
  SetEvent(args->ready);
  WaitForSingleObject(args->go, INFINITE);
  FreeLibraryAndExitThread(own, 7);
}

TEST_F(ModuleTest, ThreadKeepsItsModuleUntilItEnds) {
  HMODULE module = LoadLibraryW(WindowsName("tsl_test_module.dll").c_str());
  ASSERT_NE(module, nullptr);
  ThreadArgs args{GetProcAddress(module, "TestModuleAnswer"),
                  CreateEventW(nullptr, TRUE, FALSE, nullptr),
                  CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, HoldModuleThread, &args, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(args.ready, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Log(), "attach;");  // the thread's reference keeps it
  SetEvent(args.go);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(Log(), "attach;detach;");
  EXPECT_EQ(win::ModuleReferenceCount(module), 0);
  CloseHandle(thread);
  CloseHandle(args.ready);
  CloseHandle(args.go);
}

}  // namespace
