// Environment variables, with the values Windows programs expect for variables that Linux
// does not set.
#pragma once

#include <string>

#include "platform/win/Types.h"

// Names compare ignoring case. Unset TEMP and TMP answer the temporary folder, SYSTEMDRIVE "/",
// SYSTEMROOT the machine root, USERPROFILE $HOME, USERNAME the account name and COMPUTERNAME
// the computer name, NUMBER_OF_PROCESSORS the online processors and PROCESSOR_IDENTIFIER the
// processor as /proc/cpuinfo describes it. Returns the length, the size needed with the terminator
// when the buffer is too small, or 0 with ERROR_ENVVAR_NOT_FOUND.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Replaces each %NAME% by its value (defaults included); unknown names stay as they are.
// Returns the size needed with the terminator, or 0 on failure.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

namespace win {

// $HOME, else the passwd entry's home folder.
std::string HomeFolder();
// $TMPDIR or /tmp, without a trailing "/".
std::string TempFolderPath();
// The value of a variable as GetEnvironmentVariableW answers it; false when it has none.
bool LookupEnvironment(const std::u16string& name, std::u16string* value);

}  // namespace win
