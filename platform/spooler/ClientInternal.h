// What the client's other files need of the winspool stubs. Internal to platform/spooler.
#pragma once

#include <string>
#include <vector>

#include "platform/spooler/Protocol.h"
#include "platform/spooler/WinSpool.h"

namespace spooler {

// The name a printer handle was opened with; false (ERROR_INVALID_HANDLE) for a bad handle.
bool PrinterName(HANDLE printer, std::u16string* name);

// The printer's changes after `after`, waiting up to `timeout_ms` for one; `sequence`
// receives the spooler's latest change number. False with the last error set.
bool WaitForChanges(HANDLE printer,
                    uint32_t after,
                    uint32_t timeout_ms,
                    uint32_t* sequence,
                    std::vector<ChangeRecord>* changes);

}  // namespace spooler
