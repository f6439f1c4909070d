// Colour spaces: the twelve families with their conversion to blue, green, red bytes, their
// PDF form for written images, and the bridge from the imaging core's pixel formats
// (destination format, conversion of image rows).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PDFBase.h"

namespace glib {
struct CoreBitmap;
}

namespace pdf {

class SPDFObject;
class TParser;
class TStdEncryptor;

enum ColorFamily : int32_t {
  kCsNone = 0,
  kCsDeviceGray = 1,
  kCsDeviceRGB = 2,
  kCsDeviceCMYK = 3,
  kCsCalGray = 4,
  kCsCalRGB = 5,
  kCsCalCMYK = 6,
  kCsLab = 7,
  kCsICCBased = 8,
  kCsSeparation = 9,
  kCsDeviceN = 10,
  kCsIndexed = 11,
  kCsPattern = 12,
};

// The PDF keyword of a family 1..12; null for others.
const char* CStoKeyWord(int family);
// The family of a colour space keyword ("DeviceRGB", "RGB", "Indexed", ...); 0 for others.
int ColorFamilyFromKeyword(const char* text, size_t length);

// A colour space: every family converts packed samples (one byte per component, or packed
// indices for Indexed) and float colours to blue, green, red bytes.
class TColorSpace : public TPDFBase {
 public:
  TColorSpace();
  explicit TColorSpace(int family,
                       const char* name = nullptr,
                       size_t name_length = 0,
                       int32_t number = -1,
                       int32_t generation = -1);
  ~TColorSpace() override;

  // Components a family takes before the parser refines it (62 above 12).
  static int32_t FGetComponentsQuant(int family);

  int family() const { return family_; }
  int32_t components() const { return components_; }
  void SetComponentsCount(int32_t count) { components_ = count; }
  const char* name() const { return name_; }
  // Numbers -1 are stored as 0; a length 0 takes the whole zero-terminated name.
  void SetNameAndId(const char* name, size_t length, int32_t number, int32_t generation);
  void SetName(const char* name, size_t length);
  // Copies name, family, numbers, ranges, components count and the owns-data flag.
  TColorSpace* Assign(const TColorSpace* other);
  bool IsCIEBased() const { return family_ >= kCsCalGray && family_ <= kCsICCBased; }

  virtual TColorSpace* Clone() const;
  // Clamps a float colour to the family's ranges in place.
  virtual void ClampColor(float* colour) const;
  // Converts `count` pixels of `source` to `dest`: OutputBytes() bytes a pixel (blue, green,
  // red first). `intent`: 1 perceptual .. 4 absolute colorimetric, others relative
  // colorimetric. `bits`: bits per index (Indexed only). Returns 1, or 0 when a fallback ran.
  virtual int Cnv_to_RGB(const uint8_t* source,
                         uint8_t* dest,
                         size_t count,
                         int intent,
                         int bits) const;
  // Float colours (components() floats each) to BGR bytes, 3 a colour.
  virtual int CnvFloats_to_RGB(const float* source,
                               uint8_t* dest,
                               size_t count,
                               int intent,
                               int bits) const;
  // Bytes Cnv_to_RGB writes a pixel: 4 for the CMYK families, 3 otherwise.
  virtual int OutputBytes() const { return 3; }
  // Direct PDF form: a name for device spaces, [/Indexed base hival <lookup>] for Indexed;
  // null for families the writer does not produce.
  virtual SPDFObject* ToPDFObject(TParser* writer) const;

