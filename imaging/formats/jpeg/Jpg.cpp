// The JPEG member of the exported image functions. Decoding and encoding are the JPEG codec's
// (glib::Libjpeg::Loader and Saver); this front end chooses the options, resolution, colour
// profile handling, metadata segments and thumbnails it hands them.
#include "imaging/formats/jpeg/Jpg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/codec/Parser.h"
#include "imaging/color/ProfileReader.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/Orientation.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/formats/jpeg/ExifResolution.h"
#include "imaging/jpeg/Loader.h"
#include "imaging/jpeg/Saver.h"
#include "imaging/jpeg/SaverOptions.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/FilterManager.h"
#include "imaging/resample/Resampler.h"
#include "imaging/spool/SpoolFile.h"

namespace glib {

namespace {

// The codec's allocation callbacks carry no user value; the image data of the running call
// is kept per thread for them (calls on other threads have their own).
thread_local ImageDataExchange* t_pixel_owner = nullptr;

// Returns null when no load is running on this thread, which the decoder sees as a failed
// allocation.
uint8_t* AllocateFromData(int32_t width, int32_t height, uint32_t bits, bool aligned) {
  if (t_pixel_owner == nullptr)
    return nullptr;
  return t_pixel_owner->AllocPagePixels(width, height, static_cast<int32_t>(bits), aligned);
}

void ReleaseToData(uint8_t* pixels) {
  if (t_pixel_owner != nullptr)
    t_pixel_owner->FreePagePixels(pixels);
}

// Names the exchange that the two callbacks use for as long as the scope lives, then puts back the
// previous one, so a nested load on the same thread does not disturb the outer one. Declare it
// before the loader: locals are destroyed in reverse order, so pixels the loader releases in its
// destructor still find their owner.
class PixelOwnerScope {
 public:
  explicit PixelOwnerScope(ImageDataExchange* data) : saved_(t_pixel_owner) {
    t_pixel_owner = data;
  }
  ~PixelOwnerScope() { t_pixel_owner = saved_; }
  PixelOwnerScope(const PixelOwnerScope&) = delete;
  PixelOwnerScope& operator=(const PixelOwnerScope&) = delete;

