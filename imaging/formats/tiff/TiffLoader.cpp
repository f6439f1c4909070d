/*
 * Loads TIFF pages as bitmaps in memory, as a thumbnail, or as rows in a stream, and binds these
 * loaders to the format. The three loaders open a Reader, choose a directory with set_current and
 * decode it. Profile, resolution, damage and orientation are read from that current directory, so
 * a page must be finished before the next one is set. ProfileState carries the colour choice from
 * page to page. The Report helpers turn what the reader found into a damaged mark and words for
 * the caller, or into a failed load in strict mode.
 */
#include "imaging/formats/tiff/TiffLoader.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/GenError.h"
#include "imaging/base/Resolution.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/color/IccTransform.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/Orientation.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/Mirror.h"
#include "imaging/pixmap/Rotate.h"
#include "imaging/registry/FilterManager.h"
#include "imaging/spool/Pixdata.h"
#include "imaging/spool/SpoolFile.h"
#include "imaging/tiff/read/Reader.h"

namespace glib {
namespace Libtiff {
namespace {

constexpr uint16_t kNewSubfileType = 254;
constexpr uint16_t kSubfileType = 255;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kIccProfile = 34675;

// Chooses thumbnails, and unlike IsMainImage it goes on to the older tag when the first one is
// present without its lowest bit. A first tag of 0 with an older tag of 2 is therefore reduced
// here but a main image there.
bool IsReducedImage(const Parser& parser, uint32_t directory) {
  uint32_t v = 0;
  if (parser.GetItemU32(static_cast<int32_t>(directory), kNewSubfileType, &v, 1, 0) && (v & 1))
    return true;
  v = 0;
  return parser.GetItemU32(static_cast<int32_t>(directory), kSubfileType, &v, 1, 0) && v == 2;
}

// The directories that are pages: every main image, or every directory when asked or when
// none is a main image.
void PageList(const Reader& reader, bool all, gen::array<uint32_t>* pages) {
  // Room for every directory at once: growing by the array's fixed step copied the list once
  // per step, quadratic in a long chain of directories.
  pages->Reserve(std::max(pages->Count(), reader.directory_count()));
  for (uint32_t d = 0; d < reader.directory_count(); ++d) {
    // The test against 0 also lets -1 through: a directory that does not say what it is counts as
    // a page.
    if (all || IsMainImage(reader, d) != 0)
      pages->Push(d);
  }
  // Reached when every directory is marked reduced; all of them are then pages, so that such a
  // file can still be loaded.
  if (pages->Count() == 0) {
    for (uint32_t d = 0; d < reader.directory_count(); ++d)
      pages->Push(d);
  }
}

// The colour-profile state of one load call.
struct ProfileState {
  // 0 uses no profile, 1 the one embedded in the page, 2 the one in the load options, and 3 the
  // embedded one unless it is an RGB profile. Prepare turns 3 into 0 or 1 at the first page with a
  // profile, and the pages after it keep that answer.
  uint32_t mode = 1;
  bool rgb_profile_seen = false;
  std::unique_ptr<IccTransform> transform;
  // Pixel layouts in the bit-packed form of lcms2, for the rows before and after the transform.
  // They are meant for use only after Prepare has returned true.
  uint32_t source_type = 0;
  uint32_t output_type = 0;
  EFormat output_format = EFormat::kRgb24;
  uint32_t bits = 8;
  uint32_t samples = 1;
  // The page's embedded profile is there but cannot be used (cut, or no profile at all).
  bool unreadable = false;

