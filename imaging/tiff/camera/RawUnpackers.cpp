// The plain row unpackers of the camera decoders.
#include <algorithm>

#include "imaging/tiff/camera/RawBuffer.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

// A height below 1 counts as no bytes; cast to unsigned, a negative one would give a huge size.
uint64_t PieceBytes(const RowPiece& piece) {
  return piece.height > 0 ? piece.source_stride * static_cast<uint64_t>(piece.height) : 0;
}

namespace {

// Row i of the piece, with the bytes it may read.
struct PieceRow {
  const uint8_t* data;
  uint64_t bytes;
};

// The stride is the only limit a row carries, so the source must really hold height times stride
// bytes.
PieceRow Row(const RowPiece& piece, int i) {
  return {piece.source + piece.source_stride * static_cast<uint64_t>(i), piece.source_stride};
}

// Rows of 16-bit samples; sample(bytes) reads one in the file's byte order.
template <typename Sample>
void Unpack16(const RowPiece& piece, RawUnpackContext& context, Sample&& sample) {
  for (int i = 0; i < piece.height; ++i) {
    const PieceRow row = Row(piece, i);
    // A short row yields just its whole samples: width 100 with a stride of 150 bytes stores 75,
    // and the other columns keep what the buffer held.
    const int n = static_cast<int>(std::min<uint64_t>(piece.width, row.bytes / 2));
    for (int c = 0; c < n; ++c)
      context.Store(piece.y + i, piece.x + c, sample(row.data + 2 * static_cast<size_t>(c)));
  }
}

struct SamplePair {
  int first, second;
};

// Rows of two samples packed in three bytes; unpack(bytes) gives a pack's two samples. A pack
// that the row does not hold whole ends the row.
template <typename Unpack>
void UnpackPacked12(const RowPiece& piece, RawUnpackContext& context, Unpack&& unpack) {
  for (int i = 0; i < piece.height; ++i) {
    const PieceRow row = Row(piece, i);
    // Columns advance by pack, so column 4 starts at byte 6 and needs bytes 6 to 8. With an odd
    // width the last pack must still be whole, though its second sample is dropped.
    for (int c = 0; c < piece.width; c += 2) {
      const uint64_t at = static_cast<uint64_t>(c / 2) * 3;
      if (at + 3 > row.bytes)
        break;
      const SamplePair pair = unpack(row.data + at);
      context.Store(piece.y + i, piece.x + c, pair.first);
      if (c + 1 < piece.width)
        context.Store(piece.y + i, piece.x + c + 1, pair.second);
    }
  }
}

}  // namespace

void UnpackB16(const RowPiece& piece, RawUnpackContext& context) {
  // Bytes 0x12 0x34 give 0x1234 here and 0x3412 in UnpackN16.
  Unpack16(piece, context, [](const uint8_t* p) { return p[0] << 8 | p[1]; });
}

void UnpackN16(const RowPiece& piece, RawUnpackContext& context) {
  Unpack16(piece, context, [](const uint8_t* p) { return p[0] | p[1] << 8; });
}

void UnpackP12(const RowPiece& piece, RawUnpackContext& context) {
  UnpackPacked12(piece, context, [](const uint8_t* b) {
    // Bytes 0xAB 0xCD 0xEF give 0xABC and 0xDEF: the middle byte lends its high half to the first
    // sample and its low half to the second.
    return SamplePair{b[0] << 4 | b[1] >> 4, (b[1] & 15) << 8 | b[2]};
  });
}

void UnpackBytes(const RowPiece& piece, RawUnpackContext& context) {
  for (int i = 0; i < piece.height; ++i) {
    const PieceRow row = Row(piece, i);
    const int n = static_cast<int>(std::min<uint64_t>(piece.width, row.bytes));
    for (int c = 0; c < n; ++c)
      context.Store(piece.y + i, piece.x + c, row.data[c]);
  }
}

void UnpackBits(const RowPiece& piece, RawUnpackContext& context) {
  const uint32_t bits = piece.bits;
  // Other depths leave the buffer untouched, since a channel holds 16 bits at most.
  if (bits == 0 || bits > 16)
    return;
  for (int i = 0; i < piece.height; ++i) {
    const PieceRow row = Row(piece, i);
    uint64_t position = 0;  // in bits
    for (int c = 0; c < piece.width; ++c) {
      // Tested before reading, so a sample cut off by the row end is skipped: 4 bytes hold three
      // 10-bit samples and 2 unused bits.
      if (position + bits > row.bytes * 8)
        break;
      uint32_t value = 0;
      // The second 10-bit sample starts at position 10, which is byte 1 with a shift of 5, and
      // runs on into byte 2.
      for (uint32_t b = 0; b < bits; ++b, ++position)
        value = value << 1 | (row.data[position >> 3] >> (7 - (position & 7)) & 1);
      context.Store(piece.y + i, piece.x + c, value);
    }
  }
}

void UnpackLinear16(const RowPiece& piece, RawUnpackContext& context) {
  for (int i = 0; i < piece.height; ++i) {
    const PieceRow row = Row(piece, i);
    const int n = static_cast<int>(std::min<uint64_t>(piece.width, row.bytes / 6));
    for (int c = 0; c < n; ++c) {
      for (int k = 0; k < 3; ++k) {
        const uint8_t* b = row.data + 6 * static_cast<size_t>(c) + 2 * static_cast<size_t>(k);
        // Put is called directly because each pixel has all three colours; Store would choose a
        // single channel from the CFA pattern. The curve still applies.
        context.raw->Put(piece.y + i, piece.x + c, k, context.Curve(b[0] << 8 | b[1]));
      }
    }
  }
}

void UnpackLinear8(const RowPiece& piece, RawUnpackContext& context) {
  for (int i = 0; i < piece.height; ++i) {
    const PieceRow row = Row(piece, i);
    // Only whole pixels count: a 10-byte row gives three, and its last byte is ignored.
    const int n = static_cast<int>(std::min<uint64_t>(piece.width, row.bytes / 3));
    for (int c = 0; c < n; ++c) {
      for (int k = 0; k < 3; ++k)
        context.raw->Put(piece.y + i, piece.x + c, k, context.Curve(row.data[3 * c + k]));
    }
  }
}

void UnpackArw2(const RowPiece& piece, RawUnpackContext& context) {
  UnpackPacked12(piece, context, [](const uint8_t* b) {
    // Bytes 0xAB 0xCD 0xEF give 0xDAB and 0xEFC, stored as 0x1B56 and 0x1DF8. Doubling comes
    // before the curve lookup, so a curve is indexed by even values up to 8190.
    return SamplePair{((b[1] << 8 | b[0]) & 0xFFF) << 1, (b[2] << 4 | b[1] >> 4) << 1};
  });
}

}  // namespace glib::Libtiff
