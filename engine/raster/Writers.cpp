// The stripe writers: every band's rows go into the page's row file, converted, collected,
// zoomed, watermarked or measured on the way as the writer chosen for the page says.
#include <algorithm>
#include <cstring>

#include "engine/raster/RZ.h"
#include "engine/raster/RZSession.h"
#include "imaging/base/system/Memory.h"
#include "imaging/resample/Resampler.h"
#include "imaging/spool/SpoolFile.h"
#include "platform/shell/WideCrt.h"

namespace engine {
namespace {

constexpr DWORD kResultDisk = 0xE1010004;
constexpr DWORD kResultFormat = 0xE1010005;
constexpr DWORD kResultMemory = 0xE1010007;

enum class Step { kNone, kCollect, kDither, kGray4, kGray8, kCropBox, kCropBoxGray8 };

struct WriterTraits {
  bool zoom;
  bool mark;
  Step step;
};

// Splits a writer into independent choices: RunWriter acts on zoom, WriteRows on mark and step. A
// writer without a case here falls to the last return, and its rows are stored as they come.
WriterTraits TraitsOf(Writer writer) {
  switch (writer) {
    case Writer::kPlain:
      return {false, false, Step::kNone};
    case Writer::kCollect:
      return {false, false, Step::kCollect};
    case Writer::kDither:
      return {false, false, Step::kDither};
    case Writer::kGray4:
      return {false, false, Step::kGray4};
    case Writer::kGray8:
      return {false, false, Step::kGray8};
    case Writer::kMark:
      return {false, true, Step::kNone};
    case Writer::kMarkDither:
      return {false, true, Step::kDither};
    case Writer::kMarkGray4:
      return {false, true, Step::kGray4};
    case Writer::kMarkGray8:
      return {false, true, Step::kGray8};
    case Writer::kMarkCollect:
      return {false, true, Step::kCollect};
    case Writer::kCropBox:
      return {false, false, Step::kCropBox};
    case Writer::kCropBoxGray8:
      return {false, false, Step::kCropBoxGray8};
    case Writer::kZoom:
      return {true, false, Step::kNone};
    case Writer::kZoomMarkDither:
      return {true, true, Step::kDither};
    case Writer::kZoomMarkGray4:
      return {true, true, Step::kGray4};
    case Writer::kZoomMarkGray8:
      return {true, true, Step::kGray8};
    case Writer::kZoomMarkCollect:
      return {true, true, Step::kCollect};
    case Writer::kZoomMark:
      return {true, true, Step::kNone};
    case Writer::kZoomDither:
      return {true, false, Step::kDither};
    case Writer::kZoomGray4:
      return {true, false, Step::kGray4};
    case Writer::kZoomGray8:
      return {true, false, Step::kGray8};
    case Writer::kZoomCollect:
      return {true, false, Step::kCollect};
  }
  return {false, false, Step::kNone};
}

// The weights 77, 150 and 29 add up to 256, so the shift by 8 keeps the full range: white gives
// 256 * 255 >> 8 = 255.
inline uint8_t Luma(const uint8_t* p) {
  return static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
}

void ToGray8(const uint8_t* row, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    out[x] = Luma(row + 3 * static_cast<size_t>(x));
  }
}

void ToGray4(const uint8_t* row, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = row + 3 * static_cast<size_t>(x);
    uint8_t v = static_cast<uint8_t>(((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 12) & 15);
    if (x % 2 == 0) {
      // The even pixel is assigned rather than or-ed, so it wipes what the previous row left in
      // the shared buffer; the odd pixel then fills the low half.
      out[x / 2] = static_cast<uint8_t>(v << 4);
    } else {
      out[x / 2] |= v;
    }
  }
}

}  // namespace

bool RZSession::IsZoomWriter() const {
  return TraitsOf(writer_).zoom;
}

bool RZSession::IsMarkWriter() const {
  return TraitsOf(writer_).mark && !TraitsOf(writer_).zoom;
}

