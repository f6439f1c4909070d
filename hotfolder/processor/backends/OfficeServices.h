// What the Office stand-in objects need from the processor's side: the page boxes of a
// converted PDF (read with the PDF library) and the port of a printer (from the spooler).
#pragma once

#include <string>

#include "hotfolder/processor/handover/PdfPages.h"

namespace sg {

// The printer's port name, empty when the printer is unknown.
std::u16string PrinterPort(const std::u16string& printer);
// Installs both into platform/office.
void InstallOfficeServices();

}  // namespace sg
