// The camera decoders' raw buffer (width x height pixels of four 16-bit channels, zeroed) and
// the context their row unpackers work in. Every store is checked against the buffer: sensor
// positions taken from a file that fall outside it are dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/Retcode.h"
#include "imaging/tiff/camera/RawDeveloper.h"

namespace glib::Libtiff {

struct RowPiece;
struct RawUnpackContext;

// Unpacks one decoded strip or tile (its place and bytes in `piece`) into the raw buffer.
using RawUnpacker = void (*)(const RowPiece& piece, RawUnpackContext& context);

class RawBuffer {
 public:
  // "OMEM" when the buffer cannot be had (or the size does not fit), "BADI" for a size below 1.
  ERetcode Allocate(int width, int height);
  void Free();

  uint16_t* data() const { return pixels_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  bool Inside(int64_t row, int64_t col) const {
    return row >= 0 && col >= 0 && row < height_ && col < width_;
  }
  uint16_t* At(int row, int col) const {
    return pixels_.get() + (static_cast<uint64_t>(row) * static_cast<uint64_t>(width_) +
                            static_cast<uint64_t>(col)) *
                               4;
  }
  // Channel `channel` of (row, col); ignored outside the buffer.
  void Put(int64_t row, int64_t col, int channel, uint16_t value) {
    if (Inside(row, col))
      At(static_cast<int>(row), static_cast<int>(col))[channel & 3] = value;
  }

 private:
  std::unique_ptr<uint16_t[]> pixels_;
  int width_ = 0;
  int height_ = 0;
};

struct RawUnpackContext {
  RawUnpacker unpack = nullptr;
  uint32_t filters = 0;
  RawBuffer* raw = nullptr;
  // Optional tone curve: a value below `curve_size` is replaced by its entry.
  const uint16_t* curve = nullptr;
  uint32_t curve_size = 0;
  int bits = 16;
  int left_margin = 0;
  int top_margin = 0;
  // Black gathered by unpackers that read dark columns.
  int64_t dark_sum[2] = {0, 0};
  int64_t dark_count = 0;
  int black = 0;
  // Strips or tiles unpacked so far.
  uint32_t calls = 0;
  // Maker-specific state of the unpacker.
  void* maker = nullptr;

  uint16_t Curve(uint32_t value) const {
    return value < curve_size ? curve[value] : static_cast<uint16_t>(value);
  }
  // The CFA sample of raw (row, col) through the curve into its colour's channel.
  void Store(int64_t row, int64_t col, uint32_t value) const {
    raw->Put(row, col, CfaColor(filters, static_cast<int>(row), static_cast<int>(col)),
             Curve(value));
  }
};

// The decoded bytes of a piece that an unpacker may read.
uint64_t PieceBytes(const RowPiece& piece);

// The plain layouts. Each writes strip row i to raw row y + i and column x + c.
// 16-bit big-endian samples.
void UnpackB16(const RowPiece& piece, RawUnpackContext& context);
// 16-bit words taken least significant byte first (the byte order opposite to B16).
void UnpackN16(const RowPiece& piece, RawUnpackContext& context);
// Packed 12-bit, 3 bytes for 2 samples, most significant first.
void UnpackP12(const RowPiece& piece, RawUnpackContext& context);
// One byte per sample.
void UnpackBytes(const RowPiece& piece, RawUnpackContext& context);
// `piece.bits` bits per sample, most significant bit first, each row starting on a byte.
void UnpackBits(const RowPiece& piece, RawUnpackContext& context);
// Three 16-bit big-endian samples a pixel into channels 0-2 (LinearRaw).
void UnpackLinear16(const RowPiece& piece, RawUnpackContext& context);
// Three bytes a pixel into channels 0-2 (LinearRaw).
void UnpackLinear8(const RowPiece& piece, RawUnpackContext& context);
// Packed 12-bit little-endian, both samples doubled.
void UnpackArw2(const RowPiece& piece, RawUnpackContext& context);

}  // namespace glib::Libtiff
