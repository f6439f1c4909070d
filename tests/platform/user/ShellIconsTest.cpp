// The shell's file icons: the built-in icon of the item's kind, nothing for a missing item.
#include "platform/user/ShellIcons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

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

}  // namespace
