// The paper-form manager, opened from the page set-up page.
#pragma once

#include "driver/shared/Forms.h"
#include "platform/user/User.h"

namespace ui {

// Runs the manager modally for `paper`. Until the manager is built it says so and returns false,
// leaving the paper as it was.
bool RunFormManager(HWND owner, PaperSettings* paper);

}  // namespace ui
