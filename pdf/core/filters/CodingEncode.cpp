// Row predictors and EarlyChange for the stream writer.
#include "pdf/core/filters/CodingEncode.h"

#include <cstdlib>
#include <cstring>

#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// Picks the neighbour closest to a + b - c, where a is left, b above and c above left. Ties go to
// a, then b, the same order as the type 4 branch of ApplyPredictor; another order would decode to
// wrong bytes. With a = 10, b = 20, c = 12, p is 18, the distances are 8, 2 and 6, and b is
// returned.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// One PNG-filtered row (type 0-4) of `row` bytes into out (without the type byte).
void FilterRow(int type,
               const uint8_t* cur,
               const uint8_t* prev,
               size_t row,
               size_t bpp,
               uint8_t* out) {
  // Neighbours come from the unfiltered rows, not from `out`, because a decoder adds them back
  // from bytes it has already rebuilt. Those left of the row or above the first one count as 0.
  for (size_t i = 0; i < row; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prev != nullptr ? prev[i] : 0;
    const int c = (i >= bpp && prev != nullptr) ? prev[i - bpp] : 0;
    int v = cur[i];
    switch (type) {
      case 1:
        v -= a;
        break;
      case 2:
        v -= b;
        break;
      case 3:
        v -= (a + b) / 2;
        break;
      case 4:
        v -= Paeth(a, b, c);
        break;
      default:
        break;
    }
    // The cast keeps the difference modulo 256: 5 - 10 is stored as 251, and the decoder's 251 +
    // 10 wraps back to 5.
    out[i] = static_cast<uint8_t>(v);
  }
}

// TIFF predictor 2 for components of 1 to 16 bits: each sample minus the same component of
// the previous pixel, modulo 2^bits.
void TiffRow(const uint8_t* cur, size_t row, int colors, int bpc, int columns, uint8_t* out) {
  if (bpc == 8) {
    for (size_t i = 0; i < row; ++i)
      out[i] = static_cast<uint8_t>(cur[i] - (i >= size_t(colors) ? cur[i - colors] : 0));
    return;
  }
  // Samples are big-endian and subtracted whole, since a borrow crosses the bytes: 0x0100 - 0x00FF
  // must give 0x0001.
  if (bpc == 16) {
    const size_t step = size_t(colors) * 2;
    for (size_t i = 0; i + 1 < row; i += 2) {
      const int v = (cur[i] << 8) | cur[i + 1];
      const int p = i >= step ? ((cur[i - step] << 8) | cur[i + 1 - step]) : 0;
      const int d = (v - p) & 0xFFFF;
      out[i] = static_cast<uint8_t>(d >> 8);
      out[i + 1] = static_cast<uint8_t>(d);
    }
    return;
  }
  // Sub-byte samples, most significant bits first.
  std::memset(out, 0, row);
  const uint32_t mask = (1u << bpc) - 1;
  const size_t samples = size_t(colors) * size_t(columns);
  // Sample k as a number: with 4 bits, sample 1 starts at bit 4 and is shifted by 8 - 4 - 4 = 0,
  // so it is the low half of byte 0.
  auto get = [&](size_t k) {
    const size_t bit = k * bpc;
    return (cur[bit / 8] >> (8 - bpc - bit % 8)) & mask;
  };
  // Counting samples rather than bits leaves the padding at the end of the row at the zeros set
  // above; the |= below also relies on them.
  for (size_t k = 0; k < samples; ++k) {
    const uint32_t prev = k >= size_t(colors) ? get(k - colors) : 0;
    const uint32_t d = (get(k) - prev) & mask;
    const size_t bit = k * bpc;
    out[bit / 8] |= static_cast<uint8_t>(d << (8 - bpc - bit % 8));
  }
}

}  // namespace

void EncodePredictor(const SPredictorParms& p, const uint8_t* in, size_t n, SByteSink* out) {
  if (p.predictor != 2 && (p.predictor < 10 || p.predictor > 15)) {
    out->Put(in, n);
    return;
  }
  const int bpc = p.bits_per_component;
  // Checked before the row size is computed: it makes `row` at least 1, which the division for
  // `rows` needs.
  if (p.colors < 1 || p.colors > 255 || p.columns < 1 ||
      (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
    RaisePDFError(87, "EncodePredictor");
  const size_t row =
      static_cast<size_t>((uint64_t(p.colors) * uint64_t(bpc) * uint64_t(p.columns) + 7) / 8);
  // Whole bytes from a byte to the matching one of the pixel before, at least 1: three 4-bit
  // components are 12 bits and give 2.
  const size_t bpp = (static_cast<size_t>(p.colors) * bpc + 7) / 8;
  const size_t rows = (n + row - 1) / row;
  // A short last row is padded with zeros so every row has the declared length.
  uint8_t* padded = static_cast<uint8_t*>(PDFAlloc(row));
  // One slot per filter type, so the row that wins for predictor 15 is written out without being
  // filtered again.
  uint8_t* trial = static_cast<uint8_t*>(PDFAlloc(row * 5));
  const uint8_t* prev = nullptr;
  try {
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t* cur = in + r * row;
      if ((r + 1) * row > n) {
        std::memset(padded, 0, row);
        std::memcpy(padded, cur, n - r * row);
        cur = padded;
      }
      if (p.predictor == 2) {
        TiffRow(cur, row, p.colors, bpc, p.columns, out->Reserve(row));
        out->Commit(row);
      } else {
        int type = p.predictor - 10;
        if (p.predictor == 15) {
          uint64_t best = UINT64_MAX;
          for (int t = 0; t < 5; ++t) {
            FilterRow(t, cur, prev, row, bpp, trial + t * row);
            uint64_t sum = 0;
            // Bytes are summed as signed values, so 251 counts as 5, a small difference. The
            // strict comparison below leaves a tie with the lower type.
            for (size_t i = 0; i < row; ++i)
              sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(trial[t * row + i])));
            if (sum < best) {
              best = sum;
              type = t;
            }
          }
        } else {
          FilterRow(type, cur, prev, row, bpp, trial + type * row);
        }
        out->Put(static_cast<uint8_t>(type));
        out->Put(trial + type * row, row);
      }
      // The previous row is the unfiltered one; a padded last row has no successor.
      prev = cur == padded ? nullptr : cur;
    }
  } catch (...) {
    PDFFree(padded);
    PDFFree(trial);
    throw;
  }
  PDFFree(padded);
  PDFFree(trial);
}

