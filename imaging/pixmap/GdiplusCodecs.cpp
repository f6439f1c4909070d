// GDI+ decoding and encoding over the format registry.
#include "imaging/pixmap/GdiplusCodecs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/registry/FilterManager.h"
#include "imaging/spool/Pixdata.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace glib {

namespace {

// The largest image handed to GDI+, in pixels.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

std::atomic<FrameComposer> g_gif_composer{nullptr};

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

  // Every page of a TIFF or DCX file is a frame of the page dimension and every frame of a GIF
  // file (composed onto its logical screen) one of the time dimension, as GDI+ gives them;
  // other files give their first image. A page past the last answers "BADA", which ends the pages.
  GpStatus Decode(const std::string& bytes,
                  std::vector<gdiplus::DecodedFrame>* frames,
                  GUID* dimension) override {
    return DecodeNamed({}, bytes, frames, dimension);
  }

  // The format is found as the image tools find it, once for the file: its signature, else
  // a format known only by its name's extension (a TGA without its footer), else the deep
  // detectors. So a TGA whose pixels hold a JPEG marker is read as a TGA every time.
  GpStatus DecodeNamed(const std::string& name,
                       const std::string& bytes,
                       std::vector<gdiplus::DecodedFrame>* frames,
                       GUID* dimension) override {
    if (bytes.empty()) {
      return UnknownImageFormat;
    }
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    if (IsIco(copy)) {
      gdiplus::DecodedFrame frame;
      const GpStatus status = DecodeIco(copy, &frame);
      if (status != Ok)
        return status;
      frames->clear();
      frames->push_back(std::move(frame));
      *dimension = FrameDimensionPage;
      return Ok;
    }
    uint32_t format_id = 0xFFFFFFFF;
    bool dcx = false;
    {
      VMemStream probe(copy.data(), copy.size());
      ERetcode found;
      const FilterFormatDesc* desc = FilterManager().FindByFileStream(&probe, name.c_str(), &found);
      if (desc == nullptr)
        return UnknownImageFormat;
      // A format found by its name is loaded as that format; the others are detected again by
      // the load, which starts where a deep detector finds the data.
      if (desc->signature_length == 0 && desc->extension_alone != 0)
        format_id = desc->format_id;
      dcx = desc->format_id == kFormatDCX;
    }
    const bool gif = IsGif(copy);
    if (const FrameComposer compose = g_gif_composer.load(); gif && compose != nullptr)
      return DecodeComposed(compose, copy, frames, dimension);
    // The formats of several pages: every page (frame) is one.
    const bool paged = gif || dcx || IsTiff(copy);
    std::vector<gdiplus::DecodedFrame> decoded;
    uint64_t pixels = 0;
    for (uint32_t page = 0; page < kMaxPages; ++page) {
      gdiplus::DecodedFrame frame;
      ERetcode loaded;
      const GpStatus status = DecodePage(copy, page, &frame, &loaded, &pixels, format_id);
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

  static uint32_t U16(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | uint32_t{b[at + 1]} << 8;
  }
  static uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return U16(b, at) | U16(b, at + 2) << 16;
  }

  // An icon (or cursor) directory: reserved 0, type 1 or 2, at least one entry, all entries
  // inside the file.
  static bool IsIco(const std::vector<uint8_t>& b) {
    if (b.size() < 6 || U16(b, 0) != 0 || (U16(b, 2) != 1 && U16(b, 2) != 2))
      return false;
    const uint32_t count = U16(b, 4);
    return count > 0 && b.size() >= 6 + 16 * size_t{count};
  }

  // The icon's largest image (the deepest of equal sizes), from its PNG or DIB entry. A DIB
  // entry becomes a BMP file for the format registry; its AND mask then clears the alpha of
  // masked pixels (for depths below 32 bits, whose XOR data has no alpha).
  static GpStatus DecodeIco(const std::vector<uint8_t>& b, gdiplus::DecodedFrame* frame) {
    const uint32_t count = U16(b, 4);
    size_t best = 0;
    uint64_t best_rank = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = 6 + 16 * size_t{i};
      const uint64_t w = b[e] ? b[e] : 256, h = b[e + 1] ? b[e + 1] : 256;
      const uint64_t size = U32(b, e + 8), offset = U32(b, e + 12);
      if (size < 8 || offset > b.size() || size > b.size() - offset)
        continue;
      const uint64_t rank = (w * h) << 8 | std::min<uint32_t>(U16(b, e + 6), 255);
      if (best_rank == 0 || rank > best_rank) {
        best_rank = rank;
        best = e;
      }
    }
    if (best_rank == 0)
      return UnknownImageFormat;
    const size_t offset = U32(b, best + 12), size = U32(b, best + 8);
    std::vector<uint8_t> image(b.begin() + static_cast<std::ptrdiff_t>(offset),
                               b.begin() + static_cast<std::ptrdiff_t>(offset + size));
    uint64_t pixels = 0;
    ERetcode loaded;
    if (image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G')
      return DecodePage(image, 0, frame, &loaded, &pixels);
    // A DIB: BITMAPINFOHEADER (or larger), uncompressed, twice the image's height.
    const uint32_t header = U32(image, 0);
    if (header < 40 || header > image.size())
      return UnknownImageFormat;
    const int32_t width = static_cast<int32_t>(U32(image, 4));
    const int32_t height2 = static_cast<int32_t>(U32(image, 8));
    const uint32_t bpp = U16(image, 14), compression = U32(image, 16);
    uint32_t colours = U32(image, 32);
    if (width <= 0 || width > 4096 || height2 <= 0 || height2 > 8192 || height2 % 2 != 0 ||
        compression != 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)) {
      return UnknownImageFormat;
    }
    if (bpp > 8)
      colours = 0;
    else if (colours == 0 || colours > (1u << bpp))
      colours = 1u << bpp;
    const int32_t height = height2 / 2;
    const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * bpp + 31) / 32 * 4;
    const uint64_t mask_stride = (uint64_t{static_cast<uint32_t>(width)} + 31) / 32 * 4;
    const uint64_t bits_at = uint64_t{header} + uint64_t{colours} * 4;
    const uint64_t xor_size = stride * static_cast<uint64_t>(height);
    if (bits_at + xor_size > image.size())
      return UnknownImageFormat;
    const bool has_mask = bits_at + xor_size + mask_stride * height <= image.size();
    std::vector<uint8_t> bmp(14);
    bmp[0] = 'B';
    bmp[1] = 'M';
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
      for (int k = 0; k < 4; ++k)
        v[at + k] = static_cast<uint8_t>(x >> (8 * k));
    };
    put32(bmp, 2, static_cast<uint32_t>(14 + bits_at + xor_size));
    put32(bmp, 10, static_cast<uint32_t>(14 + bits_at));
    bmp.insert(bmp.end(), image.begin(),
               image.begin() + static_cast<std::ptrdiff_t>(bits_at + xor_size));
    put32(bmp, 14 + 8, static_cast<uint32_t>(height));
    put32(bmp, 14 + 20, static_cast<uint32_t>(xor_size));
    const GpStatus status = DecodePage(bmp, 0, frame, &loaded, &pixels);
    if (status != Ok)
      return status;
    if (frame->width != width || frame->height != height)
      return GenericError;
    if (bpp < 32 && has_mask) {
      // The mask is bottom-up like the image; a set bit is a transparent pixel.
      const uint8_t* mask = image.data() + bits_at + xor_size;
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = mask + mask_stride * static_cast<uint64_t>(height - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
          if (row[x / 8] & (0x80 >> (x % 8)))
            frame->argb[static_cast<size_t>(y) * width + x] = 0;
        }
      }
    }
    return Ok;
  }

  // A GIF file's frames composed onto its logical screen as the image tools compose them,
  // frames of the time dimension.
  static GpStatus DecodeComposed(FrameComposer compose,
                                 const std::vector<uint8_t>& copy,
                                 std::vector<gdiplus::DecodedFrame>* frames,
                                 GUID* dimension) {
    std::vector<ComposedFrame> composed;
    const ERetcode rc = compose(copy.data(), copy.size(), kMaxPixels, &composed);
    if (!rc.ok())
      return StatusOf(rc);
    if (composed.empty())
      return UnknownImageFormat;
    frames->clear();
    for (ComposedFrame& c : composed) {
      gdiplus::DecodedFrame frame;
      frame.width = c.width;
      frame.height = c.height;
      frame.dpi_x = c.x_dpi;
      frame.dpi_y = c.y_dpi;
      frame.argb = std::move(c.argb);
      frames->push_back(std::move(frame));
    }
    *dimension = FrameDimensionTime;
    return Ok;
  }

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
                             uint64_t* pixels_so_far,
                             uint32_t format_id = 0xFFFFFFFF) {
    VMemStream stream(copy.data(), copy.size());
    Pixmap::Pixdata image;
    Pixmap::LoadFromStream load(&stream, format_id, nullptr);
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

void SetGifFrameComposer(FrameComposer composer) {
  g_gif_composer.store(composer);
}

void InstallGdiplusCodecs() {
  gdiplus::SetCodecProvider(std::make_shared<RegistryCodecs>());
}

}  // namespace glib
