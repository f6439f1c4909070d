// File versions of our own modules, read from the RT_VERSION resource the test module's
// table (built by tsl_resources) carries; and the bounds of the version-block walk.
#include "platform/kernel/FileVersion.h"

#include <elf.h>

#include <climits>
#include <cstddef>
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

// A program's block comes from its ".tsl_version" section; a copy whose section table or
// section points outside the file, or is cut short, has none.
TEST(FileVersion, ProgramsCarryTheirBlockInASection) {
  const std::string self = tsl::testing::ReadFile("/proc/self/exe");
  tsl::testing::TempDir dir;
  const std::string copy = dir.File("program");
  tsl::testing::WriteFile(copy, self);
  const std::u16string wide = win::Utf8ToUtf16(copy);
  const std::vector<uint8_t> block = VersionBlock(wide);
  ASSERT_FALSE(block.empty());
  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &fixed, &length));
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS, 0x00070001u);

  Elf64_Ehdr header;
  std::memcpy(&header, self.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), self.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  size_t index = 0;
  while (index < sections.size() &&
         std::strcmp(self.c_str() + names.sh_offset + sections[index].sh_name, ".tsl_version") != 0)
    ++index;
  ASSERT_LT(index, sections.size());
  const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
  auto patched = [&](size_t offset, uint64_t value, size_t width) {
    std::string bytes = self;
    std::memcpy(bytes.data() + offset, &value, width);
    return bytes;
  };
  const std::string damaged[] = {
      patched(offsetof(Elf64_Ehdr, e_shoff), self.size() - 8, 8),
      patched(offsetof(Elf64_Ehdr, e_shnum), 0xFFFF, 2),
      patched(at + offsetof(Elf64_Shdr, sh_size), uint64_t{1} << 40, 8),
      patched(at + offsetof(Elf64_Shdr, sh_offset), self.size() - 4, 8),
      patched(at + offsetof(Elf64_Shdr, sh_name), names.sh_size - 2, 4),
      self.substr(0, sections[index].sh_offset + 8),
  };
  for (const std::string& bytes : damaged) {
    tsl::testing::WriteFile(copy, bytes);
    EXPECT_EQ(GetFileVersionInfoSizeW(wide.c_str(), nullptr), 0u);
  }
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
