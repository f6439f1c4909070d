#include "imaging/codec/CodestreamParser.h"

#include "imaging/base/VStream.h"

namespace glib::Libjpeg {

int CodestreamParser::Next() {
  if (cursor == end) {
    bufferPosition = stream->Tell();
    const size_t got = stream->Read(buffer, 1, sizeof(buffer));
    cursor = buffer;
    end = buffer + got;
    if (got == 0) {
      return -1;
    }
  }
  return *cursor++;
}

bool CodestreamParser::NextMarker() {
  for (;;) {
    int c;
    do {
      c = Next();
      if (c < 0) {
        return false;
      }
    } while (c != 0xFF);
    do {
      c = Next();
      if (c < 0) {
        return false;
      }
    } while (c == 0xFF);
    if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
      continue;  // stuffed byte or restart marker
    }
    marker = static_cast<uint8_t>(c);
    if (c == 0x01 || c == 0xD8 || c == 0xD9) {
      length = 0;
      position = bufferPosition + static_cast<uint64_t>(cursor - buffer);
    } else {
      const int hi = Next();
      const int lo = hi < 0 ? -1 : Next();
      if (lo < 0) {
        return false;
      }
      uint32_t field = static_cast<uint32_t>(hi << 8 | lo);
      if (field < 2) {
        field = 2;
      }
      length = static_cast<uint16_t>(field - 2);
      position = bufferPosition + static_cast<uint64_t>(cursor - buffer);
    }
    map.Push(MapItem{position, length, marker, 0});
    return true;
  }
}

bool CodestreamParser::Parse(VStream* input, uint8_t stop) {
  stream = input;
  cursor = end = buffer;
  for (;;) {
    if (!NextMarker()) {
      return false;
    }
    if (marker == stop) {
      return true;
    }
    if (length <= end - cursor) {
      cursor += length;
    } else {
      if (!stream->SetPos(position + length)) {
        return false;
      }
      cursor = end = buffer;
    }
  }
}

}  // namespace glib::Libjpeg
