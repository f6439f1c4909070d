// The sfnt table directory reader (OpenType specification, "Font file" and "TTC header").
#include "platform/gdi/Sfnt.h"

namespace gdi {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

constexpr uint32_t kTtcf = 0x74746366;
// Collections of more faces than this are refused: no font a document embeds has more.
constexpr uint32_t kMaxFaces = 64;

// The offset of face `index`'s table directory, or false.
bool FaceDirectory(const uint8_t* data, size_t size, uint32_t index, size_t* dir) {
  if (!data || size < 12)
    return false;
  if (Be32(data) != kTtcf) {
    if (index != 0)
      return false;
    *dir = 0;
    return true;
  }
  const uint32_t faces = Be32(data + 8);
  if (faces == 0 || faces > kMaxFaces || index >= faces || 12 + 4 * size_t{faces} > size)
    return false;
  *dir = Be32(data + 12 + 4 * size_t{index});
  return *dir <= size - 12;
}

bool CheckDirectory(const uint8_t* data, size_t size, size_t dir) {
  if (dir > size || size - dir < 12)
    return false;
  const uint32_t version = Be32(data + dir);
  if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565)
    return false;
  const size_t tables = Be16(data + dir + 4);
  if (tables == 0 || tables * 16 > size - dir - 12)
    return false;
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* rec = data + dir + 12 + 16 * i;
    const uint64_t offset = Be32(rec + 8), length = Be32(rec + 12);
    if (offset > size || length > size - offset)
      return false;
  }
  return true;
}

}  // namespace

bool SfntValid(const uint8_t* data, size_t size) {
  size_t dir;
  if (!FaceDirectory(data, size, 0, &dir))
    return false;
  if (Be32(data) == kTtcf) {
    const uint32_t faces = Be32(data + 8);
    for (uint32_t i = 0; i < faces; ++i)
      if (!FaceDirectory(data, size, i, &dir) || !CheckDirectory(data, size, dir))
        return false;
    return true;
  }
  return CheckDirectory(data, size, dir);
}

bool SfntFindTable(const uint8_t* data,
                   size_t size,
                   uint32_t index,
                   uint32_t tag,
                   size_t* offset,
                   size_t* length) {
  size_t dir;
  if (!FaceDirectory(data, size, index, &dir) || !CheckDirectory(data, size, dir))
    return false;
  const size_t tables = Be16(data + dir + 4);
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* rec = data + dir + 12 + 16 * i;
    if (Be32(rec) == tag) {
      *offset = Be32(rec + 8);
      *length = Be32(rec + 12);
      return true;
    }
  }
  return false;
}

}  // namespace gdi