 private:
  ImageDataExchange* saved_;
};

void SetUpLoader(Libjpeg::Loader& loader,
                 const ImageLoad* load,
                 gen::basic_string<char>* error_text,
                 int32_t output_mode,
                 ProgressCallback progress,
                 void* progress_user) {
  loader.error_text = error_text;
  loader.output_mode = output_mode;
  loader.SetProgress(progress, progress_user);
  // Without load options only the profile mode is set; strictness and profile data keep the
  // loader's defaults.
  if (load == nullptr) {
    loader.profile_mode = 1;
    return;
  }
  loader.strict = load->strict != 0;
  loader.profile_mode = static_cast<int32_t>(load->profileMode);
  // A caller's profile is passed on only in mode 2 and only when it is not empty. The loader's
  // size field is a signed 32-bit value, so a larger profile is left out rather than truncated.
  if (load->profileMode == 2 && load->profileData != nullptr && load->profileSize != 0 &&
      load->profileSize <= INT32_MAX) {
    loader.profile_data = load->profileData;
    loader.profile_size = static_cast<int32_t>(load->profileSize);
  }
}

// The orientation tag of the file's Exif block (1 without one), read from the stream's
// position (after the start-of-image marker), to which the stream goes back. The picture is
// shown upright as it is for a TIFF file with the same tag, unless the load keeps the stored
// orientation.
uint32_t ExifOrientation(VStream* in) {
  constexpr uint16_t kOrientationTag = 274;
  const uint64_t start = in->Tell();
  Libjpeg::MetadataExtractor md;
  md.collectExif = 1;
  uint32_t orientation = 1;
  // 0xDA is the start-of-scan marker. The extractor's buffer backs the memory stream, so md has to
  // outlive both the block and the parser.
  if (md.Extract(in, 0xDA) && md.exifData.GetSize() != 0) {
    VMemStream block(md.exifData.GetBuffer(), md.exifData.GetSize());
    Libtiff::Parser parser(&block);
    // Set again on failure because the parser is handed the variable itself; whatever happens to a
    // broken block, the result is then the upright value.
    if (!parser.ReadAll() || !parser.GetItemU32(0, kOrientationTag, &orientation, 1, 0))
      orientation = 1;
  }
  (void)in->SetPos(start);
  return orientation;
}

bool KeepsOrientation(const ImageLoad* load) {
  return load != nullptr && load->keepOrientation != 0;
}

// A decode result; a refusal the decoder gave no words for is one whose markers end (or break
// off) before the first scan: the text says so.
ERetcode WithReason(ERetcode rc, gen::basic_string<char>* text) {
  // Words the decoder already gave are kept, and codes other than kBADI pass through without a
  // text.
  if (rc == kBADI && text != nullptr && text->IsEmpty())
    text->Assign("file ends or breaks off before its first scan");
  return rc;
}

// Damage the decoder tolerated goes into the load options, and the detail text tells how much
// of the picture the data held after the decoder's own words for the damage. A strict load
// fails on a broken scan of a multi-scan frame (the decoder fails it on a broken row).
ERetcode CopyDamageReport(const Libjpeg::Loader& loader,
                          ImageLoad* load,
                          gen::basic_string<char>* text) {
  // The values that mean no damage differ: -1 for the row, since row 0 can be the first bad one,
  // and 0 for the scan.
  if (loader.first_bad_row == -1 && loader.broken_scan == 0)
    return kRCOK;
  if (text != nullptr) {
    // Copied first because the formatted message goes into the same string that holds the cause.
    // With an empty text, row 120 and height 400 the result is "damaged data after row 120 of 400;
    // the rest is blank".
    const std::string cause = text->IsEmpty() ? "damaged data" : text->c_str();
    if (loader.first_bad_row != -1)
      gen::Format(*text, "%s after row %d of %d; the rest is blank", cause.c_str(),
                  loader.first_bad_row, loader.height);
    else
      gen::Format(*text, "%s in scan %d; the picture lacks the detail of the scans from there on",
                  cause.c_str(), loader.broken_scan);
  }
  // Without load options there is nowhere to record the damage and no strictness to apply, so the
  // picture is accepted.
  if (load == nullptr)
    return kRCOK;
  load->damaged = 1;
  // A broken scan has no row to name, so damagePosition keeps its earlier value and only the
  // damaged flag is set.
  if (loader.first_bad_row != -1)
    load->damagePosition = loader.first_bad_row;
  // With kBADI the decoded pixels still exist and belong to no page, so a caller that holds them
  // must free them.
  return load->strict != 0 ? kBADI : kRCOK;
}

// Rows the damaged data did not reach read as zeros: the row stream is made to hold every row
// (the spool file grows without writing them; another stream takes zero rows).
ERetcode PadRows(PixmapLoadContext* c, const CoreBitmap& header) {
  // Rows are packed to whole bytes without further alignment: 10 pixels at 1 bit take (10 + 7) / 8
  // = 2 bytes, at 24 bits 30 bytes.
  const uint64_t row = (uint64_t{BitsPerPixel(header.format)} * uint32_t(header.width) + 7) / 8;
  const uint64_t size = row * uint32_t(header.height);
  if (c->spool != nullptr && c->rows == &c->spool->stream()) {
    (void)c->rows->Flush();
    return c->spool->Create(size);
  }
  // The stream's size tells how much the decoder wrote, so this counts on the stream holding
  // nothing but this picture's rows.
  uint64_t at = c->rows->GetSize();
  if (at >= size)
    return kRCOK;
  if (!c->rows->SetPos(at))
    return kWERR;
  static const uint8_t kZeros[4096] = {};
  while (at < size) {
    // Writes blocks of at most 4096 bytes; a gap of 10000 bytes goes out as 4096, 4096 and 1808.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(kZeros), size - at));
    if (c->rows->Write(kZeros, 1, n) != n)
      return kWERR;
    at += n;
  }
  return kRCOK;
}

// The thumbnail box of a save: the options' size, each side capped at 256; a side of 0 or
// less follows from the other side and the page's aspect.
bool ThumbnailSize(const ImageSave& options,
                   int32_t width,
                   int32_t height,
                   int32_t* tw,
                   int32_t* th) {
  // Floating point because the sides are scaled by the aspect and then adjusted in place by
  // FitToBox. Negative sizes pass through min unchanged and count as not given.
  double bw = std::min(options.thumbnail_width, 256);
  double bh = std::min(options.thumbnail_height, 256);
  if (width <= 0 || height <= 0 || (bw <= 0 && bh <= 0))
    return false;
  // A derived side is capped too, so a long narrow page cannot ask for a huge thumbnail.
  if (bw <= 0)
    bw = std::clamp(std::floor(double(width) * bh / height + 0.5), 1.0, 256.0);
  // At most one side is derived, as the case with neither given has already returned. A 1000 x 500
  // page with thumbnail_width 160 and height 0 gives 500 * 160 / 1000 = 80. The lower limit of 1
  // keeps a very flat page from rounding to no rows.
  if (bh <= 0)
    bh = std::clamp(std::floor(double(height) * bw / width + 0.5), 1.0, 256.0);
  // A box exactly the size of the page needs no fitting.
  if (bw != width || bh != height) {
    if (!FitToBox(&bw, &bh, width, height))
      return false;
  }
  *tw = static_cast<int32_t>(bw);
  *th = static_cast<int32_t>(bh);
  return true;
}

// Red, green, blue bytes from packed blue, green, red, alpha pixels.
std::vector<uint8_t> RgbFromBgra(const uint8_t* bgra, uint64_t count) {
  // Count is in pixels, and the source must be packed without padding between rows. Alpha is
  // dropped, not blended.
  std::vector<uint8_t> rgb(count * 3);
  for (uint64_t i = 0; i < count; ++i) {
    rgb[3 * i] = bgra[4 * i + 2];
    rgb[3 * i + 1] = bgra[4 * i + 1];
    rgb[3 * i + 2] = bgra[4 * i];
  }
  return rgb;
}

// Copies the save options into the saver; the Exif block is written with its resolution tags
// rewritten when that can be done, else unchanged (rewrite false: always unchanged).
void ApplyOptions(const JPGSave& o,
                  double x_dpi,
                  double y_dpi,
                  bool rewrite,
                  Libjpeg::Saver* saver) {
  // The order matters: ApplySaveOptions receives the resolution first, and the Exif rewrite below
  // then reads the densities back from the saver, so that the Exif block and the saver work from
  // the same numbers.
  Libjpeg::JpegSaveOptions options;
  options.frame_kind = o.sof_marker;
  options.sampling = o.sampling;
  options.quality = o.quality;
  options.restart_interval = o.restart_interval;
  options.predictor = o.predictor;
  options.point_transform = o.point_transform;
  options.optimize = o.optimize != 0;
  options.interleave = o.interleave != 0;
  options.comment = o.producer_text != 0;
  for (uint32_t i = 0; i < o.scans.Count(); ++i)
    options.scans.push_back(o.scans[i]);
  options.iptc = o.block2;
  // A null block gets length 0 even if the options carry a size for it.
  options.iptc_length = o.block2 != nullptr ? o.block2_size : 0;
  Libjpeg::ApplySaveOptions(options, x_dpi, y_dpi, saver);
  if (o.block1 != nullptr && o.block1_size != 0) {
    // Tried only when the caller asks for it; a failed rebuild falls into the same branch as no
    // rebuild, so a block that was given is handed to the saver either way.
    std::vector<uint8_t> rebuilt;
    if (rewrite && formats::RewriteExifResolution(o.block1, o.block1_size, saver->x_density,
                                                  saver->y_density, &rebuilt)) {
      (void)saver->WriteExif(rebuilt.data(), rebuilt.size());
    } else {
      (void)saver->WriteExif(o.block1, o.block1_size);
    }
  }
}

// The info record owns its blocks as arrays of its own; the extractor's streams keep theirs.
void CopyBlock(VMemStream& block, uint8_t** data, uint32_t* size) {
  // An empty block leaves the record's pointer and size untouched.
  const uint64_t n = block.GetSize();
  if (n == 0 || block.GetBuffer() == nullptr)
    return;
  *data = new uint8_t[n];
  std::memcpy(*data, block.GetBuffer(), n);
  *size = static_cast<uint32_t>(n);
}

// Describes the bitmap for the saver without copying its pixels; only the palette is copied. The
// bitmap must therefore stay alive until Save returns.
Libjpeg::SourceImage SourceOf(const CoreBitmap& h) {
  Libjpeg::SourceImage s;
  s.pixels = h.pixels;
  s.width = h.width;
  s.height = h.height;
  s.row_bytes = h.bytes_per_line;
  s.format = h.format;
  std::memcpy(s.palette, h.palette, sizeof(s.palette));
  return s;
}

}  // namespace

JPGInfo::JPGInfo() : ImageInfo(kFormatJPG) {}

// Decodes the whole picture into one new page of the exchange. Pixels come from the exchange
// through the callbacks, are handed to the page once the damage check passes, and are turned
// upright last, on the page itself.
ERetcode LoadJPGImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    if (!DetectJPG(file.stream))
      return kBADI;
    // Done before the loader exists, since the search moves the stream and then puts it back where
    // DetectJPG left it.
    const uint32_t orientation = KeepsOrientation(load) ? 1 : ExifOrientation(file.stream);
    PixelOwnerScope owner(data);
    Libjpeg::Loader loader(file.stream, AllocateFromData, ReleaseToData);
    SetUpLoader(loader, load, data->errorText, data->outputMode, data->progress,
                data->progressUser);
    CoreBitmap header;
    // The value -1 goes with the true passed as the page's last argument below; the thumbnail
    // loader derives that same argument from bytes_per_line == -1.
    header.bytes_per_line = -1;
    TSL_RETURN_IF_ERROR(WithReason(loader.DecodeImage(&header), data->errorText));
    const ERetcode damage = CopyDamageReport(loader, load, data->errorText);
    if (!damage.ok()) {
      // No page owns the pixels yet, so a strict load that stops here has to free them itself.
      data->FreePagePixels(header.pixels);
      return damage;
    }
    data->AddPage(new IDEPage(header.width, header.height, header.pixels, header.palette,
                              header.format, loader.x_resolution, loader.y_resolution, true),
                  load);
    if (formats::TurnOf(orientation).None())
      return kRCOK;
    // AddPage put the new page at the end, and the exchange may have held others before, so the
    // last one is turned rather than the first.
    return formats::OrientPage(data->pages.At(data->pages.Count() - 1), orientation, data->progress,
                               data->progressUser, "prepare");
  });
}

