/*
 * Loads, previews, describes and saves PNG pictures by joining the PNG reader, informer and writer
 * to the library's pages and options. A load runs a PNGReader, passes on its reason for a failure,
 * records damage, and then words short data and bad rows in the caller's detail text. The
 * thumbnail path instead inflates the stored rows, unfilters them in order and feeds them to a
 * reducer, while the info path takes what PNGInformer gathers. Saving works on the first page: it
 * reduces the colours if the target is shallower, settles palette and transparency, then calls the
 * writer in a fixed order of header, texts, rows from the top and Finish.
 */
#include "imaging/formats/png/Png.h"

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/system/Memory.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngRows.h"
#include "imaging/formats/png/PngSave.h"
#include "imaging/formats/png/PngWriter.h"
#include "imaging/options/ImageSave.h"

namespace glib {

XNGInfo::XNGInfo(uint32_t format_id) : ImageInfo(format_id) {
  // tm_year counts from 1900, so -1 tells a time not yet filled in from a zeroed one. A successful
  // GetPNGFileInfo overwrites the whole field.
  time.tm_year = -1;
}

PNGInfo::PNGInfo() : XNGInfo(kFormatPNG) {}

namespace {

// The thumbnail decoder: rows reduced into an RGBA32 picture within the box; interlaced files
// are refused, gamma is not applied.
ERetcode DecodeThumbnail(PNGReader& reader, ImageDataExchange* data, IDEPage** page) {
  uint8_t* raw = nullptr;
  uint64_t raw_size = 0;
  const ERetcode rc = reader.Decompress(&raw, &raw_size, true);
  // Takes over the block before `rc` is looked at, so it is released after a failed inflate, a
  // cancel and a normal end alike.
  struct Holder {
    uint8_t* block;
    ~Holder() { VirtualFreeIfSet(block); }
  } inflated{raw};
  if (rc != kRCOK) {
    return rc;
  }
  // Exchanges red and blue and leaves alpha and green alone: 0xFF112233 becomes 0xFF332211. It
  // must run before the reducer and the row converter are given the palette, as both receive the
  // exchanged entries.
  for (uint32_t& entry : reader.palette) {
    entry = (entry & 0xFF00FF00u) | ((entry >> 16) & 0xFF) | ((entry & 0xFF) << 16);
  }
  const uint32_t out_bits = BitsPerPixel(reader.outputFormat);
  const auto width = static_cast<int32_t>(reader.width);
  const auto height = static_cast<int32_t>(reader.height);
  ThumbnailReducer reducer(data, data->thumbWidth, data->thumbHeight, width, height,
                           static_cast<int32_t>(out_bits), true, reader.palette);
  if (reducer.output == nullptr) {
    return kOMEM;
  }
  // Rows are rounded up to whole 32-bit words, with 8 bytes to spare: 5 pixels of 24 bits are 120
  // bits, so 4 words or 16 bytes, plus 8.
  std::vector<uint8_t> converted((uint64_t{reader.width} * out_bits + 31) / 32 * 4 + 8);
  const PngRowConverter convert = SelectPngRowConverter(reader.inputFormat, reader.outputFormat);
  PngRowParams params;
  params.count = reader.width;
  // The length without the filter type byte; `stored` below counts that byte too.
  params.bytes = static_cast<size_t>(reader.StoredRowBytes());
  params.palette = reader.palette;
  params.hasTransparency = reader.hasTransparency;
  std::memcpy(params.transparency, reader.transparency, sizeof(params.transparency));
  const uint64_t stored = reader.StoredRowBytes() + 1;
  ProgressCounter progress(reader.width, reader.height, data->progress, data->progressUser,
                           "Loading...");
  // The rows past the data read as a zero row (filter type none).
  std::vector<uint8_t> zero_row(static_cast<size_t>(stored), 0);
  // The block begins with one extra row, which is not part of the picture. With 30 bytes of pixels
  // a stored row is 31 bytes, so 325 bytes make 10 whole rows, of which 9 are picture rows; the 15
  // bytes left over are dropped.
  const uint64_t rows_held = raw_size / stored - 1;
  for (uint32_t y = 0; y < reader.height; ++y) {
    if (!progress.Step(y)) {
      return kUSRA;
    }
    uint8_t* row = zero_row.data();
    if (y < rows_held) {
      // The extra row at the front makes `row - stored` valid for row 0 as well, where it serves
      // as the row above.
      row = raw + (uint64_t{y} + 1) * stored;
      // Unfiltering works in place and reads the row above in its unfiltered form, so it has to be
      // done for rows the reducer will skip too. Moving it under WantsNextRow would spoil the rows
      // that follow a skipped one.
      reader.UnfilterRow(row + 1, row + 1 - stored, stored - 1, row[0], reader.width);
    }
    // Only the costly conversion is saved for rows that the reducer does not need.
    if (reducer.WantsNextRow()) {
      convert(params, row + 1, converted.data());
      reducer.AddRow(converted.data());
    }
  }
  // Read out beforehand, because C++ does not fix the order in which constructor arguments,
  // Release among them, are evaluated.
  const int32_t tw = reducer.targetWidth;
  const int32_t th = reducer.targetHeight;
  *page = new IDEPage(tw, th, reducer.Release(), nullptr, EFormat::kRgba32, reader.xDpi,
                      reader.yDpi, true);
  return kRCOK;
}

// Packs one row of 8-bit values into `bits` per pixel, most significant first.
void PackRow(const uint8_t* values, uint8_t* out, uint32_t width, uint32_t bits) {
  if (bits == 8) {
    std::memcpy(out, values, width);
    return;
  }
  // The values are OR-ed in below, so old bits must be cleared first. The size rounds up: 5 pixels
  // of 2 bits are 10 bits, hence 2 bytes.
  std::memset(out, 0, (size_t{width} * bits + 7) / 8);
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t bit = x * bits;
    // The mask keeps a value too large for `bits` from spilling into its neighbours. With 2 bits,
    // pixel 5 starts at bit 10, so it goes to byte 1 shifted left by 8 - 2 - 2 = 4, and a value of
    // 3 sets 0x30.
    out[bit / 8] |= static_cast<uint8_t>((values[x] & ((1u << bits) - 1)) << (8 - bits - bit % 8));
  }
}

}  // namespace

