#include "imaging/base/StreamCrc32.h"

#include <zlib.h>

#include <algorithm>

namespace glib {

bool StreamCrc32(VStream* stream, uint64_t start, uint64_t length, uint32_t* crc) {
  const uint64_t saved = stream->Tell();
  bool ok = stream->SetPos(start);
  uLong value = crc32(0, nullptr, 0);
  uint8_t piece[8192];
  while (ok && length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, sizeof(piece)));
    const size_t got = stream->Read(piece, 1, want);
    value = crc32(value, piece, static_cast<uInt>(got));
    length -= got;
    ok = got == want;
  }
  stream->SetPos(saved);
  *crc = static_cast<uint32_t>(value);
  return ok;
}

}  // namespace glib
