// The scan of the user's printer connections that the start-up runs: on a thread of its own
// normally, inline in listener mode ("-PM").
#pragma once

namespace engine {

// Adds a listener for every print server of the user's connections of this product; true when
// the user has any printer connection at all.
bool ScanPrinterConnections();

}  // namespace engine
