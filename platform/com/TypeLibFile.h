// The type-library file: UTF-8 text, the first line "TSLTLB 1", then one section per library
// opened by a line "[library]" and filled with "key=value" lines:
//   libid={GUID}  version=major.minor (decimal)  lcid=number  syskind=win32|win64
//   flags=number  name=text  doc=text
// Lines end with LF or CR LF; blank lines and lines beginning with ";" are skipped; unknown keys
// are ignored. A library needs a libid; the others default to 0.0, 0, win64, 0 and empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/TypeLib.h"

namespace com {

struct TypeLibrary {
  TLIBATTR attributes{};
  std::u16string name;
  std::u16string doc;
};

// The file's libraries in order; false for a malformed file (bad header, value or line, a
// section without libid, a file over 1 MiB, more than 256 libraries or texts over 1024 characters).
bool ParseTypeLibFile(std::string_view text, std::vector<TypeLibrary>* libraries);
std::string FormatTypeLibFile(const std::vector<TypeLibrary>& libraries);

}  // namespace com