  // Picks the profile of the current directory and makes the transform; false leaves the
  // page without a profile. `exact_alpha` asks for exactly three colours and one extra.
  bool Prepare(Reader& reader, const ImageLoad* load, bool exact_alpha) {
    // The state of the page before is dropped first, so an early return cannot leave its transform
    // or its damage mark behind.
    transform.reset();
    unreadable = false;
    if (mode == 0)
      return false;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (mode == 1 || mode == 3) {
      const IFDItem* item = reader.directory(reader.current())->Find(kIccProfile);
      if (item == nullptr || item->count == 0 || item->count > 0xFFFFFFFFu)
        return false;
      bytes = item->values;
      size = static_cast<uint32_t>(item->count * item->element_size);
      if (mode == 3) {
        // An ICC header keeps its colour space signature in bytes 16 to 19, so at least 20 bytes
        // are needed to look at it. An RGB profile switches the mode to 0, which ends colour
        // management for the rest of this load.
        if (size >= 20 && std::memcmp(bytes + 16, "RGB ", 4) == 0) {
          mode = 0;
          return false;
        }
        mode = 1;
      }
    } else if (mode == 2 && load != nullptr && load->profileSize != 0) {
      bytes = load->profileData;
      size = load->profileSize;
    } else {
      return false;
    }
    // Planar samples would reach the transform plane after plane: decoded without profile.
    if (bytes == nullptr || size == 0 || !reader.GetColorTransformFormat(&source_type).ok() ||
        ((source_type >> 12) & 1) != 0) {
      return false;
    }
    // The fields of an lcms2 pixel type: channels in bits 3 to 6, extra channels in bits 7 to 9,
    // colour space from bit 16. TYPE_RGBA_8 is 0x40099, which gives 3 channels, 1 extra and space
    // 4, that is PT_RGB; the output is then BGRA with 32 bits per pixel.
    const uint32_t channels = (source_type >> 3) & 0xF;
    const uint32_t extra = (source_type >> 7) & 7;
    const uint32_t space = (source_type >> 16) & 0x1F;
    const bool alpha = space == PT_RGB && (exact_alpha ? (extra == 1 && channels == 3)
                                                       : (extra >= 1 && channels >= 3));
    output_type = alpha ? TYPE_BGRA_8 : TYPE_BGR_8;
    output_format = alpha ? EFormat::kRgba32 : EFormat::kRgb24;
    transform = std::make_unique<IccTransform>(bytes, size, nullptr, 0);
    if (!transform->Create(source_type, output_type, bytes, size)) {
      transform.reset();
      // Only a bad embedded profile is damage of the page; one from the load options that fails is
      // not held against the file. Mode 3 has become 1 by this point.
      unreadable = mode == 1;
      return false;
    }
    // Set back to 1 because the reader may not find the tags, and the values of the page before
    // would otherwise stay.
    bits = 1;
    samples = 1;
    reader.GetCurItemU32(kBitsPerSample, &bits, 1, 0);
    reader.GetCurItemU32(kSamplesPerPixel, &samples, 1, 0);
    // Changed only once the transform exists, since the decoder must deliver samples in the
    // source_type layout for it. On the early returns the caller's own setting of rawSamples
    // stands.
    reader.rawSamples = 1;
    return true;
  }
};

// Sets up the reader over an opened source: base, header version rule, progress, ReadAll.
ERetcode OpenReader(Reader& reader,
                    uint64_t base,
                    const TIFLoad* tif,
                    ProgressCallback progress,
                    void* user) {
  reader.set_base(base);
  if (tif != nullptr)
    reader.set_strict_version(tif->strictVersion != 0);
  reader.SetProgress(progress, user);
  return reader.ReadAll() ? kRCOK : kBADI;
}

// The caller's options win if they are a TIFLoad, otherwise the defaults in data are tried. The
// result is null when neither is one; a null load is accepted, a null data is not.
const TIFLoad* FindTIFLoad(const ImageLoad* load, const ImageDataExchange* data) {
  if (const auto* tif = dynamic_cast<const TIFLoad*>(load))
    return tif;
  return dynamic_cast<const TIFLoad*>(data->defaultLoad);
}

// Damage that the directory or its profile carry and the rows do not show: entries whose
// values cannot be read (past the end of the file), an embedded profile that cannot be used,
// a fault the reader made good (a palette without its colour map).
// The load is marked damaged, with words on it unless the rows' damage has some; true when
// the load must fail instead (strict).
bool ReportDirectoryDamage(const Reader& reader,
                           bool profile_unreadable,
                           ImageLoad* load,
                           gen::basic_string<char>* text) {
  const IFD* ifd = reader.directory(reader.current());
  // Three independent signs of damage; the words below name only one of them, in the order made
  // good, skipped entries, profile.
  if (ifd->skipped_count == 0 && !profile_unreadable && reader.madeGood == nullptr)
    return false;
  if (text != nullptr && text->IsEmpty()) {
    if (reader.madeGood != nullptr)
      text->Assign(reader.madeGood);
    else if (ifd->skipped_count != 0)
      gen::Format(*text,
                  "the values of %u directory entries (the first of tag %u) cannot be read; they "
                  "lie past the end of the file, and the picture is made without them",
                  ifd->skipped_count, ifd->skipped_tag);
    else
      text->Assign("the embedded colour profile cannot be read; the colours are not managed");
  }
  return formats::ReportDamage(load);
}

// A page that kept only the rows its data reach is damaged, with words on how many it holds;
// true when the load must fail instead (strict).
bool ReportKeptRows(const Reader& reader, ImageLoad* load, gen::basic_string<char>* text) {
  return reader.keptRows != 0 &&
         formats::ReportDataEnd(load, text, reader.keptRows, reader.tags.image_length, true);
}

// A file whose chain of directories ends early was cut short or is damaged: the pages that
// followed are lost. Said with the load of the last page; true when the load must fail.
bool ReportCutChain(const Reader& reader, ImageLoad* load, gen::basic_string<char>* text) {
  if (!DescribeCutChain(reader, text))
    return false;
  return formats::ReportDamage(load);
}

}  // namespace

// Returns false and leaves text alone for a whole chain. Otherwise the words are added after any
// that are already there, parted by "; ", so an earlier report on the rows is kept. With a null
// text only the answer is given; FileInfo relies on that when it has no data.
bool DescribeCutChain(const Reader& reader, gen::basic_string<char>* text) {
  const auto offset = static_cast<unsigned long long>(reader.chain_end_offset());
  gen::basic_string<char> words;
  switch (reader.chain_end()) {
    case Parser::ChainEnd::kWhole:
      return false;
    case Parser::ChainEnd::kPastEnd:
      gen::Format(words,
                  "the directory after the last page lies past the end of the file (offset %llu): "
                  "the file is cut short and the pages after it are lost",
                  offset);
      break;
    case Parser::ChainEnd::kCutDirectory:
      gen::Format(words,
                  "the file ends inside the directory of the last page (offset %llu): the file "
                  "is cut short and the pages after it are lost",
                  offset);
      break;
    case Parser::ChainEnd::kLoop:
      gen::Format(words,
                  "the directory after the last page is one read before (offset %llu): the "
                  "chain of pages loops, and it ends there",
                  offset);
      break;
  }
  if (text != nullptr) {
    if (!text->IsEmpty())
      text->Append("; ");
    text->Append(words.c_str());
  }
  return true;
}

// Returns 1 for a main image, 0 for a reduced one and -1 when neither tag is present. The newer
// tag decides alone if it exists: 0 and 2 give 1, while 1 and 3 have the lowest bit set and give
// 0, as does 254 taken as a whole value. Callers treat -1 in their own way, so it must stay
// distinct from 1.
int32_t IsMainImage(const Parser& parser, uint32_t directory) {
  uint32_t v = 0;
  const auto d = static_cast<int32_t>(directory);
  if (parser.GetItemU32(d, kNewSubfileType, &v, 1, 0))
    return ((v & 1) != 0 || v == 254) ? 0 : 1;
  if (parser.GetItemU32(d, kSubfileType, &v, 1, 0))
    return v == 2 ? 0 : 1;
  return -1;
}

// Reads the current directory. Missing tags leave unit 2 and 96 in both directions, and the
// outputs are filled with 96 beforehand because the return code of the conversion is dropped.
void GetResolution(const Reader& reader, float* x_dpi, float* y_dpi) {
  uint32_t unit = 2;
  reader.GetCurItemU32(kResolutionUnit, &unit, 1, 0);
  float x = 96.0f, y = 96.0f;
  reader.GetCurItemFloat(kXResolution, &x, 1, 0);
  reader.GetCurItemFloat(kYResolution, &y, 1, 0);
  *x_dpi = *y_dpi = 96.0f;
  (void)ResolutionToDpi(TiffResolutionUnit(unit), x, y, x_dpi, y_dpi);
}

// Works on a page that is already in data->pages, with the reader still on the directory it came
// from. A null load means that nobody asked to keep the stored orientation, so the page is turned.
ERetcode ApplyOrientationToPage(const ImageLoad* load,
                                Reader& reader,
                                ImageDataExchange* data,
                                uint32_t page_index,
                                uint32_t page_count) {
  if (load != nullptr && load->keepOrientation != 0)
    return kRCOK;
  uint32_t orientation = 1;
  reader.GetCurItemU32OrDefault(kOrientation, &orientation, 1, 0);
  // The range check comes before At uses the index; an orientation that needs no turn ends here
  // without touching the pixels.
  if (page_index >= data->pages.Count() || formats::TurnOf(orientation).None())
    return kRCOK;
  gen::basic_string<char> caption("prepare");
  if (page_count >= 2)
    gen::Format(caption, "page %u of %u", page_index, page_count);
  return formats::OrientPage(data->pages.At(page_index), orientation, data->progress,
                             data->progressUser, caption.c_str());
}

// The counterpart for rows in a stream: size and format must already be in the context's bitmap,
// because OrientPixmap gets nothing but the context and the orientation.
ERetcode ApplyOrientationToPixmap(Reader& reader, PixmapLoadContext* context) {
  if (context->load != nullptr && context->load->keepOrientation != 0)
    return kRCOK;
  uint32_t orientation = 1;
  reader.GetCurItemU32OrDefault(kOrientation, &orientation, 1, 0);
  return formats::OrientPixmap(context, orientation);
}

}  // namespace Libtiff

using Libtiff::Reader;

ERetcode LoadTIFImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    // Strips follow each other in the file: a 64 KB buffer takes many of them per read, and
    // the seek to each one then mostly stays inside it. The buffer outlives the file.
    constexpr size_t kFileBuffer = size_t{64} << 10;
    std::unique_ptr<char[]> file_buffer;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    if (file.ownedFile != nullptr && file.ownedFile->file() != nullptr)
      file_buffer = GiveFileBuffer(file.ownedFile->file(), kFileBuffer);
    const TIFLoad* tif = Libtiff::FindTIFLoad(load, data);
    Reader reader(file.stream, nullptr, data->errorText);
    TSL_RETURN_IF_ERROR(
        Libtiff::OpenReader(reader, data->tiffBase, tif, data->progress, data->progressUser));
    uint32_t compression = 1;
    // Only directory 0 is asked, and before any page is decoded, so a refused file costs no more
    // than its parsing.
    if (data->lzwForbidden != 0 &&
        reader.GetItemU32(0, Libtiff::kCompression, &compression, 1, 0) && compression == 5) {
      return kLZWD;
    }
    reader.rawEightBit = data->outputMode;
    // The caller's options count even if they are not a TIFLoad. With none at all, the TIFLoad
    // defaults from data are used, and failing those the values 1 and 0 below.
    const ImageLoad* raw_options = load != nullptr ? load : tif;
    reader.rawWhiteBalance = raw_options != nullptr ? raw_options->rawWhiteBalance : 1;
    reader.rawDemosaic = raw_options != nullptr ? raw_options->rawDemosaic : 0;
    reader.strictMode = load != nullptr ? load->strict : 0;
    gen::array<uint32_t> pages(64, 32);
    Libtiff::PageList(reader, load != nullptr && load->allDirectories != 0, &pages);
    uint32_t first = 0;
    uint32_t count = pages.Count();
    if (load != nullptr) {
      first = load->firstPage;
      count = load->pageCount < 0 ? pages.Count() : static_cast<uint32_t>(load->pageCount);
      // First and count refer to the page list, not to directories. The sum is made in 64 bits so
      // that it cannot wrap. With 3 pages, first 1 and count 2 make 3 and pass; first 2 and count
      // 2 make 4 and are refused.
      if (first >= pages.Count() || uint64_t{first} + count > pages.Count()) {
        if (data->errorText != nullptr)
          gen::Format(*data->errorText, "Given page #%u must be in range [1..%u]", first + 1,
                      pages.Count());
        return kBADA;
      }
    }
    Libtiff::ProfileState profile;
    profile.mode = load != nullptr ? load->profileMode : 1;
    // The code returned if no page gets loaded; each page that fails replaces it with its own.
    ERetcode failure = kBADI;
    const uint32_t pages_before = data->pages.Count();
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t d = pages[first + k];
      if (d >= reader.directory_count())
        break;
      reader.set_current(d);
      // Cleared for each page before Prepare, which sets it again only if this page gets a
      // transform.
      reader.rawSamples = 0;
      const bool transform = profile.Prepare(reader, load, false);
      MemoryBitmap bitmap;
      const ERetcode rc = reader.DecodeImage(&bitmap, -1, -1);
      if (!rc.ok()) {
        // A cancelled load stops at once, and so does bad data in strict mode. Any other failure
        // costs only this page, and the loop goes on with the next.
        if (rc == kUSRA || (reader.strictMode != 0 && rc == kBADI))
          return rc;
        failure = rc;
        continue;
      }
      if (Libtiff::ReportKeptRows(reader, load, data->errorText) ||
          Libtiff::ReportDirectoryDamage(reader, profile.unreadable, load, data->errorText))
        return kBADI;
      if (transform) {
        // Width and height are kept apart because the bitmap is freed before the converted pixels
        // take its place.
        const auto w = static_cast<uint32_t>(bitmap.header.width);
        const auto h = static_cast<uint32_t>(bitmap.header.height);
        const uint32_t out_bits = BitsPerPixel(profile.output_format);
        const uint64_t size = ImageBytes64(w, h, out_bits, true);
        // A converted page of 4 GB or more is refused before memory is asked for.
        if (size >= (uint64_t{1} << 32))
          return kOMEM;
        PageBuffer converted;
        if (!converted.Allocate(size))
          return kOMEM;
        profile.transform->SetProgress(data->progress, data->progressUser);
        (void)profile.transform->Apply(converted.get(), true, profile.output_type, out_bits,
                                       bitmap.header.pixels, w, h, profile.source_type,
                                       profile.bits, profile.samples, true, true);
        bitmap.Free();
        bitmap.header.width = static_cast<int32_t>(w);
        bitmap.header.height = static_cast<int32_t>(h);
        bitmap.header.pixels = static_cast<uint8_t*>(converted.Release());
        bitmap.header.format = profile.output_format;
        bitmap.header.bytes_per_line = -1;
      }
      float x_dpi = 96.0f;
      float y_dpi = 96.0f;
      Libtiff::GetResolution(reader, &x_dpi, &y_dpi);
      auto* page = new IDEPage(bitmap.header.width, bitmap.header.height, bitmap.header.pixels,
                               bitmap.header.palette, bitmap.header.format, x_dpi, y_dpi, true);
      bitmap.header.pixels = nullptr;  // page memory: the caller releases it
      data->AddPage(page, load);
      // Follows AddPage because the page is found by its index in data->pages, where the new one
      // is last.
      TSL_RETURN_IF_ERROR(Libtiff::ApplyOrientationToPage(load, reader, data,
                                                          data->pages.Count() - 1, count - first));
      if (reader.truncated != 0 && load != nullptr)
        load->damaged = 1;
    }
    // Lost pages concern only a caller who asked for the end of the list. Loading page 1 of 3
    // therefore says nothing about a broken chain.
    if (data->pages.Count() > pages_before && first + count == pages.Count() &&
        Libtiff::ReportCutChain(reader, load, data->errorText))
      return kBADI;
    // One loaded page is enough for success, even if others failed. The comparison with
    // pages_before keeps pages from earlier calls out of the answer.
    return data->pages.Count() > pages_before ? kRCOK : failure;
  });
}