  float ranges[4][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
  // False for the thread's shared device spaces.
  bool owns_data = true;
  int32_t number = 0;
  int32_t generation = 0;

 protected:
  void CopyBase(const TColorSpace& other);
  int32_t family_ = kCsNone;
  int32_t components_ = 0;
  char* name_ = nullptr;
};

// Converts `count` pixels to 3 bytes each (BGR) whatever the space writes per pixel.
void ConvertToBGR(const TColorSpace& space,
                  const uint8_t* source,
                  uint8_t* dest,
                  size_t count,
                  int intent,
                  int bits);

class TCS_Device : public TColorSpace {
 public:
  explicit TCS_Device(int family,
                      const char* name = nullptr,
                      size_t name_length = 0,
                      int32_t number = -1,
                      int32_t generation = -1)
      : TColorSpace(family, name, name_length, number, generation) {}
  TColorSpace* Clone() const override;
  void ClampColor(float* colour) const override;
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  int OutputBytes() const override { return family_ == kCsDeviceCMYK ? 4 : 3; }
  void SetNotCached() { owns_data = false; }
  void SetCached() { owns_data = true; }
};

// CalCMYK is read as a DeviceCMYK copy (family 3).
class TCS_CalCMYK : public TCS_Device {
 public:
  TCS_CalCMYK() : TCS_Device(kCsDeviceCMYK) {}
  TColorSpace* Clone() const override;
};

class TCS_CIE_Cal : public TColorSpace {
 public:
  using TColorSpace::TColorSpace;
  float white_point[3] = {0, 1, 0};
  float black_point[3] = {0, 0, 0};
  float work_xyz[3] = {0, 0, 0};
};

// CalGray and CalRGB convert as their device families (no gamma, white point or matrix).
class TCS_CalGray : public TCS_CIE_Cal {
 public:
  explicit TCS_CalGray(const char* name = nullptr, size_t length = 0)
      : TCS_CIE_Cal(kCsCalGray, name, length) {}
  TColorSpace* Clone() const override;
  void ClampColor(float* colour) const override;
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  float gamma = 1;
};

class TCS_CalRGB : public TCS_CIE_Cal {
 public:
  explicit TCS_CalRGB(const char* name = nullptr, size_t length = 0)
      : TCS_CIE_Cal(kCsCalRGB, name, length) {}
  TColorSpace* Clone() const override;
  void ClampColor(float* colour) const override;
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  float gamma[3] = {0, 0, 0};
  float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

class TCS_Lab : public TCS_CIE_Cal {
 public:
  explicit TCS_Lab(const char* name = nullptr, size_t length = 0);
  TColorSpace* Clone() const override;
  void ClampColor(float* colour) const override;
  // Byte samples: L = b0 * 100 / 255, a = amin + b1, b = bmin + b2 (clamped to the range).
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  int CnvFloats_to_RGB(const float* source,
                       uint8_t* dest,
                       size_t count,
                       int intent,
                       int bits) const override;
  void SetWhitePoint(float x, float y, float z);
  void SetRange(float a_min, float a_max, float b_min, float b_max);
  // L, a, b to clamped, square-rooted r, g, b in 0..1.
  void LabToRGB(float l, float a, float b, float rgb[3]) const;
  float k[3] = {0, 0, 0};
  float range_ab[4] = {-100, 100, -100, 100};
};

class TCS_ICC_based : public TColorSpace {
 public:
  explicit TCS_ICC_based(const char* name = nullptr,
                         size_t length = 0,
                         int32_t number = -1,
                         int32_t generation = -1);
  TColorSpace* Clone() const override;
  void ClampColor(float* colour) const override;
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  int CnvFloats_to_RGB(const float* source,
                       uint8_t* dest,
                       size_t count,
                       int intent,
                       int bits) const override;
  // Reads the profile's data colour space into the profile kind and input format; a profile
  // that does not open, or whose space is not usable here, leaves them 0 (the alternate
  // converts then). The data must outlive the space.
  void LoadProfile(const uint8_t* data, size_t length);
  // Without an Alternate: the thread's device space for N = 1, 3 or 4, else error 61.
  void SetAltColorSpace();
  uint32_t input_format = 0;
  int32_t n = 1;
  const TColorSpace* alternate = nullptr;  // not owned
  float icc_ranges[4][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
  size_t profile_length = 0;
  const uint8_t* profile = nullptr;  // not owned
  int32_t profile_kind = 0;
};

class TCS_Indexed : public TColorSpace {
 public:
  explicit TCS_Indexed(const char* name = nullptr,
                       size_t length = 0,
                       int32_t number = -1,
                       int32_t generation = -1);
  ~TCS_Indexed() override;
  TColorSpace* Clone() const override;
  void ClampColor(float* colour) const override;
  // `bits` per index (1, 2, 4 or 8); count indices, packed from the first byte.
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  int OutputBytes() const override { return base_ != nullptr ? base_->OutputBytes() : 3; }
  SPDFObject* ToPDFObject(TParser* writer) const override;

  // N from the base's family: 62 for an Indexed or Pattern base, 42 for unknown families.
  void SetBaseColorSpace(const TColorSpace* base);
  // hival is brought into 0..255; the palette holds (hival + 1) * N bytes, a short lookup
  // zero-filled.
  void SetHival(int32_t value);
  void SetPalette(const uint8_t* data, size_t length);
  // The writer's palette over a device base: `count` entries 0x00RRGGBB.
  void SetFromPalette(int base_family, const uint32_t* palette, int count);
  // Index samples of `bits` to base components, N bytes each; indices above hival give
  // zeros. With width > 0, rows of `width` indices start on byte boundaries.
  void ExpandIndices(const uint8_t* source,
                     uint8_t* dest,
                     size_t indices,
                     int bits,
                     size_t width) const;

  const TColorSpace* base() const { return base_; }
  int base_family() const { return base_ != nullptr ? base_->family() : base_family_; }
  int32_t base_components() const { return n_; }
  int32_t hival() const { return hival_; }
  const uint8_t* palette() const { return palette_; }
  size_t palette_size() const { return palette_size_; }

