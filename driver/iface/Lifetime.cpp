// Registers the printer-interface half's clean-up.
#include "driver/iface/Lifetime.h"

#include "driver/iface/DevModeCache.h"
#include "driver/iface/PropertySheets.h"
#include "driver/shared/Runtime.h"

namespace {

void ReleasePrinterInterface(int) {
  // A deferred write keeps the module loaded while it runs, so no writer is left here.
  DevModeCache::Destroy();
  iface::ReleaseSheetState();
}

}  // namespace

void AttachPrinterInterface() {
  RegisterExitFunction(ReleasePrinterInterface);
}
