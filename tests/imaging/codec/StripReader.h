// Reads the first strip of a TIFF file with the directory parser, for the oracle tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::testing {

struct Strip {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t compression = 1;
  uint32_t t4_options = 0;
  uint32_t predictor = 1;
  std::vector<uint8_t> data;  // the first strip's bytes
};

Strip ReadFirstStrip(const std::string& file_bytes);

}  // namespace tsl::testing