// Picks the colour TrackContent treats as empty: white by default, the sampled background_ in mode
// 1, the configured colour in mode 2. AddStripe must sample the first row before this call.
void RZSession::SetCropColour() {
  crop_colour_ = {{65535, 65535, 65535, 0}};
  if (adjust->crop_mode == 1) {
    for (int k = 0; k < 3; ++k) {
      crop_colour_.c[k] = background_[k];
    }
  } else if (adjust->crop_mode == 2) {
    const DWORD colour = adjust->crop_color;  // red, green, blue, 0
    // Times 257 repeats the byte in both halves of 16 bits, 0x80 becoming 0x8080, so that
    // TrackContent gets the exact byte back with a shift by 8.
    crop_colour_.c[0] = static_cast<uint16_t>(((colour >> 16) & 0xFF) * 257);
    crop_colour_.c[1] = static_cast<uint16_t>(((colour >> 8) & 0xFF) * 257);
    crop_colour_.c[2] = static_cast<uint16_t>((colour & 0xFF) * 257);
  }
}

// Returns the row description to the band's own layout. ChooseWriter relies on it to undo the
// target bits and format that UseConversion may already have set when the watermark turns out not
// to be drawn.
void RZSession::ResetWriter() {
  collecting_ = false;
  row_bits_ = static_cast<int32_t>(band_bits);
  row_format_ = band_bits == 32 && (ReadField32(settings->format_block) & 4)
                    ? glib::EFormat::kCmyk32
                    : glib::FormatFromBitCount(band_bits);
  writer_ = Writer::kPlain;
}

// Rows still reach the file in their own colours; the reducer sees each one pass and is set up for
// 1 << target_bits_ colours, 16 for 4 bits.
DWORD RZSession::UseCollector(Writer writer, int32_t width, int32_t height, bool set) {
  if (target_bits_ != 1 && target_bits_ != 4 && target_bits_ != 8) {
    return kResultFormat;
  }
  collecting_ = true;
  reducer_.Init(width, height, row_format_, nullptr, 1u << target_bits_, target_bits_ == 4 ? 0 : 4,
                false);
  writer_ = set ? writer : Writer::kCollect;
  return 0;
}