ERetcode LoadTIFImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    Reader reader(file.stream, nullptr, data->errorText);
    TSL_RETURN_IF_ERROR(Libtiff::OpenReader(reader, data->tiffBase,
                                            Libtiff::FindTIFLoad(load, data), data->progress,
                                            data->progressUser));
    const uint32_t dirs = reader.directory_count();
    // Signed and 64 bits wide, so that -1 can mean none found beside every possible directory
    // index.
    int64_t chosen = -1;
    for (uint32_t d = 0; d < dirs && chosen < 0; ++d) {
      if (Libtiff::IsReducedImage(reader, d))
        chosen = d;
    }
    // Without a reduced image the caller chooses through thumbnailFallback between an error and
    // the first directory.
    if (chosen < 0) {
      if (data->thumbnailFallback == 0)
        return kTMIS;
      chosen = 0;
    }
    // Here firstPage is a directory index, not a position in the page list, and it overrides the
    // search. 0 counts as not given, and an index past the end is ignored.
    if (load != nullptr && load->firstPage != 0 && load->firstPage < dirs)
      chosen = load->firstPage;
    if (dirs == 0 || chosen >= dirs)
      return kBADI;
    const auto d = static_cast<uint32_t>(chosen);
    reader.set_current(d);
    int32_t width = 0;
    int32_t height = 0;
    const bool sized = reader.GetCurItemInt(Libtiff::kImageWidth, &width, 1, 0) &&
                       reader.GetCurItemInt(Libtiff::kImageLength, &height, 1, 0);
    MemoryBitmap bitmap;
    ERetcode rc;
    if (!sized) {
      // A JPEG thumbnail knows its size only from its stream: decoded at full size.
      uint32_t compression = 1;
      reader.GetCurItemU32(Libtiff::kCompression, &compression, 1, 0);
      if (compression != 6 && compression != 7)
        return kBADI;
      rc = reader.DecodeImage(&bitmap, -1, -1);
    } else if (width >= data->thumbWidth && height >= data->thumbHeight) {
      // The wanted size goes to the decoder only if the picture covers it in both directions. For
      // a wanted 100 by 100, a picture of 160 by 120 takes this way, while one of 160 by 90 is
      // decoded at its own size.
      rc = reader.DecodeImage(&bitmap, data->thumbWidth, data->thumbHeight);
    } else {
      rc = reader.DecodeImage(&bitmap, -1, -1);
    }
    if (!rc.ok())
      return rc;
    auto* page = new IDEPage(bitmap.header.width, bitmap.header.height, bitmap.header.pixels,
                             bitmap.header.palette, bitmap.header.format, 96.0f, 96.0f, true);
    bitmap.header.pixels = nullptr;
    data->AddPage(page, load);
    // The null load makes the turn unconditional: keepOrientation does not apply to thumbnails.
    return Libtiff::ApplyOrientationToPage(nullptr, reader, data, data->pages.Count() - 1, 1);
  });
}

