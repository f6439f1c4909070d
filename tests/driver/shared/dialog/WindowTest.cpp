// Window objects: created and subclassed windows, reflection, the end of a window, the
// visual-styles fallback and the helpers.
#include "driver/shared/dialog/Window.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/Helpers.h"
#include "driver/shared/dialog/VisualStyles.h"
#include "platform/win/Status.h"

namespace {

class Custom : public Prn::Window {
 public:
  Prn::ClassRecord* GetClassRecord() override {
    static Prn::ClassRecord record = [] {
      Prn::ClassRecord r;
      r.cls.lpszClassName = u"TSL.TestCustom";
      return r;
    }();
    return &record;
  }
  bool HandleMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT* result) override {
    messages.push_back(message);
    if (message == WM_DRAWITEM + Prn::kReflectBase) {
      *result = 1;
      return true;
    }
    return false;
  }
  void OnWindowGone(HWND old) override { gone = old; }
  std::vector<UINT> messages;
  HWND gone = nullptr;
};

TEST(WindowObjectTest, CreatedWindowReceivesItsReflectedDrawItem) {
  HWND parent = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  Custom custom;
  RECT rect{1, 1, 41, 21};
  HWND child = custom.Create(parent, &rect, u"x", WS_CHILD | WS_VISIBLE, 7);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(custom.window(), child);
  // The first message bound the object before WM_CREATE reached it.
  EXPECT_NE(std::find(custom.messages.begin(), custom.messages.end(), WM_CREATE),
            custom.messages.end());

  DRAWITEMSTRUCT draw{};
  draw.CtlID = 7;
  draw.hwndItem = child;
  LRESULT result = 0;
  EXPECT_TRUE(
      Prn::ReflectMessage(parent, WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&draw), &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(custom.messages.back(), 0x9C2Bu);

  DestroyWindow(child);
  EXPECT_EQ(custom.window(), nullptr);
  EXPECT_EQ(custom.gone, child);
  DestroyWindow(parent);
}

TEST(WindowObjectTest, AttachIsRefusedTwiceAndForNonWindows) {
  HWND edit =
      CreateWindowExW(0, u"Edit", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  Custom custom;
  EXPECT_FALSE(custom.AttachToWindow(reinterpret_cast<HWND>(0x1234)));
  EXPECT_TRUE(custom.AttachToWindow(edit));
  EXPECT_FALSE(custom.AttachToWindow(edit));
  // Unhandled messages reach the edit's own procedure.
  SetWindowTextW(edit, u"kept");
  char16_t text[8] = {};
  GetWindowTextW(edit, text, 8);
  EXPECT_EQ(std::u16string(text), u"kept");
  EXPECT_NE(std::find(custom.messages.begin(), custom.messages.end(), WM_SETTEXT),
            custom.messages.end());
  DestroyWindow(edit);
}

TEST(WindowObjectTest, SuperclassOfMissingBaseCreatesNothing) {
  struct Orphan : Prn::Window {
    Prn::ClassRecord* GetClassRecord() override {
      static Prn::ClassRecord record = [] {
        Prn::ClassRecord r;
        r.cls.lpszClassName = u"TSL.Orphan";
        r.base_class = u"NoSuchBaseClass";
        return r;
      }();
      return &record;
    }
  } orphan;
  EXPECT_EQ(orphan.Create(nullptr, nullptr, u"", WS_POPUP, 0), nullptr);
  EXPECT_EQ(orphan.window(), nullptr);
}

TEST(VisualStylesTest, MissingLibraryGivesClassicLookAndIsLoadedOnce) {
  EXPECT_FALSE(Prn::IsAppThemed());
  EXPECT_EQ(Prn::OpenThemeData(nullptr, u"BUTTON"), nullptr);
  RECT rect{0, 0, 1, 1};
  EXPECT_EQ(Prn::DrawThemeBackground(nullptr, nullptr, 4, 1, &rect, nullptr), E_FAIL);
  EXPECT_EQ(Prn::DrawThemeParentBackground(nullptr, nullptr, &rect), E_FAIL);
  EXPECT_EQ(Prn::ThemeLoadAttemptsForTesting(), 1);
}

TEST(HelpersTest, CenterWindowOverReference) {
  HWND reference = CreateWindowExW(0, u"Static", u"", WS_POPUP, 100, 100, 400, 300, nullptr,
                                   nullptr, nullptr, nullptr);
  HWND window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 10, 100, 50, nullptr, nullptr,
                                nullptr, nullptr);
  Prn::CenterWindow(window, reference, false);
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 250);
  EXPECT_EQ(rect.top, 10);
  Prn::CenterWindow(window, reference, true);
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.top, 225);
  EXPECT_EQ(rect.right - rect.left, 100);
  DestroyWindow(window);
  DestroyWindow(reference);
}

TEST(HelpersTest, HostFileNameHasNoFolder) {
  char16_t name[260];
  ASSERT_TRUE(Prn::GetHostFileName(name, 260));
  std::u16string text(name);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find(u'/'), std::u16string::npos);
  EXPECT_EQ(text.find(u'\\'), std::u16string::npos);
}

}  // namespace
