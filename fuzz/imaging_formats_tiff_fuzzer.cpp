// The TIFF reader over arbitrary bytes: page loads from memory, strict and lenient, the
// thumbnail load, the streamed pixmap load of the same bytes, strict and lenient, and the file
// information (directories, camera set-up, decoders and photometric converters).
#include <cstddef>
#include <cstdint>

#include "fuzz/scratch_folder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "imaging/formats/tiff/TiffLoader.h"

// Spool files and their folder are made in the scratch folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tsl::fuzz::UseScratchFolderAsTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(uint64_t{1} << 24);
  auto* bytes = const_cast<uint8_t*>(data);
  for (int strict = 0; strict < 2; ++strict) {
    glib::ImageDataExchange d;
    d.memData = bytes;
    d.memSize = static_cast<uint32_t>(size);
    d.outputMode = strict;
    glib::TIFLoad options;
    options.strict = static_cast<uint8_t>(strict);
    options.allDirectories = static_cast<uint8_t>(strict);
    (void)glib::LoadTIFImageData(nullptr, &d, &options);
    for (uint32_t i = 0; i < d.pages.Count(); ++i)
      d.pages.At(i)->bitmap.owns = 1;

    VMemStream in(bytes, size);
    VMemStream rows(nullptr, nullptr, nullptr, 0, 0);
    glib::ImageLoad load;
    load.strict = static_cast<uint8_t>(strict);
    glib::PixmapLoadContext context;
    context.input = &in;
    context.rows = &rows;
    context.load = &load;
    context.outputMode = strict;
    (void)glib::LoadTIFPixmapData(&context);
  }
  glib::ImageDataExchange d;
  d.memData = bytes;
  d.memSize = static_cast<uint32_t>(size);
  d.thumbnailFallback = 1;
  d.thumbWidth = 16;
  d.thumbHeight = 16;
  (void)glib::LoadTIFImageThumbnail(nullptr, &d, nullptr);
  for (uint32_t i = 0; i < d.pages.Count(); ++i)
    d.pages.At(i)->bitmap.owns = 1;
  glib::ImageDataExchange info_data;
  info_data.memData = bytes;
  info_data.memSize = static_cast<uint32_t>(size);
  glib::ImageInfo* info = nullptr;
  (void)glib::GetTIFFileInfo(nullptr, &info_data, &info);
  delete info;
  return 0;
}
