// The portable forms of the decoder's block kernels.
#include "imaging/jpeg/DecodeKernels.h"

#include <cstddef>
#include <cstring>

#include "imaging/jpeg/JpegTables.h"

namespace glib::Libjpeg {

StoredBlockShape TakeStoredBlock(int16_t* stored, const int32_t* table, int32_t* coefficients) {
  StoredBlockShape shape;
  // Stored values have 16 bits and table values 16, so the products fit 32 bits.
  for (int i = 0; i < 64; ++i) {
    const int32_t v = stored[i];
    coefficients[i] = v;
    shape.magnitude |= static_cast<uint32_t>(v < 0 ? -v : v) * static_cast<uint32_t>(table[i]);
  }
  shape.any_rows = 1;
  for (std::ptrdiff_t r = 0; r < 8; ++r) {
    const int16_t* row = stored + r * 8;
    const int ac = row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7];
    shape.ac_rows |= static_cast<uint32_t>(ac != 0) << r;
    shape.any_rows |= static_cast<uint32_t>((ac | row[0]) != 0) << r;
  }
  std::memset(stored, 0, 64 * sizeof(int16_t));
  return shape;
}

uint64_t NonZeroZigZag(const int16_t* stored) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k)
    mask |= uint64_t{stored[kZigZag[k]] != 0} << k;
  return mask;
}

}  // namespace glib::Libjpeg