 private:
  const TColorSpace* base_ = nullptr;  // not owned
  int32_t base_family_ = kCsDeviceRGB;
  int32_t n_ = 0;
  int32_t hival_ = 0;
  uint8_t* palette_ = nullptr;
  size_t palette_size_ = 0;
};

class SFuncObj;

// Separation: one tint per pixel through the tint transform into the alternate space.
// DeviceN (a subclass) takes one tint per colorant.
class TCS_Separation : public TColorSpace {
 public:
  explicit TCS_Separation(const char* name = nullptr,
                          size_t length = 0,
                          int32_t number = -1,
                          int32_t generation = -1,
                          int family = kCsSeparation);
  ~TCS_Separation() override;
  TColorSpace* Clone() const override;
  int Cnv_to_RGB(const uint8_t* source,
                 uint8_t* dest,
                 size_t count,
                 int intent,
                 int bits) const override;
  int CnvFloats_to_RGB(const float* source,
                       uint8_t* dest,
                       size_t count,
                       int intent,
                       int bits) const override;
  // 62 for an alternate of family 9 or above; the components count becomes the alternate's.
  void SetAltColorSpace(const TColorSpace* alternate);
  // Counted; null means no transform (the name Identity).
  void SetTintTransform(SFuncObj* function);
  void SetColorant(const char* text, size_t length);
  // Tints a pixel takes in image samples.
  int32_t inputs() const { return inputs_; }

  const TColorSpace* alternate() const { return alternate_; }
  const SFuncObj* tint_transform() const { return tint_; }
  const char* colorant() const { return colorant_; }

 protected:
  void CopySeparation(const TCS_Separation& other);
  // One colour of `inputs()` tints in 0..1 to three BGR bytes.
  void TintToBGR(const float* tints, uint8_t* dest, int intent) const;
  const TColorSpace* alternate_ = nullptr;  // not owned
  SFuncObj* tint_ = nullptr;                // counted
  char* colorant_ = nullptr;
  int32_t inputs_ = 1;
};

class TCS_DeviceN : public TCS_Separation {
 public:
  explicit TCS_DeviceN(const char* name = nullptr,
                       size_t length = 0,
                       int32_t number = -1,
                       int32_t generation = -1)
      : TCS_Separation(name, length, number, generation, kCsDeviceN) {}
  ~TCS_DeviceN() override;
  TColorSpace* Clone() const override;
  void AddColorantName(const char* text, size_t length);
  uint32_t colorant_count() const { return names_count_; }
  const char* colorant_name(uint32_t i) const { return i < names_count_ ? names_[i] : nullptr; }

 private:
  char** names_ = nullptr;
  uint32_t names_count_ = 0;
};

class TCS_Pattern : public TColorSpace {
 public:
  explicit TCS_Pattern(const char* name = nullptr, size_t length = 0)
      : TColorSpace(kCsPattern, name, length) {}
  TColorSpace* Clone() const override;
};

// The calling thread's shared device space of family 1, 2 or 3 (made on first use, owned by
// the thread context; owns_data false). Raises 85 on a thread without a context.
TColorSpace* DeviceColorSpace(int family);
// Makes the three shared device spaces of the calling thread.
void InitDeviceColorSpaces();
// Deletes a space unless it is null, named, numbered or a shared device space.
void ReleaseColorSpace(TColorSpace* space);

// The PDF destination format for the writer's bits per pixel: 1 -> 0x01010101 (1-bit),
// 4 -> 0x02010104, 8 -> 0x02010108, 24 and more -> 0x03010308; 0 for other values.
uint32_t DestinationFormat(int bits_per_pixel);

// The colour space for a destination format and the source image's palette: 1-bit gives
// DeviceGray when the data is CCITT-coded or both palette entries are gray, else Indexed over
// the two colours; 4- and 8-bit give Indexed over the palette (2^bits entries); RGB gives
// DeviceRGB. *bits receives the bits per component and *invert is set when a 1-bit gray image
// has its bright entry first (Decode [1 0]).
TColorSpace* ColorSpaceForImageFormat(uint32_t dest_format,
                                      const uint32_t* palette,
                                      bool ccitt,
                                      int32_t* bits,
                                      bool* invert);

// Copies `pixels` three-byte pixels with the first and third byte of each exchanged (BGR to
// RGB); `in` and `out` may be the same buffer.
void SwapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);

// The image's rows converted to packed rows of the destination format in PDF sample order
// (red first). Returns a PDFAlloc block and its length, or null when the pair is not
// supported.
uint8_t* ConvertImageRows(const glib::CoreBitmap& image, uint32_t dest_format, size_t* length);
// The length of one converted row, or 0 when the pair is not supported.
size_t ImageRowBytes(const glib::CoreBitmap& image, uint32_t dest_format);
// The image's own rows when converting them would only copy them (same depth, rows already
// of ImageRowBytes each, top row first); null when they need converting.
const uint8_t* ImageRowsInPlace(const glib::CoreBitmap& image, uint32_t dest_format);
// Converts rows first..first+count-1 into `out` (count rows of ImageRowBytes each); false
// when the pair is not supported, the rows lie outside the image or a row fails.
bool ConvertImageBand(const glib::CoreBitmap& image,
                      uint32_t dest_format,
                      int32_t first,
                      int32_t count,
                      uint8_t* out);

}  // namespace pdf
