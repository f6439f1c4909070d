// Builds the range and colour tables once; C++ static initialisation makes the first use
// from several threads safe.
#include "imaging/jpeg/ColorTables.h"

#include <cstddef>
#include <vector>

namespace glib::Libjpeg {

namespace {

struct ColorStorage {
  std::vector<int32_t> values;
  ColorTable table;

  ColorStorage(int size, int32_t cb_offset) : values(std::size_t{8} * size) {
    int32_t* t = values.data();
    for (int i = 0; i < size; ++i) {
      t[0 * size + i] = 19595 * i;
      t[1 * size + i] = 38470 * i;
      t[2 * size + i] = 7471 * i + 32768;
      t[3 * size + i] = -11059 * i;
      t[4 * size + i] = -21709 * i;
      t[5 * size + i] = 32768 * i + cb_offset;
      t[6 * size + i] = -27439 * i;
      t[7 * size + i] = -5329 * i;
    }
    const ptrdiff_t n = size;
    table = {size, t, t + n, t + 2 * n, t + 3 * n, t + 4 * n, t + 5 * n, t + 6 * n, t + 7 * n};
  }
};

struct RangeStorage {
  uint8_t r8[256 * 3];
  uint16_t r12[4096 * 3];
  RangeTables tables;

  RangeStorage() {
    for (int i = 0; i < 256 * 3; ++i) {
      r8[i] = static_cast<uint8_t>(i < 256 ? 0 : i < 512 ? i - 256 : 255);
    }
    for (int i = 0; i < 4096 * 3; ++i) {
      r12[i] = static_cast<uint16_t>(i < 4096 ? 0 : i < 8192 ? i - 4096 : 4095);
    }
    tables = {r8 + 256, r12 + 4096};
  }
};

}  // namespace

const ColorTable& BuildColorTables8() {
  // The Cb offset is 128 << 16 plus 0x7FFF, which rounds Cb and Cr below 256.
  static const ColorStorage storage(256, 0x807FFF);
  return storage.table;
}

const ColorTable& BuildColorTables12() {
  static const ColorStorage storage(4096, 0x8007FFF);
  return storage.table;
}

const RangeTables& BuildRangeTables() {
  static const RangeStorage storage;
  return storage.tables;
}

}  // namespace glib::Libjpeg
