// The PDF back-end of the processor.
#pragma once

#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;
class TProcessor;
class TEngineLink;
class TPrintPrograms;

// Runs the ".pdf" Print program ("<program> --printer P --title NAME FILE") in a group of its
// own and waits, at most MaxPrintTime, until it ends; true when it ended with code 0 (its job is
// spooled). The program's group is ended in every case, and the input waited for until it is
// free, again at most MaxPrintTime.
bool PrintWithPdfReader(TProcessor& processor,
                        TEngineLink& engine,
                        TPrintPrograms& programs,
                        const String& path);

}  // namespace sg
