// The check that turns an archive entry's stored name into path components under the target
// folder, refusing every name that could reach outside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Zlib {

struct EntryPath {
  std::vector<std::string> components;  // UTF-8, neither empty nor "." nor ".."
  bool directory = false;               // the stored name ends in a separator
};

// Splits a stored name at "/" and "\". False for a name that is empty, absolute, starts with a
// drive letter, holds a NUL or another control character, or has an empty, "." or ".."
// component (a trailing separator only marks a directory).
bool ParseEntryName(std::string_view stored, EntryPath* path);

}  // namespace Zlib
