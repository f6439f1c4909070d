/*
 * Rebuilds a decoded row from stored differences by running sums that wrap at the sample width.
 * The integer entry points pick a word size and byte order for one shared loop, while bytes take
 * their own path with fixed-stride variants. The floating-point routine runs the byte path first,
 * then regroups the result through a temporary copy. No state outlives a call.
 */
#include "imaging/tiff/read/Predictors.h"

#include <cstring>
#include <memory>
#include <new>

namespace glib::Libtiff {
namespace {

// Assembles the value a byte at a time, so the row needs no alignment and the host's byte order
// doesn't matter: bytes 01 02 give 0x0102 when big-endian, 0x0201 otherwise.
template <typename T, bool kBigEndian>
T Load(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    const size_t shift = kBigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
    v |= static_cast<T>(T{p[i]} << shift);
  }
  return v;
}

template <typename T, bool kBigEndian>
void Store(uint8_t* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    const size_t shift = kBigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

// Left to right matters, as each word adds one already restored: with stride 1, 16-bit words 100,
// 5, 0xFFFF become 100, 105, 104. The first `stride` words stay as stored, and so do trailing
// bytes too few for a word.
template <typename T, bool kBigEndian>
void UndoWords(uint8_t* row, uint32_t row_bytes, uint32_t stride) {
  const uint32_t words = row_bytes / sizeof(T);
  for (uint32_t i = stride; i < words; ++i) {
    uint8_t* at = row + size_t{i} * sizeof(T);
    const T sum = static_cast<T>(Load<T, kBigEndian>(at) +
                                 Load<T, kBigEndian>(at - size_t{stride} * sizeof(T)));
    Store<T, kBigEndian>(at, sum);
  }
}

// Byte samples with a small stride: the running sums stay in registers rather than being
// read back from the row each byte.
template <uint32_t kStride>
void UndoBytes(uint8_t* row, uint32_t row_bytes) {
  // Also keeps the seeding reads below inside the row.
  if (row_bytes <= kStride)
    return;
  uint8_t s0 = row[0];
  uint8_t s1 = kStride > 1 ? row[1] : 0;
  uint8_t s2 = kStride > 2 ? row[2] : 0;
  uint8_t s3 = kStride > 3 ? row[3] : 0;
  uint8_t* p = row + kStride;
  uint8_t* const end = row + row_bytes;
  for (; static_cast<uint32_t>(end - p) >= kStride; p += kStride) {
    s0 = static_cast<uint8_t>(s0 + p[0]);
    p[0] = s0;
    if constexpr (kStride > 1) {
      s1 = static_cast<uint8_t>(s1 + p[1]);
      p[1] = s1;
    }
    if constexpr (kStride > 2) {
      s2 = static_cast<uint8_t>(s2 + p[2]);
      p[2] = s2;
    }
    if constexpr (kStride > 3) {
      s3 = static_cast<uint8_t>(s3 + p[3]);
      p[3] = s3;
    }
  }
  // A row that ends inside a pixel.
  const uint8_t sums[4] = {s0, s1, s2, s3};
  // Fewer than kStride bytes remain, so k stays within sums. With stride 3 and 8 bytes, the last
  // two add s0 and s1.
  for (uint32_t k = 0; p != end; ++p, ++k)
    *p = static_cast<uint8_t>(*p + sums[k]);
}

}  // namespace

void UndoHorizontal8(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  switch (stride) {
    case 1:
      return UndoBytes<1>(row, row_bytes);
    case 2:
      return UndoBytes<2>(row, row_bytes);
    case 3:
      return UndoBytes<3>(row, row_bytes);
    case 4:
      return UndoBytes<4>(row, row_bytes);
    default:
      for (uint32_t i = stride; i < row_bytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
  }
}

void UndoHorizontal16LE(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  UndoWords<uint16_t, false>(row, row_bytes, stride);
}
void UndoHorizontal16BE(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  UndoWords<uint16_t, true>(row, row_bytes, stride);
}
void UndoHorizontal32LE(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  UndoWords<uint32_t, false>(row, row_bytes, stride);
}
void UndoHorizontal32BE(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  UndoWords<uint32_t, true>(row, row_bytes, stride);
}
void UndoHorizontal64LE(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  UndoWords<uint64_t, false>(row, row_bytes, stride);
}
void UndoHorizontal64BE(uint8_t* row, uint32_t row_bytes, uint32_t, uint32_t stride) {
  UndoWords<uint64_t, true>(row, row_bytes, stride);
}

void UndoFloatingPoint(uint8_t* row,
                       uint32_t row_bytes,
                       uint32_t bytes_per_sample,
                       uint32_t stride) {
  if (bytes_per_sample == 0)
    return;
  // Allocated before the row is touched, so a failure can't leave it half undone.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[row_bytes]);
  if (copy == nullptr)
    return;
  UndoHorizontal8(row, row_bytes, 1, stride);
  std::memcpy(copy.get(), row, row_bytes);
  const uint32_t samples = row_bytes / bytes_per_sample;
  // With 8 bytes and 4-byte samples there are two samples, and sample 0 takes copy[6], copy[4],
  // copy[2], copy[0]. Bytes beyond the last whole sample keep their accumulated values.
  for (uint32_t i = 0; i < samples; ++i) {
    for (uint32_t j = 0; j < bytes_per_sample; ++j)
      row[size_t{i} * bytes_per_sample + j] = copy[size_t{bytes_per_sample - 1 - j} * samples + i];
  }
}

}  // namespace glib::Libtiff