// Tries three sources in turn: a thumbnail the loader can extract, thumbnail data handed to the
// exchange's embedded loader as TIFF, and, if the exchange allows the fallback, the picture itself
// reduced to the thumbnail box.
ERetcode LoadJPGImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    if (!DetectJPG(file.stream))
      return kBADI;
    // Remembered for the fallback, which decodes from the start after the header and the thumbnail
    // search have moved the stream.
    const uint64_t start = file.stream->Tell();
    PixelOwnerScope owner(data);
    Libjpeg::Loader loader(file.stream, AllocateFromData, ReleaseToData);
    // The load options are not passed on here; they serve only the damage report of the fallback.
    SetUpLoader(loader, nullptr, data->errorText, 2, data->progress, data->progressUser);
    TSL_RETURN_IF_ERROR(loader.ReadHeader());
    CoreBitmap thumb;
    const ERetcode found = loader.ExtractThumbnail(&thumb);
    if (found == kRCOK) {
      data->AddPage(new IDEPage(thumb.width, thumb.height, thumb.pixels, thumb.palette,
                                thumb.format, 96.0f, 96.0f, thumb.bytes_per_line == -1),
                    nullptr);
      return kRCOK;
    }
    // This code leads to the raw thumbnail bytes being tried as a TIFF file. kOKAF tells the
    // caller that the embedded loader took them; if it refuses, the fallback below still applies.
    if (found == kCFLT && data->embedLoader != nullptr) {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (loader.GetThumbnailData(&bytes, &size) &&
          data->embedLoader->LoadEmbedded(bytes, size, kFormatTIF, 0) == kRCOK)
        return kOKAF;
    }
    if (data->thumbnailFallback == 0)
      return kTMIS;
    // No thumbnail in the file: the image itself, sampled into the box.
    const int32_t box_w = data->thumbWidth > 0 ? data->thumbWidth : 256;
    const int32_t box_h = data->thumbHeight > 0 ? data->thumbHeight : 256;
    if (!file.stream->SetPos(start))
      return kRERR;
    CoreBitmap raster;
    raster.bytes_per_line = -1;
    TSL_RETURN_IF_ERROR(loader.DecodeRGB(&raster));
    // Damage tolerated in the picture goes to the load options, as for a full load.
    if (const ERetcode damage = CopyDamageReport(loader, load, data->errorText); !damage.ok()) {
      // The full raster is only a temporary here and belongs to no page, so each exit from now on
      // has to free it.
      data->FreePagePixels(raster.pixels);
      return damage;
    }
    const uint32_t bits = raster.BitsPerPixel();
    ThumbnailReducer reducer(data, box_w, box_h, raster.width, raster.height,
                             static_cast<int32_t>(bits), HasAlpha(raster.format), nullptr);
    if (reducer.output == nullptr) {
      data->FreePagePixels(raster.pixels);
      return kOMEM;
    }
    const uint64_t stride = raster.GetRowBytes();
    for (int32_t y = 0; y < raster.height; ++y) {
      // The reducer is asked once for each source row, in order, and rows it does not want are
      // passed over.
      if (reducer.WantsNextRow())
        reducer.AddRow(raster.pixels + stride * uint64_t(y));
    }
    const int32_t tw = reducer.targetWidth;
    const int32_t th = reducer.targetHeight;
    // The page takes over the reducer's buffer. It is 32-bit whatever the format of the raster, so
    // there is no palette to hand over.
    data->AddPage(
        new IDEPage(tw, th, reducer.Release(), nullptr, EFormat::kRgba32, 96.0f, 96.0f, true),
        nullptr);
    data->FreePagePixels(raster.pixels);
    return kRCOK;
  });
}

