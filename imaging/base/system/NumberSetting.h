// Whole-number settings that limits read in the same order: an environment variable first
// (for a run or a test), then a machine-wide value of the product's registry key.
#pragma once

#include <cstdint>

namespace glib {

// The variable's value as a whole number; 0 when it is unset, not a number or too large.
uint64_t NumberFromEnvironment(const char* variable);
// The DWORD `value` under HKLM\Software\Norvane\Tessaline; 0 when it is absent.
uint64_t ProductMachineDword(const char16_t* value);

}  // namespace glib
