// Dialog templates found in a module's resource table when none was registered directly.
#include <gtest/gtest.h>

#include "platform/kernel/Resource.h"
#include "platform/user/User.h"
#include "tests/platform/user/TemplateBuilder.h"

namespace {

TEST(DialogResource, ComesFromTheModuleTable) {
  TemplateBuilder b(false, WS_POPUP | WS_CAPTION, 0, 100, 40, u"From resources");
  b.Item(IDCANCEL, 0x80, u"", WS_TABSTOP, 10, 10, 50, 14, u"Cancel");
  std::vector<BYTE> bytes = b.bytes();
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x610000);
  win::ResourceEntry entries[] = {
      {nullptr, 5, nullptr, 700, 0, bytes.data(), bytes.size()},
      {nullptr, 5, u"NAMED", 0, 0, bytes.data(), bytes.size()},
  };
  ASSERT_TRUE(win::RegisterResources(module, entries, 2));
  auto proc = [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; };
  for (LPCWSTR name :
       {MAKEINTRESOURCEW(700), static_cast<LPCWSTR>(u"#700"), static_cast<LPCWSTR>(u"named")}) {
    HWND dialog = CreateDialogParamW(module, name, nullptr, proc, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(GetDlgItem(dialog, IDCANCEL), nullptr);
    DestroyWindow(dialog);
  }
  EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(701), nullptr, proc, 0), nullptr);
  win::UnregisterResources(module);
}

}  // namespace