// Fills the record from the markers alone; no pixels are decoded.
ERetcode GetJPGFileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  return GuardExport([&]() -> ERetcode {
    // Handed to the caller before anything can fail, so the record has to be released by the
    // caller even when an error is returned.
    auto* info = new JPGInfo();
    *out = info;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    VStream* in = file.stream;
    Libjpeg::MetadataExtractor md;
    md.collectExif = md.collectIcc = md.collectPhotoshop = 1;
    if (!DetectJPG(in))
      return formats::Refuse(data->errorText, "not a JPEG file (no start-of-image marker)");
    if (!md.Extract(in, 0xDA))
      return WithReason(kBADI, data->errorText);
    info->fileSize = in->GetSize();
    info->fileTime = static_cast<uint64_t>(in->GetTime());
    info->SetDescription("Joint Photographic Experts Group");
    info->compression = 8;
    info->width = md.width;
    info->height = md.height;
    // Bits of all components together: 8 bits in 3 components give 24.
    info->bitsPerPixel = md.precision * md.components;
    info->sofMarker = md.sofMarker;
    info->colorModel = md.colorModel;
    info->sampling = md.samplingWord;
    info->restartInterval = md.restartInterval;
    info->spectralStart = md.scanStart;
    info->spectralEnd = md.scanEnd;
    info->approxHigh = md.approxHigh;
    // Packed as in the scan header, high nibble first: approxHigh 1 and approxLow 0 give 0x10.
    info->approxByte = (md.approxHigh << 4) | md.approxLow;
    info->bitsPerSample = md.precision;
    info->components = md.components;
    info->interleaved = md.allComponentsInScan ? 1 : 0;
    info->xDpi = md.xDpi;
    info->yDpi = md.yDpi;
    info->comment.Assign(md.comment);
    CopyBlock(md.exifData, &info->exifData, &info->exifSize);
    CopyBlock(md.iptcData, &info->iptcData, &info->iptcSize);
    std::vector<uint8_t> icc(md.iccData.GetBuffer(), md.iccData.GetBuffer() + md.iccData.GetSize());
    Libcms::ProfileReader profile;
    // A profile that cannot be opened is not an error; the profile fields just stay at their
    // defaults.
    if (!icc.empty() && profile.Open(icc.data(), static_cast<uint32_t>(icc.size()))) {
      info->hasProfile = 1;
      info->profileSpace = profile.color_space;
      gen::basic_string<char> name;
      if (profile.GetTag(0x64657363, &name)) {  // 'desc'
        const size_t n = std::strlen(name.c_str());
        // The tag name lives in a local string, so the record gets its own array, closing zero
        // included.
        info->profileName = new char[n + 1];
        std::memcpy(info->profileName, name.c_str(), n + 1);
      }
    }
    return kRCOK;
  });
}

