/*
 * Supplies the two callbacks through which the DCTDecode filter reads JPEG data with the imaging
 * library's loader. The caller asks the header callback for the dimensions and bytes per pixel,
 * allocates the pixels itself, and then has the second callback decode into them. Both start a new
 * loader over the same bytes, so no state is carried between them, and keep_native must be the
 * same in both calls.
 */
#include "pdf/core/filters/DctDecoder.h"

#include <cstring>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Loader.h"

namespace pdf {
namespace {

using glib::Libjpeg::AllocateHeapRaster;
using glib::Libjpeg::Loader;
using glib::Libjpeg::ReleaseHeapRaster;

// The pixel format the loader will choose: 8 bits per sample, the colour model kept for
// CMYK and Lab colour spaces.
glib::EFormat OutputFormat(const Loader& loader, bool keep_native) {
  // Decode hands the loader the same 2 and keep_native; if they differed, the pixel size reported
  // from the header could be wrong.
  return glib::Libjpeg::ChooseOutputFormat(loader.color_model, loader.precision, loader.components,
                                           2, false, keep_native, false);
}

bool ReadHeader(const uint8_t* data,
                size_t n,
                bool keep_native,
                int32_t* width,
                int32_t* height,
                int32_t* bytes_per_pixel) {
  VMemStream input(const_cast<uint8_t*>(data), n);
  Loader loader(&input, nullptr, nullptr);
  if (!(loader.ReadHeader() == glib::kRCOK))
    return false;
  const uint32_t bits = glib::BitsPerPixel(OutputFormat(loader, keep_native));
  // The caller sizes its rows in whole bytes per pixel, so other formats are refused.
  if (bits == 0 || bits % 8 != 0)
    return false;
  *width = loader.width;
  *height = loader.height;
  *bytes_per_pixel = static_cast<int32_t>(bits / 8);
  return true;
}

bool Decode(const uint8_t* data,
            size_t n,
            bool keep_native,
            uint8_t* pixels,
            size_t row_bytes,
            int32_t* colour_model) {
  VMemStream input(const_cast<uint8_t*>(data), n);
  Loader loader(&input, AllocateHeapRaster, ReleaseHeapRaster);
  loader.keep_color_model = keep_native;
  loader.output_mode = 2;
  glib::CoreBitmap header;
  header.bytes_per_line = 0;  // packed rows
  const glib::ERetcode rc = loader.DecodeImage(&header);
  bool ok = rc == glib::kRCOK && header.pixels != nullptr;
  // A decoded row wider than the caller's would run into the next one, so it fails before anything
  // is copied.
  const uint64_t packed = ok ? header.GetRowBytes() : 0;
  ok = ok && packed <= row_bytes;
  if (ok) {
    for (int32_t y = 0; y < header.height; ++y)
      std::memcpy(pixels + static_cast<size_t>(y) * row_bytes,
                  header.pixels + static_cast<size_t>(y) * packed, static_cast<size_t>(packed));
    *colour_model = loader.color_model;
  }
  ReleaseHeapRaster(header.pixels);
  return ok;
}

}  // namespace

SDctDecoder JpegLoaderDctDecoder() {
  SDctDecoder decoder;
  decoder.read_header = ReadHeader;
  decoder.decode = Decode;
  return decoder;
}

}  // namespace pdf