namespace {

// What damaged data left of the picture, for the caller's detail text: the rows whole, or
// for interlaced rows (whose passes each cover the whole picture) the share of their bytes.
void TellPngDamage(const PNGReader& reader, gen::basic_string<char>* text) {
  if (text == nullptr || reader.damaged == 0 || reader.rowBytesNeeded == 0)
    return;
  if (reader.header.interlace == 0) {
    // The division leaves whole rows only: 100 bytes held at 31 per stored row, filter byte
    // included, count as 3 rows.
    formats::TellDataEnd(text,
                         static_cast<int64_t>(reader.rowBytesHeld / (reader.StoredRowBytes() + 1)),
                         reader.height, reader.rowsKept);
    return;
  }
  if (reader.rowsKept) {
    gen::Format(*text,
                "data ends after %llu of %llu bytes of interlaced rows, reaching row %u of %u; "
                "the picture keeps the rows it holds",
                static_cast<unsigned long long>(reader.rowBytesHeld),
                static_cast<unsigned long long>(reader.rowBytesNeeded), reader.rowsOut,
                reader.height);
    return;
  }
  gen::Format(*text, "data ends after %llu of %llu bytes of interlaced rows; the rest is blank",
              static_cast<unsigned long long>(reader.rowBytesHeld),
              static_cast<unsigned long long>(reader.rowBytesNeeded));
}

// Rows with an unknown filter type or indexes past the palette: the picture is kept as the
// rows stand, and the words join the caller's detail text. True when the load must fail
// instead (strict).
bool TellPngFaults(const PNGReader& reader, ImageLoad* load, gen::basic_string<char>* text) {
  if (reader.badFilterRows == 0 && reader.badIndexRows == 0)
    return false;
  if (text != nullptr) {
    // Both faults may occur in one file, so their words are built apart and joined with "; ", then
    // added behind what the text already holds. TellPngDamage therefore comes before this call in
    // the loaders.
    gen::basic_string<char> words;
    if (reader.badFilterRows != 0)
      gen::Format(words,
                  "%llu of %u rows have filter type %u, which PNG does not define; they "
                  "are taken unfiltered",
                  static_cast<unsigned long long>(reader.badFilterRows), reader.height,
                  reader.firstBadFilter);
    if (reader.badIndexRows != 0) {
      gen::basic_string<char> more;
      gen::Format(more, "%llu rows index colours past the %u of the palette",
                  static_cast<unsigned long long>(reader.badIndexRows), reader.paletteEntries);
      if (!words.IsEmpty())
        words.Append("; ");
      words.Append(more);
    }
    if (!text->IsEmpty())
      text->Append("; ");
    text->Append(words);
  }
  // Reached even when the caller wants no text, since the result decides whether a strict load
  // fails.
  return formats::ReportDamage(load);
}

// `rc`, with the reader's reason for a failure in the caller's detail text.
ERetcode Told(ERetcode rc, const PNGReader& reader, gen::basic_string<char>* text) {
  // The reader comes by reference, so a reason set while the call that yields `rc` runs is seen
  // here. Assign replaces the earlier text, and a failure without a reason leaves it as it was.
  if (rc != kRCOK && text != nullptr && !reader.fault.IsEmpty())
    text->Assign(reader.fault);
  return rc;
}

}  // namespace