// Writes the first page. The options and the page list are checked before the file is opened for
// writing, so a call refused for them never touches the target.
ERetcode SaveJPGImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode {
    auto* o = dynamic_cast<JPGSave*>(save);
    if (o == nullptr)
      return kBADA;
    // Only the first page is written; an empty list is the caller's error.
    if (data->pages.Count() == 0)
      return kBADA;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "wb"));
    IDEPage* page = data->pages.At(0);
    // A reference, so the reduction below changes the caller's page and not a copy of it.
    MemoryBitmap& bitmap = page->bitmap;
    if (bitmap.IsDeeperThan(o->target)) {
      bitmap.gray = o->gray;
      bitmap.dither = o->dither;
      bitmap.tree_depth = o->tree_depth;
      bitmap.progress = data->progress;
      bitmap.progress_user = data->progressUser;
      // The colour count follows from the target's depth: 8 bits give 1 << 8 = 256. A negative
      // result means failure.
      if (Quantize(bitmap, 1 << BitsPerPixel(o->target), nullptr, false, true, o->dither) < 0)
        return kIERR;
    }
    Libjpeg::Saver saver;
    saver.error_text = data->errorText;
    saver.SetProgress(data->progress, data->progressUser);
    ApplyOptions(*o, page->xDpi, page->yDpi, true, &saver);
    const CoreBitmap& h = bitmap.header;
    int32_t tw = 0;
    int32_t th = 0;
    // Unlike the pixmap saver this one resamples from memory, so it needs the pixels to be
    // present.
    if (o->thumbnail != 0 && h.pixels != nullptr &&
        ThumbnailSize(*o, h.width, h.height, &tw, &th)) {
      Resampler resampler(data->progressUser, data->progress, 1, 32);
      uint8_t* small = resampler.ResampleAlloc(h.pixels, h.width, h.height, h.BitsPerPixel(),
                                               h.palette, h.IsDwordAligned(), tw, th, false);
      if (small == nullptr)
        return kOMEM;
      // Four-byte pixels always fill rows to a multiple of 4, so the resampled rows have no
      // padding and can be read as one run.
      const std::vector<uint8_t> rgb = RgbFromBgra(small, uint64_t(tw) * uint64_t(th));
      FreePages(small);
      (void)saver.WriteJFIF(tw, th, rgb.data());
    }
    // The null argument stands where the pixmap saver passes its row stream; here the pixels come
    // from the bitmap in memory.
    return saver.Save(SourceOf(h), nullptr, file.stream, o->target, o->gray != 0);
  });
}

