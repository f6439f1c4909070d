// The sheet's resources (dialog templates) in the module that shows the sheet.
#pragma once

#include "platform/win/Types.h"

namespace ui {

// Registers the templates for `module` once; later calls do nothing. False when the module
// already carries a resource table of its own.
bool RegisterSettingsResources(HINSTANCE module);

}  // namespace ui
