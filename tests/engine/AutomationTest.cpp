// The automation server in process: registration entries, and the root object's own members.
#include <unistd.h>

#include <fstream>
#include <string>

#include "engine/api/ComServer.h"
#include "engine/api/Objects.h"
#include "gtest/gtest.h"
#include "platform/com/TypeLibFile.h"
#include "platform/registry/Registry.h"
#include "platform/win/NativePath.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::u16string Default(HKEY root, const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return u"(none)";
  char16_t buffer[512] = {};
  DWORD size = sizeof(buffer) - 2;
  LSTATUS st = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, nullptr,
                                reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return st == ERROR_SUCCESS ? std::u16string(buffer) : u"(none)";
}

const std::u16string kClsid = u"CLSID\\{5FA1C9AF-24AE-4C80-B734-D035A8FF8582}";
const std::u16string kLib = u"TypeLib\\{B220386D-A128-4271-AFA3-8D86C76BAAD3}";

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.File("tslcore");
    std::ofstream(program_) << "";
    com::TypeLibrary library;
    com::ParseTypeLibFile(
        "TSLTLB 1\n[library]\nlibid={B220386D-A128-4271-AFA3-8D86C76BAAD3}\n"
        "version=5.4\nlcid=1033\nsyskind=win32\nname=TSL\n",
        &libraries_);
    std::ofstream(program_ + ".tlb") << com::FormatTypeLibFile(libraries_);
  }
  std::u16string Program() const { return win::WidePath(program_); }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  std::string program_;
  std::vector<com::TypeLibrary> libraries_;
};

TEST_F(Registration, WritesTheClassAndRemovesAllButTheAppId) {
  ASSERT_TRUE(RegisterServer(Program(), false));
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, kClsid), u"TSL API Root Class");
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, kClsid + u"\\LocalServer32"), Program());
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, kClsid + u"\\ProgID"), u"TSL.APIWrapper.5");
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, kClsid + u"\\VersionIndependentProgID"), u"TSL.APIWrapper");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClsid + u"\\Programmable"));
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, kClsid + u"\\TypeLib"),
            u"{B220386D-A128-4271-AFA3-8D86C76BAAD3}");
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, u"TSL.APIWrapper\\CurVer"), u"TSL.APIWrapper.5");
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, u"AppID\\TSLCORE.EXE", u"AppID"),
            u"{95A90D9B-79B2-45A6-AD7C-2763D078040E}");
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, kLib + u"\\5.4\\409\\win32"), Program());
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + kClsid));

  ASSERT_TRUE(UnregisterServer(false));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsid));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TSL.APIWrapper"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TSL.APIWrapper.5"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kLib));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\TSLCORE.EXE"));
  EXPECT_EQ(Default(HKEY_CLASSES_ROOT, u"AppID\\{95A90D9B-79B2-45A6-AD7C-2763D078040E}"),
            u"TSL API Server");
}

TEST_F(Registration, PerUserWritesTheUsersClassesOnly) {
  ASSERT_TRUE(RegisterServer(Program(), true));
  EXPECT_EQ(Default(HKEY_CURRENT_USER, u"Software\\Classes\\" + kClsid + u"\\LocalServer32"),
            Program());
  EXPECT_EQ(Default(HKEY_CURRENT_USER, u"Software\\Classes\\" + kLib + u"\\5.4\\409\\win32"),
            Program());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + kClsid));
  ASSERT_TRUE(UnregisterServer(true));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + kClsid));
}

TEST_F(Registration, FailsWithoutTheTypeLibrary) {
  std::remove((program_ + ".tlb").c_str());
  EXPECT_FALSE(RegisterServer(Program(), false));
}

TEST(APIWrapper, VersionAndServerPid) {
  void* object = nullptr;
  ASSERT_EQ(TSL::API::CreateAPIWrapper(IID_IDispatch, &object), S_OK);
  long locks = CTSLModule::Get().lock_count();
  com::DispatchDriver root(static_cast<IDispatch*>(object));
  static_cast<IDispatch*>(object)->Release();
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(root.Get(u"Version", {}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_R4);
  EXPECT_FLOAT_EQ(v.fltVal, 5.4f);
  ASSERT_EQ(root.Get(u"ServerPID", {}, &v), S_OK);
  EXPECT_EQ(v.ulVal, static_cast<ULONG>(getpid()));
  EXPECT_GE(locks, 1);
}

}  // namespace
}  // namespace engine