// Saves a picture whose rows lie in a stream. An optional first pass over the rows builds the
// thumbnail, then the saver reads them from the start. The Exif block is passed on unchanged, and
// no colour reduction takes place here.
ERetcode SaveJPGPixmapData(PixmapSaveContext* c) {
  return GuardExport([&]() -> ERetcode {
    auto* o = c != nullptr ? dynamic_cast<JPGSave*>(c->save) : nullptr;
    if (o == nullptr || c->output == nullptr || c->rows == nullptr)
      return kBADA;
    Libjpeg::Saver saver;
    saver.error_text = c->errorText;
    saver.SetProgress(c->progress, c->progressUser);
    ApplyOptions(*o, c->xDpi, c->yDpi, false, &saver);
    const CoreBitmap& h = c->bitmap;
    int32_t tw = 0;
    int32_t th = 0;
    if (o->thumbnail != 0 && ThumbnailSize(*o, h.width, h.height, &tw, &th)) {
      // Samples the spooled rows into the box; the rows are read again by the saver.
      const uint64_t start = c->rows->Tell();
      const uint64_t row_bytes = h.GetRowBytes();
      // Serves only to allocate the reducer's output, which must therefore be freed through it as
      // well.
      ImageDataExchange scratch;
      ThumbnailReducer reducer(&scratch, tw, th, h.width, h.height,
                               static_cast<int32_t>(h.BitsPerPixel()), HasAlpha(h.format),
                               h.palette);
      if (reducer.output == nullptr)
        return kOMEM;
      std::vector<uint8_t> row(row_bytes);
      for (int32_t y = 0; y < h.height; ++y) {
        // Has to be asked for every row, including the ones skipped, as the reducer follows the
        // source row by row. Only wanted rows are read, which is why each read seeks to its own
        // position: row 5 at 300 bytes per row lies at start + 1500.
        if (!reducer.WantsNextRow())
          continue;
        if (!c->rows->SetPos(start + row_bytes * uint64_t(y)) ||
            c->rows->Read(row.data(), 1, row.size()) != row.size())
          return kRERR;
        reducer.AddRow(row.data());
      }
      // The saver reads from the current position, so the stream must be back at the first row.
      if (!c->rows->SetPos(start))
        return kRERR;
      // After Release the buffer is this function's to free. The size is taken from the reducer,
      // not from tw and th, because it describes the buffer actually filled.
      uint8_t* small = reducer.Release();
      const int32_t rw = reducer.targetWidth;
      const int32_t rh = reducer.targetHeight;
      std::vector<uint8_t> packed(uint64_t(rw) * uint64_t(rh) * 4);
      // Rounds the row up to 4 bytes; 101 pixels take 404 bytes, which is already a multiple.
      const uint64_t stride = (uint64_t(rw) * 4 + 3) & ~uint64_t{3};
      for (int32_t y = 0; y < rh; ++y)
        std::memcpy(packed.data() + uint64_t(y) * rw * 4, small + stride * uint64_t(y),
                    uint64_t(rw) * 4);
      scratch.FreePagePixels(small);
      const std::vector<uint8_t> rgb = RgbFromBgra(packed.data(), uint64_t(rw) * uint64_t(rh));
      (void)saver.WriteJFIF(rw, rh, rgb.data());
    }
    // Output starts at the position the context names, which need not be the start of the stream.
    if (!c->output->SetPos(c->outputStart))
      return kWERR;
    return saver.Save(SourceOf(h), c->rows, c->output, o->target, o->gray != 0);
  });
}

