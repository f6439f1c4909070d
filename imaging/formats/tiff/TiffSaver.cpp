/*
 * Writes TIFF files from two sources: a spooled pixmap whose rows arrive from a stream, and an
 * in-memory set of pages. Either way the options first become a TiffSaveSettings, which settles
 * target format and codec together, and then a Writer is opened on the output. WritePageRows does
 * the main work for both: it sets a page's tags, then converts, thresholds or inks one row at a
 * time and closes the directory. A thumbnail, when asked for, goes in as a further directory after
 * the pages, and an append gets none. Tags and codec options live in the shared Writer, so each
 * directory has to set them before its first row.
 */
#include "imaging/formats/tiff/TiffSaver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/GenError.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/base/system/PlatformSeam.h"
#include "imaging/color/IccTransform.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/ConvertColorspace.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/pixmap/Scale.h"
#include "imaging/registry/FilterManager.h"
#include "imaging/spool/Pixdata.h"
#include "imaging/tiff/write/ExifBlock.h"
#include "imaging/tiff/write/Writer.h"

namespace glib {

namespace Libtiff {

namespace {

constexpr const char kProducerText[] = "Created by Norvane Lumicraft";
// Little CMS pixel types of the ink transform: 8-bit RGB with one extra byte, 8-bit CMYK.
constexpr uint32_t kIccRgba8 = (4u << 16) | (1u << 7) | (3u << 3) | 1u;
// The fields are packed as Little CMS defines them: colour space from bit 16, extra channels from
// bit 7, colour channels from bit 3, bytes per sample in the lowest bits. Four inks of one byte
// give (4 << 3) | 1 = 33 below the colour space.
constexpr uint32_t kIccCmyk8 = (6u << 16) | (4u << 3) | 1u;

// These codecs hold one bit per pixel, so AdjustTiffOptions forces the target to kGray1 for them,
// whatever depth was asked for.
bool IsBilevelCodec(int32_t c) {
  return c == 2 || c == 3 || c == 4 || c == 32771 || c == 34661;
}
// TIFF has two JPEG codes, the older 6 and the later 7; both take the same options and photometric
// rules here.
bool IsJpeg(int32_t c) {
  return c == 6 || c == 7;
}
// Deflate also has two codes in use, 8 and 32946, treated alike.
bool IsDeflate(int32_t c) {
  return c == 8 || c == 32946;
}

// The codec options of a JPEG page: quality, densities, the reversed sampling word.
void PushJpegOptions(Writer& writer,
                     int32_t quality,
                     double x_dpi,
                     double y_dpi,
                     uint32_t sampling) {
  // The list is positional: quality, x density, y density, sampling. It is emptied first because
  // the writer keeps it from one directory to the next.
  gen::array<int32_t>& o = writer.options();
  o.SetCount(0);
  // Densities from a job's settings can be any number: clamped to the option's range.
  auto density = [](double dpi) {
    // The self-comparison is false for NaN alone, which becomes 0; clamp would let NaN through,
    // and casting it to an integer is undefined.
    return dpi == dpi ? static_cast<int32_t>(std::clamp(dpi, double{INT32_MIN}, double{INT32_MAX}))
                      : 0;
  };
  o.Push(quality);
  o.Push(density(x_dpi));
  o.Push(density(y_dpi));
  // Reverses the four bytes, so 0x01020304 is pushed as 0x04030201.
  o.Push(static_cast<int32_t>(__builtin_bswap32(sampling)));
}

// Type 3 is TIFF's SHORT, and the length is passed in bytes: {8, 8, 8} hands over 6.
void SetShorts(Writer& writer, uint32_t tag, std::initializer_list<uint16_t> values) {
  std::vector<uint16_t> v(values);
  writer.SetItem(tag, 3, v.data(), 2 * v.size());
}

// A TIFF colour map holds all reds, then all greens, then all blues, each 16 bits wide.
// Multiplying by 257 stretches a byte over the full range: 255 becomes 65535 and 128 becomes
// 32896. With 16 entries the map has 48 values, and the green of entry 1 lands at index 17. The
// palette must hold at least `entries` colours.
void SetColorMap(Writer& writer, const uint32_t* palette, uint32_t entries) {
  std::vector<uint16_t> map(3 * size_t{entries}, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t e = palette[i];
    map[i] = static_cast<uint16_t>(((e >> 16) & 0xFF) * 257);
    map[entries + i] = static_cast<uint16_t>(((e >> 8) & 0xFF) * 257);
    map[2 * entries + i] = static_cast<uint16_t>((e & 0xFF) * 257);
  }
  writer.SetItem(320, 3, map.data(), 2 * map.size());
}

// The luma of a palette entry (blue in its low byte).
uint32_t GrayOf(uint32_t e) {
  // The weights add up to 256, so the shift by 8 keeps white at 255; pure red gives 77 * 255 >> 8
  // = 76.
  return (29 * (e & 0xFF) + 150 * ((e >> 8) & 0xFF) + 77 * ((e >> 16) & 0xFF)) >> 8;
}

}  // namespace

// Turns the caller's options into settings the page writer can carry out. The order counts: the
// requested target is checked first, and then the codec may override it, since a codec limits
// which depths it can store. `image_data` tells the in-memory pages from the spooled pixmap, which
// accept slightly different targets.
ERetcode AdjustTiffOptions(const ImageSave* save,
                           bool image_data,
                           bool lzw_forbidden,
                           TiffSaveSettings* s) {
  const auto* options = dynamic_cast<const TIFSave*>(save);
  if (options == nullptr) {
    return kBADA;
  }
  // Borrowed, not copied: the options object has to outlive the settings, because the page and
  // thumbnail writers read it through this pointer.
  s->options = options;
  s->target = options->target;
  s->compression = options->compression;
  s->photometric_option = options->alpha_mode;
  s->fill_order = options->fill_order;
  s->gray = options->gray != 0;
  s->append = options->append != 0;
  switch (s->target) {
    case EFormat::kGray1:
    case EFormat::kIndexed4:
    case EFormat::kIndexed8:
    case EFormat::kRgb24:
    case EFormat::kRgb48:
    case EFormat::kRgba32:
    case EFormat::kRgba64:
    case EFormat::kCmyk32:
      break;
    // Accepted for a pixmap but refused for in-memory pages, which get grey output through
    // kIndexed8 with the `gray` flag instead.
    case EFormat::kGray8:
      if (!image_data) {
        break;
      }
      [[fallthrough]];
    default:
      return kUNSF;
  }
  // When LZW is forbidden, PackBits (32773) takes its place, so the save still succeeds, with a
  // different codec.
  if (image_data && s->compression == 5 && lzw_forbidden) {
    s->compression = 32773;
  }
  if (s->fill_order != 1 && s->fill_order != 2) {
    s->fill_order = 1;
  }
  // One-bit pages cannot carry CMYK inks, so a request for photometric 5 is dropped along with the
  // deeper target.
  if (IsBilevelCodec(s->compression)) {
    s->target = EFormat::kGray1;
    if (s->photometric_option == 5) {
      s->photometric_option = -1;
    }
  } else if (IsJpeg(s->compression)) {
    if (s->photometric_option == 5) {
      s->photometric_option = -1;
    }
    // JPEG pages end up either as 24-bit RGB or as 8-bit grey; 48-bit, alpha and CMYK targets all
    // become kRgb24 here.
    if (BitsPerPixel(s->target) > 8) {
      s->target = EFormat::kRgb24;
    } else if (image_data) {
      s->target = EFormat::kIndexed8;
      s->gray = true;
    } else {
      // Palette indices do not survive lossy coding: 8-bit JPEG pages are grey.
      s->target = EFormat::kGray8;
    }
  } else if (s->photometric_option == 5 && !(s->target == EFormat::kCmyk32 && !image_data)) {
    // Separated output is produced from RGBA rows that WritePageRows turns into inks. The
    // exception is a pixmap already targeted at kCmyk32, whose rows are inks and are written as
    // they stand.
    s->target = EFormat::kRgba32;
  }
  return kRCOK;
}

// Loads CMYK.icm from the directory of the running module, or from the current directory when the
// module path has no slash. A false answer does not fail the save: the page then goes without a
// profile from here.
bool ReadCmykProfile(gen::array<uint8_t>* bytes) {
  std::string program;
  if (!seam::ModulePath(&program)) {
    return false;
  }
  const size_t slash = program.rfind('/');
  const std::string path =
      (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/CMYK.icm";
  VStdioFileStream file;
  if (!file.Open(path.c_str(), "rb")) {
    return false;
  }
  const uint64_t size = file.GetSize();
  // The 64 MB ceiling also keeps the narrowing of the size to 32 bits below lossless.
  if (size == 0 || size > (uint64_t{64} << 20)) {
    return false;
  }
  bytes->SetLength(static_cast<uint32_t>(size), 0);
  const bool ok = file.Read(bytes->Data(), 1, size) == size;
  file.Close();
  return ok;
}

// Writes one complete directory. The tags come first, since the converter, the ink transform and
// the codec all depend on the choices made there; then rows run top to bottom through one buffer.
// `source` supplies either a row stream, which wins when both are present, or pixels in memory. On
// failure it returns at once, leaving the tags set so far for the caller to clear.
ERetcode WritePageRows(Writer& writer,
                       const PageSource& source,
                       const TiffSaveSettings& s,
                       bool first_page) {
  const TIFSave& o = *s.options;
  const CoreBitmap& bitmap = *source.header;
  const uint32_t width = static_cast<uint32_t>(bitmap.width);
  const uint32_t height = static_cast<uint32_t>(bitmap.height);
  if (bitmap.width <= 0 || bitmap.height <= 0 ||
      (source.rows == nullptr && bitmap.pixels == nullptr)) {
    return kBADA;
  }
  TSL_RETURN_IF_ERROR(writer.FinishDirectory());
  // Emptied for each page, so that options pushed for an earlier directory do not reach this one.
  writer.options().SetCount(0);
  const uint32_t bits = BitsPerPixel(s.target);
  writer.SetNumber(254, 0);
  writer.SetNumber(256, width);
  writer.SetNumber(257, height);
  writer.SetNumber(284, 1);
  writer.SetNumber(259, static_cast<uint32_t>(s.compression));
  const uint32_t computed =
      ComputeRowsPerStrip(width, height, bits, static_cast<uint32_t>(s.compression));
  if (o.tiles != 0) {
    // Tile sides are multiples of 16, as TIFF requires: one column of tiles as wide as the
    // picture rounded up, each of the strip's rows rounded up (the writer pads them).
    const auto sixteens = [](uint32_t n) { return (n + 15) / 16 * 16; };
    // A picture 100 wide gets tiles 112 wide; one of 112 stays at 112.
    writer.SetNumber(322, sixteens(width));
    writer.SetNumber(323, sixteens(o.strips != 0 ? computed : height));
  } else {
    uint32_t rows = height;
    // Without strips the whole picture is one strip. With them, -1 picks the computed size and
    // other values are held between 1 and the height: 0 gives 1, and 500 on a 200-row page gives
    // 200.
    if (o.strips != 0) {
      rows = o.rows_per_strip == -1
                 ? computed
                 : std::max<uint32_t>(
                       1, std::min<uint32_t>(static_cast<uint32_t>(std::max(o.rows_per_strip, 1)),
                                             height));
    }
    writer.SetNumber(278, rows);
  }
  // Zero, negative and NaN densities all fail this test and become 96; unit 2 below means dots per
  // inch.
  const double x_dpi = source.x_dpi > 0 ? source.x_dpi : 96.0;
  const double y_dpi = source.y_dpi > 0 ? source.y_dpi : 96.0;
  writer.SetNumber(296, 2);
  writer.SetRational(282, x_dpi);
  writer.SetRational(283, y_dpi);
  if (bits == 1) {
    writer.SetNumber(266, static_cast<uint32_t>(s.fill_order));
  }

  bool min_is_black = true;
  bool inks = false;  // RGBA rows turned into CMYK inks
  bool gray_indices = false;
  uint32_t photometric = 2;
  // Each case sets samples per pixel (277) and bits per sample (258) to match the rows the
  // converter will deliver. Photometric is kept in a variable, because the JPEG step below can
  // still change it before tag 262 is written.
  switch (s.target) {
    case EFormat::kGray1: {
      if (o.bilevel_photometric == 1) {
        photometric = 0;
      } else if (o.bilevel_photometric == 2) {
        photometric = 1;
      } else {
        // With no explicit choice the palette decides: entry 0 black and entry 1 white gives 1
        // (zero is black), while the reverse, or two equally bright entries, gives 0.
        photometric = GrayOf(bitmap.palette[0]) < GrayOf(bitmap.palette[1]) ? 1 : 0;
      }
      // Feeds both the converter and the threshold loop, so the bits agree with the photometric
      // tag.
      min_is_black = photometric == 1;
      writer.SetNumber(277, 1);
      writer.SetNumber(258, 1);
      break;
    }
    case EFormat::kIndexed8:
      if (s.gray) {
        // Grey pages: every index becomes its palette entry's grey level.
        photometric = 1;
        gray_indices = true;
        writer.SetNumber(277, 1);
        writer.SetNumber(258, 8);
        break;
      }
      [[fallthrough]];
    case EFormat::kIndexed4: {
      photometric = 3;
      const uint32_t b = BitsPerPixel(s.target);
      writer.SetNumber(277, 1);
      writer.SetNumber(258, b);
      SetColorMap(writer, bitmap.palette, 1u << b);
      break;
    }
    case EFormat::kGray8:
      photometric = 1;
      writer.SetNumber(277, 1);
      writer.SetNumber(258, 8);
      break;
    case EFormat::kRgb24:
      writer.SetNumber(277, 3);
      SetShorts(writer, 258, {8, 8, 8});
      break;
    case EFormat::kRgb48:
      writer.SetNumber(277, 3);
      SetShorts(writer, 258, {16, 16, 16});
      break;
    case EFormat::kRgba32:
      writer.SetNumber(277, 4);
      SetShorts(writer, 258, {8, 8, 8, 8});
      if (s.photometric_option == 5) {
        photometric = 5;
        inks = true;
        // DotRange: 0 stands for no ink and 255 for full ink, the same scale as the ink rows
        // written below.
        SetShorts(writer, 336, {0, 255});
      } else {
        // The samples are written as they are, not multiplied by their alpha: unassociated.
        writer.SetNumber(338, 2);
      }
      break;
    case EFormat::kRgba64:
      writer.SetNumber(277, 4);
      SetShorts(writer, 258, {16, 16, 16, 16});
      writer.SetNumber(338, 2);
      break;
    case EFormat::kCmyk32:
      photometric = 5;
      writer.SetNumber(277, 4);
      SetShorts(writer, 258, {8, 8, 8, 8});
      SetShorts(writer, 336, {0, 255});
      break;
    default:
      return kUNSF;
  }
  if (IsJpeg(s.compression)) {
    // Colour JPEG pages are declared YCbCr (6); 8-bit grey ones keep the photometric chosen above.
    if (bits != 8) {
      photometric = 6;
    }
    PushJpegOptions(writer, o.jpeg_quality, x_dpi, y_dpi, o.jpeg_sampling);
  } else if (IsDeflate(s.compression) && o.deflate_level != -1) {
    // A level of -1 skips this branch and leaves the list empty; other values are held to 0 to 9,
    // so 12 becomes 9.
    writer.options().SetCount(0);
    writer.options().Push(std::clamp(o.deflate_level, 0, 9));
  } else if (s.compression == 3) {
    writer.SetNumber(292, static_cast<uint32_t>(o.group3_options));
  }
  writer.SetNumber(262, photometric);
  const uint32_t first_bits = BitsPerSample(s.target);
  // Predictor 2 stores differences between neighbouring samples, which suits whole 8 or 16-bit
  // samples. kIndexed8 is left out, including when its rows are written as grey.
  if ((s.compression == 5 || IsDeflate(s.compression)) && o.predictor != 0 &&
      (first_bits == 8 || first_bits == 16) && s.target != EFormat::kIndexed8) {
    writer.SetNumber(317, 2);
  }
  if (first_page) {
    if (o.producer_text != 0) {
      // The size counts the closing zero byte, which TIFF requires in text values.
      writer.SetItem(305, 2, kProducerText, sizeof(kProducerText));
    }
    // A separate condition is needed because image data being appended still passes `first_page`
    // for its page 0, while `exif_allowed` is then false.
    if (source.exif_allowed && o.block1 != nullptr && o.block1_size != 0) {
      TSL_RETURN_IF_ERROR(CopyExifBlock(writer, o.block1, o.block1_size));
    }
    if (o.block2 != nullptr && o.block2_size != 0) {
      writer.SetItem(33723, 1, o.block2, o.block2_size);
    }
  }
  // Used twice: embedded in the file, and later as the output profile of the ink transform, so the
  // inks match the profile that describes them.
  gen::array<uint8_t> profile;
  if (inks && ReadCmykProfile(&profile)) {
    writer.SetItem(34675, 7, profile.Data(), profile.Count());
  }

  // A deeper page for a bilevel target (the bilevel codecs ask for one) goes through grey
  // and a threshold at half intensity.
  const bool threshold = s.target == EFormat::kGray1 && BitsPerPixel(bitmap.format) > 1;
  PixelConverter converter;
  converter.min_is_black = min_is_black;
  converter.swap = ColorType(s.target) == 3;
  TSL_RETURN_IF_ERROR(
      converter.Setup(nullptr, width, height, bitmap.bytes_per_line, bitmap.format, bitmap.palette,
                      threshold ? EFormat::kGray8 : s.target, 0,
                      ColorType(s.target) == kColorGray || (s.gray && BitsPerPixel(s.target) > 8)));
  std::unique_ptr<IccTransform> transform;
  if (writer.FindItem(34675) != nullptr) {
    transform = std::make_unique<IccTransform>(nullptr, 0, nullptr, 0);
    const IccProfileBytes srgb = BuiltinSrgbProfile();
    if (!transform->Create(kIccRgba8, kIccCmyk8, srgb.data, srgb.size, profile.Data(),
                           profile.Count())) {
      transform.reset();  // an unusable profile: the plain inversion below
    }
  }
  writer.SetTagCustomize(const_cast<gen::array_ptr<TagCustomize>*>(&o.custom_tags));

  const uint64_t source_bytes = converter.source_row_bytes();
  // The larger of what the converter produces and what the target packs to. They differ for a
  // threshold page: 100 pixels pack into 13 bytes, but the row first holds 100 bytes of grey.
  const uint64_t target_bytes =
      std::max<uint64_t>(converter.dest_row_bytes(), (uint64_t{width} * bits + 7) / 8);
  std::vector<uint8_t> buffer;
  try {
    // One allocation holds three regions in turn: the source row, the converted row and the inked
    // row.
    buffer.resize(static_cast<size_t>(source_bytes + 2 * target_bytes));
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  uint8_t* source_row = buffer.data();
  uint8_t* row = source_row + source_bytes;
  uint8_t* inked = row + target_bytes;
  uint8_t gray_of[256];
  // Reads all 256 palette entries whatever the page's format, so the palette array must have that
  // many.
  for (uint32_t i = 0; i < 256; ++i) {
    gray_of[i] = static_cast<uint8_t>(GrayOf(bitmap.palette[i]));
  }
  const uint64_t stride = bitmap.GetRowBytes();
  ProgressCounter counter(width, height, source.progress, source.progress_user, source.caption);
  for (uint32_t y = 0; y < height; ++y) {
    if (!counter.Step(y)) {
      return kUSRA;
    }
    const uint8_t* in = source_row;
    if (source.rows != nullptr) {
      // Stream rows can be read once and in order, so a short read ends the page rather than
      // leaving a gap.
      if (source.rows->Read(source_row, 1, source_bytes) != source_bytes) {
        return kRERR;
      }
    } else {
      in = bitmap.pixels + y * stride;
    }
    if (converter.Convert(in, row) == nullptr) {
      return kIERR;
    }
    // Runs after conversion, when each byte is still an index; the lookup replaces it in place
    // with a grey level.
    if (gray_indices) {
      for (uint32_t x = 0; x < width; ++x) {
        row[x] = gray_of[row[x]];
      }
    }
    uint8_t* out = row;
    if (threshold) {
      // In place: bit x is written after grey byte x has been read.
      for (uint32_t x = 0; x < width; ++x) {
        // Read before the clearing below: at x = 0 the grey byte and the output byte are the same
        // one, and clearing first would lose pixel 0. Later output bytes, such as byte 1 at x = 8,
        // hold grey values already used.
        const bool white = row[x] >= 128;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if ((x & 7) == 0) {
          row[x >> 3] = 0;
        }
        // A bit is set for white when zero means black, and for black when zero means white.
        // Unused bits at the end of the last byte stay 0.
        if (white == min_is_black) {
          row[x >> 3] |= mask;
        }
      }
    }
    if (inks) {
      if (transform != nullptr) {
        transform->Transform(inked, row, width);
        out = inked;
      } else {
        // Without a transform, each ink is the complement of its colour and black is left at 0:
        // white becomes 0, 0, 0, 0 and black becomes 255, 255, 255, 0. The alpha byte is
        // overwritten by the black ink.
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t* p = row + 4 * size_t{x};
          p[0] = static_cast<uint8_t>(255 - p[0]);
          p[1] = static_cast<uint8_t>(255 - p[1]);
          p[2] = static_cast<uint8_t>(255 - p[2]);
          p[3] = 0;
        }
      }
    }
    TSL_RETURN_IF_ERROR(writer.WriteRow(out));
  }
  return writer.WriteDirectory();
}

// Fits a pixmap save onto the common page writer. The row stream is required here, although
// WritePageRows could also take pixels from memory.
ERetcode WritePixmapPage(Writer& writer,
                         PixmapSaveContext* context,
                         const TiffSaveSettings& settings,
                         bool first_page) {
  if (context->rows == nullptr) {
    return kBADA;
  }
  PageSource source;
  source.header = &context->bitmap;
  source.rows = context->rows;
  source.x_dpi = context->xDpi;
  source.y_dpi = context->yDpi;
  source.progress = context->progress;
  source.progress_user = context->progressUser;
  source.caption = "saving...";
  return WritePageRows(writer, source, settings, first_page);
}

// Writes a small RGB picture as a directory of its own. It expects 24-bit rows, red first, and
// always writes three samples per pixel, even when the picture is turned grey.
ERetcode WriteThumbnailDirectory(const TiffSaveSettings& s,
                                 Writer& writer,
                                 const CoreBitmap& bitmap) {
  if (bitmap.format != EFormat::kRgb24 || bitmap.pixels == nullptr || bitmap.width <= 0 ||
      bitmap.height <= 0) {
    return kIERR;
  }
  const TIFSave& o = *s.options;
  TSL_RETURN_IF_ERROR(writer.FinishDirectory());
  writer.options().SetCount(0);
  uint32_t compression = static_cast<uint32_t>(s.compression);
  bool gray = s.gray;
  uint32_t photometric = 2;
  // The fax codecs cannot hold 24-bit rows, so the thumbnail switches to LZW, and turns grey to
  // match its one-bit page.
  if (compression == 2 || compression == 3 || compression == 4 || compression == 32771) {
    compression = 5;
    gray = true;
  } else if (IsJpeg(s.compression)) {
    if (BitsPerPixel(s.target) != 8) {
      photometric = 6;
    }
    PushJpegOptions(writer, o.jpeg_quality, 96, 96, o.jpeg_sampling);
  }
  const uint32_t width = static_cast<uint32_t>(bitmap.width);
  const uint32_t height = static_cast<uint32_t>(bitmap.height);
  // Both the old and the new subfile tag mark a reduced image, so a reader that knows either one
  // can tell it from a page.
  writer.SetNumber(255, 2);
  writer.SetNumber(254, 1);
  writer.SetNumber(256, width);
  writer.SetNumber(257, height);
  writer.SetNumber(284, 1);
  writer.SetNumber(259, compression);
  writer.SetNumber(278, height);
  writer.SetNumber(296, 2);
  writer.SetRational(282, 96);
  writer.SetRational(283, 96);
  writer.SetNumber(262, photometric);
  writer.SetNumber(277, 3);
  SetShorts(writer, 258, {8, 8, 8});
  const uint64_t row_bytes = bitmap.GetRowBytes();
  // Rows are copied out first, because the grey pass works in place and the bitmap belongs to the
  // caller.
  std::vector<uint8_t> row(size_t{width} * 3);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(row.data(), bitmap.pixels + y * row_bytes, row.size());
    if (gray) {
      // The rows are red first; the luma weighs them in storage order.
      SwapRedBlue24(row.data(), width);
      GrayscaleRgb24(row.data(), width);
    }
    if (!writer.WriteRow(row.data()).ok()) {
      return kWERR;
    }
  }
  return writer.WriteDirectory();
}

}  // namespace Libtiff

namespace {

// The page image reduced into the thumbnail box, as packed RGB rows in red, green, blue order.
ERetcode MakePixmapThumbnail(PixmapSaveContext* context,
                             const Libtiff::TiffSaveSettings& s,
                             std::vector<uint8_t>* pixels,
                             CoreBitmap* bitmap) {
  // The thumbnail comes from the image, not from the row stream, which the page has already used
  // up by now.
  if (context->image == nullptr) {
    return kIERR;
  }
  // The box is held to between 1 and 256 on each side: a request of 400 by 0 becomes 256 by 1.
  const int32_t box_w = std::min(s.options->thumbnail_width, 256);
  const int32_t box_h = std::min(s.options->thumbnail_height, 256);
  Pixmap::Pixdata thumb;
  Pixmap::Scale scale(std::max(box_w, 1), std::max(box_h, 1), 1, true);
  scale.output = &thumb;
  TSL_RETURN_IF_ERROR(scale.Run(context->image, nullptr));
  Pixmap::ConvertColorspace convert(EFormat::kRgb24);
  TSL_RETURN_IF_ERROR(convert.Run(&thumb, nullptr));
  bitmap->width = thumb.width;
  bitmap->height = thumb.height;
  bitmap->bytes_per_line = 0;
  bitmap->format = EFormat::kRgb24;
  try {
    // Rows are packed without padding: 100 by 50 pixels take 15000 bytes. The pointer must be set
    // before GetRect runs, as that writes through the bitmap.
    pixels->assign(size_t(thumb.width) * size_t(thumb.height) * 3, 0);
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  bitmap->pixels = pixels->data();
  Pixmap::GetRect rect(bitmap, 0, 0);
  TSL_RETURN_IF_ERROR(rect.Run(&thumb, nullptr));
  // Gives the red-first order WriteThumbnailDirectory expects. With no padding, all rows can be
  // swapped as one run of pixels.
  SwapRedBlue24(pixels->data(), size_t(thumb.width) * size_t(thumb.height));
  return kRCOK;
}

// Saves one page to the caller's stream, or to a file opened here when there is none. The page
// goes in before the thumbnail, so it is the first directory of a new file. A thumbnail that fails
// makes the whole save answer with its error, though the page was already written.
ERetcode SavePixmap(PixmapSaveContext* context) {
  Libtiff::TiffSaveSettings s;
  TSL_RETURN_IF_ERROR(Libtiff::AdjustTiffOptions(context->save, false, false, &s));
  VStdioFileStream own;
  VStream* output = context->output;
  if (output == nullptr) {
    // The saver opens the file itself when the options ask it to.
    if (context->outputName.IsEmpty()) {
      return kWERR;
    }
    // Appending to a missing or empty file turns into writing a new one. This must be settled
    // before the open below, since r+b needs an existing file and wb empties the one it finds.
    VStdioFileStream probe;
    const bool exists = probe.Open(context->outputName.c_str(), u"rb") && probe.GetSize() != 0;
    probe.Close();
    if (!exists) {
      s.append = false;
    }
    if (!own.Open(context->outputName.c_str(), s.append ? u"r+b" : u"wb")) {
      return s.append ? kMISS : kWERR;
    }
    output = &own;
  }
  const TIFSave& o = *s.options;
  Libtiff::Writer writer(context->rows, output, s.append, o.little_endian != 0, o.tiles != 0,
                         o.big_tiff != 0, context->errorText);
  if (!writer.Open()) {
    return s.append ? kBADI : kWERR;
  }
  // An appended page does not count as the first, so the producer text and metadata blocks go into
  // new files alone.
  ERetcode rc = Libtiff::WritePixmapPage(writer, context, s, !s.append);
  if (!rc.ok()) {
    writer.ClearItems();
    return rc;
  }
  if (o.thumbnail != 0 && !s.append) {
    std::vector<uint8_t> pixels;
    CoreBitmap bitmap;
    rc = MakePixmapThumbnail(context, s, &pixels, &bitmap);
    if (rc.ok()) {
      rc = Libtiff::WriteThumbnailDirectory(s, writer, bitmap);
    }
  }
  // A stream supplied by the caller is left open for the caller to close.
  if (output == &own) {
    own.Close();
  }
  return rc;
}

// Page 0 reduced into the thumbnail box as red-first RGB rows.
bool MakeImageThumbnail(ImageDataExchange* data,
                        const Libtiff::TiffSaveSettings& s,
                        std::vector<uint8_t>* pixels,
                        CoreBitmap* bitmap) {
  // Page 0 must exist; SaveImageData checks the page count before calling.
  const MemoryBitmap& page = data->pages.At(0)->bitmap;
  const CoreBitmap& h = page.header;
  if (h.pixels == nullptr || h.width <= 0 || h.height <= 0) {
    return false;
  }
  const uint32_t bits = BitsPerPixel(h.format);
  ThumbnailReducer reducer(
      data, std::min(s.options->thumbnail_width, 256), std::min(s.options->thumbnail_height, 256),
      h.width, h.height, static_cast<int32_t>(bits), (FormatValue(h.format) >> 31) != 0, h.palette);
  const uint64_t stride = h.GetRowBytes();
  for (int32_t y = 0; y < h.height; ++y) {
    // The reducer is asked before each row and may decline it, so rows it does not need are never
    // read.
    if (reducer.WantsNextRow()) {
      reducer.AddRow(h.pixels + static_cast<uint64_t>(y) * stride);
    }
  }
  const int32_t w = reducer.targetWidth;
  const int32_t t = reducer.targetHeight;
  // Ownership of the reduced pixels passes to this function, which copies them and then frees them
  // with the reducer's own release function or, failing that, through `data`.
  uint8_t* bgra = reducer.Release();
  if (bgra == nullptr || w <= 0 || t <= 0) {
    return false;
  }
  pixels->resize(size_t(w) * size_t(t) * 3);
  // Reorders blue-first four-byte pixels into red-first three-byte ones, dropping the fourth byte.
  for (size_t i = 0; i < size_t(w) * size_t(t); ++i) {
    (*pixels)[3 * i] = bgra[4 * i + 2];
    (*pixels)[3 * i + 1] = bgra[4 * i + 1];
    (*pixels)[3 * i + 2] = bgra[4 * i];
  }
  if (reducer.release != nullptr) {
    reducer.release(bgra);
  } else {
    data->FreePagePixels(bgra);
  }
  bitmap->pixels = pixels->data();
  bitmap->width = w;
  bitmap->height = t;
  bitmap->bytes_per_line = 0;
  bitmap->format = EFormat::kRgb24;
  return true;
}

// Brings a page to a grey or indexed target by colour reduction.
ERetcode ReducePage(MemoryBitmap& bitmap, const Libtiff::TiffSaveSettings& s) {
  const uint32_t target_bits = BitsPerPixel(s.target);
  const uint32_t type = ColorType(s.target);
  // Pages no deeper than the target, and targets that are neither grey nor indexed, need no
  // reduction and go on unchanged.
  if ((type != kColorGray && type != kColorIndexed) || !bitmap.IsDeeperThan(s.target)) {
    return kRCOK;
  }
  // A 1-bit target gives 2 colours, 4 bits give 16, and 8 bits give 256. Two-colour output is
  // reduced in grey. The page itself is changed, so the caller's image stays reduced after the
  // save.
  const int32_t colors = target_bits >= 8 ? 256 : (1 << target_bits);
  bitmap.gray = (s.gray || colors == 2) ? 1 : 0;
  bitmap.tree_depth = s.options->tree_depth;
  if (Quantize(bitmap, colors, "saving...", false, true, s.options->dither) < 0) {
    return kIERR;
  }
  return kRCOK;
}

// Saves all pages in order and stops at the first failure. Opening differs from the pixmap path:
// appending needs an existing path and a `memSize` of 0, and otherwise a new file is written.
ERetcode SaveImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  Libtiff::TiffSaveSettings s;
  const ERetcode adjusted = Libtiff::AdjustTiffOptions(save, true, data->lzwForbidden != 0, &s);
  if (adjusted == kUNSF) {
    return ReportUnsupportedFormat(save->target, data);
  }
  TSL_RETURN_IF_ERROR(adjusted);
  const TIFSave& o = *s.options;
  const uint32_t pages = data->pages.Count();
  const bool append = s.append && data->memSize == 0 && ImageDataPathExists(path, data);
  s.append = append;
  // A new file of our own is written through a buffer: pages of tens of megabytes would
  // otherwise leave in thousands of small writes. 64 KB already makes the writes few; a larger
  // buffer costs a page fault for each of its pages, which on one page outweighs the writes
  // it saves. The buffer outlives the file.
  constexpr size_t kFileBuffer = size_t{64} << 10;
  // Declared before `file` on purpose: locals are destroyed in reverse order, so the stream is
  // gone before the memory it buffers through.
  std::unique_ptr<char[]> file_buffer;
  ImageDataFile file;
  const ERetcode opened = file.Open(path, data, append ? "r+b" : "wb");
  if (!opened.ok()) {
    return append && opened == kWERR ? kMISS : opened;
  }
  if (!append && file.ownedFile != nullptr && file.ownedFile->file() != nullptr)
    file_buffer = GiveFileBuffer(file.ownedFile->file(), kFileBuffer);
  Libtiff::Writer writer(nullptr, file.stream, append, o.little_endian != 0, o.tiles != 0,
                         o.big_tiff != 0, data->errorText);
  if (!writer.Open()) {
    return append ? kBADI : kWERR;
  }
  std::vector<uint8_t> thumb_pixels;
  CoreBitmap thumb;
  // Made before the page loop, because ReducePage alters page 0 in place and the thumbnail should
  // come from its full colours. If it cannot be made, the save goes on without one.
  const bool want_thumb = o.thumbnail != 0 && !append && pages != 0 &&
                          MakeImageThumbnail(data, s, &thumb_pixels, &thumb);
  std::unique_ptr<ProgressCounter> counter;
  // Several pages report progress by page; a single page reports by row instead, through the
  // source's own callback below.
  if (pages > 1) {
    counter = std::make_unique<ProgressCounter>(data->progress, data->progressUser,
                                                static_cast<int32_t>(pages), 1, "saving...");
  }
  ERetcode rc = kRCOK;
  for (uint32_t i = 0; i < pages && rc.ok(); ++i) {
    if (counter && !counter->Step(i)) {
      rc = kUSRA;
      break;
    }
    IDEPage* page = data->pages.At(i);
    rc = ReducePage(page->bitmap, s);
    if (rc.ok()) {
      // Room enough for the longest number: 12 letters and spaces, 10 digits and the closing zero
      // make 23. The source holds a pointer to this text, valid for this pass of the loop.
      char caption[32];
      std::snprintf(caption, sizeof(caption), "saving page %u", i);
      Libtiff::PageSource source;
      source.header = &page->bitmap.header;
      source.x_dpi = page->xDpi;
      source.y_dpi = page->yDpi;
      source.progress = pages == 1 ? data->progress : nullptr;
      source.progress_user = data->progressUser;
      source.caption = caption;
      source.exif_allowed = !append;
      rc = Libtiff::WritePageRows(writer, source, s, i == 0);
    }
    if (!rc.ok()) {
      writer.ClearItems();
    }
  }
  if (rc.ok() && want_thumb) {
    rc = Libtiff::WriteThumbnailDirectory(s, writer, thumb);
  }
  file.Close();
  return rc;
}

}  // namespace

ERetcode SaveTIFImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  if (data == nullptr || save == nullptr) {
    return kBADA;
  }
  return GuardExport([&]() { return SaveImageData(path, data, save); });
}

ERetcode SaveTIFPixmapData(PixmapSaveContext* context) {
  if (context == nullptr) {
    return kBADA;
  }
  return GuardExport([&]() { return SavePixmap(context); });
}

// Starts from the functions already bound and replaces just the two savers, so loaders bound
// earlier stay in place.
void BindTIFSavers() {
  FormatFunctions functions = BoundFunctions(kFormatTIF);
  functions.save_pixmap_data = SaveTIFPixmapData;
  // Adapts the registry's char16_t path to the untyped path pointer of the exported saver.
  functions.save_image_data = [](const char16_t* path, ImageDataExchange* data, ImageSave* save) {
    return SaveTIFImageData(path, data, save);
  };
  BindFormat(kFormatTIF, functions);
}

}  // namespace glib
