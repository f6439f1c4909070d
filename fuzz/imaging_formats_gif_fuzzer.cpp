// The GIF reader over arbitrary bytes: the image-data load (frames composed or not), the file
// information, and the pixmap loader for the first frames.
#include <cstdint>

#include "fuzz/scratch_folder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/Gif.h"
#include "imaging/formats/gif/GifRead.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"

// Spool files and their folder are made in the scratch folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tsl::fuzz::UseScratchFolderAsTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(uint64_t{1} << 22);
  uint8_t* bytes = const_cast<uint8_t*>(data);
  {
    VMemStream in(bytes, size);
    uint32_t largest = 0;
    bool compose = false;
    gen::basic_string<char> comment;
    gen::array<char> disposals;
    glib::ScanGIFFrames(&in, &largest, &compose, &comment, &disposals);
  }
  for (int strict = 0; strict < 2; ++strict) {
    glib::ImageDataExchange data;
    data.memData = bytes;
    data.memSize = static_cast<uint32_t>(size);
    data.outputMode = strict;
    glib::ImageLoad load;
    load.strict = static_cast<uint8_t>(strict);
    (void)glib::LoadGIFImageData(nullptr, &data, &load);
    for (uint32_t i = 0; i < data.pages.Count(); ++i) {
      data.pages.At(i)->bitmap.owns = 1;  // page memory: released with the page
    }
  }
  {
    glib::ImageDataExchange data;
    data.memData = bytes;
    data.memSize = static_cast<uint32_t>(size);
    glib::ImageInfo* info = nullptr;
    (void)glib::GetGIFFileInfo(nullptr, &data, &info);
    delete info;
  }
  for (uint32_t page = 0; page < 3; ++page) {
    VMemStream in(bytes, size);
    glib::SpoolFile spool;
    gen::basic_string<char> error;
    glib::PixmapLoadContext ctx;
    ctx.input = &in;
    ctx.spool = &spool;
    ctx.rows = &spool.stream();
    ctx.page = page;
    ctx.errorText = &error;
    if (glib::LoadGIFPixmapData(&ctx) == glib::kBADA) {
      break;
    }
  }
  return 0;
}