// Decodes into the context's row stream instead of a page, then fills in the bitmap description
// that goes with those rows.
ERetcode LoadJPGPixmapData(PixmapLoadContext* c) {
  return GuardExport([&]() -> ERetcode {
    if (c == nullptr || c->input == nullptr || c->rows == nullptr)
      return kBADA;
    if (!DetectJPG(c->input))
      return kBADI;
    const uint32_t orientation = KeepsOrientation(c->load) ? 1 : ExifOrientation(c->input);
    // No allocation callbacks, as the decoded rows go to the stream; so no PixelOwnerScope is
    // needed either.
    Libjpeg::Loader loader(c->input, nullptr, nullptr);
    SetUpLoader(loader, c->load, c->errorText, c->outputMode, c->progress, c->progressUser);
    loader.spool_folder.Assign(c->tempFolder.c_str());
    CoreBitmap header;
    header.format = EFormat::kUnknown;
    TSL_RETURN_IF_ERROR(WithReason(loader.DecodePixmap(&header, c->rows), c->errorText));
    TSL_RETURN_IF_ERROR(CopyDamageReport(loader, c->load, c->errorText));
    // Only a bad row leaves rows missing at the end. After a broken scan the rows are all there
    // with less detail, so nothing is padded. A strict load has already returned by now.
    if (loader.first_bad_row != -1)
      TSL_RETURN_IF_ERROR(PadRows(c, header));
    // The picture lives in the row stream, so the description carries no pixel pointer.
    c->bitmap.pixels = nullptr;
    c->bitmap.width = header.width;
    c->bitmap.height = header.height;
    c->bitmap.bytes_per_line = header.bytes_per_line;
    c->bitmap.format = header.format;
    std::memcpy(c->bitmap.palette, header.palette, sizeof(header.palette));
    c->xDpi = loader.x_resolution;
    c->yDpi = loader.y_resolution;
    // Comes last because it works on the context: rows must be complete and size, format and
    // resolution filled in before the picture can be turned.
    return formats::OrientPixmap(c, orientation);
  });
}

}  // namespace glib

namespace glib {

namespace {

// The loaders take the path as const void*, while the format table wants const char16_t*. Passing
// the loader as a template argument yields a plain function with the table's signature and no
// state.
template <ERetcode (*Fn)(const void*, ImageDataExchange*, ImageLoad*)>
ERetcode LoadAdapter(const char16_t* path, ImageDataExchange* data, ImageLoad* load) {
  return Fn(path, data, load);
}

}  // namespace

// Enters the JPEG functions in the format table under kFormatJPG. The lambdas capture nothing and
// only adapt the path type; the two pixmap functions take a context instead of a path and are
// bound directly.
void BindJPGFormat() {
  FormatFunctions f;
  f.get_file_info = [](const char16_t* path, ImageDataExchange* data, ImageInfo** info) {
    return GetJPGFileInfo(path, data, info);
  };
  f.load_image_data = LoadAdapter<LoadJPGImageData>;
  f.load_image_thumbnail = LoadAdapter<LoadJPGImageThumbnail>;
  f.save_image_data = [](const char16_t* path, ImageDataExchange* data, ImageSave* save) {
    return SaveJPGImageData(path, data, save);
  };
  f.load_pixmap_data = LoadJPGPixmapData;
  f.save_pixmap_data = SaveJPGPixmapData;
  BindFormat(kFormatJPG, f);
}

}  // namespace glib
