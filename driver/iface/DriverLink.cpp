// The bound print-road functions.
#include "driver/iface/DriverLink.h"

namespace {
DriverLink g_link;
}  // namespace

void SetDriverLink(const DriverLink& link) {
  g_link = link;
}

const DriverLink& GetDriverLink() {
  return g_link;
}

BOOL MergeDevMode(DevModeHolder* target, DevModeHolder* source, int parts) {
  if (!g_link.merge || !target || !source)
    return FALSE;
  return g_link.merge(target, source, parts);
}
