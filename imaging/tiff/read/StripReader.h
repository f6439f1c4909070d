// glib::Libtiff::StripReader: walks the strips or tiles of the reader's current directory in
// file order, lets the decoder expand each into a buffer or a stream, and then undoes the
// predictor, the bit order of FillOrder 2 and the byte order of multi-byte samples, so that
// converters always receive rows of plain samples (integers most significant byte first,
// floats in host order).
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/base/system/Memory.h"

class VStream;

namespace glib::Libtiff {

class BaseDecoder;
class Reader;
struct IFDItem;

class StripReader {
 public:
  // Undoes a predictor on one decoded row in place.
  using Predictor = void (*)(uint8_t* row,
                             uint32_t row_bytes,
                             uint32_t bytes_per_sample,
                             uint32_t stride);

  explicit StripReader(Reader* owner) : owner_(owner) {}
  ~StripReader();
  StripReader(const StripReader&) = delete;
  StripReader& operator=(const StripReader&) = delete;

  void Clear();
  // Takes the decoder (also on failure) and prepares the current directory.
  ERetcode Begin(VStream* input, VStream* output, BaseDecoder* decoder);
  // Positions the input on strip `index`; expected receives its decoded size.
  ERetcode SeekStrip(uint32_t index, uint32_t* expected);
  uint32_t GetStripCount() const;
  // The stored byte count of a strip; -1 is the strip being read. 0 when none is known.
  uint64_t GetStripByteCount(int64_t index) const;
  uint64_t MaxStripByteCount(uint64_t start) const;
  // The decoder's CheckFirstPiece on the next piece, so that a picture its decoder would
  // refuse at once is refused before the rows and converters are allocated.
  ERetcode CheckFirstPiece();
  ERetcode DecodeNextToBuffer();
  // Decodes the next piece into out (positioned at its start by the caller).
  ERetcode DecodeNextToStream(VStream* out);
  // The decoder's ReleaseBuffers, then Release.
  void End();
  void Release();

  static void ReverseBits(uint8_t* data, uint64_t length);

  BaseDecoder* decoder() const { return decoder_; }
  uint8_t* buffer() const { return static_cast<uint8_t*>(buffer_.get()); }
  // Of the last piece decoded, which has `rows` rows, the first `visible` rows that its data
  // reached (whole pieces give `visible`).
  uint32_t RowsWithData(uint32_t rows, uint32_t visible) const;
  uint32_t full_size() const { return full_size_; }
  uint32_t last_size() const { return last_size_; }
  uint32_t rows_per_strip() const { return rows_per_strip_; }
  int32_t tile_width() const { return tile_width_; }
  int32_t tile_length() const { return tile_length_; }
  bool tiled() const { return tiles_ != nullptr; }
  uint32_t next_index() const { return next_; }
  // The next strip or tile to read (the planar loops start each plane at its first).
  void set_next_index(uint32_t index) { next_ = index; }

 private:
  ERetcode BeginStrips(uint64_t row_bytes, uint64_t* full, uint64_t* last);
  ERetcode BeginTiles(uint64_t* full, uint64_t* last);
  // The bytes of a piece of `rows` rows `width` pixels wide, rows of `row_bytes` unless the
  // layout is one of subsampled YCbCr units.
  uint64_t PieceBytes(uint64_t rows, uint64_t width, uint64_t row_bytes) const;
  ERetcode SelectPredictor();
  // Reads strip `index`, of `stored` bytes, whole into raw_ from where the input stands (its
  // start); returns the bytes read.
  uint64_t ReadWholeStrip(uint32_t index, uint64_t stored);
  // Predictor and byte swap over `bytes` decoded bytes.
  void FinishRows(uint8_t* data, uint64_t bytes);
  ERetcode FinishStream(VStream* out, uint32_t expected);

  Reader* owner_;
  VStream* input_ = nullptr;
  VStream* output_ = nullptr;
  BaseDecoder* decoder_ = nullptr;
  IFDItem* offsets_ = nullptr;
  IFDItem* byte_counts_ = nullptr;
  IFDItem* tiles_ = nullptr;
  IFDItem* tile_counts_ = nullptr;
  Predictor predictor_ = nullptr;
  PageBuffer buffer_;
  PageBuffer raw_;
  uint64_t raw_size_ = 0;
  // Of the last piece decoded: its size and the bytes its decoder wrote.
  uint64_t expected_ = 0;
  uint64_t produced_ = 0;
  // Strips read whole into raw_ with one read, then decoded from memory (see Begin).
  bool whole_strips_ = false;
  uint64_t file_size_ = 0;
  uint32_t next_ = 0;
  uint32_t full_size_ = 0;
  uint32_t last_size_ = 0;
  int32_t tile_width_ = 0;
  int32_t tile_length_ = 0;
  uint32_t rows_per_strip_ = 0;
  uint32_t row_bytes_ = 0;
  uint32_t bits_ = 0;
  uint32_t bytes_per_sample_ = 0;
  uint32_t stride_ = 1;
  bool reversed_ = false;
  bool swap_ = false;
};

}  // namespace glib::Libtiff
