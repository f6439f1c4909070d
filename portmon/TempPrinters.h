// Temporary printers: local printers that carry the printer data "Extra1" = 1. Only they may
// be changed or deleted through XcvData, and the monitor deletes all of them when it starts.
#pragma once

#include <string>

#include "platform/win/Types.h"

// Opens `name` with full access when it is a temporary printer; null otherwise.
HANDLE OpenTemporaryPrinter(const std::u16string& name);
// Deletes every temporary printer (the start-up clean-up).
void DeleteTemporaryPrinters();
// Adds a temporary printer named `name` (made unique) on the port "TSL", writing the name used
// into `out` (at most `out_chars` characters). 1 added, 0 failed.
DWORD AddTemporaryPrinter(const std::u16string& name,
                          bool share,
                          char16_t* out,
                          size_t out_chars,
                          DWORD* needed);
// Deletes a temporary printer: the result of DeletePrinter, 0 when it is not temporary.
DWORD DeleteTemporaryPrinter(const std::u16string& name);
// Sets a temporary printer's global device mode (level 8).
DWORD SetTemporaryPrinterDevMode(const std::u16string& name, const void* devmode);
