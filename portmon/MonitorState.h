// The port monitor's process-wide state: its module, the start-up clean-up of temporary
// printers, the driver-deletion event, and the thread that holds the hidden-desktop mutex.
#pragma once

#include <string>

#include "platform/spooler/WinSpool.h"
#include "platform/win/Types.h"

// The DLL entry's tables for DriverDllEntry.
struct DllTables;
const DllTables& MonitorDllTables();

HINSTANCE MonitorModule();
// Keeps the first min(cbSize, 48) bytes of the spooler's MONITORINIT.
void KeepMonitorInit(const MONITORINIT* init);

// Waits until the start-up thread has deleted the temporary printers; returns at once when the
// monitor was never initialised.
void WaitForStartupCleanup();

// Makes sure the mutex "TSL::SetupDesktop::M" is held by the monitor's holder thread, which
// keeps it until the monitor unloads. False when it cannot be created or is held elsewhere.
bool HoldDesktopMutex();

// The engine folder: the printer-driver directory and "/3/". Empty when unknown.
std::u16string EngineFolder();