ERetcode LoadPNGImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    PNGReader reader(file.stream, true);
    reader.SetProgress(data->progress, data->progressUser);
    reader.reduceTo8Bit = data->outputMode;
    if (load != nullptr) {
      reader.strict = load->strict;
    }
    MemoryBitmap bitmap;
    bitmap.header.bytes_per_line = -1;
    const ERetcode loaded = Told(reader.LoadImage(&bitmap), reader, data->errorText);
    // Set before the error return below, so the caller learns of damage also when the load fails
    // because of it.
    if (load != nullptr && reader.damaged != 0) {
      load->damaged = 1;
    }
    TSL_RETURN_IF_ERROR(loaded);
    TellPngDamage(reader, data->errorText);
    // Tested before the page is made, so a strict load that fails here adds nothing to `data`.
    if (TellPngFaults(reader, load, data->errorText))
      return kBADI;
    auto* page =
        new IDEPage(bitmap.header.width, bitmap.header.height, bitmap.header.pixels,
                    bitmap.header.palette, bitmap.header.format, reader.xDpi, reader.yDpi, true);
    bitmap.header.pixels = nullptr;  // page memory: the caller releases it
    data->AddPage(page, load);
    return kRCOK;
  });
}

ERetcode LoadPNGImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    // A thumbnail is made here by decoding the picture itself. A caller that has not allowed this
    // gets kTMIS before the file is opened.
    if (data->thumbnailFallback == 0) {
      return kTMIS;
    }
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    PNGReader reader(file.stream, true);
    reader.SetProgress(data->progress, data->progressUser);
    if (load != nullptr)
      reader.strict = load->strict;
    // Stays null unless the decoding succeeds; the error return below keeps a null page from
    // reaching AddPage.
    IDEPage* page = nullptr;
    const ERetcode decoded = Told(DecodeThumbnail(reader, data, &page), reader, data->errorText);
    if (load != nullptr && reader.damaged != 0)
      load->damaged = 1;
    TSL_RETURN_IF_ERROR(decoded);
    TellPngDamage(reader, data->errorText);
    // A thumbnail is a preview: kept with the words even for a strict load.
    (void)TellPngFaults(reader, load, data->errorText);
    data->AddPage(page, load);
    return kRCOK;
  });
}

ERetcode LoadPNGPixmapData(PixmapLoadContext* context) {
  return GuardExport([&]() -> ERetcode {
    // `load` may be null, unlike these three: the reader then keeps its own strictness and no
    // damage flag is reported.
    if (context == nullptr || context->input == nullptr || context->rows == nullptr) {
      return kBADA;
    }
    PNGReader reader(context->input, true);
    reader.SetProgress(context->progress, context->progressUser);
    reader.reduceTo8Bit = context->outputMode;
    if (context->load != nullptr) {
      reader.strict = context->load->strict;
    }
    const ERetcode rc = Told(reader.LoadPixmap(context), reader, context->errorText);
    if (reader.damaged != 0 && context->load != nullptr) {
      context->load->damaged = 1;
    }
    // The words about damage and faults are for a picture that was delivered. After a failure the
    // text keeps the reader's reason from Told.
    if (rc == kRCOK) {
      TellPngDamage(reader, context->errorText);
      if (TellPngFaults(reader, context->load, context->errorText))
        return kBADI;
    }
    return rc;
  });
}

