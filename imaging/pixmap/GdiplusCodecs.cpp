// GDI+ decoding and encoding over the format registry.
#include "imaging/pixmap/GdiplusCodecs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/spool/Pixdata.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace glib {

namespace {

// The largest image handed to GDI+, in pixels.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

GpStatus StatusOf(ERetcode rc) {
  if (rc == kNSUP) {
    return UnknownImageFormat;
  }
  return rc == kOMEM ? OutOfMemory : GenericError;
}

class RegistryCodecs : public gdiplus::CodecProvider {
 public:
  // This system has no stream objects that GDI+ could read yet: stream callers get a failure.
  bool ReadStream(IStream*, std::string*) override { return false; }
  bool WriteStream(IStream*, const std::string&) override { return false; }

  // Every page of a TIFF file is a frame of the page dimension and every frame of a GIF file
  // (composed onto its logical screen) one of the time dimension, as GDI+ gives them; other
  // files give their first image. A page past the last answers "BADA", which ends the pages.
  GpStatus Decode(const std::string& bytes,
                  std::vector<gdiplus::DecodedFrame>* frames,
                  GUID* dimension) override {
    if (bytes.empty()) {
      return UnknownImageFormat;
    }
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    const bool gif = IsGif(copy);
    const bool paged = gif || IsTiff(copy);
    std::vector<gdiplus::DecodedFrame> decoded;
    uint64_t pixels = 0;
    for (uint32_t page = 0; page < kMaxPages; ++page) {
      gdiplus::DecodedFrame frame;
      ERetcode loaded;
      const GpStatus status = DecodePage(copy, page, &frame, &loaded, &pixels);
      if (status != Ok) {
        if (page > 0 && loaded == kBADA) {
          break;
        }
        return status;
      }
      decoded.push_back(std::move(frame));
      if (!paged) {
        break;
      }
    }
    *frames = std::move(decoded);
    *dimension = gif ? FrameDimensionTime : FrameDimensionPage;
    return Ok;
  }

 private:
  static constexpr uint32_t kMaxPages = 10000;

  static bool IsGif(const std::vector<uint8_t>& b) {
    return b.size() >= 6 && std::memcmp(b.data(), "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') &&
           b[5] == 'a';
  }

  static bool IsTiff(const std::vector<uint8_t>& b) {
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && !b[3]) ||
                             (b[0] == 'M' && b[1] == 'M' && !b[2] && (b[3] == 42 || b[3] == 43)));
  }

  // One page as 32-bit BGRA (0xAARRGGBB words); `loaded` is the loader's result, `pixels` the
  // pixels of the pages so far, which stay below kMaxPixels together.
  static GpStatus DecodePage(std::vector<uint8_t>& copy,
                             uint32_t page,
                             gdiplus::DecodedFrame* frame,
                             ERetcode* loaded,
                             uint64_t* pixels_so_far) {
    VMemStream stream(copy.data(), copy.size());
    Pixmap::Pixdata image;
    Pixmap::LoadFromStream load(&stream, 0xFFFFFFFF, nullptr);
    load.page = page;
    *loaded = load.Run(&image, nullptr);
    if (!loaded->ok()) {
      return StatusOf(*loaded);
    }
    if (image.width <= 0 || image.height <= 0 ||
        static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) >
            kMaxPixels - *pixels_so_far) {
      return OutOfMemory;
    }
    *pixels_so_far += static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    // The rows in the image's own format, then one by one to 32-bit BGRA.
    CoreBitmap rows;
    rows.Assign(image);
    rows.bytes_per_line = 0;
    std::vector<uint8_t> pixels;
    try {
      pixels.resize(rows.GetImageBytes());
    } catch (const std::bad_alloc&) {
      return OutOfMemory;
    }
    rows.pixels = pixels.data();
    Pixmap::GetRect get(&rows, 0, 0);
    if (!get.Run(&image, nullptr).ok()) {
      return GenericError;
    }
    frame->width = image.width;
    frame->height = image.height;
    if (image.x_resolution > 0 && image.y_resolution > 0) {
      frame->dpi_x = image.x_resolution;
      frame->dpi_y = image.y_resolution;
    }
    frame->argb.resize(static_cast<size_t>(frame->width) * frame->height);
    auto* out = reinterpret_cast<uint8_t*>(frame->argb.data());
    if (rows.format == EFormat::kRgba32) {
      std::memcpy(out, pixels.data(), frame->argb.size() * 4);
    } else {
      PixelConverter converter;
      if (!converter.Setup(rows, EFormat::kRgba32, 0, false).ok() || !converter.has_kernel()) {
        return UnknownImageFormat;
      }
      for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pixels.data() + rows.GetRowBytes() * static_cast<uint64_t>(y);
        if (!converter.Convert(row, out + static_cast<size_t>(y) * frame->width * 4)) {
          return GenericError;
        }
      }
    }
    return Ok;
  }

 public:
  GpStatus Encode(const gdiplus::DecodedFrame& frame,
                  const CLSID& encoder,
                  std::string* out) override {
    uint32_t format_id = 0;
    if (encoder == kPngEncoderClsid) {
      format_id = kFormatPNG;
    } else if (encoder == kBmpEncoderClsid) {
      format_id = kFormatBMP;
    } else {
      return UnknownImageFormat;
    }
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.argb.size() != static_cast<size_t>(frame.width) * frame.height) {
      return InvalidParameter;
    }
    std::vector<uint32_t> copy(frame.argb);
    VMemStream rows(copy.data(), copy.size() * 4);
    CoreBitmap header;
    header.width = frame.width;
    header.height = frame.height;
    header.format = EFormat::kRgba32;
    Pixmap::Pixdata image;
    const ERetcode imported = image.ImportRows(header, rows);
    if (!imported.ok()) {
      return StatusOf(imported);
    }
    image.x_resolution = static_cast<float>(frame.dpi_x);
    image.y_resolution = static_cast<float>(frame.dpi_y);
    // Each saver reads its own option record, so the options are of the format's class.
    std::unique_ptr<ImageSave> options;
    if (format_id == kFormatBMP) {
      options = std::make_unique<BMPSave>();
    } else {
      options = std::make_unique<PNGSave>();
    }
    options->target = EFormat::kRgba32;
    std::unique_ptr<VMemStream> target(VMemStream::Create());
    if (!target || target->HasError()) {
      return OutOfMemory;
    }
    Pixmap::SaveToStream save(target.get(), nullptr, options.get());
    const ERetcode saved = save.Run(&image, nullptr);
    if (!saved.ok()) {
      return StatusOf(saved);
    }
    out->assign(reinterpret_cast<const char*>(target->GetBuffer()),
                static_cast<size_t>(target->GetSize()));
    return Ok;
  }
};

}  // namespace

void InstallGdiplusCodecs() {
  gdiplus::SetCodecProvider(std::make_shared<RegistryCodecs>());
}

}  // namespace glib
