// A pass-through input goes to the output folder as it is. Its copy there is the dropper's,
// like an output: it gets the input's owner, group and mode before it takes a name in the
// folder, so that it is never readable by more accounts than the input, nor kept from the
// account that dropped it.
#pragma once

#include <string>

#include "hotfolder/processor/intake/InputScanner.h"

namespace sg {

// Copies the vetted work copy `work_copy` into `output_folder` (opened without following a
// link) under `name`, or the next free collision name ("name (n).ext") when it is taken, with
// `access` (an account that may not give files away keeps the copy, with the input's mode).
// 0, or the errno of the failure.
int CopyPassThrough(const std::string& work_copy,
                    const std::string& output_folder,
                    const std::string& name,
                    const TInputAccess& access);

}  // namespace sg
