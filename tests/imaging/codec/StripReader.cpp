// Reads the first strip of a TIFF file with the directory parser.
#include "tests/imaging/codec/StripReader.h"

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"

namespace tsl::testing {

// Parses a TIFF held in memory, takes the layout values from directory 0, then cuts the first
// strip out of the same buffer; `ok` turns true only once the strip is copied.
Strip ReadFirstStrip(const std::string& file_bytes) {
  Strip s;
  std::string copy = file_bytes;
  VMemStream stream(copy.data(), copy.size());
  glib::Libtiff::Parser parser(&stream);
  if (!parser.ReadAll())
    return s;
  s.width = static_cast<uint32_t>(parser.GetItemU64Or(0, 256, 0, 0));
  s.height = static_cast<uint32_t>(parser.GetItemU64Or(0, 257, 0, 0));
  // An absent tag falls back to 1, which is uncompressed in TIFF.
  s.compression = static_cast<uint32_t>(parser.GetItemU64Or(0, 259, 0, 1));
  s.t4_options = static_cast<uint32_t>(parser.GetItemU64Or(0, 292, 0, 0));
  s.predictor = static_cast<uint32_t>(parser.GetItemU64Or(0, 317, 0, 1));
  // An absent offset reads as 0 and ends in a result with `ok` false, though its sizes are already
  // filled in.
  const uint64_t offset = parser.GetItemU64Or(0, 273, 0, 0);
  const uint64_t size = parser.GetItemU64Or(0, 279, 0, 0);
  if (offset == 0 || offset + size > copy.size())
    return s;
  s.data.assign(copy.begin() + offset, copy.begin() + offset + size);
  s.ok = true;
  return s;
}

}  // namespace tsl::testing
