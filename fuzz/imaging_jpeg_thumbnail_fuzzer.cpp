// The JPEG front end's header, thumbnail and Exif paths over arbitrary bytes held in memory:
// file information (markers, Exif, Photoshop and ICC blocks), thumbnail extraction (JFIF,
// JFXX, Exif handed to an embedded loader that parses it as TIFF) and, when the first byte
// asks, the decoded fallback into a small box.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/formats/jpeg/Jpg.h"

namespace {

// Parses the Exif block as the TIFF loader would begin to.
class ParsingEmbedLoader : public glib::EmbedLoader {
 public:
  glib::ERetcode LoadEmbedded(const uint8_t* data,
                              uint32_t size,
                              uint32_t /*format_id*/,
                              int32_t /*reserved*/) override {
    VMemStream block(const_cast<uint8_t*>(data), size);
    glib::Libtiff::Parser parser(&block);
    return parser.ReadAll() ? glib::kRCOK : glib::kBADI;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 22)) {
    return 0;
  }
  glib::SetDecoderByteLimit(uint64_t{1} << 24);
  const uint8_t flags = data[0];
  ParsingEmbedLoader embed;
  {
    glib::ImageDataExchange in;
    in.memData = const_cast<uint8_t*>(data + 1);
    in.memSize = static_cast<uint32_t>(size - 1);
    glib::ImageInfo* info = nullptr;
    (void)glib::GetJPGFileInfo(nullptr, &in, &info);
    delete info;
  }
  glib::ImageDataExchange in;
  gen::basic_string<char> text;
  in.errorText = &text;
  in.memData = const_cast<uint8_t*>(data + 1);
  in.memSize = static_cast<uint32_t>(size - 1);
  in.embedLoader = (flags & 1) != 0 ? &embed : nullptr;
  in.thumbnailFallback = (flags & 2) != 0 ? 1 : 0;
  in.thumbWidth = (flags >> 2) & 31;
  in.thumbHeight = (flags >> 4) & 15;
  (void)glib::LoadJPGImageThumbnail(nullptr, &in, nullptr);
  for (uint32_t i = 0; i < in.pages.Count(); ++i) {
    in.pages.At(i)->bitmap.owns = 1;  // page memory from the default allocator
  }
  return 0;
}
