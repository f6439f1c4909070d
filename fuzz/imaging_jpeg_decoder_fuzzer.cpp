// The JPEG loader over arbitrary bytes with a low frame limit. The first byte picks the
// output mode, strict decoding, raster or row-stream output, raw components, the kept colour
// model and the thumbnail path; the rest is the JPEG stream.
#include <cstdint>
#include <memory>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  glib::SetDecoderByteLimit(uint64_t{1} << 24);
  const uint8_t flags = data[0];
  VMemStream in(const_cast<uint8_t*>(data + 1), size - 1);
  glib::Libjpeg::Loader loader(&in, glib::Libjpeg::AllocateHeapRaster,
                               glib::Libjpeg::ReleaseHeapRaster);
  gen::basic_string<char> text;
  loader.error_text = &text;
  loader.pixel_limit = uint64_t{1} << 20;
  loader.output_mode = flags % 3;
  loader.strict = (flags & 0x04) != 0;
  loader.raw_components = (flags & 0x10) != 0;
  loader.keep_color_model = (flags & 0x20) != 0;
  loader.ssss16_without_bits = (flags & 0x40) != 0;
  glib::CoreBitmap header;
  if ((flags & 0x80) != 0) {
    if (loader.ReadHeader() == glib::kRCOK && loader.ExtractThumbnail(&header) == glib::kRCOK) {
      glib::Libjpeg::ReleaseHeapRaster(header.pixels);
    }
    return 0;
  }
  if ((flags & 0x08) != 0) {
    std::unique_ptr<VMemStream> rows(VMemStream::Create());
    (void)loader.DecodePixmap(&header, rows.get());
  } else if (loader.DecodeImage(&header) == glib::kRCOK) {
    glib::Libjpeg::ReleaseHeapRaster(header.pixels);
  }
  return 0;
}
