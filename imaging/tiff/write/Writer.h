// glib::Libtiff::Writer: writes TIFF and BigTIFF files page by page through a VStream, new or
// appended to an existing file. The caller sets the tags of a page, hands its rows to WriteRow
// and closes the page with WriteDirectory. Each page's directory is reserved ahead of its
// image data and filled last; strips or tiles are coded by the encoder of the page's
// Compression; out-of-line values follow the image data in tag order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/Array.h"
#include "imaging/base/HashTable.h"
#include "imaging/base/IFDItem.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"

namespace glib::Libtiff {

struct TagCustomize;
class TIFFWriterCodec;

// One tag of the directory being built; values in host byte order.
struct IFDItemW {
  IFDItemW() = default;
  IFDItemW(const IFDItemW&) = delete;
  IFDItemW& operator=(const IFDItemW&) = delete;
  ~IFDItemW() { Release(); }

  // Replaces the values by a copy of size bytes (no heap for up to 8 bytes).
  void SetBytes(const void* bytes, uint64_t size);
  void Release();
  uint64_t GetUInt(uint64_t n) const;

  uint32_t tag = 0;
  uint32_t type = 0;
  uint64_t count = 0;
  uint64_t size = 0;
  uint8_t inline_buffer[8] = {};
  uint8_t* data = inline_buffer;
  uint8_t element_size = 0;
  // The value is a directory block (classic TIFF directories counted from an absent 8-byte
  // header) that is relocated to where it is written.
  bool block = false;
};

// Numerator and denominator of a RATIONAL for a double: whole numbers over 1, others over the
// largest power of 8 that keeps value and denominator below 2^28.
void RationalFromDouble(double value, uint32_t* numerator, uint32_t* denominator);

// RowsPerStrip for strips (and one-image-wide tiles): 8 KB strips, JPEG (7) strips a multiple
// of 8 rows and at least 64, old-style JPEG (6) one strip.
uint32_t ComputeRowsPerStrip(uint32_t width,
                             uint32_t height,
                             uint32_t bits_per_pixel,
                             uint32_t compression);

class Writer {
 public:
  using RowRoutine = void (*)(uint8_t* row, uint32_t row_bytes, uint32_t stride_bytes);

  static constexpr uint64_t kClassicLimit = uint64_t{1} << 32;

  Writer(void* user,
         VStream* output,
         bool append,
         bool little_endian,
         bool tiles,
         bool big_tiff,
         gen::basic_string<char>* error_text);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes the header, or in append mode reads the existing file's header and directory
  // chain and takes over its byte order and format. False on a bad header, a failed seek or
  // write, or a chain that goes backwards or loops.
  bool Open();

  void SetNumber(uint32_t tag, uint64_t value);
  void SetRational(uint32_t tag, double value);
  // Raw values; RATIONAL and SRATIONAL values are doubles (8 bytes each).
  void SetItem(uint32_t tag, uint32_t type, const void* values, uint64_t byte_size);
  void SetValue(uint32_t tag, uint32_t type, uint64_t value);
  void SetData(uint32_t tag, uint32_t type, const void* block, uint64_t size);
  void CopyItem(const IFDItem& item);
  IFDItemW* FindItem(uint32_t tag) const;
  void RemoveItem(uint32_t tag);
  // The caller's extra tags, applied when the next directory is reserved (not owned).
  void SetTagCustomize(gen::array_ptr<TagCustomize>* list) { custom_tags_ = list; }

  // One row of ImageWidth pixels; the row buffer may be changed (predictor, byte swapping).
  ERetcode WriteRow(uint8_t* row);
  ERetcode WriteDirectory();
  ERetcode FinishDirectory();
  bool AppendDirectory();
  void ClearItems();

  // Encoder options: quality or Deflate level, JPEG densities, reversed sampling word.
  gen::array<int32_t>& options() { return options_; }
  void set_row_routine(RowRoutine routine) { row_routine_ = routine; }
  VStream* output() const { return output_; }
  bool big_endian_output() const { return big_endian_output_; }
  bool little_endian() const { return !big_endian_output_; }
  bool big_tiff() const { return big_tiff_; }
  uint32_t compression() const { return compression_; }
  uint32_t rows_per_strip() const { return rows_per_strip_; }
  // The width of the rows the encoder receives: the image's, or a tile's in a tiled image.
  uint32_t image_width() const { return coded_width_; }
  uint32_t image_length() const { return length_; }
  uint32_t bits_per_sample() const { return bits_per_sample_; }
  uint32_t samples_per_pixel() const { return samples_per_pixel_; }
  uint64_t row_bytes() const { return row_bytes_; }
  gen::basic_string<char>* error_text() const { return error_text_; }
  uint32_t item_count() const { return items_.Count(); }

 private:
  using RowFunction = ERetcode (Writer::*)(uint8_t* row);

  ERetcode StartImage(uint8_t* row);
  ERetcode PutRow(uint8_t* row);
  IFDItemW* Item(uint32_t tag, uint32_t type);
  void ApplyCustomTags();
  // The 4 GB rule: MFSE when the page is the file's first, else the page is taken back and
  // the result is MSFT.
  ERetcode TakeBackPage();
  bool WriteOffset(uint64_t position, uint64_t value);
  void EndPage();

  RowFunction row_function_;
  gen::basic_string<char>* error_text_;
  gen::array<int32_t> options_{64, 32};
  uint32_t compression_ = 1;
  uint32_t strip_rows_ = 0;
  uint32_t rows_written_ = 0;
  uint32_t rows_per_strip_ = 0;
  uint64_t row_bytes_ = 0;
  uint64_t image_row_bytes_ = 0;
  std::vector<uint8_t> padded_row_;
  uint32_t width_ = 0;
  uint32_t coded_width_ = 0;
  uint32_t length_ = 0;
  uint32_t pixel_bytes_ = 0;
  uint32_t bits_per_sample_ = 0;
  uint32_t samples_per_pixel_ = 0;
  RowRoutine row_routine_ = nullptr;
  VStream* output_;
  uint32_t offset_size_;
  bool append_;
  bool big_tiff_;
  bool swap_samples_ = false;
  uint64_t link_position_;
  uint64_t old_link_position_ = 0;
  uint64_t directory_position_ = 0;
  uint32_t reserved_items_ = 0;
  bool little_endian_;
  bool tiles_;
  bool big_endian_output_;
  bool page_started_ = false;
  gen::array_ptr<IFDItemW> items_{64, 32, 1};
  HashTable table_;
  std::unique_ptr<TIFFWriterCodec> encoder_;
  gen::array<uint64_t> offsets_{64, 32};
  gen::array<uint64_t> byte_counts_{64, 32};
  uint32_t offsets_tag_ = 273;
  uint32_t counts_tag_ = 279;
  gen::array_ptr<TagCustomize>* custom_tags_ = nullptr;
};

}  // namespace glib::Libtiff