// A nonzero early_change goes to EncodeLZW. For 0 the function codes by itself: it extends the
// current string `ent` while the table knows it, then emits its code and enters the string plus
// the next byte as a new entry.
bool EncodeLZWEarly(const uint8_t* in, size_t n, int early_change, SByteSink* out) {
  if (early_change != 0)
    return EncodeLZW(in, n, out);
  constexpr int kClear = 256, kEnd = 257, kFirst = 258, kMax = 4095;
  // The table restarts when `next` reaches 4094, so at most 3836 of the 10006 slots fill up and
  // probing is sure to meet an empty one.
  constexpr int kHash = 5003 * 2;
  // Open hashing of (prefix code, byte) -> code.
  auto* keys = static_cast<int32_t*>(PDFAlloc(sizeof(int32_t) * kHash));
  auto* codes = static_cast<int16_t*>(PDFAlloc(sizeof(int16_t) * kHash));
  uint64_t bits = 0;
  int bit_count = 0;
  int width = 9;
  int next = kFirst;
  auto reset = [&] {
    for (int i = 0; i < kHash; ++i)
      keys[i] = -1;
    width = 9;
    next = kFirst;
  };
  // Codes are packed most significant bit first. Fewer than 8 bits wait between calls, so at most
  // 19 are pending here, and older bits shifted upwards are not read again.
  auto put = [&](int code) {
    bits = (bits << width) | static_cast<uint32_t>(code);
    bit_count += width;
    while (bit_count >= 8) {
      out->Put(static_cast<uint8_t>(bits >> (bit_count - 8)));
      bit_count -= 8;
    }
  };
  // After a code went out the decoder learns one entry late: the width grows when the next
  // free code passes 2^width (EarlyChange 0), and the table restarts before 12 bits overflow.
  auto grow = [&] {
    if (next == kMax - 1) {
      put(kClear);
      reset();
    } else if (next > (1 << width)) {
      ++width;
    }
  };
  try {
    reset();
    put(kClear);
    if (n > 0) {
      int ent = in[0];
      for (size_t i = 1; i < n; ++i) {
        const int c = in[i];
        // Codes stay below 4096, so the key fits 20 bits and cannot equal the -1 that marks an
        // empty slot.
        const int32_t key = (ent << 8) | c;
        int h = static_cast<int>((static_cast<uint32_t>(key) * 2654435761u) % kHash);
        while (keys[h] != -1 && keys[h] != key)
          h = (h + 1) % kHash;
        if (keys[h] == key) {
          ent = codes[h];
          continue;
        }
        // The code goes out at the current width before the new entry is counted; growing first
        // would put the width out of step with the decoder.
        put(ent);
        keys[h] = key;
        codes[h] = static_cast<int16_t>(next++);
        grow();
        ent = c;
      }
      // The last string adds no entry here, but the decoder still counts one for it. `next` moves
      // along so that the end code has the width the decoder expects.
      put(ent);
      ++next;
      grow();
    }
    put(kEnd);
    // Leftover bits are filled up with zeros on the right. Empty input gives 256 and 257 in 9 bits
    // each, 18 bits, hence the bytes 80 40 40.
    if (bit_count > 0)
      out->Put(static_cast<uint8_t>(bits << (8 - bit_count)));
  } catch (...) {
    PDFFree(keys);
    PDFFree(codes);
    throw;
  }
  PDFFree(keys);
  PDFFree(codes);
  return true;
}

bool EncodeWithParms(int id, const SDictObj* parms, const uint8_t* in, size_t n, SByteSink* out) {
  SPredictorParms p;
  if (parms != nullptr)
    ReadPredictorParms(parms, &p);
  const uint8_t* data = in;
  size_t length = n;
  SByteSink predicted;
  if (p.predictor != 1) {
    EncodePredictor(p, in, n, &predicted);
    data = predicted.data();
    length = predicted.size();
  }
  // Any id other than kKwFlateDecode is coded as LZW, so the caller must pass one of the two.
  if (id == kKwFlateDecode)
    return EncodeFlate(data, length, out);
  return EncodeLZWEarly(data, length, p.early_change, out);
}

}  // namespace pdf