// Prepares one reusable output row, the gray palette and, where needed, the ditherer. With set
// true the caller's writer is used, so its step must fit what is built here.
DWORD RZSession::UseConversion(Writer writer, int32_t width, bool set) {
  // Rounds up to whole bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2 bytes.
  const uint64_t bytes =
      (uint64_t{static_cast<uint32_t>(target_bits_)} * static_cast<uint32_t>(width) + 7) / 8;
  try {
    conversion_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return kResultMemory;
  }
  converted_row_bytes_ = static_cast<int32_t>(bytes);
  Writer chosen;
  const bool dither = save_->dither != 0;
  if (target_bits_ == 8) {
    for (uint32_t i = 0; i < 256; ++i) {
      palette_[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    }
    colour_count_ = 256;
    chosen = Writer::kGray8;
  } else if (target_bits_ == 4 && !dither) {
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t v = 17 * i;
      palette_[i] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    colour_count_ = 16;
    chosen = Writer::kGray4;
  } else if (target_bits_ == 1 || target_bits_ == 4) {
    const uint32_t n = 1u << target_bits_;
    for (uint32_t i = 0; i < n; ++i) {
      // 4 bits ascend from black; 1 bit descends: entry 0 white, entry 1 black.
      uint32_t v = target_bits_ == 4 ? i * 255 / (n - 1) : (n - 1 - i) * 255 / (n - 1);
      palette_[i] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    colour_count_ = static_cast<int32_t>(n);
    const uint32_t mode = target_bits_ == 1 && !dither ? 1 : 0;
    // row_format_ must still describe the incoming row here; it takes on the target format only at
    // the end of this method.
    glib::ERetcode rc = dither_.Setup(
        row_format_, target_bits_ == 1 ? glib::EFormat::kGray1 : glib::EFormat::kGray4,
        static_cast<uint32_t>(width), nullptr, palette_, n, mode);
    if (!rc.ok()) {
      return rc == glib::kOMEM ? kResultMemory : kResultFormat;
    }
    chosen = Writer::kDither;
  } else {
    return kResultFormat;
  }
  writer_ = set ? writer : chosen;
  row_bits_ = target_bits_;
  row_format_ = save_->target;
  return 0;
}

// Prepares the marker for the size the rows have when they are blended, so zoomed pages pass the
// zoomed size. A failure returns before writer_ changes, and a missing marker gives the same code
// that ChooseWriter's mark takes as nothing to draw.
DWORD RZSession::UseMark(Writer writer, int32_t width, int32_t height, bool place, bool set) {
  if (mark_) {
    if (marker_ == nullptr) {
      return kResultFormat;
    }
    DWORD code =
        marker_->Prepare(width, height, save_->x_resolution, save_->y_resolution, watermark, place);
    if (code != 0) {
      return code;
    }
  }
  writer_ = set ? writer : Writer::kMark;
  return 0;
}

// Chooses by precedence: crop first, then zoom with watermark, zoom, watermark, and last plain
// conversion or collecting. A zoom counts only if it shrinks both sides. For a 24-bit band and an
// 8-bit target, gray_ set makes p true and rows are converted, gray_ clear makes r true and
// colours are collected; a 24-bit target makes neither true.
DWORD RZSession::ChooseWriter() {
  const bool z = zoom_ && zoom_width_ < width_ && zoom_height_ < height_;
  const bool c = crop_requested_;
  const bool wm = mark_;
  const int32_t t = target_bits_;
  const bool p = gray_ && (t == 1 || t == 4 || t == 8);
  const bool r = !p && band_bits == 24 && t < 24;
  const bool dither = save_->dither != 0;
  DWORD code = 0;
  // 0xE1010005 from the watermark means nothing is drawn after all.
  auto mark = [&](Writer writer, int32_t w, int32_t h, bool set) -> bool {
    code = UseMark(writer, w, h, true, set);
    if (code == kResultFormat) {
      // Not in the bands after all; the end of the page may still mark the image.
      ResetWriter();
      code = 0;
      return false;
    }
    return code == 0;
  };
  if (c) {
    if (adjust->crop_tolerance != 0) {
      return 0;
    }
    if (gray_ && t == 8 && !zoom_) {
      return UseConversion(Writer::kCropBoxGray8, width_, true);
    }
    writer_ = Writer::kCropBox;
    return 0;
  }
  if (z && wm) {
    if (p) {
      // Conversion comes before the mark so that a declined mark can undo its row format through
      // ResetWriter and an accepted one can set the final writer.
      if ((code = UseConversion(Writer::kPlain, zoom_width_, false)) != 0) {
        return code;
      }
      Writer w = t == 1   ? Writer::kZoomMarkDither
                 : t == 4 ? Writer::kZoomMarkGray4
                          : Writer::kZoomMarkGray8;
      if (!mark(w, zoom_width_, zoom_height_, true)) {
        return code;
      }
      return 0;
    }
    if (r) {
      if (!mark(Writer::kMark, zoom_width_, zoom_height_, false)) {
        return code;
      }
      return UseCollector(Writer::kZoomMarkCollect, zoom_width_, zoom_height_, true);
    }
    mark(Writer::kZoomMark, zoom_width_, zoom_height_, true);
    return code;
  }
  if (z) {
    if (p) {
      Writer w = t == 1   ? Writer::kZoomDither
                 : t == 4 ? (dither ? Writer::kZoomDither : Writer::kZoomGray4)
                          : Writer::kZoomGray8;
      return UseConversion(w, zoom_width_, true);
    }
    if (r) {
      return UseCollector(Writer::kZoomCollect, zoom_width_, zoom_height_, true);
    }
    writer_ = Writer::kZoom;
    return 0;
  }
  if (wm) {
    if (!mark(Writer::kMark, width_, height_, false)) {
      return code;
    }
    if (gray_ && (t == 1 || t == 4 || t == 8)) {
      Writer w = t == 1   ? Writer::kMarkDither
                 : t == 4 ? (dither ? Writer::kMarkDither : Writer::kMarkGray4)
                          : Writer::kMarkGray8;
      return UseConversion(w, width_, true);
    }
    if (band_bits == 24 && t < 24) {
      return UseCollector(Writer::kMarkCollect, width_, height_, true);
    }
    return 0;
  }
  if (p) {
    return UseConversion(Writer::kPlain, width_, false);
  }
  if (r) {
    return UseCollector(Writer::kPlain, width_, height_, false);
  }
  return 0;
}

// Grows the crop box in crop_ (left, top, right, bottom) row by row. With a known background, left
// and right widen to the outermost differing pixels, top follows the leading empty rows and bottom
// is the last row with content, or -1 on an empty page. Rows must come in order from 0, since row
// 0 resets the box.
void RZSession::TrackContent(const uint8_t* row, int32_t y) {
  const uint32_t width = static_cast<uint32_t>(width_);
  const uint8_t b0 = static_cast<uint8_t>(crop_colour_.c[0] >> 8);
  const uint8_t b1 = static_cast<uint8_t>(crop_colour_.c[1] >> 8);
  const uint8_t b2 = static_cast<uint8_t>(crop_colour_.c[2] >> 8);
  auto background = [&](uint32_t x) {
    const uint8_t* p = row + 3 * static_cast<size_t>(x);
    return p[0] == b0 && p[1] == b1 && p[2] == b2;
  };
  if (!unknown_background_) {
    if (y == 0) {
      crop_[0] = width_ + 1;
      crop_[2] = 0;
      crop_[1] = 0;
      crop_[3] = -1;
    }
    // Four pixels at a time as three words against the repeated background pattern.
    uint8_t pattern[12];
    for (size_t i = 0; i < 4; ++i) {
      pattern[3 * i] = b0;
      pattern[3 * i + 1] = b1;
      pattern[3 * i + 2] = b2;
    }
    uint32_t x0 = 0;
    while (x0 + 4 <= width && std::memcmp(row + 3 * static_cast<size_t>(x0), pattern, 12) == 0) {
      x0 += 4;
    }
    while (x0 < width && background(x0)) {
      ++x0;
    }
    if (x0 >= width) {
      if (crop_[3] == -1) {
        crop_[1] = y + 1;
      }
      return;
    }
    crop_[0] = std::min(crop_[0], static_cast<int32_t>(x0));
    crop_[3] = y;
    // Only columns right of the edge found so far are scanned, from the right: with width 100,
    // edge 80 and content from column 10, columns 99 down to 81 are looked at.
    if (crop_[2] != width_ - 1) {
      const int32_t stop = std::max(static_cast<int32_t>(x0), crop_[2]);
      for (int32_t j = width_ - 1; j >= stop && j > crop_[2]; --j) {
        if (!background(static_cast<uint32_t>(j))) {
          crop_[2] = j;
          break;
        }
      }
    }
    return;
  }
  // Without a background colour the box keeps the full width, and crop_[3] instead marks where the
  // closing run of rows in one single colour begins.
  if (y == 0) {
    crop_[0] = 0;
    crop_[2] = width_ - 1;
    return;
  }
  bool uniform = true;
  for (uint32_t x = 1; x < width && uniform; ++x) {
    uniform = std::memcmp(row, row + 3 * static_cast<size_t>(x), 3) == 0;
  }
  if (!uniform) {
    crop_[3] = -1;
    return;
  }
  // A new run starts after a mixed row or when the colour changes; otherwise crop_[3] stays at the
  // run's first row. If row 89 is mixed and rows 90 to 99 are all white, it ends at 90.
  if (crop_[3] == -1 || !has_uniform_ || std::memcmp(last_uniform_, row, 3) != 0) {
    crop_[3] = y;
  }
  std::memcpy(last_uniform_, row, 3);
  has_uniform_ = true;
}

// first_index is the page row of the first row given, in zoomed rows for a zoom writer, so that
// the marker and TrackContent see page positions and not band positions. Each row is written on
// its own, and the first failure ends the band.
DWORD RZSession::WriteRows(const uint8_t* rows,
                           uint32_t count,
                           uint32_t width,
                           int32_t first_index) {
  const WriterTraits traits = TraitsOf(writer_);
  const uint32_t stride = traits.zoom ? (width * 24 + 7) / 8 : band_stride_;
  const uint32_t row_bytes = traits.zoom ? stride : band_row_bytes_;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* row = rows + uint64_t{i} * stride;
    const int32_t index = first_index + static_cast<int32_t>(i);
    if (traits.mark && marker_ != nullptr && index >= marker_->first_row() &&
        index <= marker_->last_row()) {
      const uint8_t* blended = row;
      if (DWORD code = marker_->BlendRow(row, &blended, index); code != 0) {
        return code;
      }
      row = blended;
    }
    const uint8_t* out = row;
    size_t size = row_bytes;
    switch (traits.step) {
      case Step::kNone:
        break;
      case Step::kCollect:
        reducer_.AddRow(row);
        break;
      case Step::kDither:
        dither_.DitherRow(row, conversion_.data());
        out = conversion_.data();
        size = static_cast<size_t>(converted_row_bytes_);
        break;
      case Step::kGray4:
        ToGray4(row, conversion_.data(), width);
        out = conversion_.data();
        size = static_cast<size_t>(converted_row_bytes_);
        break;
      case Step::kGray8:
        ToGray8(row, conversion_.data(), width);
        out = conversion_.data();
        size = static_cast<size_t>(converted_row_bytes_);
        break;
      case Step::kCropBox:
        TrackContent(row, index);
        break;
      case Step::kCropBoxGray8:
        TrackContent(row, index);
        ToGray8(row, conversion_.data(), width);
        out = conversion_.data();
        size = static_cast<size_t>(converted_row_bytes_);
        break;
    }
    if (fwrite(out, 1, size, temp_) != size) {
      overflow_bytes_ = size;
      return kResultDisk;
    }
  }
  return 0;
}

// Fills the file up to zoom_height_ rows of 24 bits by repeating its last row. With width 100 and
// 50 rows the end is at 15000 bytes; at position 14700 one more 300-byte row is written. Nothing
// happens if the file is already long enough or holds no full row to repeat.
DWORD RZSession::PadZoomRows() {
  const int64_t r = (int64_t{zoom_width_} * 24 + 7) / 8;
  const int64_t e = r * zoom_height_;
  int64_t position = _ftelli64(temp_);
  if (position >= e || position < r) {
    return 0;
  }
  std::vector<uint8_t> last;
  try {
    last.resize(static_cast<size_t>(r));
  } catch (const std::bad_alloc&) {
    return kResultMemory;
  }
  // A stdio stream needs a seek when it switches between writing and reading, so the position is
  // set again before the writes below continue where the rows ended.
  _fseeki64(temp_, -r, SEEK_CUR);
  size_t got = fread(last.data(), 1, last.size(), temp_);
  fflush(temp_);
  _fseeki64(temp_, position, SEEK_SET);
  if (got != last.size()) {
    return kResultDisk;
  }
  for (int64_t n = (e - position) / r; n > 0; --n) {
    if (fwrite(last.data(), 1, last.size(), temp_) != last.size()) {
      overflow_bytes_ = static_cast<uint64_t>(r);
      return kResultDisk;
    }
  }
  return 0;
}

DWORD RZSession::RunWriter(const uint8_t* pixels, uint32_t rows) {
  if (!TraitsOf(writer_).zoom) {
    return WriteRows(pixels, rows, static_cast<uint32_t>(width_), rows_written_);
  }
  // Rows of the zoomed page that this band makes: counted from the page's top, so that the
  // bands' rounding adds up to exactly the zoom height.
  const int64_t before =
      (int64_t{rows_written_} * zoom_height_ * 2 + height_) / (int64_t{2} * height_);
  // With height 300, zoom height 100 and bands of 100 rows, the rounded ends are 33, 67 and 100,
  // so the bands make 33, 34 and 33 rows.
  const int64_t after =
      (int64_t{rows_written_ + static_cast<int32_t>(rows)} * zoom_height_ * 2 + height_) /
      (int64_t{2} * height_);
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(after, zoom_height_) - before);
  // A thin band may round to no rows: the first 4 of 1000 rows at a zoom height of 10 make none.
  // The file's length is then checked only if this was the page's last band.
  if (n <= 0) {
    return rows_written_ + static_cast<int32_t>(rows) >= height_ ? PadZoomRows() : 0;
  }
  glib::Resampler resampler(this, nullptr, 1, 24);
  uint8_t* zoomed = nullptr;
  glib::ERetcode rc = resampler.ResampleNew(&zoomed, pixels, width_, static_cast<int32_t>(rows), 24,
                                            nullptr, true, zoom_width_, n, false);
  if (!rc.ok() || zoomed == nullptr) {
    if (zoomed != nullptr) {
      glib::FreePages(zoomed);
    }
    return kResultMemory;
  }
  DWORD code = 0;
  if (writer_ == Writer::kZoom) {
    const size_t size =
        static_cast<size_t>(n) * ((uint64_t{static_cast<uint32_t>(zoom_width_)} * 24 + 7) / 8);
    if (fwrite(zoomed, 1, size, temp_) != size) {
      overflow_bytes_ = size;
      code = kResultDisk;
    }
  } else {
    code = WriteRows(zoomed, static_cast<uint32_t>(n), static_cast<uint32_t>(zoom_width_),
                     static_cast<int32_t>(before));
  }
  glib::FreePages(zoomed);
  return code;
}

