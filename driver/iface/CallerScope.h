// The calling application of a printer-interface call: in the print host, the application the
// call is made for is found and recorded for this thread for the duration of the call; elsewhere
// the record is empty.
#pragma once

#include "platform/win/Types.h"

class CallerScope {
 public:
  CallerScope();
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
};

// The process id of this thread's calling application, 0 when none is recorded.
DWORD CallerApplicationPid();
// Its executable name, empty when none is recorded.
const char16_t* CallerApplicationName();