ERetcode GetPNGFileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  return GuardExport([&]() -> ERetcode {
    // Handed out before the file is opened, so `*out` points at an allocated object even when an
    // error code is returned; its fields are then still unfilled.
    auto* info = new PNGInfo();
    *out = info;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    VStream* in = file.stream;
    PNGInformer informer(in);
    if (!informer.GetInfo()) {
      // The walk's own reason (a wrong signature), else the header it did not find.
      if (!informer.fault.IsEmpty())
        return formats::Refuse(data->errorText, informer.fault.c_str());
      // A bit depth shows that the header was read, so its size is what gets reported. Without one
      // the header was not found.
      if (informer.bitsPerPixel != 0)
        return formats::RefuseWith(data->errorText, kBADI, "IHDR size %u x %u",
                                   informer.header.width, informer.header.height);
      return formats::Refuse(data->errorText, "no IHDR chunk before the file ends");
    }
    info->fileSize = in->GetSize();
    info->fileTime = static_cast<uint64_t>(in->GetTime());
    info->compression = 3;
    info->SetDescription("Portable Network Graphic");
    info->width = static_cast<int32_t>(informer.header.width);
    info->height = static_cast<int32_t>(informer.header.height);
    info->bitsPerPixel = informer.bitsPerPixel;
    info->xDpi = informer.xDpi;
    info->yDpi = informer.yDpi;
    // The strings move with their ownership; the informer's lists stop owning them.
    info->textKeys.AppendAll(informer.textKeys);
    info->textValues.AppendAll(informer.textValues);
    info->gamma = informer.gamma;
    info->interlaced = informer.interlaced;
    info->time = informer.time;
    return kRCOK;
  });
}

