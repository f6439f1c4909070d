// Attach and unload of the printer-interface half: the clean-up of the device-mode cache and of
// the per-application list goes into the driver's exit table.
#pragma once

// Called once from the driver's attach (an initialiser of its DLL table).
void AttachPrinterInterface();
