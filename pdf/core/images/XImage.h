// Images of a read page: image XObjects and inline images with their size, depth, colour
// space, Decode array and samples, converted once into rows the output device draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PDFBase.h"

namespace pdf {

class SPDFObject;
class SDictObj;
class SStreamObj;
class TColorSpace;
class TColorSpaceList;
class TFilterList;
class TParser;
class TPDFDoc;

// Pixel formats of converted images (the imaging core's values).
inline constexpr uint32_t kFormatGray1 = 0x01010101;
inline constexpr uint32_t kFormatPalette2 = 0x02010102;
inline constexpr uint32_t kFormatPalette4 = 0x02010104;
inline constexpr uint32_t kFormatPalette8 = 0x02010108;
inline constexpr uint32_t kFormatBGR24 = 0x03010308;

// Image flags.
inline constexpr uint32_t kImageMask = 0x0001;
inline constexpr uint32_t kImageDrawn = 0x0002;
inline constexpr uint32_t kImageInvertedDecode = 0x0010;
inline constexpr uint32_t kImageOwnsData = 0x0080;
inline constexpr uint32_t kImagePaddedRows = 0x0100;
inline constexpr uint32_t kImageDct = 0x0400;
inline constexpr uint32_t kImageJbig2 = 0x0800;

struct TPalette {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  int32_t capacity = 256;
  uint32_t entries[256] = {};  // 0x00RRGGBB
  int32_t used = 0;
  void Reset();
  void CopyFrom(const TPalette& other);
  // 78 for an index of 256 or more.
  void SetItem(int32_t index, uint32_t value);
  uint32_t GetItem(int32_t index) const;
  void Reverse();
};

class TXObject : public TPDFBase {
 public:
  enum Kind { kImage = 1, kForm = 2 };
  TXObject(const char* name, size_t length, int kind);
  ~TXObject() override;
  const char* name() const { return name_; }
  int kind() const { return kind_; }

 private:
  char* name_ = nullptr;
  int32_t kind_;
};

// List callbacks of named XObject records (images and forms): two records by name, and a
// record against an SNameKey; -2 for a null item or key.
int CompareXObjectNames(const void* item, const void* key, void* user_data);
int CompareXObjectNameKey(const void* item, const void* key, void* user_data);

class TXImage : public TXObject {
 public:
  TXImage(TPDFDoc* document, const char* name, size_t length);
  ~TXImage() override;

  // An image XObject: its stream dictionary's entries in file order (the colour space read
  // through `spaces`, unnamed and not kept) and its decoded data. Its SMask and Mask streams
  // are read as images of their own; a Mask array is kept as colour-key ranges. A mask's own
  // masks are not read (`as_mask`), and it keeps its Matte entry.
  void ReadStream(SStreamObj* stream, TColorSpaceList* spaces, bool as_mask = false);
  void ReadDecodeArray(const SPDFObject* array);
  void NoteFilters(const SPDFObject* value);
  // 1, 2, 4, 8 and 16 are drawn; others raise 152 when the image is converted.
  void SetBitsPerComponent(int32_t bits);
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void SetImageMask(bool mask);
  void SetIntent(int32_t intent) { intent_ = intent; }
  void SetColorSpace(const TColorSpace* space) { space_ = space; }
  // Keeps min(n, expected size) bytes in a zero-filled buffer of the expected size (error 75
  // when that exceeds the decode limit).
  void SetData(const uint8_t* bytes, size_t n);

  // Converts the samples for drawing and answers the pixel format: gray and palette rows
  // (with the image's palette) for the gray families, blue-green-red rows for the others.
  // `current_intent` serves when the image has no Intent. A second call answers the first
  // result. Errors: 42 gray depth, 43 Pattern, 79 Lab, 152 depth, 62 colour spaces.
  uint32_t Convert(int current_intent);
  // The converted rows (packed), their count of bytes and the format of the last Convert.
  const uint8_t* data() const { return data_; }
  size_t data_length() const { return data_length_; }
  uint32_t format() const { return format_; }
  const TPalette& palette() const { return *palette_; }
  TPalette& palette() { return *palette_; }
  // Bytes of one converted row.
  size_t RowBytes() const;
  // The converted image as packed blue-green-red rows into `out` (width x height x 3 bytes):
  // gray and palette rows through the palette.
  void ToBGR(uint8_t* out) const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t bits_per_component() const { return bits_; }
  uint32_t flags() const { return flags_; }
  int32_t intent() const { return intent_; }
  const TColorSpace* color_space() const { return space_; }
  int32_t decode_count() const { return decode_count_; }
  void GetDecodePair(int32_t index, float* minimum, float* maximum) const;
  size_t expected_size() const { return expected_; }
  // What the image's decoded data lack (its stream's damage, a static text); null when whole.
  const char* damage() const { return damage_; }

