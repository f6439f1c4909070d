#include "driver/ui/FormManager.h"

namespace ui {

bool RunFormManager(HWND owner, PaperSettings*) {
  MessageBoxW(owner, u"The paper-form manager is not available yet.", nullptr,
              MB_ICONERROR | MB_OK);
  return false;
}

}  // namespace ui
