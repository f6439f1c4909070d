// CRC-32 of a byte range of a stream, as the PNG chunk code needs it to check and to write
// chunk CRCs without holding the chunk in memory.
#pragma once

#include <cstdint>

#include "imaging/base/VStream.h"

namespace glib {

// zlib's CRC-32 (started from 0) over `length` bytes of the stream from `start`, read in pieces
// of at most 8192 bytes. The stream's position is restored. False when the stream cannot be
// positioned or holds fewer bytes.
bool StreamCrc32(VStream* stream, uint64_t start, uint64_t length, uint32_t* crc);

}  // namespace glib