  // The soft mask (SMask: its samples are the image's alpha) and the stencil mask (a Mask
  // stream, an image mask whose painted samples keep the image); null when absent.
  TXImage* soft_mask() const { return soft_mask_.get(); }
  TXImage* stencil_mask() const { return stencil_mask_.get(); }
  // The colour-key ranges of a Mask array: min and max per component, raw sample values.
  const std::vector<int32_t>& color_key() const { return color_key_; }
  // After Convert: one byte per pixel, non-zero where the colour key leaves the pixel
  // unpainted (empty without a usable key: one whose length is not twice the components).
  const std::vector<uint8_t>& key_mask() const { return key_mask_; }
  // A soft mask's Matte: the colour its image was premultiplied with, one value (0 to 1) per
  // component of the image's colour space; empty when absent.
  const std::vector<float>& matte() const { return matte_; }

 protected:
  // Bytes the samples take: rows of width x components x bits, padded to bytes.
  uint64_t ExpectedSize() const;
  // Samples of `components` per pixel made 8 bits each (16 bits: the high byte).
  uint8_t* UnpackSamples(int32_t components) const;
  // Whether a Decode pair other than [0 1] applies to one of the first `components`.
  bool MapsSamples(int32_t components) const;
  // Maps 8-bit samples of `components` per pixel through the Decode pairs: a component of
  // range [0 1] takes Dmin + v / 255 * (Dmax - Dmin) for its sample v.
  void ApplyDecode(uint8_t* samples, size_t pixels, int32_t components) const;
  // Indexed samples of `depth` bits through a Decode pair other than [0 2^depth-1], one index
  // a byte: Dmin + i * (Dmax - Dmin) / (2^depth - 1), rounded and held to 0..hival. Empty
  // when no such pair applies.
  std::vector<uint8_t> DecodedIndices(int32_t hival, int depth) const;
  uint32_t ConvertForFamily(int family, int intent, int depth);
  void MakeGrayPalette();
  void ReplaceData(uint8_t* fresh, size_t length);
  // Components of one sample as stored (the colour space's inputs, 1 for masks and Indexed).
  uint32_t StoredComponents() const;
  void ReadMask(SPDFObject* value, TColorSpaceList* spaces, bool soft);
  void MakeKeyMask();

  TPDFDoc* document_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bits_ = 0;
  int32_t intent_ = 0;
  uint32_t flags_ = 0;
  const TColorSpace* space_ = nullptr;  // not owned
  float* decode_ = nullptr;             // pairs
  int32_t decode_count_ = 0;
  uint8_t* data_ = nullptr;
  size_t data_length_ = 0;
  size_t expected_ = 0;
  TPalette* palette_;
  uint32_t format_ = 0;
  bool converted_ = false;
  const char* damage_ = nullptr;
  std::unique_ptr<TXImage> soft_mask_, stencil_mask_;
  std::vector<int32_t> color_key_;
  std::vector<uint8_t> key_mask_;
  std::vector<float> matte_;
};

// An inline image: its abbreviated dictionary read entry by entry, and its data decoded
// through its own filters.
class SInlineImage : public TXImage {
 public:
  explicit SInlineImage(TPDFDoc* document);
  ~SInlineImage() override;
  // The keyword id of a 1- to 4-byte abbreviation, or -3.
  static int AbbreviationToKeyword(const uint8_t* text, size_t length);
  // One entry; `spaces` serves named and Indexed colour spaces (null: none defined).
  void TreatEntry(const SPDFObject* key, SPDFObject* value, TColorSpaceList* spaces);
  // Reads every entry of the dictionary BI gave.
  void ReadDictionary(const SDictObj* dict, TColorSpaceList* spaces);
  // The data between ID and EI, decoded through the image's filters (with the limits of
  // `parser`, or the default ones when null).
  void SetRawData(TParser* parser, const uint8_t* bytes, size_t n);
  int32_t color_family() const { return family_; }

 private:
  void TreatInlineCS(SPDFObject* value, TColorSpaceList* spaces);
  int32_t family_ = 0;
  SDictObj* filters_dict_;  // owns the filter list the data are decoded with
};

}  // namespace pdf