ERetcode SavePNGImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode {
    // A null `save` and options of another format both give null here and end as kBADA.
    auto* options = dynamic_cast<PNGSave*>(save);
    if (options == nullptr) {
      return kBADA;
    }
    const EFormat target = options->target;
    // Checked before the open, as mode "w+b" empties an existing file.
    if (PngColorTypeOf(target) < 0) {
      return ReportUnsupportedFormat(target, data);
    }
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "w+b"));
    if (data->pages.Count() == 0) {
      return kBADA;
    }
    IDEPage* page = data->pages.At(0);
    // A reference, not a copy: a reduction below changes the caller's page, which stays reduced
    // after the save.
    MemoryBitmap& bitmap = page->bitmap;
    const uint32_t target_bits = BitsPerPixel(target);
    const bool gray_target = ColorType(target) == 1;
    // A 4-bit target allows 16 colours and a 1-bit target 2; the count is used only for targets of
    // at most 8 bits.
    const int32_t colors = target_bits > 8 ? 256 : 1 << target_bits;
    // Noted now because the reduction changes the format in the header, and the transparency step
    // needs the former one.
    const EFormat before_format = bitmap.header.format;
    const bool had_alpha = before_format == EFormat::kRgba32 || before_format == EFormat::kRgba64;
    // The pixels before a reduction stay readable for the transparency table.
    CoreBitmap before;
    before.Assign(bitmap.header);
    const uint8_t owned = bitmap.owns;
    bool reduced = false;
    if (target_bits <= 8 && bitmap.IsDeeperThan(target)) {
      bitmap.gray = options->gray != 0 || gray_target ? 1 : 0;
      bitmap.dither = options->dither;
      bitmap.tree_depth = options->tree_depth;
      bitmap.alpha_aware = options->alpha_to_transparency != 0 && had_alpha ? 1 : 0;
      bitmap.progress = data->progress;
      bitmap.progress_user = data->progressUser;
      // Ownership is given up during the reduction because `before` still has to read the old
      // pixels. A failure puts the former flag back; after success the bitmap owns the new pixels.
      bitmap.owns = 0;
      if (Quantize(bitmap, colors, nullptr, false, true, options->dither) < 0) {
        bitmap.owns = owned;
        return kIERR;
      }
      bitmap.owns = 1;
      reduced = true;
    }
    // Taken after the reduction, so format, palette, pixels and row length from here on are those
    // of the reduced picture.
    CoreBitmap& h = bitmap.header;
    const auto width = static_cast<uint32_t>(h.width);
    const auto height = static_cast<uint32_t>(h.height);
    const uint32_t page_bits = BitsPerPixel(h.format);
    PNGWriter writer(file.stream, options->compression_level);
    // An 8-bit indexed page going to a palette or gray target of at most 8 bits is packed
    // here: indices for a palette target, gray levels of the entries for a gray one. Other
    // pages go through the converter, whose palette is the one its rows index (a 1-bit copy
    // turns the bits over to keep black first, and its palette with them).
    const bool pack = h.format == EFormat::kIndexed8 && target_bits <= 8;
    PixelConverter converter;
    converter.swap = true;
    uint32_t row_palette[256];
    std::memcpy(row_palette, h.palette, sizeof(row_palette));
    if (!pack) {
      TSL_RETURN_IF_ERROR(converter.Setup(h.pixels, width, height, h.bytes_per_line, h.format,
                                          h.palette, target, 0, options->gray != 0));
      // For a palette target the converter's own palette replaces the page's, so that the entries
      // written match the indices in its rows.
      if (PngColorTypeOf(target) == 3)
        converter.DestPalette(row_palette);
    }
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
      const uint32_t v = row_palette[i];
      // The same exchange of red and blue as for thumbnails, now from page order to the order
      // handed to the writer.
      palette[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
      if (options->gray != 0) {
        const uint32_t r = palette[i] & 0xFF;
        const uint32_t g = (palette[i] >> 8) & 0xFF;
        const uint32_t b = (palette[i] >> 16) & 0xFF;
        // The weights add up to 256, so the shift by 8 keeps the range: white gives 255 * 256 >> 8
        // = 255, and a gray entry keeps its level.
        const uint32_t level = (77 * r + 150 * g + 29 * b) >> 8;
        palette[i] = (palette[i] & 0xFF000000u) | level | (level << 8) | (level << 16);
      }
    }
    // Needs a reduction in this call, since the table is built by setting the alpha of each old
    // pixel against the index that the pixel has now.
    if (PngColorTypeOf(target) == 3 && page_bits <= 8 && options->alpha_to_transparency != 0 &&
        had_alpha && reduced) {
      AlphaByIndex alpha;
      const uint64_t before_row = before.GetRowBytes();
      const uint64_t row = h.GetRowBytes();
      for (uint32_t y = 0; y < height; ++y) {
        alpha.AddRow(before.pixels + y * before_row, before_format == EFormat::kRgba64,
                     h.pixels + y * row, page_bits, width);
      }
      // The table goes to the writer ahead of WriteHeader, because PNG wants transparency before
      // the picture data.
      alpha.Finish(&writer);
    }
    TSL_RETURN_IF_ERROR(writer.WriteHeader(width, height, target, palette, page->xDpi, page->yDpi,
                                           options->producer_text != 0));
    TSL_RETURN_IF_ERROR(WritePngTexts(&writer, *options));
    std::vector<uint8_t> out_row(writer.rowBytes() + 8);
    std::vector<uint8_t> values(width);
    const uint64_t row_bytes = h.GetRowBytes();
    ProgressCounter progress(width, height, data->progress, data->progressUser, "saving...");
    for (uint32_t y = 0; y < height; ++y) {
      if (!progress.Step(y)) {
        return kUSRA;
      }
      if (pack) {
        const uint8_t* src = h.pixels + y * row_bytes;
        for (uint32_t x = 0; x < width; ++x) {
          if (gray_target) {
            // Looks up the entry, not the index, so palette order does not matter. If the gray
            // option already levelled the entries, the weights give the same level again.
            const uint32_t e = palette[src[x]];
            const uint32_t level =
                (77 * (e & 0xFF) + 150 * ((e >> 8) & 0xFF) + 29 * ((e >> 16) & 0xFF)) >> 8;
            const uint32_t max = (1u << target_bits) - 1;
            // Scales 0..255 to the target's range with rounding: for 4 bits, level 128 gives (128
            // * 15 + 127) / 255 = 8 and 255 gives 15.
            values[x] = static_cast<uint8_t>((level * max + 127) / 255);
          } else {
            values[x] = src[x];
          }
        }
        // `values` holds one byte per pixel whatever the target depth; the packing to 1, 2 or 4
        // bits happens only here.
        PackRow(values.data(), out_row.data(), width, target_bits);
      } else if (converter.ConvertRow(y, out_row.data()) == nullptr) {
        return kIERR;
      }
      TSL_RETURN_IF_ERROR(writer.WriteRow(out_row.data()));
    }
    return writer.Finish();
  });
}

}  // namespace glib