// Decodes one page into context->rows and leaves only its size, format, palette and resolution in
// the context. Input and rows must both be set; load, spool and errorText may be null.
ERetcode LoadTIFPixmapData(PixmapLoadContext* context) {
  return GuardExport([&]() -> ERetcode {
    if (context == nullptr || context->input == nullptr || context->rows == nullptr)
      return kBADA;
    Reader reader(context->input, context->rows, context->errorText);
    TSL_RETURN_IF_ERROR(Libtiff::OpenReader(reader, context->base, nullptr, context->progress,
                                            context->progressUser));
    reader.rawEightBit = context->outputMode;
    reader.spoolFolder.Assign(context->tempFolder);
    reader.strictMode = context->load != nullptr ? context->load->strict : 0;
    gen::array<uint32_t> pages(64, 32);
    Libtiff::PageList(reader, false, &pages);
    if (context->page >= pages.Count()) {
      if (context->errorText != nullptr)
        gen::Format(*context->errorText, "Given page #%u must be in range [1..%u]",
                    context->page + 1, pages.Count());
      return kBADA;
    }
    reader.set_current(pages[context->page]);
    Libtiff::ProfileState profile;
    profile.mode = context->load != nullptr ? context->load->profileMode : 1;
    // The conversion ends by replacing the content of the spool, so it is possible only if rows is
    // that spool's own stream. Otherwise Prepare is not called and the page is decoded without a
    // profile.
    const bool transform = context->spool != nullptr &&
                           &context->spool->stream() == context->rows &&
                           profile.Prepare(reader, context->load, true);
    if (!transform)
      reader.rawSamples = 0;
    CoreBitmap header;
    TSL_RETURN_IF_ERROR(reader.DecodePixmap(&header));
    if (Libtiff::ReportKeptRows(reader, context->load, context->errorText) ||
        Libtiff::ReportDirectoryDamage(reader, profile.unreadable, context->load,
                                       context->errorText) ||
        (context->page + 1 == pages.Count() &&
         Libtiff::ReportCutChain(reader, context->load, context->errorText)))
      return kBADI;
    if (transform) {
      const auto w = static_cast<uint32_t>(header.width);
      const auto h = static_cast<uint32_t>(header.height);
      // Rows lie packed to whole bytes without further padding: 10 pixels of 1 bit take (10 + 7) /
      // 8 = 2 bytes, 5 pixels of 24 bits take 15.
      const uint64_t in_row = (uint64_t{w} * BitsPerPixel(header.format) + 7) / 8;
      const uint64_t out_row = (uint64_t{w} * BitsPerPixel(profile.output_format) + 7) / 8;
      SpoolFile converted(context->progress, context->progressUser,
                          context->tempFolder.IsEmpty() ? nullptr : context->tempFolder.c_str());
      TSL_RETURN_IF_ERROR(converted.Create(out_row * h));
      if (in_row > 0xFFFFFFFFu || out_row > 0xFFFFFFFFu)
        return kOMEM;
      std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[in_row]);
      std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[out_row]);
      if (in == nullptr || out == nullptr)
        return kOMEM;
      ProgressCounter progress(static_cast<uint32_t>(out_row), h, context->progress,
                               context->progressUser, "color profile...");
      VStream& target = converted.stream();
      // Decoding has left the stream behind the last row, so both streams go back to the start;
      // from there each is passed through in order, one row at a time.
      if (!context->rows->SetPos(0) || !target.SetPos(0))
        return kWERR;
      for (uint32_t y = 0; y < h; ++y) {
        if (!progress.Step(y))
          return kUSRA;
        if (context->rows->Read(in.get(), 1, in_row) != in_row)
          return kIERR;
        if (!profile.transform->Transform(out.get(), in.get(), w))
          return kIERR;
        if (target.Write(out.get(), 1, out_row) != out_row)
          return kWERR;
      }
      // Written out before TakeOver hands the converted rows to the caller's spool.
      target.Flush();
      context->spool->TakeOver(converted);
      header.format = profile.output_format;
      // The converted rows have 24 or 32 bits per pixel and no longer index a palette.
      std::memset(header.palette, 0, sizeof(header.palette));
    }
    Libtiff::GetResolution(reader, &context->xDpi, &context->yDpi);
    if (reader.truncated != 0 && context->load != nullptr)
      context->load->damaged = 1;
    // The rows are in the stream, so there is no pixel memory to point to.
    context->bitmap.pixels = nullptr;
    context->bitmap.width = header.width;
    context->bitmap.height = header.height;
    context->bitmap.format = header.format;
    context->bitmap.bytes_per_line = 0;
    std::memcpy(context->bitmap.palette, header.palette, sizeof(header.palette));
    return Libtiff::ApplyOrientationToPixmap(reader, context);
  });
}

// Starts from the functions already bound to the format and replaces only the four below, so the
// others stay bound. The lambdas are there because the table takes char16_t paths while the
// loaders take a const void*.
void BindTIFLoaders() {
  FormatFunctions functions = BoundFunctions(kFormatTIF);
  functions.load_pixmap_data = LoadTIFPixmapData;
  functions.load_image_data = [](const char16_t* path, ImageDataExchange* data, ImageLoad* load) {
    return LoadTIFImageData(path, data, load);
  };
  functions.load_image_thumbnail = [](const char16_t* path, ImageDataExchange* data,
                                      ImageLoad* load) {
    return LoadTIFImageThumbnail(path, data, load);
  };
  functions.get_file_info = [](const char16_t* path, ImageDataExchange* data, ImageInfo** info) {
    return GetTIFFileInfo(path, data, info);
  };
  BindFormat(kFormatTIF, functions);
}

}  // namespace glib
