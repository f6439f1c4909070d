// What the client's other files need of the winspool stubs. Internal to platform/spooler.
#pragma once

#include <functional>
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

// One call to this computer's spooler: `read` decodes what follows the status word. False with
// the last error set when the call, the spooler or the decoding fails.
bool CallLocalSpooler(uint32_t op,
                      const rpc::Writer& args,
                      const std::function<bool(rpc::Reader&)>& read);

}  // namespace spooler
