// What the archive reader's tests share: the script that writes archives with chosen legacy
// codes, and a result code spelled as its four letters.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/Retcode.h"

namespace Zlib::testing {

inline const char* const kLegacyZip = TSL_ZIP_TEST_DIR "/legacy_zip.py";

inline std::string CodeText(glib::ERetcode code) {
  const auto v = static_cast<uint32_t>(code.value());
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

}  // namespace Zlib::testing
