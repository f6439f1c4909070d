// The records and shared helpers of the exported image functions.
#include "imaging/formats/ImageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/system/Memory.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/resample/Resampler.h"

namespace glib {

namespace {

// Points the bitmap at pixels it does not take over. A non-null palette must hold 256 entries
// whatever the pixel depth, because the loop copies them all; each gets alpha 255. A
// bytes_per_line of -1 marks DWORD-aligned rows, which the header constructor and AddPage test
// for.
void InitPage(MemoryBitmap& bitmap,
              int32_t width,
              int32_t height,
              uint8_t* pixels,
              const uint32_t* palette,
              EFormat format,
              bool aligned) {
  bitmap.Reset();
  bitmap.header.width = width;
  bitmap.header.height = height;
  bitmap.header.pixels = pixels;
  bitmap.header.format = format;
  bitmap.header.bytes_per_line = aligned ? -1 : 0;
  if (palette != nullptr) {
    for (int i = 0; i < 256; ++i)
      bitmap.header.palette[i] = palette[i] | 0xFF000000u;
  }
  bitmap.owns = 0;
}

}  // namespace

IDEPage::IDEPage(int32_t width,
                 int32_t height,
                 uint8_t* pixels,
                 const uint32_t* palette,
                 EFormat format,
                 float x_dpi,
                 float y_dpi,
                 bool dword_aligned)
    : xDpi(x_dpi), yDpi(y_dpi) {
  InitPage(bitmap, width, height, pixels, palette, format, dword_aligned);
}

IDEPage::IDEPage(int32_t width,
                 int32_t height,
                 uint8_t* pixels,
                 const uint32_t* palette,
                 EFormat format,
                 float x_dpi,
                 float y_dpi,
                 bool dword_aligned,
                 MemoryBitmap::ReleaseFn release,
                 void* release_user)
    : IDEPage(width, height, pixels, palette, format, x_dpi, y_dpi, dword_aligned) {
  // Set once the delegated constructor is done, since InitPage resets the bitmap and would run
  // over anything stored earlier.
  bitmap.release = release;
  bitmap.release_user = release_user;
}

IDEPage::IDEPage(const CoreBitmap& header,
                 float x_dpi,
                 float y_dpi,
                 MemoryBitmap::ReleaseFn release,
                 void* release_user)
    : IDEPage(header.width,
              header.height,
              header.pixels,
              header.palette,
              header.format,
              x_dpi,
              y_dpi,
              header.bytes_per_line == -1,
              release,
              release_user) {}

ImageDataExchange::~ImageDataExchange() {
  delete defaultLoad;
}

// Null for a side of zero or less, for a size beyond the decoder limit and when the allocation
// fails. The limit is checked before the caller's allocator is asked, so it holds for both sources
// of memory.
uint8_t* ImageDataExchange::AllocPagePixels(int32_t width,
                                            int32_t height,
                                            int32_t bits,
                                            bool aligned) {
  if (width <= 0 || height <= 0 ||
      !FitsDecoderLimit(uint64_t(width), uint64_t(height), uint64_t(bits < 0 ? 0 : bits)))
    return nullptr;
  if (allocPixels != nullptr)
    return static_cast<uint8_t*>(allocPixels(width, height, bits, aligned ? 1 : 0));
  return static_cast<uint8_t*>(
      AllocPages(ImageBytes64(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                              static_cast<uint32_t>(bits), aligned)));
}

// Reaches just the pages in the list at the time of the call; one added later stays unowned.
void OwnLoadedPages(ImageDataExchange* data) {
  for (uint32_t i = 0; i < data->pages.Count(); ++i)
    data->pages.At(i)->bitmap.owns = 1;
}

// With allocPixels set but no freePixels the pixels are left alone: they came from the caller's
// allocator, and FreePages handles only page memory.
void ImageDataExchange::FreePagePixels(void* pixels) {
  if (freePixels != nullptr)
    freePixels(pixels);
  else if (allocPixels == nullptr)
    FreePages(pixels);
}

// Fits the longer side first, then shrinks both if the other side sticks out. For 300 x 200 in a
// 100 x 50 box, width 100 gives height 66.7, over 50, so the result is 75 x 50. A small picture is
// enlarged: 10 x 5 in 100 x 100 becomes 100 x 50. The minimum of 1 matters for thin pictures: 1000
// x 1 in 100 x 100 would otherwise round to height 0.
bool FitToBox(double* box_width, double* box_height, int32_t width, int32_t height) {
  if (width == 0 || height == 0)
    return false;
  const double w = width;
  const double h = height;
  double tw = *box_width;
  double th = *box_height;
  double rw;
  double rh;
  if (w > h) {
    rw = tw;
    rh = h * tw / w;
    if (rh > th) {
      rw = rw * th / rh;
      rh = th;
    }
  } else {
    rh = th;
    rw = w * th / h;
    if (rw > tw) {
      rh = rh * tw / rw;
      rw = tw;
    }
  }
  *box_width = std::max(1.0, std::floor(rw + 0.5));
  *box_height = std::max(1.0, std::floor(rh + 0.5));
  return true;
}

// The page joins the list before any scaling, so each early return below, including a failed
// resampling, leaves it there with its pixels and size as they were.
void ImageDataExchange::AddPage(IDEPage* page, const ImageLoad* load) {
  pages.Push(page);
  MemoryBitmap& bm = page->bitmap;
  const int32_t w = bm.header.width;
  const int32_t h = bm.header.height;
  if (load == nullptr || load->maxWidth == 0 ||
      (bm.header.pixels == nullptr && bm.picture == nullptr) || w <= load->maxWidth ||
      h <= load->maxHeight)
    return;
  if (load->targetWidth == w && load->targetHeight == h)
    return;
  double tw = load->targetWidth;
  double th = load->targetHeight;
  if (tw <= 0 && th <= 0) {
    tw = w;
    th = h;
  }
  // A missing target side follows from the other by the aspect ratio: target width 200 with height
  // 0 for a 1000 x 500 page gives height 100.
  if (tw <= 0 && th > 0)
    tw = std::floor(w * th / h + 0.5);
  if (th <= 0 && tw > 0)
    th = std::floor(h * tw / w + 0.5);
  if (!FitToBox(&tw, &th, w, h))
    return;
  const auto nw = static_cast<int32_t>(tw);
  const auto nh = static_cast<int32_t>(th);
  // A page with a picture but no pixels has nothing to resample, so only the size in its header
  // changes.
  if (bm.picture != nullptr && bm.header.pixels == nullptr) {
    bm.header.width = nw;
    bm.header.height = nh;
    return;
  }
  const bool aligned = bm.header.bytes_per_line == -1;
  Resampler resampler(progressUser, progress, 1, 32);
  uint8_t* out = nullptr;
  const ERetcode rc = resampler.ResampleNew(&out, bm.header.pixels, w, h, bm.header.BitsPerPixel(),
                                            bm.header.palette, aligned, nw, nh, aligned);
  if (!rc.ok()) {
    FreePages(out);
    return;
  }
  // The old pixels go back the way they came, and only now that the new ones exist. The callback
  // is cleared before it runs, so it cannot be called again for the resampled pixels.
  if (bm.release != nullptr) {
    MemoryBitmap::ReleaseFn fn = bm.release;
    bm.release = nullptr;
    fn(&bm, bm.release_user);
  } else {
    FreePagePixels(bm.header.pixels);
  }
  bm.header.pixels = out;
  bm.header.width = nw;
  bm.header.height = nh;
  // The resampler may deliver another pixel type than it was given, so the format is taken from
  // it. The palette loop then restores the rule of InitPage that entries have alpha 255.
  bm.header.format = resampler.GetOutputFormat(bm.header.format);
  for (uint32_t& entry : bm.header.palette)
    entry |= 0xFF000000u;
}

// Whoever fills these four fields must allocate them with new[].
ImageInfo::~ImageInfo() {
  delete[] description;
  delete[] exifData;
  delete[] iptcData;
  delete[] profileName;
}

// `text` must not be null, nor point into the current description, which is freed before `text` is
// read.
void ImageInfo::SetDescription(const char* text) {
  delete[] description;
  const size_t n = std::strlen(text);
  description = new char[n + 1];
  std::memcpy(description, text, n + 1);
}

BMPInfo::BMPInfo() : ImageInfo(0x2C424D50) {}
TGAInfo::TGAInfo() : ImageInfo(0x28544741) {}
PDFInfo::PDFInfo() : ImageInfo(0x90504446) {}
PCXInfo::PCXInfo() : ImageInfo(0x08504358) {}

namespace {

// `wide` decides how `path` is read, as UTF-16 or as an 8-bit string. At most 7 characters of the
// mode are widened, so the last element of wmode stays 0 and ends the string.
bool OpenPath(VStdioFileStream* file, const void* path, bool wide, const char* mode) {
  if (path == nullptr)
    return false;
  if (wide) {
    char16_t wmode[8] = {};
    for (size_t i = 0; i < 7 && mode[i] != 0; ++i)
      wmode[i] = static_cast<char16_t>(mode[i]);
    return file->Open(static_cast<const char16_t*>(path), wmode);
  }
  return file->Open(static_cast<const char*>(path), mode);
}

}  // namespace

// Takes the first that applies: memory when memSize is not 0, then the caller's stream, then the
// file at `path`. Only a mode starting with 'w' counts as writing, so "r+b" reads from memData and
// reports kMISS on failure. For a memory target the incoming memSize merely selects it; Close
// replaces it with the size written.
ERetcode ImageDataFile::Open(const void* path, ImageDataExchange* image_data, const char* mode) {
  data = image_data;
  writing = mode[0] == 'w';
  memOutput = false;
  if (data->memSize != 0 && writing) {
    memStream = new VMemStream(data->memAlloc, data->memFree, data->memRealloc,
                               data->memInitialSize, data->memGrowStep);
    memOutput = true;
    stream = memStream;
  } else if (data->memSize != 0) {
    memStream = new VMemStream(data->memData, data->memSize);
    stream = memStream;
  } else if (data->stream != nullptr) {
    stream = data->stream;
  } else {
    ownedFile = new VStdioFileStream();
    // The result can be ignored because a file that did not open is caught by the IsClosed test
    // below.
    OpenPath(ownedFile, path, data->widePath != 0, mode);
    stream = ownedFile;
  }
  if (stream->IsClosed() && !memOutput) {
    Close();
    return writing ? kWERR : kMISS;
  }
  if (memOutput && memStream->HasError()) {
    Close();
    return kOMEM;
  }
  return kRCOK;
}

// The size is read while the stream still holds the buffer, then Detach gives the buffer to the
// caller. Clearing memOutput keeps a second Close, such as the destructor's, from overwriting
// memData and memSize.
void ImageDataFile::Close() {
  if (memOutput && memStream != nullptr && data != nullptr) {
    data->memSize = static_cast<uint32_t>(memStream->GetSize());
    data->memData = memStream->Detach();
    memOutput = false;
  }
  delete ownedFile;
  ownedFile = nullptr;
  delete memStream;
  memStream = nullptr;
  stream = nullptr;
}

// Tests by opening for reading, so a file that exists but cannot be read also answers false.
// Memory and stream settings in `data` are not considered.
bool ImageDataPathExists(const void* path, const ImageDataExchange* data) {
  VStdioFileStream file;
  return OpenPath(&file, path, data->widePath != 0, "rb") && !file.IsClosed();
}

ERetcode ReportUnsupportedFormat(EFormat format, const ImageDataExchange* data) {
  if (data != nullptr && data->errorText != nullptr) {
    char text[160];
    FormatToText(format, text, sizeof(text), false);
    gen::Format(*data->errorText, "Unsupported destination pixel type: '%s'", text);
  }
  return kUNSF;
}

// Thumbnail reducer.

ThumbnailReducer::ThumbnailReducer(ImageDataExchange* image_data,
                                   int32_t box_width,
                                   int32_t box_height,
                                   int32_t source_width,
                                   int32_t source_height,
                                   int32_t bits,
                                   bool alpha,
                                   const uint32_t* table)
    : release(image_data->freePixels),
      data(image_data),
      sourceWidth(source_width),
      sourceHeight(source_height),
      palette(table) {
  double tw = box_width > 0 ? box_width : 1;
  double th = box_height > 0 ? box_height : 1;
  if (!FitToBox(&tw, &th, source_width, source_height))
    return;
  targetWidth = static_cast<int32_t>(tw);
  targetHeight = static_cast<int32_t>(th);
  // FitToBox also enlarges, which a thumbnail should not: 60 x 40 in a 132 x 100 box comes back as
  // 132 x 88, and the source size is put back here.
  if (source_width <= targetWidth && source_height <= targetHeight) {
    targetWidth = source_width;
    targetHeight = source_height;
    keepSize = true;
  }
  // 16565 stands for 16-bit pixels with 5, 6 and 5 bits. Depths that can carry alpha are
  // multiplied by ten when it is to be kept, so 32 becomes 320 and ConvertKind needs a single
  // switch.
  plainBits = bits == 16565 ? 16 : bits;
  kind = bits;
  if (alpha && (bits == 16 || bits == 32 || bits == 64))
    kind = bits * 10;
  // Source rows per thumbnail row: 1000 rows reduced to 100 give 10. With keepSize it is 1, so no
  // row is skipped.
  ratio = static_cast<float>(source_height) / static_cast<float>(targetHeight);
  output = data->AllocPagePixels(targetWidth, targetHeight, 32, true);
  // Scaling needs one source row as 32-bit pixels in between. Without that buffer the output is
  // dropped too, and AddRow then ignores its rows.
  if (!keepSize && output != nullptr) {
    converted = static_cast<uint8_t*>(AllocPages(uint64_t(source_width) * 4));
    if (converted == nullptr) {
      data->FreePagePixels(output);
      output = nullptr;
    }
  }
}

ThumbnailReducer::~ThumbnailReducer() {
  if (output != nullptr)
    data->FreePagePixels(output);
  FreePages(converted);
}

// Passes the pixels to the caller, who must free them. Later AddRow calls do nothing, and the
// destructor leaves the pixels alone.
uint8_t* ThumbnailReducer::Release() {
  uint8_t* out = output;
  output = nullptr;
  return out;
}

// Call once per source row, in order, and pass each wanted row to AddRow before asking again.
// AddRow moves `position` on; if it is skipped, the counter runs past and no later row matches.
// Starting at 0 with a ratio of 2.5, rows 0, 2, 5 and 7 are taken.
bool ThumbnailReducer::WantsNextRow() {
  const bool wanted = counter == static_cast<int32_t>(position) && rowsDone < targetHeight;
  ++counter;
  return wanted;
}

namespace {

// Spreads 0..31 over 0..255, rounding down: 16 gives 131 and 31 gives 255.
inline uint8_t Scale5(uint32_t v) {
  return static_cast<uint8_t>(v * 255 / 31);
}

// Writes n pixels of four bytes in the order blue, green, red, alpha. An unknown kind leaves `d`
// untouched.
void ConvertKind(int32_t kind, uint8_t* d, const uint8_t* s, int32_t n, const uint32_t* palette) {
  switch (kind) {
    case 1:
    case 4:
    case 8:
      ExpandToRgb32(d, s, static_cast<size_t>(n), palette, static_cast<uint32_t>(kind));
      break;
    case 16:
    case 160:
    case 16565:
      for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i);
        const uint32_t v = s[2 * at] | (uint32_t{s[2 * at + 1]} << 8);
        if (kind == 16565) {
          d[4 * at] = Scale5(v & 31);
          d[4 * at + 1] = static_cast<uint8_t>(((v >> 5) & 63) * 255 / 63);
          d[4 * at + 2] = Scale5((v >> 11) & 31);
          d[4 * at + 3] = 255;
        } else {
          d[4 * at] = Scale5(v & 31);
          d[4 * at + 1] = Scale5((v >> 5) & 31);
          d[4 * at + 2] = Scale5((v >> 10) & 31);
          // Kind 16 is always opaque, while 160 takes alpha from the top bit: 0xFC00 is opaque
          // red, 0x7C00 the same red with alpha 0.
          d[4 * at + 3] = kind == 16 || (v & 0x8000) != 0 ? 255 : 0;
        }
      }
      break;
    case 24:
      Rgb24ToRgb32(d, s, static_cast<size_t>(n), 255);
      break;
    case 32:
      CopySetAlpha32(d, s, static_cast<size_t>(n), 255);
      break;
    case 320:
      std::memcpy(d, s, static_cast<size_t>(n) * 4);
      break;
    case 48:
      Rgb48ToRgb32(d, s, static_cast<size_t>(n), 255);
      break;
    case 64:
      Rgb64ToRgb32(d, s, static_cast<size_t>(n), 255);
      break;
    case 640:
      RGBA64ToRGBA32(d, s, static_cast<size_t>(n));
      break;
    default:
      break;
  }
}

}  // namespace

// Source rows between the chosen ones do not contribute; only the width is resampled, one row to
// one row. Output rows need no padding, as four-byte pixels always end on a DWORD boundary.
void ThumbnailReducer::AddRow(const uint8_t* row) {
  if (row == nullptr || output == nullptr || rowsDone >= targetHeight)
    return;
  uint8_t* dest = output + uint64_t(rowsDone) * uint64_t(targetWidth) * 4;
  if (keepSize) {
    ConvertKind(kind, dest, row, sourceWidth, palette);
  } else {
    ConvertKind(kind, converted, row, sourceWidth, palette);
    Resampler resampler(nullptr, nullptr, 1, 32);
    (void)resampler.Resample(converted, sourceWidth, 1, 32, nullptr, true, dest, targetWidth, 1,
                             true);
  }
  ++rowsDone;
  position += ratio;
}

}  // namespace glib
