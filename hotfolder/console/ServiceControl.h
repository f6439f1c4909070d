// The control panel's service calls on "sgservice": what the status label and the two service
// buttons show, start and stop, and applying the wanted start type.
#pragma once

#include <cstdint>

#include "hotfolder/console/StatusLink.h"
#include "platform/vcl/Controls.h"

namespace sg {

inline constexpr char16_t kConsoleServiceName[] = u"sgservice";

struct TServiceView {
  String text;
  bool bold = true;
  vcl::TColor color = vcl::clMaroon;
  bool start_enabled = false;
  bool stop_enabled = false;
};

// The label and buttons for the state of the last reply and the service: "Window mode" in
// bold green with both buttons off when the window-mode processor answers; otherwise the
// service manager is asked, and the buttons follow the state and the caller's rights.
TServiceView CheckServiceStatus(const TStatusState& state, const TStatusTexts& texts);

// Starts a stopped service or continues a paused one; failures are silent.
void StartSgService();
// Stops a running or paused service; failures are silent.
void StopSgService();

// Sets the service's start type to automatic (non-zero) or on demand (0), changing nothing
// else: the account's password is left as it is. A running or paused service is left alone
// with the warning "To change Start Type you need to stop service!".
void CheckServiceStartType(int32_t service_start_type);

}  // namespace sg
