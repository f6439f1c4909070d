// SaveGIFImageData: all pages of a record, frame by frame with local tables, or as one
// animation on a shared table with optional frame cropping.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/RowConvert.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/formats/gif/Gif.h"
#include "imaging/formats/gif/GifFrames.h"
#include "imaging/formats/gif/GifLzw.h"
#include "imaging/formats/gif/GifWrite.h"
#include "imaging/options/ImageSave.h"

namespace glib {

namespace {

// Adapts the user's progress callback to the plain function and pointer that the LZW encoders
// take. It lives on the stack of WriteFrame for the length of one encoder run.
struct RowProgress {
  ProgressInfo info;
  ProgressCallback callback;
  uint32_t rows = 0;
  // Remembers that the stop came from the user, so that WriteFrame can tell a cancel from an
  // encoding or write failure once Run has returned.
  bool cancelled = false;
  // Calls the callback without a null test, so it relies on the interval being 0 when the caller
  // supplied none.
  static bool Call(void* user) {
    auto* self = static_cast<RowProgress*>(user);
    self->info.current = static_cast<int32_t>(++self->rows);
    self->cancelled = !self->callback(&self->info);
    return !self->cancelled;
  }
};

// Packs the page's three transparent colour bytes as 0x00RRGGBB. The alpha byte stays 0, and both
// callers OR in 0xFF000000 to match the other table entries.
uint32_t TransparentColor(const IDEPage& page) {
  return (uint32_t{page.transparent[0]} << 16) | (uint32_t{page.transparent[1]} << 8) |
         page.transparent[2];
}

// True when an RGBA32 page has a pixel whose alpha is below the threshold.
bool HasTransparency(const MemoryBitmap& bitmap, uint8_t threshold) {
  const CoreBitmap& h = bitmap.header;
  // Other formats count as opaque here. Code that later reads alpha at p[4 * x + 3] depends on
  // this test, because a true result guarantees 4-byte pixels.
  if (h.format != EFormat::kRgba32 || h.pixels == nullptr) {
    return false;
  }
  const uint64_t row = h.GetRowBytes();
  for (int32_t y = 0; y < h.height; ++y) {
    const uint8_t* p = h.pixels + uint64_t(y) * row;
    for (int32_t x = 0; x < h.width; ++x) {
      // The comparison is strict: with a threshold of 128, alpha 127 is transparent and 128 is
      // opaque. A threshold of 0 matches no pixel, which turns transparency off.
      if (p[4 * x + 3] < threshold)
        return true;
    }
  }
  return false;
}

// Converts a page in place to 8-bit indices with packed rows and at most `colors` entries.
// `before` receives the RGBA32 pixels and row length from before the conversion (they stay
// the caller's). False when the conversion fails.
bool ConvertPage(IDEPage& page,
                 const GIFSave& options,
                 int32_t colors,
                 ImageDataExchange* data,
                 const char* caption,
                 CoreBitmap* before) {
  MemoryBitmap& bitmap = page.bitmap;
  // The header must be copied before the conversion replaces the bitmap's format and pixel
  // pointer. Callers use the copy to look up the original alpha values.
  before->Assign(bitmap.header);
  bitmap.gray = options.gray;
  bitmap.dither = options.dither;
  bitmap.tree_depth = options.tree_depth;
  bitmap.progress = data->progress;
  bitmap.progress_user = data->progressUser;
  const uint8_t owned = bitmap.owns;
  bitmap.owns = 0;  // the earlier pixels stay readable for the transparency
  const bool indexed = ColorType(bitmap.header.format) == 2 || ColorType(bitmap.header.format) == 1;
  bool ok;
  // Pages with fewer than 8 bits are just widened to 8-bit indices. A page that already has 8-bit
  // indices takes this path only when all 256 colours are allowed; with a limit of 16, for
  // example, it goes to Quantize to be reduced.
  if (indexed && BitsPerPixel(bitmap.header.format) <= 8 &&
      (bitmap.header.format != EFormat::kIndexed8 || colors >= 256)) {
    ok = ConvertTo(bitmap, EFormat::kIndexed8, false, page.xDpi, page.yDpi, Color64{}, false) ==
         kRCOK;
  } else {
    ok = Quantize(bitmap, colors, caption, false, false, options.dither) >= 0;
  }
  if (!ok) {
    // Gives ownership back as it was, since clearing it above was meant only for a conversion that
    // succeeds.
    bitmap.owns = owned;
    return false;
  }
  bitmap.owns = 1;  // the saver's conversion is released with the page
  return true;
}

// Writes one self-contained frame: optional control block, descriptor, local colour table, code
// size and LZW data. The page itself is converted to indices on the way, so its earlier format is
// gone afterwards. Transparency is decided on the original pixels first, because the conversion
// drops alpha. Returns kUSRA for a cancel, kWERR for a failed write and kIERR for a failed
// conversion or encoding.
ERetcode WriteFrame(VStream* out,
                    ImageDataExchange* data,
                    uint32_t index,
                    const GIFSave& options,
                    int32_t colors_option,
                    bool row_progress,
                    const char* caption,
                    int32_t delay_ms) {
  IDEPage& page = *data->pages.At(index);
  int32_t colors = colors_option;
  const uint8_t threshold = options.reserved_byte;
  const bool transparent = HasTransparency(page.bitmap, threshold);
  // Keeps one table slot free for the transparent entry. With 256 colours the page is reduced to
  // 255, using indices 0 to 254, and index 255 becomes the transparent one.
  if (transparent)
    --colors;
  CoreBitmap before;
  if (!ConvertPage(page, options, colors, data, caption, &before)) {
    return kIERR;
  }
  CoreBitmap& h = page.bitmap.header;
  const auto width = static_cast<uint32_t>(h.width);
  const auto height = static_cast<uint32_t>(h.height);
  uint8_t flags = 0;
  uint8_t index_t = 0;
  if (transparent) {
    index_t = static_cast<uint8_t>(colors);
    // Binary 1001: bit 0 marks a transparent index and the disposal field, bits 2 to 4, holds 2,
    // which clears the frame's area before the next frame is drawn.
    flags = 9;
    const uint64_t row = before.GetRowBytes();
    for (uint32_t y = 0; y < height; ++y) {
      // The two images have different row lengths: the original uses its own row bytes, while the
      // converted indices are packed at exactly `width` bytes per row.
      const uint8_t* p = before.pixels + y * row;
      for (uint32_t x = 0; x < width; ++x) {
        if (p[4 * x + 3] < threshold)
          h.pixels[size_t{y} * width + x] = index_t;
      }
    }
    h.palette[index_t] = 0xFF000000u | TransparentColor(page);
    ++colors;
  }
  // The file stores hundredths of a second, so 100 ms becomes 10 and anything below 10 ms becomes
  // 0. An opaque frame with delay 0 gets no control block.
  const uint32_t delay = static_cast<uint32_t>(delay_ms) / 10;
  if ((delay != 0 || transparent) && !WriteGifControl(out, flags, delay, index_t)) {
    return kWERR;
  }
  // The table size is a power of two stored as exponent - 1, so the exponent must be at least 1.
  // For 256 colours, BitLength(255) gives 8; for 17 colours, BitLength(16) gives 5 and a table of
  // 32 entries.
  uint32_t exponent = BitLength(static_cast<uint32_t>(colors - 1));
  if (exponent < 1)
    exponent = 1;
  // This one flag sets the descriptor bit and also picks the encoder below. The two must agree, or
  // a reader would put the rows in the wrong order.
  const bool interlace = options.interlace != 0 && height > 4;
  const auto code_size = static_cast<uint8_t>(GifMinCodeSize(exponent));
  if (!WriteGifDescriptor(out, 0, 0, width, height,
                          static_cast<uint8_t>(0x80 | (exponent - 1) | (interlace ? 0x40 : 0))) ||
      !WriteGifColorTable(out, h.palette, exponent) || out->Write(&code_size, 1, 1) != 1) {
    return kWERR;
  }
  char row_caption[160];
  std::snprintf(row_caption, sizeof(row_caption), "%s; write...", caption);
  RowProgress progress{
      ProgressInfo(static_cast<int32_t>(height), data->progressUser, row_caption, nullptr),
      data->progress};
  const uint32_t interval =
      row_progress && data->progress != nullptr ? ProgressInterval(width, height) : 0;
  // The callback gets an opening call before any row is encoded, and a refusal here ends the save
  // with the frame's header already written.
  if (interval != 0 && !data->progress(&progress.info)) {
    return kUSRA;
  }
  bool ok;
  if (interlace) {
    LZWStreamInterlace encoder(out, h.pixels, width, height);
    encoder.SetProgress(RowProgress::Call, &progress, interval);
    ok = encoder.Run(code_size);
  } else {
    LZWStream encoder(out, h.pixels, width, height);
    encoder.SetProgress(RowProgress::Call, &progress, interval);
    ok = encoder.Run(code_size);
  }
  if (interval != 0) {
    progress.info.current = kProgressEnd;
    data->progress(&progress.info);
  }
  // Tested before `ok`, so that a run stopped by the user is reported as a cancel and not as an
  // encoding error.
  if (progress.cancelled) {
    return kUSRA;
  }
  if (!ok) {
    return out->HasError() ? kWERR : kIERR;
  }
  return kRCOK;
}

// The working state of one page in an animation. `frame.pixels` points into the page's bitmap, so
// it must be renewed whenever that bitmap is converted again. `colors` and `table` describe the
// page's own table, which is written to the file only while `global` is false.
struct SavePage {
  IDEPage* page = nullptr;
  GifCropFrame frame;
  int32_t colors = 0;
  uint32_t table[256] = {};
  bool global = false;
  bool transparent = false;
};

// Writes all pages as one animation in three stages. Each page is first reduced to indices with
// its own table, then the tables are merged into one global table for as long as it has room, and
// last the frames are written, cropped if asked. In a page with transparency index 0 is the
// transparent one, which lets all such frames share a single entry. All pages are converted before
// the first byte goes out, so a failed conversion leaves no partial animation data.
ERetcode WriteAnimation(VStream* out,
                        ImageDataExchange* data,
                        const GIFSave& options,
                        int32_t colors_option,
                        uint32_t canvas_w,
                        uint32_t canvas_h) {
  const uint32_t count = data->pages.Count();
  const uint8_t threshold = options.reserved_byte;
  std::vector<SavePage> pages(count);
  bool any_transparent = false;
  for (uint32_t i = 0; i < count; ++i) {
    SavePage& s = pages[i];
    s.page = data->pages.At(i);
    MemoryBitmap& bitmap = s.page->bitmap;
    s.colors = colors_option;
    s.transparent = HasTransparency(bitmap, threshold);
    if (s.transparent)
      --s.colors;
    any_transparent |= s.transparent;
    if (BitsPerPixel(bitmap.header.format) <= 8 && options.gray != 0) {
      for (uint32_t& e : bitmap.header.palette) {
        const uint32_t r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, b = e & 0xFF;
        // The weights add up to 256, so the shift by 8 keeps the full range: white stays 255 and
        // pure red becomes 77 * 255 >> 8 = 76. Alpha is left as it was.
        const uint32_t level = (77 * r + 150 * g + 29 * b) >> 8;
        e = (e & 0xFF000000u) | (level << 16) | (level << 8) | level;
      }
    }
    char caption[64];
    std::snprintf(caption, sizeof(caption), "page %u of %u", i + 1, count);
    CoreBitmap before;
    if (!ConvertPage(*s.page, options, s.colors, data, caption, &before)) {
      return kIERR;
    }
    CoreBitmap& h = bitmap.header;
    const size_t area = size_t(h.width) * size_t(h.height);
    // The colour count is replaced by the one the packing returns, so that unused entries do not
    // take up room in the global table.
    s.colors = static_cast<int32_t>(PackGIFPalette(h.pixels, area, h.palette));
    std::memcpy(s.table, h.palette, sizeof(s.table));
    if (s.transparent) {
      const uint64_t row = before.GetRowBytes();
      for (int32_t y = 0; y < h.height; ++y) {
        const uint8_t* p = before.pixels + uint64_t(y) * row;
        uint8_t* q = h.pixels + size_t(y) * size_t(h.width);
        for (int32_t x = 0; x < h.width; ++x) {
          // Opaque indices move up by one to free index 0. This cannot wrap, because the page was
          // limited to at most 255 colours above, so the highest index goes from 254 to 255.
          q[x] = p[4 * x + 3] < threshold ? 0 : static_cast<uint8_t>(q[x] + 1);
        }
      }
      // The table shifts in step with the pixels. memmove is needed because source and target
      // overlap.
      std::memmove(s.table + 1, s.table, 255 * sizeof(uint32_t));
      s.table[0] = 0xFF000000u | TransparentColor(*s.page);
      ++s.colors;
    }
    s.frame = {h.pixels, 0, 0, h.width, h.height};
  }

  // The global table: the first page's, with entry 0 kept for transparency when a later page
  // needs it and the first page has none.
  uint32_t global[256];
  uint32_t entries = 0;
  SavePage& first = pages[0];
  // The first table can be used unchanged when no page needs transparency, or when the first page
  // already has its transparent entry at index 0.
  if (!any_transparent || first.transparent) {
    std::memcpy(global, first.table, sizeof(global));
    entries = static_cast<uint32_t>(first.colors);
  } else {
    MemoryBitmap& bitmap = first.page->bitmap;
    CoreBitmap& h = bitmap.header;
    const size_t area = size_t(h.width) * size_t(h.height);
    // A full table has no room for the extra entry, so the first page is reduced once more, to one
    // colour below the limit.
    if (first.colors >= 256) {
      char caption[64];
      std::snprintf(caption, sizeof(caption), "page %u of %u; preparing...", count, count);
      const int32_t n = Quantize(bitmap, colors_option - 1, caption, false, false, options.dither);
      if (n < 0) {
        return kIERR;  // the second reduction of the first page failed
      }
      first.colors = static_cast<int32_t>(PackGIFPalette(h.pixels, area, h.palette));
      std::memcpy(first.table, h.palette, sizeof(first.table));
      // The reduction may have put the indices in a new buffer, so the pointer taken in the first
      // loop is renewed.
      first.frame.pixels = h.pixels;
    }
    global[0] = 0xFF000000u | TransparentColor(*first.page);
    for (int32_t i = 0; i < first.colors && i < 255; ++i)
      global[i + 1] = first.table[i];
    // Matches the pixels to the global table, whose colours now start at entry 1. `first.table` is
    // left unshifted, since this page is written without a local table.
    for (size_t i = 0; i < area; ++i)
      ++h.pixels[i];
    entries = static_cast<uint32_t>(first.colors) + 1;
  }
  first.global = true;
  bool merged = true;
  // Adds each later page's colours to the global table. At the first page that does not fit, the
  // merge stops: that page and all after it keep their local tables, while the earlier ones stay
  // on the global one.
  for (uint32_t i = 1; i < count && merged; ++i) {
    SavePage& s = pages[i];
    uint8_t map[256] = {};
    // Entry 0 of a transparent page is skipped, so map[0] stays 0 and its transparent pixels keep
    // index 0.
    const int32_t start = s.transparent ? 1 : 0;
    for (int32_t e = start; e < s.colors; ++e) {
      const uint32_t rgb = s.table[e] & 0xFFFFFF;
      // The search passes over entry 0 when it is reserved. An opaque white pixel would otherwise
      // turn transparent if the transparent colour were white too; it gets an entry of its own
      // instead.
      uint32_t g = any_transparent ? 1 : 0;
      while (g < entries && (global[g] & 0xFFFFFF) != rgb)
        ++g;
      if (g == entries) {
        if (entries == 256) {
          merged = false;
          break;
        }
        global[entries++] = 0xFF000000u | rgb;
      }
      map[e] = static_cast<uint8_t>(g);
    }
    if (!merged)
      break;
    // The pixels are rewritten only after the whole map is known. A page that failed to fit
    // therefore still has the indices that match its local table.
    const size_t area = size_t(s.frame.width) * size_t(s.frame.height);
    for (size_t p = 0; p < area; ++p)
      s.frame.pixels[p] = map[s.frame.pixels[p]];
    s.global = true;
  }
  // Cropping waits for a complete merge, because an index stands for the same colour in all frames
  // only when they share one table.
  if (merged && options.reserved_flag != 0) {
    std::vector<GifCropFrame> crop(count);
    for (uint32_t i = 0; i < count; ++i)
      crop[i] = pages[i].frame;
    TSL_RETURN_IF_ERROR(CropGIFFrames(crop.data(), count, canvas_w, canvas_h));
    for (uint32_t i = 0; i < count; ++i)
      pages[i].frame = crop[i];
  }
  // For 100 entries, BitLength(99) gives 7 and a table of 128 colours. The header flags are then
  // 0x80 | 0x60 | 0x06 = 0xE6.
  uint32_t exponent = BitLength(entries - 1);
  if (exponent < 1)
    exponent = 1;
  if (!WriteGifHeader(out, canvas_w, canvas_h,
                      static_cast<uint8_t>(0x80 | ((exponent - 1) << 4) | (exponent - 1))) ||
      !WriteGifColorTable(out, global, exponent) ||
      (options.producer_text != 0 && !WriteGifComment(out))) {
    return kWERR;
  }
  // Frames without rows are dropped; their delay goes to the page written before them.
  std::vector<int32_t> delays(count);
  int32_t last_written = -1;
  for (uint32_t i = 0; i < count; ++i) {
    delays[i] = pages[i].page->delay;
    // The first page is kept even without rows, since nothing before it could take its delay. With
    // delays of 100, 100 and 100 and an empty second frame, the first is shown for 200 and the
    // third for 100. The write loop below must skip by the same rule.
    if (pages[i].frame.height == 0 && last_written >= 0) {
      delays[last_written] += delays[i];
    } else {
      last_written = static_cast<int32_t>(i);
    }
  }
  if (count >= 2 && !WriteGifLoop(out)) {
    return kWERR;
  }
  ProgressInfo info(static_cast<int32_t>(count), data->progressUser, nullptr, nullptr);
  if (data->progress != nullptr && !data->progress(&info)) {
    return kUSRA;
  }
  ERetcode rc = kRCOK;
  for (uint32_t i = 0; i < count && rc == kRCOK; ++i) {
    const SavePage& s = pages[i];
    if (s.frame.height == 0 && i > 0)
      continue;
    if (data->progress != nullptr) {
      char caption[64];
      std::snprintf(caption, sizeof(caption), "page %u of %u; saving...", i + 1, count);
      info.caption.Assign(caption);
      info.current = static_cast<int32_t>(i + 1);
      if (!data->progress(&info)) {
        rc = kUSRA;
        break;
      }
    }
    const uint32_t delay = static_cast<uint32_t>(delays[i]) / 10;
    // Here the disposal field is 1, which leaves the frame in place so that later frames are drawn
    // over it; 5 adds the transparent bit, with index 0 as the transparent one.
    if ((delay != 0 || s.transparent) &&
        !WriteGifControl(out, static_cast<uint8_t>(s.transparent ? 5 : 4), delay, 0)) {
      rc = kWERR;
      break;
    }
    uint32_t own = BitLength(static_cast<uint32_t>(s.colors - 1));
    if (own < 1)
      own = 1;
    // A frame on the global table must use the exponent of that table for its code size, even if
    // it has few colours itself, because its indices can reach any global entry.
    const uint32_t e = s.global ? exponent : own;
    const auto w = static_cast<uint32_t>(s.frame.width);
    const auto h = static_cast<uint32_t>(s.frame.height);
    const bool interlace = options.interlace != 0 && h > 4;
    const auto flags =
        static_cast<uint8_t>((e - 1) | (interlace ? 0x40 : 0) | (s.global ? 0 : 0x80));
    const auto code_size = static_cast<uint8_t>(GifMinCodeSize(e));
    if (!WriteGifDescriptor(out, static_cast<uint32_t>(s.frame.left),
                            static_cast<uint32_t>(s.frame.top), w, h, flags) ||
        (!s.global && !WriteGifColorTable(out, s.table, own)) ||
        out->Write(&code_size, 1, 1) != 1) {
      rc = kWERR;
      break;
    }
    bool ok;
    if (interlace) {
      LZWStreamInterlace encoder(out, s.frame.pixels, w, h);
      ok = encoder.Run(code_size);
    } else {
      LZWStream encoder(out, s.frame.pixels, w, h);
      ok = encoder.Run(code_size);
    }
    if (!ok)
      rc = kIERR;
  }
  const uint8_t trailer = 0x3B;
  // The end mark is written only after complete success; a cancelled or failed animation stays
  // without it.
  if (rc == kRCOK && out->Write(&trailer, 1, 1) != 1)
    rc = kWERR;
  if (data->progress != nullptr) {
    info.current = kProgressEnd;
    data->progress(&info);
  }
  // A stream error overrides whatever result the loop left, including a cancel.
  if (out->HasError())
    return kWERR;
  return rc;
}

}  // namespace

// Checks the options and page sizes, opens the file and picks one of two ways to write. A new file
// with `writer_switch` set goes to WriteAnimation; all other saves write page by page through
// WriteFrame, where each frame has its own table. The pages are converted in place, and the
// adjusted target and delays are written back into the caller's objects.
ERetcode SaveGIFImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode {
    if (data->lzwForbidden != 0) {
      return kLZWD;
    }
    auto* options = dynamic_cast<GIFSave*>(save);
    if (options == nullptr) {
      return kBADA;
    }
    if (BitsPerPixel(options->target) < 1)
      options->target = EFormat::kIndexed1;
    if (BitsPerPixel(options->target) > 8)
      options->target = EFormat::kIndexed8;
    int32_t colors = options->colors;
    // A count outside 2 to 256 is replaced by what the target depth can hold: 256 for an 8-bit
    // target, 2 for a 1-bit one. The target must be clamped first, or the shift could go far
    // beyond 256.
    if (colors < 2 || colors > 256)
      colors = 1 << BitsPerPixel(options->target);
    const uint32_t count = data->pages.Count();
    if (count == 0) {
      return kBADA;  // nothing to save
    }
    bool append = options->append != 0;
    ImageDataFile file;
    // If the existing file cannot be opened for update, the save falls back to creating a new one,
    // and `append` is cleared so that a header is written.
    if (!append || file.Open(path, data, "r+b") != kRCOK) {
      append = false;
      file.Close();
      TSL_RETURN_IF_ERROR(file.Open(path, data, "wb"));
    }
    VStream* out = file.stream;
    uint32_t canvas_w = 0;
    uint32_t canvas_h = 0;
    for (uint32_t i = 0; i < count; ++i) {
      IDEPage* page = data->pages.At(i);
      // The format stores widths and heights in 16 bits. The canvas is then the largest width and
      // the largest height over all pages, which may come from different pages.
      if (page->bitmap.header.width > 65535 || page->bitmap.header.height > 65535 ||
          page->bitmap.header.width <= 0 || page->bitmap.header.height <= 0) {
        return kUNSF;
      }
      canvas_w = std::max(canvas_w, static_cast<uint32_t>(page->bitmap.header.width));
      canvas_h = std::max(canvas_h, static_cast<uint32_t>(page->bitmap.header.height));
      if (page->delay == 0)
        page->delay = 100;
    }
    // Appending comes before the animation switch, because WriteAnimation starts a new file with
    // its own header and global table.
    if (append) {
      TSL_RETURN_IF_ERROR(PrepareGifAppend(out, 0, canvas_w, canvas_h));
    } else if (options->writer_switch != 0) {
      return WriteAnimation(out, data, *options, colors, canvas_w, canvas_h);
    }
    if (!append) {
      // The flags are 0 because this path has no global table.
      if (!WriteGifHeader(out, canvas_w, canvas_h, 0) ||
          (options->producer_text != 0 && !WriteGifComment(out)) ||
          ((count >= 2 || options->animation != 0) && !WriteGifLoop(out))) {
        return kWERR;
      }
    }
    // Progress is reported either by page or by row, not both: WriteFrame gets the opposite of
    // this flag. A single page therefore reports its rows.
    const bool page_progress =
        data->progress != nullptr && count >= 2 && ProgressInterval(canvas_w, canvas_h) != 0;
    ProgressInfo info(static_cast<int32_t>(count), data->progressUser, "saving", nullptr);
    if (page_progress && !data->progress(&info)) {
      return kUSRA;
    }
    ERetcode rc = kRCOK;
    for (uint32_t i = 0; i < count; ++i) {
      if (page_progress) {
        info.current = static_cast<int32_t>(i + 1);
        if (!data->progress(&info)) {
          rc = kUSRA;
          break;
        }
      }
      char caption[64] = "saving";
      if (count >= 2)
        std::snprintf(caption, sizeof(caption), "page %u of %u", i + 1, count);
      // A single still page needs no delay. Passing 0 also drops its control block unless it has
      // transparency.
      const int32_t delay = count == 1 && options->animation == 0 ? 0 : data->pages.At(i)->delay;
      // "USRA" only for a cancel; a failed page conversion is "IERR".
      rc = WriteFrame(out, data, i, *options, colors, !page_progress, caption, delay);
      if (rc != kRCOK) {
        break;
      }
    }
    if (page_progress) {
      info.current = kProgressEnd;
      data->progress(&info);
    }
    // Unlike in WriteAnimation, the end mark is also written after a cancelled or failed page, and
    // the page's own result is returned if this write succeeds.
    const uint8_t trailer = 0x3B;
    if (out->Write(&trailer, 1, 1) != 1 || out->HasError()) {
      return kWERR;
    }
    return rc;
  });
}

}  // namespace glib
