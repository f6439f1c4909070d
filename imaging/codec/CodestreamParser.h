// The marker map of a JPEG code stream: where each marker segment lies, found without
// decoding, up to a given marker.
#pragma once

#include <cstdint>

#include "imaging/base/Array.h"

class VStream;

namespace glib::Libjpeg {

class CodestreamParser {
 public:
  struct MapItem {
    // The payload's offset; for a marker without a length field the offset after it.
    uint64_t position;
    // Payload bytes (length field minus 2; 0 without payload).
    uint16_t length;
    uint8_t marker;
    uint32_t reserved;
  };

  CodestreamParser() = default;
  CodestreamParser(const CodestreamParser&) = delete;
  CodestreamParser& operator=(const CodestreamParser&) = delete;

  // Maps markers from the stream's position until `stop` (then the last entry) or the end;
  // true when the stop marker was reached.
  bool Parse(VStream* stream, uint8_t stop);
  // Finds the next marker and appends its entry; false at the end of the stream.
  bool NextMarker();

  gen::array<MapItem> map{64, 32};
  VStream* stream = nullptr;
  uint64_t position = 0;
  uint16_t length = 0;
  uint8_t marker = 0;
  uint64_t bufferPosition = 0;

 private:
  // The next byte, refilling the buffer; -1 at the end.
  int Next();

  const uint8_t* cursor = buffer;
  const uint8_t* end = buffer;
  uint8_t buffer[16384] = {};
};

}  // namespace glib::Libjpeg
