// The frames of a GIF file for GDI+ (the print road), composed onto the logical screen by the
// same loader imgtool reads them with.
#include "imaging/formats/gif/GifComposed.h"

#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/gif/Gif.h"

namespace glib {

ERetcode ComposeGifFrames(const uint8_t* bytes,
                          size_t size,
                          uint64_t max_pixels,
                          std::vector<ComposedFrame>* frames) {
  return GuardExport([&]() -> ERetcode {
    if (size == 0 || size > UINT32_MAX)
      return kNSUP;
    ImageDataExchange data;
    data.memData = const_cast<uint8_t*>(bytes);
    data.memSize = static_cast<uint32_t>(size);
    data.outputMode = 1;  // every frame as true colour with alpha
    ImageLoad load;       // every frame, damage tolerated as imgtool tolerates it
    const ERetcode loaded = LoadGIFImageData(nullptr, &data, &load);
    OwnLoadedPages(&data);
    if (!loaded.ok())
      return loaded;
    uint64_t pixels = 0;
    frames->clear();
    for (uint32_t i = 0; i < data.pages.Count(); ++i) {
      const IDEPage* page = data.pages.At(i);
      const CoreBitmap& h = page->bitmap.header;
      if (h.width <= 0 || h.height <= 0 || h.pixels == nullptr)
        return kBADI;
      const uint64_t area = uint64_t(h.width) * uint64_t(h.height);
      if (area > max_pixels - pixels)
        return kOMEM;
      pixels += area;
      PixelConverter converter;
      TSL_RETURN_IF_ERROR(converter.Setup(h, EFormat::kRgba32, 0, false));
      ComposedFrame frame;
      frame.width = h.width;
      frame.height = h.height;
      frame.x_dpi = page->xDpi > 0 ? page->xDpi : 96.0f;
      frame.y_dpi = page->yDpi > 0 ? page->yDpi : 96.0f;
      frame.argb.resize(static_cast<size_t>(area));
      for (int32_t y = 0; y < h.height; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(frame.argb.data() + size_t(y) * size_t(h.width));
        if (converter.ConvertRow(y, row) == nullptr)
          return kIERR;
      }
      frames->push_back(std::move(frame));
    }
    return kRCOK;
  });
}

}  // namespace glib
