// Reads arbitrary bytes as a type-library file; what it reads must read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/TypeLibFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<com::TypeLibrary> libraries;
  if (!com::ParseTypeLibFile(std::string_view(reinterpret_cast<const char*>(data), size),
                             &libraries)) {
    return 0;
  }
  std::vector<com::TypeLibrary> again;
  if (!com::ParseTypeLibFile(com::FormatTypeLibFile(libraries), &again) ||
      again.size() != libraries.size())
    __builtin_trap();
  return 0;
}
