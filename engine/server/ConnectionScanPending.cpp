// Printer connections come with the remote-session work; until then the user has none.
#include "engine/server/ConnectionScan.h"

namespace engine {

bool ScanPrinterConnections() {
  return false;
}

}  // namespace engine
