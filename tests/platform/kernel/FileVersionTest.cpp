// File versions of our own modules, read from the RT_VERSION resource the test module's
// table (built by tsl_resources) carries; and the bounds of the version-block walk.
#include "platform/kernel/FileVersion.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

std::u16string ModulePath() {
  char real[PATH_MAX];
  return win::Utf8ToUtf16(realpath(TSL_TEST_MODULE_PATH, real) ? real : "");
}

std::vector<uint8_t> VersionBlock(const std::u16string& file) {
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  if (size) {
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data())) << GetLastError();
  }
  return block;
}

TEST(FileVersion, ReadsTheModulesVersionResource) {
  std::u16string path = ModulePath();
  std::vector<uint8_t> block = VersionBlock(path);
  ASSERT_FALSE(block.empty()) << GetLastError();
  // The look-up loaded the module only for itself.
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00050006u);

  ASSERT_TRUE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\ProductName", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Tessaline");
  EXPECT_EQ(length, 10u);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  uint16_t translation[2];
  std::memcpy(translation, value, 4);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

  // The block is served whole or not at all.
  std::vector<uint8_t> small(block.size() - 1);
  EXPECT_FALSE(
      GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FileVersion, OtherFilesHaveNone) {
  std::u16string text =
      win::Utf8ToUtf16(tsl::testing::TestDataPath("platform/kernel/greeting.txt"));
  EXPECT_EQ(GetFileVersionInfoSizeW(text.c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"/nonexistent/file.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The named resource the CMake helper put into the test module's table.
TEST(FileVersion, ResourceTableComesFromFiles) {
  std::u16string path = ModulePath();
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceW(module, u"hello", u"Greeting");
  ASSERT_NE(found, nullptr) << GetLastError();
  std::string bytes(static_cast<const char*>(LockResource(LoadResource(module, found))),
                    SizeofResource(module, found));
  EXPECT_EQ(bytes, "hello resources\n");
  FreeLibrary(module);
}

// Lengths inside a block are checked against the node that holds them: a damaged block gives
// FALSE and never a read outside its bytes (the copies are exactly as long as the block).
TEST(FileVersion, DamagedBlocksAreRefused) {
  std::vector<uint8_t> good = VersionBlock(ModulePath());
  ASSERT_GT(good.size(), 0x160u);
  auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  struct Case {
    const char* what;
    size_t offset;
    uint16_t value;
    const char16_t* query;
  } cases[] = {
      {"root value past its node", 2, 0xFFFF, u"\\"},
      {"root shorter than its header", 0, 4, u"\\"},
      {"fixed info too short", 2, 8, u"\\"},
      {"child longer than its parent", 0x5C, 0xFFFF, u"\\StringFileInfo\\040904b0\\ProductName"},
      {"string value past its node", 0x9A, 0x7FFF, u"\\StringFileInfo\\040904b0\\ProductName"},
      {"bad node type", 0x9C, 7, u"\\StringFileInfo\\040904b0\\ProductName"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    put16(bad, c.offset, c.value);
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueW(bad.data(), c.query, &value, &length)) << c.what;
  }
  // A key that runs to the end of its node without a terminator.
  std::vector<uint8_t> unterminated(good.begin(), good.begin() + 0x20);
  put16(unterminated, 0, 0x20);
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(unterminated.data(), u"\\", &value, &length));
}

}  // namespace
