// The visual-styles functions, bound at run time. When the theme library is missing (always on
// this platform) IsAppThemed and OpenThemeData answer 0 and the drawing functions E_FAIL, so
// every control draws itself the classic way.
#pragma once

#include "platform/gdi/Gdi.h"
#include "platform/user/User.h"
#include "platform/win/Status.h"

namespace Prn {

using HTHEME = void*;

BOOL IsAppThemed();
HTHEME OpenThemeData(HWND window, const char16_t* classes);
HRESULT CloseThemeData(HTHEME theme);
HRESULT DrawThemeBackground(HTHEME theme,
                            HDC dc,
                            int part,
                            int state,
                            const RECT* rect,
                            const RECT* clip);
HRESULT DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect);
// Tests: how often the library load was tried (at most once).
int ThemeLoadAttemptsForTesting();

}  // namespace Prn
