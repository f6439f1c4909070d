// Shared body of the format fuzz targets: one input goes through the image-data load, the
// thumbnail load, the file information and the pixmap load of a format, with a low size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace tsl::fuzz {

using LoadFn = glib::ERetcode (*)(const void*, glib::ImageDataExchange*, glib::ImageLoad*);
using InfoFn = glib::ERetcode (*)(const void*, glib::ImageDataExchange*, glib::ImageInfo**);
using PixmapFn = glib::ERetcode (*)(glib::PixmapLoadContext*);

inline void RunFormat(const uint8_t* data,
                      size_t size,
                      LoadFn load,
                      LoadFn thumbnail,
                      InfoFn info,
                      PixmapFn pixmap) {
  glib::SetDecoderByteLimit(uint64_t{1} << 24);
  auto* bytes = const_cast<uint8_t*>(data);
  const auto memory = [&](glib::ImageDataExchange& d) {
    d.memData = bytes;
    d.memSize = static_cast<uint32_t>(size);
  };
  for (int strict = 0; strict < 2; ++strict) {
    glib::ImageDataExchange d;
    memory(d);
    d.outputMode = strict;
    glib::ImageLoad options;
    options.strict = static_cast<uint8_t>(strict);
    options.pageCount = -1;
    (void)load(nullptr, &d, &options);
    for (uint32_t i = 0; i < d.pages.Count(); ++i)
      d.pages.At(i)->bitmap.owns = 1;
  }
  {
    glib::ImageDataExchange d;
    memory(d);
    d.thumbnailFallback = 1;
    d.thumbWidth = 16;
    d.thumbHeight = 16;
    (void)thumbnail(nullptr, &d, nullptr);
    for (uint32_t i = 0; i < d.pages.Count(); ++i)
      d.pages.At(i)->bitmap.owns = 1;
  }
  {
    glib::ImageDataExchange d;
    memory(d);
    glib::ImageInfo* out = nullptr;
    (void)info(nullptr, &d, &out);
    delete out;
  }
  {
    VMemStream in(bytes, size);
    VMemStream rows(nullptr, nullptr, nullptr, 0, 0);
    glib::PixmapLoadContext context;
    context.input = &in;
    context.rows = &rows;
    (void)pixmap(&context);
  }
}

}  // namespace tsl::fuzz
