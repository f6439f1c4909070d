// Walks the body of a JBIG bi-level image entity (ITU-T T.82) one stripe coded data run or
// marker segment at a time.
#pragma once

#include <cstdint>

namespace glib {

// position points at the start of stripe coded data or of a marker segment, with length bytes
// from there to the end of the buffer. Returns the start of the next stripe coded data run or
// marker segment, or null when the buffer ends before a complete one, or when the marker is
// not one that T.82 allows there (PRO and the codes 0x08 to 0xFF).
const uint8_t* JBIGNextSegment(const uint8_t* position, uint32_t length);

}  // namespace glib
