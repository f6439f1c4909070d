// Who and where the engine runs, the product settings in the registry and the helper-program
// runs behind the Office add-in registration.
#pragma once

#include <string>

#include "driver/shared/ProductSettings.h"
#include "driver/shared/Runtime.h"

namespace engine {

// The session identity is the process identity of the shared driver code: one filling routine.
using SessionIdentity = ProcessIdentity;
const SessionIdentity& GetSessionIdentity();

// The current user's product value, else the machine's. Bytes read, 0 when neither has it.
DWORD ReadSetting(const char16_t* name, void* buffer, DWORD size);
bool WriteSetting(const char16_t* name, const void* data, DWORD size, bool machine);
// A value by kind (low 16 bits) and index (high 16 bits); *size in: room, out: bytes.
bool ReadProductValue(bool machine, DWORD kind_and_index, void* buffer, DWORD* size);

// True when the current user's "Non-interactive Mode" is non-zero.
bool IsNonInteractive();

// The engine's user name (at most 128 characters) and the computer name.
std::u16string UserName();
std::u16string ComputerName();

DWORD GetOfficePluginSetting();
bool SetOfficePluginSetting(DWORD flag);
// Registers (1), unregisters (2 or 3) the three add-ins of the driver folder; the result of the
// last run.
bool RegisterOfficeAddins(int mode, const char16_t* target);
// The printer driver folder followed by "\3\"; its length, 0 when unknown.
DWORD GetDriverVersionFolder(char16_t* buffer, DWORD size);
// Starts the command line (no shell) and waits up to 10 s; true when it ended in time.
bool RunProgramAndWait(const std::u16string& command_line);

}  // namespace engine
