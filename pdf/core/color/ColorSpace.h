// The colour spaces that written page images use: the device families and Indexed over an
// image palette, their PDF form, and the bridge from the imaging core's pixel formats
// (destination format, conversion of image rows).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Memory.h"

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
  kCsIndexed = 11,
};

// The PDF keyword of a family ("DeviceGray", "DeviceRGB", "DeviceCMYK", "Indexed"); null for
// others.
const char* CStoKeyWord(int family);

class TColorSpace {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  explicit TColorSpace(int family);
  virtual ~TColorSpace();
  TColorSpace(const TColorSpace&) = delete;
  TColorSpace& operator=(const TColorSpace&) = delete;

  int family() const { return family_; }
  int32_t components() const { return components_; }
  // Components times the bits needed to hold one: the size of one colour in a lookup.
  int32_t FGetComponentsQuant() const { return components_; }
  // Direct PDF form: a name for device spaces, [/Indexed base hival <lookup>] for Indexed.
  virtual SPDFObject* ToPDFObject(TParser* writer) const;
  virtual TColorSpace* Clone() const;

  bool owns_data = true;

 protected:
  int32_t family_;
  int32_t components_;
};

class TCS_Indexed : public TColorSpace {
 public:
  TCS_Indexed();
  // The base space's family (gray or RGB) and `count` palette entries 0x00RRGGBB.
  void SetFromPalette(int base_family, const uint32_t* palette, int count);
  SPDFObject* ToPDFObject(TParser* writer) const override;
  TColorSpace* Clone() const override;
  // The lookup is written as a string that the document encrypts with its parent's numbers.
  int32_t hival = 0;
  int32_t base_family = kCsDeviceRGB;
  uint8_t lookup[256 * 3] = {};
};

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
// Converts rows first..first+count-1 into `out` (count rows of ImageRowBytes each); false
// when the pair is not supported, the rows lie outside the image or a row fails.
bool ConvertImageBand(const glib::CoreBitmap& image,
                      uint32_t dest_format,
                      int32_t first,
                      int32_t count,
                      uint8_t* out);

}  // namespace pdf
