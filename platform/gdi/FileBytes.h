// Whole files as bytes, for the metafile and image calls that read and write files by name.
// Internal to platform/gdi.
#pragma once

#include <cstddef>
#include <string>

namespace gdi {

// The whole file at `path`. False, with the last error set, when it cannot be read or is
// longer than `max_bytes` (ERROR_INVALID_DATA).
bool ReadFileBytes(const std::string& path, size_t max_bytes, std::string* out);
// Makes `bytes` the whole file at `path`. False, with the last error set, when it cannot be
// written.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace gdi
