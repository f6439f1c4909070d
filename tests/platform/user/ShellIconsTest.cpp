// The shell's file icons: the built-in icon of the item's kind, nothing for a missing item, and
// icons taken by index from the built-in icon file.
#include "platform/user/ShellIcons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/ShellItems.h"
#include "platform/win/NativePath.h"
#include "tests/support/Testing.h"

namespace {

TEST(ShellIconsTest, KindIconsAndMissingItems) {
  tsl::testing::TempDir dir;
  const std::string program = dir.path() + "/run";
  const std::string document = dir.path() + "/doc.txt";
  std::ofstream(program) << "#!/bin/sh\n";
  std::ofstream(document) << "x";
  chmod(program.c_str(), 0700);
  SHFILEINFOW program_info{}, document_info{}, folder_info{}, missing{};
  ASSERT_NE(SHGetFileInfoW(win::WidePath(program).c_str(), 0, &program_info, sizeof(SHFILEINFOW),
                           SHGFI_ICON),
            0u);
  ASSERT_NE(SHGetFileInfoW(win::WidePath(document).c_str(), 0, &document_info, sizeof(SHFILEINFOW),
                           SHGFI_ICON),
            0u);
  ASSERT_NE(SHGetFileInfoW(win::WidePath(dir.path()).c_str(), 0, &folder_info, sizeof(SHFILEINFOW),
                           SHGFI_ICON | SHGFI_SMALLICON),
            0u);
  // Three kinds, three pictures.
  HICON icons[3] = {program_info.hIcon, document_info.hIcon, folder_info.hIcon};
  std::string pictures[3];
  HDC dc = CreateCompatibleDC(nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(icons[i], nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(icons[i]));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        pictures[i] += std::to_string(GetPixel(dc, x, y)) + ",";
    SelectObject(dc, old);
  }
  DeleteDC(dc);
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);
  for (HICON icon : icons)
    EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(SHGetFileInfoW(win::WidePath(dir.path() + "/none").c_str(), 0, &missing,
                           sizeof(SHFILEINFOW), SHGFI_ICON),
            0u);
  EXPECT_EQ(missing.hIcon, nullptr);
}

// The pixels of an icon, read through a memory DC, `size` pixels square.
std::vector<COLORREF> Pixels(HICON icon, int size) {
  std::vector<COLORREF> pixels;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(icon));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      pixels.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteDC(dc);
  return pixels;
}

TEST(ShellIconsTest, ExtractIconExTakesBuiltinIconsByIndex) {
  const LPCWSTR file = shell::kBuiltinIconFile;
  EXPECT_EQ(ExtractIconExW(file, -1, nullptr, nullptr, 0),
            static_cast<UINT>(shell::kBuiltinIconCount));
  // From index 3 on only two icons exist: the count is cut, the rest stays untouched.
  HICON large[4] = {}, small[4] = {};
  ASSERT_EQ(ExtractIconExW(file, 3, large, small, 4), 2u);
  EXPECT_EQ(large[2], nullptr);
  EXPECT_EQ(small[2], nullptr);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(large[i], nullptr);
    ASSERT_NE(small[i], nullptr);
    // The small icon is the built-in picture; the large one the same at twice the size.
    const std::vector<COLORREF> little = Pixels(small[i], 16);
    const std::vector<COLORREF> big = Pixels(large[i], 32);
    const auto& expected = shell::BuiltinIconPixels(static_cast<shell::BuiltinIcon>(3 + i));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const size_t at = static_cast<size_t>(y) * 16 + static_cast<size_t>(x);
        const uint32_t argb = expected[at];
        if ((argb >> 24) == 0xFF) {
          EXPECT_EQ(little[at], RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
        }
        EXPECT_EQ(big[static_cast<size_t>((2 * y + 1) * 32 + 2 * x + 1)], little[at]);
      }
    }
    EXPECT_TRUE(DestroyIcon(large[i]));
    EXPECT_TRUE(DestroyIcon(small[i]));
  }
  HICON one = nullptr;
  ASSERT_EQ(ExtractIconExW(file, 0, nullptr, &one, 1), 1u);
  EXPECT_TRUE(DestroyIcon(one));

  // Nothing from other files, past the last icon, by resource id, or into no array.
  tsl::testing::TempDir dir;
  const std::string program = dir.path() + "/run";
  std::ofstream(program) << "#!/bin/sh\n";
  struct Case {
    std::u16string file;
    int index;
    bool arrays;
  } cases[] = {{win::WidePath(program), 0, true},
               {u"", 0, true},
               {file, shell::kBuiltinIconCount, true},
               {file, -2, true},
               {file, 0, false},
               {win::WidePath(program), -1, false}};
  for (const Case& c : cases) {
    HICON icon = nullptr;
    EXPECT_EQ(ExtractIconExW(c.file.c_str(), c.index, nullptr, c.arrays ? &icon : nullptr, 1), 0u)
        << c.index;
    EXPECT_EQ(icon, nullptr);
  }
  EXPECT_EQ(ExtractIconExW(nullptr, -1, nullptr, nullptr, 0), 0u);
}

}  // namespace
