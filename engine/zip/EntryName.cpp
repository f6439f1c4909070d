#include "engine/zip/EntryName.h"

namespace Zlib {

bool ParseEntryName(std::string_view stored, EntryPath* path) {
  path->components.clear();
  path->directory = false;
  if (stored.empty() || stored.front() == '/' || stored.front() == '\\') {
    return false;
  }
  if (stored.size() >= 2 && stored[1] == ':') {
    return false;  // "C:..." names a drive
  }
  for (const char c : stored) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  size_t start = 0;
  while (start < stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = stored.size();
    }
    const std::string_view part = stored.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    path->components.emplace_back(part);
    if (end + 1 == stored.size()) {
      path->directory = true;
    }
    start = end + 1;
  }
  return !path->components.empty();
}

}  // namespace Zlib
