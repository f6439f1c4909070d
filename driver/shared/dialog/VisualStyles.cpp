#include "driver/shared/dialog/VisualStyles.h"

#include <atomic>
#include <mutex>

#include "platform/kernel/Module.h"

namespace Prn {

namespace {

using IsAppThemedFn = BOOL (*)();
using OpenThemeDataFn = HTHEME (*)(HWND, const char16_t*);
using CloseThemeDataFn = HRESULT (*)(HTHEME);
using DrawThemeBackgroundFn = HRESULT (*)(HTHEME, HDC, int, int, const RECT*, const RECT*);
using DrawThemeParentBackgroundFn = HRESULT (*)(HWND, HDC, const RECT*);

struct Bindings {
  IsAppThemedFn is_app_themed = nullptr;
  OpenThemeDataFn open = nullptr;
  CloseThemeDataFn close = nullptr;
  DrawThemeBackgroundFn draw = nullptr;
  DrawThemeParentBackgroundFn draw_parent = nullptr;
};

std::atomic<int> g_attempts{0};

BOOL NotThemed() {
  return FALSE;
}
HTHEME NoTheme(HWND, const char16_t*) {
  return nullptr;
}
HRESULT CloseFails(HTHEME) {
  return E_FAIL;
}
HRESULT DrawFails(HTHEME, HDC, int, int, const RECT*, const RECT*) {
  return E_FAIL;
}
HRESULT DrawParentFails(HWND, HDC, const RECT*) {
  return E_FAIL;
}

template <typename Fn>
Fn Lookup(HMODULE module, const char* name, Fn fallback) {
  FARPROC found = module ? GetProcAddress(module, name) : nullptr;
  return found ? reinterpret_cast<Fn>(found) : fallback;
}

// The library is loaded at most once; a failed load is not retried.
const Bindings& Bound() {
  static std::once_flag once;
  static Bindings bindings;
  std::call_once(once, [] {
    g_attempts.fetch_add(1);
    HMODULE module = LoadLibraryA("UxTheme.dll");
    bindings.is_app_themed = Lookup<IsAppThemedFn>(module, "IsAppThemed", NotThemed);
    bindings.open = Lookup<OpenThemeDataFn>(module, "OpenThemeData", NoTheme);
    bindings.close = Lookup<CloseThemeDataFn>(module, "CloseThemeData", CloseFails);
    bindings.draw = Lookup<DrawThemeBackgroundFn>(module, "DrawThemeBackground", DrawFails);
    bindings.draw_parent =
        Lookup<DrawThemeParentBackgroundFn>(module, "DrawThemeParentBackground", DrawParentFails);
  });
  return bindings;
}

}  // namespace

BOOL IsAppThemed() {
  return Bound().is_app_themed();
}

HTHEME OpenThemeData(HWND window, const char16_t* classes) {
  return Bound().open(window, classes);
}

HRESULT CloseThemeData(HTHEME theme) {
  return Bound().close(theme);
}

HRESULT DrawThemeBackground(HTHEME theme,
                            HDC dc,
                            int part,
                            int state,
                            const RECT* rect,
                            const RECT* clip) {
  return Bound().draw(theme, dc, part, state, rect, clip);
}

HRESULT DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect) {
  return Bound().draw_parent(window, dc, rect);
}

int ThemeLoadAttemptsForTesting() {
  return g_attempts.load();
}

}  // namespace Prn
