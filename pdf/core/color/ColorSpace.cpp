// The bridge from the imaging core's pixel formats to the colour spaces of written images.
#include "pdf/core/color/ColorSpace.h"

#include <cstring>

#include "imaging/convert/PixelConverter.h"
#include "imaging/spool/CoreBitmap.h"
#include "pdf/core/objects/Objects.h"

namespace pdf {
namespace {

// Picks the PDF destination format and colour space for a written image and turns its rows into
// packed samples of that format. ImageRowBytes decides whether a source and destination pair can
// be handled; the band, whole-image and in-place functions call it first and take 0 as a refusal.
// Rows then take one of three routes: a red and blue swap for 24-bit sources, a plain copy for
// equal single-sample depths, or the pixel converter for other sources going to RGB.
bool IsGrayEntry(uint32_t c) {
  const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return r == g && g == b;
}

uint32_t Brightness(uint32_t c) {
  // The weights sum to 256, so white gives 65280 and nothing overflows; results are only compared
  // with each other.
  return ((c >> 16) & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + (c & 0xFF) * 29;
}

}  // namespace

uint32_t DestinationFormat(int bits_per_pixel) {
  if (bits_per_pixel == 1)
    return 0x01010101;
  if (bits_per_pixel == 4)
    return 0x02010104;
  if (bits_per_pixel == 8)
    return 0x02010108;
  if (bits_per_pixel >= 24)
    return 0x03010308;
  return 0;
}

TColorSpace* ColorSpaceForImageFormat(uint32_t dest,
                                      const uint32_t* palette,
                                      bool ccitt,
                                      int32_t* bits,
                                      bool* invert) {
  *invert = false;
  // Tested before the low byte is used: RGB also has 8 there and would otherwise become an Indexed
  // space.
  if (dest == 0x03010308) {
    *bits = 8;
    return new TColorSpace(kCsDeviceRGB);
  }
  const int bpc = static_cast<int>(dest & 0xFF);
  *bits = bpc;
  // Both palette entries are read to set the invert flag even for CCITT data, so a 1-bit image
  // needs a palette of two. White first and black second compares 65280 > 0 and inverts; equal
  // entries do not.
  if (bpc == 1 && (ccitt || (IsGrayEntry(palette[0]) && IsGrayEntry(palette[1])))) {
    *invert = Brightness(palette[0]) > Brightness(palette[1]);
    return new TColorSpace(kCsDeviceGray);
  }
  auto* indexed = new TCS_Indexed();
  indexed->SetFromPalette(kCsDeviceRGB, palette, 1 << bpc);
  return indexed;
}

void SwapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
  const uint8_t* end = in + pixels * 3;
  for (; in != end; in += 3, out += 3) {
    // All three bytes are read before any is written, which is what lets both buffers be the same.
    const uint8_t b = in[0], g = in[1], r = in[2];
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
}

namespace {

// Same depth: the packed rows as they are (palette indices keep their meaning). Both sides
// have one sample a pixel: an index or grey row expanded to RGB goes through the converter.
bool SameBits(uint32_t src, uint32_t dest) {
  return (dest & 0xFF) == (src & 0xFF) && ((src >> 8) & 0xFF) == 1 && ((dest >> 8) & 0xFF) == 1 &&
         ((src >> 24) & 0x3F) != glib::kColorRGB;
}

bool SetupConverter(const glib::CoreBitmap& image, glib::PixelConverter* converter) {
  converter->swap = true;
  return converter->Setup(image, glib::EFormat::kRgb24, 0, false) == glib::kRCOK &&
         converter->has_kernel();
}

}  // namespace

size_t ImageRowBytes(const glib::CoreBitmap& image, uint32_t dest) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0)
    return 0;
  const uint32_t src = glib::FormatValue(image.format);
  const uint64_t width = static_cast<uint64_t>(image.width);
  // Rounds up to whole bytes: 10 pixels take 2 bytes at 1 bit and 30 as RGB. The 64-bit width
  // keeps the multiplication from overflowing.
  const uint64_t out_row = (width * (dest == 0x03010308 ? 24 : (dest & 0xFF)) + 7) / 8;
  if (SameBits(src, dest) || src == 0x03010308) {
    if (!SameBits(src, dest) && dest != 0x03010308)
      return 0;
    return static_cast<size_t>(out_row);
  }
  // Colour reduction to a palette is the caller's work.
  if (dest != 0x03010308)
    return 0;
  // Set up only to learn whether the conversion exists; ConvertImageBand builds its own converter.
  glib::PixelConverter converter;
  return SetupConverter(image, &converter) ? static_cast<size_t>(out_row) : 0;
}

bool ConvertImageBand(const glib::CoreBitmap& image,
                      uint32_t dest,
                      int32_t first,
                      int32_t count,
                      uint8_t* out) {
  const size_t out_row = ImageRowBytes(image, dest);
  // Subtracting avoids overflow in first + count. With height 100 and first 90, a count of 10
  // passes and 11 fails.
  if (out_row == 0 || first < 0 || count < 0 || count > image.height - first)
    return false;
  const uint32_t src = glib::FormatValue(image.format);
  const uint64_t in_row = image.GetRowBytes();
  const int32_t end = first + count;
  if (src == 0x03010308 && dest == 0x03010308) {
    for (int32_t y = first; y < end; ++y, out += out_row)
      SwapRedBlue(image.pixels + in_row * static_cast<uint64_t>(y), out,
                  static_cast<size_t>(image.width));
    return true;
  }
  if (SameBits(src, dest)) {
    // Source rows advance by their own stride while only out_row bytes are copied, so row padding
    // is dropped.
    for (int32_t y = first; y < end; ++y, out += out_row)
      std::memcpy(out, image.pixels + in_row * static_cast<uint64_t>(y), out_row);
    return true;
  }
  glib::PixelConverter converter;
  if (!SetupConverter(image, &converter))
    return false;
  // A failing row stops the loop, leaving the earlier rows already written to the output.
  for (int32_t y = first; y < end; ++y, out += out_row)
    if (converter.ConvertRow(y, out) == nullptr)
      return false;
  return true;
}

const uint8_t* ImageRowsInPlace(const glib::CoreBitmap& image, uint32_t dest) {
  const uint32_t src = glib::FormatValue(image.format);
  // RGB fails SameBits because it has three samples a pixel, so it never goes out in place: its
  // bytes need swapping.
  if (image.pixels == nullptr || image.height <= 0 || !SameBits(src, dest))
    return nullptr;
  const size_t out_row = ImageRowBytes(image, dest);
  // The strides must match, as padding would end up among the samples. The pointer still belongs
  // to the image.
  return out_row != 0 && image.GetRowBytes() == out_row ? image.pixels : nullptr;
}

uint8_t* ConvertImageRows(const glib::CoreBitmap& image, uint32_t dest, size_t* length) {
  const size_t out_row = ImageRowBytes(image, dest);
  if (out_row == 0)
    return nullptr;
  const uint64_t total = uint64_t{out_row} * static_cast<uint64_t>(image.height);
  // The extra byte is not counted in the length. The caller owns the block, and the length is set
  // only on success.
  auto* out = static_cast<uint8_t*>(PDFAlloc(static_cast<size_t>(total) + 1));
  if (!ConvertImageBand(image, dest, 0, image.height, out)) {
    PDFFree(out);
    return nullptr;
  }
  *length = static_cast<size_t>(total);
  return out;
}

}  // namespace pdf
