// The per-thread record of the calling application.
#include "driver/iface/CallerScope.h"

#include "driver/shared/JobContext.h"
#include "driver/shared/Runtime.h"

namespace {
thread_local DWORD t_pid = 0;
thread_local char16_t t_name[260] = {};
}  // namespace

CallerScope::CallerScope() {
  t_pid = 0;
  t_name[0] = 0;
  if (!GetHostFacts().in_print_host)
    return;
  // When no caller is found, FindCallerApplication hands out the process-wide last one.
  FindCallerApplication(t_name, 260, &t_pid);
  if (t_name[0] != 0)
    SetCallerApplication(t_name, t_pid);
}

CallerScope::~CallerScope() {
  if (t_name[0] != 0 || t_pid != 0)
    SetCallerApplication(nullptr, 0);
  t_pid = 0;
  t_name[0] = 0;
}

DWORD CallerApplicationPid() {
  return t_pid;
}

const char16_t* CallerApplicationName() {
  return t_name;
}