// Takes the page's bands from top to bottom; rows_written_ is what places a band on the page, so
// the order of calls matters. A zero stride is refused because the row count divides by it.
std::unique_ptr<JobResult> RZSession::AddStripe(const uint8_t* pixels, uint32_t bytes) {
  if (temp_ == nullptr || band_stride_ == 0) {
    return MakeJobResult(0xE1000008, nullptr);
  }
  if (rows_written_ == 0) {
    first_band_ = std::chrono::steady_clock::now();
    unknown_background_ = false;
    // Guesses the paper colour from the top row: the first two pixels if they are equal, else the
    // last two. If neither pair matches, TrackContent works without a background. This has to
    // happen before RunWriter reads the first row.
    if (band_bits == 24) {
      const uint8_t* first = pixels;
      const uint8_t* last = pixels + 3 * (static_cast<size_t>(width_) - 1);
      if (width_ >= 2 && std::memcmp(first, first + 3, 3) == 0) {
        for (int k = 0; k < 3; ++k) {
          background_[k] = static_cast<uint16_t>(first[k] * 257);
        }
      } else if (width_ >= 2 && std::memcmp(last, last - 3, 3) == 0) {
        for (int k = 0; k < 3; ++k) {
          background_[k] = static_cast<uint16_t>(last[k] * 257);
        }
      } else {
        unknown_background_ = true;
      }
    }
    SetCropColour();
  }
  const uint32_t rows = bytes / band_stride_;
  DWORD code = RunWriter(pixels, rows);
  rows_written_ += static_cast<int32_t>(rows);
  // overflow_bytes_ holds the size of the write that failed. The short read in PadZoomRows returns
  // the same code without setting it, so a zero here goes out as an ordinary result.
  if (code == kResultDisk && overflow_bytes_ != 0) {
    Log(u"Disk overflow in Stripe fun\n");
    return MakeDiskFullResult(overflow_bytes_, temp_folder.empty() ? u'C' : temp_folder[0]);
  }
  return MakeJobResult(code, nullptr);
}

}  // namespace engine
