// PCX reading and writing. A PCX page is a 128-byte header, run-length coded scan lines (each
// the planes of one row, bytes per line each) and, for 8-bit images, a 769-byte trailer (marker
// and 256 red, green, blue triples) at the page's end. A DCX file starts with the magic
// 0x3ADE68B1 and a zero-terminated table of page offsets.
#include "imaging/formats/pcx/Pcx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/RowConvert.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/options/ImageSave.h"
#include "imaging/spool/SpoolFile.h"

namespace glib {

using formats::Le16;
using formats::Le32;
using formats::Put16;
using formats::Put32;

namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr uint32_t kMaxPages = 1024;

// The decoder of one PCX page, or of the pages of a DCX file.
class PcxFile {
 public:
  // A refusal's reason goes to `text` when given.
  explicit PcxFile(VStream* in, gen::basic_string<char>* text = nullptr) : in_(in), text_(text) {}

  // Reads the DCX table when there is one and the header of page `page` (-1: the first page,
  // or the PCX image).
  ERetcode Open(int32_t page) {
    uint8_t word[4];
    if (in_->Read(word, 1, 4) == 4 && Le32(word) == kDcxMagic) {
      const uint64_t size = in_->GetSize();
      for (uint32_t i = 0; i < kMaxPages; ++i) {
        if (in_->Read(word, 1, 4) != 4)
          return formats::Refuse(text_, "file ends inside its page table");
        const uint32_t offset = Le32(word);
        if (offset == 0)
          break;
        // A page that starts past the file's end is a broken table.
        if (offset >= size)
          return formats::RefuseWith(text_, kBADI, "page %u starts at %u, past the file's end",
                                     i + 1, offset);
        offsets_.push_back(offset);
      }
      if (offsets_.empty())
        return formats::Refuse(text_, "page table lists no page");
      if (in_->Tell() >= size)
        return formats::Refuse(text_, "page table fills the file");
      TSL_RETURN_IF_ERROR(SelectPage(page < 0 ? 0 : static_cast<uint32_t>(page)));
    } else {
      if (!in_->SetPos(0))
        return formats::Refuse(text_, "file cannot be read");
      if (page > 0)
        return kBADA;
      page_end_ = 0;
    }
    return ReadHeader();
  }

  uint32_t PageCount() const {
    return offsets_.empty() ? 1 : static_cast<uint32_t>(offsets_.size());
  }
  bool IsDcx() const { return !offsets_.empty(); }

  ERetcode SelectPage(uint32_t index) {
    if (offsets_.empty())
      return index == 0 && in_->SetPos(0) ? kRCOK : kBADA;
    if (index >= offsets_.size())
      return kBADA;
    if (!in_->SetPos(offsets_[index]))
      return formats::Refuse(text_, "file cannot be read");
    page_end_ = 0;
    if (index + 1 < offsets_.size() && offsets_[index + 1] > offsets_[index])
      page_end_ = offsets_[index + 1];
    return kRCOK;
  }

  ERetcode ReadHeader() {
    palette_missing_ = false;
    rows_read_ = 0;
    pending_count_ = 0;
    if (in_->Read(head_, 1, 128) != 128)
      return formats::Refuse(text_, "file ends inside its header");
    if (head_[0] != 10)
      return formats::RefuseWith(text_, kBADI, "header begins with %u, not 10", head_[0]);
    const uint64_t data_start = in_->Tell();
    bits_per_plane_ = head_[3];
    planes_ = head_[65] == 0 ? 1 : head_[65];
    const int32_t xmin = static_cast<int16_t>(Le16(head_ + 4));
    const int32_t ymin = static_cast<int16_t>(Le16(head_ + 6));
    const int32_t xmax = static_cast<int16_t>(Le16(head_ + 8));
    const int32_t ymax = static_cast<int16_t>(Le16(head_ + 10));
    width_ = xmax - xmin + 1;
    height_ = ymax - ymin + 1;
    bytes_per_line_ = Le16(head_ + 66);
    scan_bytes_ = planes_ * bytes_per_line_;
    bits_ = planes_ * bits_per_plane_;
    rle_ = head_[2] == 1;
    // Negative sizes and lines too short for the pixels they must hold are refused.
    if (width_ <= 0 || height_ <= 0)
      return formats::RefuseWith(text_, kBADI, "window %d,%d to %d,%d holds no pixel", xmin, ymin,
                                 xmax, ymax);
    if (scan_bytes_ == 0 || bytes_per_line_ < (uint64_t(width_) * bits_per_plane_ + 7) / 8)
      return formats::RefuseWith(text_, kBADI, "%u bytes per line cannot hold %d pixels of %u bits",
                                 bytes_per_line_, width_, bits_per_plane_);
    const bool one = planes_ == 1;
    switch (bits_) {
      case 1:
        format_ = EFormat::kGray1;
        palette_[0] = 0xFF000000u;
        palette_[1] = 0xFFFFFFFFu;
        break;
      case 2:
        // Four colours from the header's palette; a header that leaves them all black (no
        // palette written) gives four greys.
        format_ = EFormat::kIndexed8;
        for (uint32_t i = 0; i < 4; ++i)
          palette_[i] = Rgb(head_ + 16 + 3 * size_t{i}, 1);
        if (std::all_of(head_ + 16, head_ + 16 + 12, [](uint8_t v) { return v == 0; }))
          for (uint32_t i = 0; i < 4; ++i)
            palette_[i] = 0xFF000000u | (85u * i * 0x010101u);
        break;
      case 3:
        // Eight colours in three planes of one bit, from the header's palette.
        format_ = EFormat::kIndexed8;
        if (planes_ != 3)
          return Unsupported();
        for (uint32_t i = 0; i < 8; ++i)
          palette_[i] = Rgb(head_ + 16 + 3 * size_t{i}, 1);
        break;
      case 4:
        format_ = EFormat::kIndexed8;
        if (!(one && bits_per_plane_ == 4) && !(planes_ == 4 && bits_per_plane_ == 1))
          return Unsupported();
        for (uint32_t i = 0; i < 16; ++i)
          palette_[i] = Rgb(head_ + 16 + 3 * size_t{i}, 1);
        break;
      case 8:
        format_ = EFormat::kIndexed8;
        if (!one)
          return Unsupported();
        ReadTrailer(data_start);
        break;
      case 24:
      case 32:
        format_ = bits_ == 24 ? EFormat::kRgb24 : EFormat::kRgba32;
        if (bits_per_plane_ != 8)
          return Unsupported();
        break;
      default:
        return formats::RefuseWith(text_, kBADI, "%u planes of %u bits", planes_, bits_per_plane_);
    }
    if (bits_ == 2 && !(one || planes_ == 2))
      return Unsupported();
    if (!FitsDecoderLimit(uint64_t(width_), uint64_t(height_), BitsPerPixel(format_)))
      return formats::Refuse(text_, "picture exceeds the decoder limit");
    out_bytes_ = (uint64_t(width_) * BitsPerPixel(format_) + 7) / 8;
    scan_.assign(scan_bytes_, 0);
    return kRCOK;
  }

  // Decodes the next row into out (output row bytes).
  ERetcode ReadRow(uint8_t* out) {
    if (rows_read_ >= height_)
      return kBADA;
    uint32_t filled = 0;
    while (filled < scan_bytes_) {
      if (pending_count_ > 0) {
        const uint32_t n = std::min(pending_count_, scan_bytes_ - filled);
        std::memset(scan_.data() + filled, pending_value_, n);
        filled += n;
        pending_count_ -= n;
        continue;
      }
      uint8_t b;
      if (in_->Read(&b, 1, 1) != 1)
        return kBADI;
      if (rle_ && b >= 0xC0) {
        uint8_t v;
        if (in_->Read(&v, 1, 1) != 1)
          return kBADI;
        pending_count_ = (b & 0x3F) == 0 ? 1 : (b & 0x3F);
        pending_value_ = v;
      } else {
        scan_[filled++] = b;
      }
    }
    Unplane(out);
    ++rows_read_;
    return kRCOK;
  }

  // The rows the data hold in full from the stream's position (the first row's data), counted
  // as ReadRow decodes them but without decoding, at most the declared height; the stream goes
  // back.
  int32_t RowsHeld() {
    const uint64_t start = in_->Tell();
    const uint64_t end = in_->GetSize();
    const uint64_t need = uint64_t(scan_bytes_) * uint64_t(height_);
    uint64_t held = 0;
    std::vector<uint8_t> buf(size_t{64} << 10);
    uint32_t run = 0;  // the count of a run whose value byte comes next
    for (uint64_t at = start; at < end && held < need;) {
      const size_t n = in_->Read(buf.data(), 1, std::min<uint64_t>(buf.size(), end - at));
      if (n == 0)
        break;
      at += n;
      for (size_t i = 0; i < n; ++i) {
        if (run != 0) {
          held += run;
          run = 0;
        } else if (rle_ && buf[i] >= 0xC0) {
          run = (buf[i] & 0x3F) == 0 ? 1 : (buf[i] & 0x3F);
        } else {
          ++held;
        }
      }
    }
    (void)in_->SetPos(start);
    return static_cast<int32_t>(std::min(held, need) / scan_bytes_);
  }
  // Keeps only the first `rows` rows (data that end early on a huge picture).
  void ShrinkTo(int32_t rows) { height_ = rows; }
  // After the last row: bytes of a run that went on past the picture's end.
  uint32_t run_past_end() const { return pending_count_; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  EFormat format() const { return format_; }
  uint32_t output_bits() const { return BitsPerPixel(format_); }
  uint64_t out_bytes() const { return out_bytes_; }
  const uint32_t* palette() const { return palette_; }
  // The page's 256-colour palette should end the file but is not there in full.
  bool palette_missing() const { return palette_missing_; }
  int32_t rows_read() const { return rows_read_; }
  float xdpi() const { return Le16(head_ + 12); }
  float ydpi() const { return Le16(head_ + 14); }

 private:
  static uint32_t Rgb(const uint8_t* p, uint32_t scale) {
    const auto c = [&](uint8_t v) { return std::min<uint32_t>(255, v * scale); };
    return 0xFF000000u | (c(p[0]) << 16) | (c(p[1]) << 8) | c(p[2]);
  }

  // The 256-colour trailer at the page's end; without one (or when that place lies inside the
  // header or before the page's data) a gray ramp.
  void ReadTrailer(uint64_t data_start) {
    const uint64_t back = in_->Tell();
    const uint64_t end = page_end_ != 0 ? page_end_ : in_->GetSize();
    uint8_t t[769];
    bool ok = end >= data_start + 769 && in_->SetPos(end - 769) && in_->Read(t, 1, 769) == 769 &&
              (t[0] == 0x0C || t[0] == 0x0A);
    if (ok) {
      const uint32_t scale = t[0] == 0x0A ? 4 : 1;
      for (uint32_t i = 0; i < 256; ++i)
        palette_[i] = Rgb(t + 1 + 3 * size_t{i}, scale);
    } else {
      MakeGrayPalette(palette_, 256, true);
      // Version 5 files of 256 colours end with their palette: a grey picture in its place
      // is damage to report, not a picture to pass off as whole.
      palette_missing_ = head_[1] == 5;
    }
    in_->SetPos(back);
  }

  // Scan line (planes one after another) to one output row.
  void Unplane(uint8_t* out) {
    const uint8_t* s = scan_.data();
    const auto w = static_cast<uint32_t>(width_);
    const uint32_t bpl = bytes_per_line_;
    if (planes_ == 1 && (bits_per_plane_ == 1 || bits_per_plane_ == 8)) {
      std::memcpy(out, s, out_bytes_);
    } else if (planes_ == 1) {
      const uint32_t b = bits_per_plane_;  // 2 or 4
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t bit = x * b;
        out[x] = static_cast<uint8_t>((s[bit / 8] >> (8 - b - bit % 8)) & ((1u << b) - 1));
      }
    } else if (bits_per_plane_ == 1) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t v = 0;
        for (uint32_t k = 0; k < planes_; ++k)
          v |= static_cast<uint8_t>(((s[k * bpl + x / 8] >> (7 - x % 8)) & 1) << k);
        out[x] = v;
      }
    } else {
      const uint32_t n = planes_ == 4 ? 4 : 3;
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = out + size_t{x} * n;
        p[0] = s[2 * bpl + x];
        p[1] = s[bpl + x];
        p[2] = s[x];
        if (n == 4)
          p[3] = s[3 * bpl + x];
      }
    }
  }

  ERetcode Unsupported() {
    return formats::RefuseWith(text_, kUNSF, "%u planes of %u bits are not read", planes_,
                               bits_per_plane_);
  }

  VStream* in_;
  gen::basic_string<char>* text_;
  std::vector<uint32_t> offsets_;
  uint64_t page_end_ = 0;
  uint8_t head_[128] = {};
  EFormat format_ = EFormat::kUnknown;
  uint32_t palette_[256] = {};
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t planes_ = 1;
  uint32_t bits_per_plane_ = 0;
  uint32_t bits_ = 0;
  uint32_t bytes_per_line_ = 0;
  uint32_t scan_bytes_ = 0;
  uint64_t out_bytes_ = 0;
  int32_t rows_read_ = 0;
  bool rle_ = false;
  uint32_t pending_count_ = 0;
  uint8_t pending_value_ = 0;
  std::vector<uint8_t> scan_;
  bool palette_missing_ = false;
};

// A page of 256 colours whose palette is missing or cut is drawn in grey: the load is marked
// damaged with words on why (unless the rows' damage already has words); true when a strict
// load must fail instead.
bool ReportMissingPalette(const PcxFile& pcx, ImageLoad* load, gen::basic_string<char>* text) {
  if (!pcx.palette_missing())
    return false;
  if (text != nullptr && text->IsEmpty())
    text->Assign(
        "the 256-colour palette at the end of the file is missing or cut; the picture "
        "is grey");
  return formats::ReportDamage(load);
}

// Data that end before the last row: a picture of up to kBlankFillPixels is completed with
// blank rows by DecodeRows; a larger one keeps only the rows the data hold, so that a few bytes
// declaring a huge picture cost no more than the rows they fill. The load is marked damaged
// and a strict load fails; data without one row are refused.
ERetcode FitPcxRows(PcxFile& pcx, ImageLoad* load, gen::basic_string<char>* text) {
  const auto declared = static_cast<uint64_t>(pcx.height());
  if (uint64_t(pcx.width()) * declared <= formats::kBlankFillPixels)
    return kRCOK;
  const int32_t held = pcx.RowsHeld();
  if (uint64_t(held) == declared)
    return kRCOK;
  if (held == 0)
    return formats::RefuseWith(text, kBADI, "data ends before the first of %d rows", pcx.height());
  if (formats::ReportDataEnd(load, text, held, pcx.height(), true))
    return kBADI;
  pcx.ShrinkTo(held);
  return kRCOK;
}

// Decodes every row of the current page through put(y, row); a bad row after the first ends
// the page (reported as damage) unless the load is strict: the rows the data did not reach
// are blank. A target that is already blank (zeroed page memory) is left untouched there, so
// a file whose data ends early costs no more than the rows it has; others get zero rows, after
// before_blank_tail() has had the chance to size the target once for all of them.
template <typename Put, typename BeforeBlankTail>
ERetcode DecodeRows(PcxFile& pcx,
                    ImageLoad* load,
                    gen::basic_string<char>* text,
                    ProgressCounter& progress,
                    bool target_blank,
                    Put put,
                    BeforeBlankTail before_blank_tail) {
  std::vector<uint8_t> row(pcx.out_bytes());
  for (int32_t y = 0; y < pcx.height(); ++y) {
    const ERetcode rc = pcx.ReadRow(row.data());
    if (!rc.ok()) {
      if (load != nullptr)
        load->damaged = 1;
      if (y == 0) {
        if (text != nullptr)
          gen::Format(*text, "data ends before the first of %d rows", pcx.height());
        return rc;
      }
      formats::TellDataEnd(text, y, pcx.height(), false);
      if (load != nullptr && load->strict != 0)
        return rc;
      if (target_blank)
        return kRCOK;
      std::fill(row.begin(), row.end(), 0);
      before_blank_tail();
      for (; y < pcx.height(); ++y)
        if (!put(y, row.data()))
          return kWERR;
      return kRCOK;
    }
    if (!put(y, row.data()))
      return kWERR;
    if (!progress.Step(static_cast<uint32_t>(y)))
      return kUSRA;
  }
  // A run that goes on past the last row: its bytes there are dropped.
  if (pcx.run_past_end() != 0) {
    if (text != nullptr)
      gen::Format(*text,
                  "a run of the last row goes %u bytes past the end of the picture; they "
                  "are dropped",
                  pcx.run_past_end());
    if (formats::ReportDamage(load))
      return kBADI;
  }
  return kRCOK;
}

// Decodes the current page into new page pixels and adds it.
ERetcode LoadPage(PcxFile& pcx, ImageDataExchange* data, ImageLoad* load, const char* caption) {
  TSL_RETURN_IF_ERROR(FitPcxRows(pcx, load, data->errorText));
  const uint32_t bits = pcx.output_bits();
  uint8_t* pixels =
      data->AllocPagePixels(pcx.width(), pcx.height(), static_cast<int32_t>(bits), true);
  if (pixels == nullptr)
    return kOMEM;
  const uint64_t stride = RowBytes64(uint64_t(pcx.width()), bits, true);
  ProgressCounter progress(static_cast<uint32_t>(stride), static_cast<uint32_t>(pcx.height()),
                           data->progress, data->progressUser, caption);
  // Page memory of our own is zeroed; a caller's allocator promises nothing.
  const bool blank = data->allocPixels == nullptr;
  const ERetcode rc = DecodeRows(
      pcx, load, data->errorText, progress, blank,
      [&](int32_t y, const uint8_t* row) {
        std::memcpy(pixels + stride * uint64_t(y), row, pcx.out_bytes());
        return true;
      },
      [] {});
  if (rc.ok() && ReportMissingPalette(pcx, load, data->errorText)) {
    data->FreePagePixels(pixels);
    return kBADI;
  }
  if (!rc.ok()) {
    data->FreePagePixels(pixels);
    return rc;
  }
  data->AddPage(new IDEPage(pcx.width(), pcx.height(), pixels, pcx.palette(), pcx.format(),
                            pcx.xdpi(), pcx.ydpi(), true),
                load);
  return kRCOK;
}

ERetcode LoadPixmap(PixmapLoadContext* c, int32_t page) {
  if (c == nullptr || c->input == nullptr || c->rows == nullptr)
    return kBADA;
  PcxFile pcx(c->input, c->errorText);
  TSL_RETURN_IF_ERROR(pcx.Open(page));
  TSL_RETURN_IF_ERROR(FitPcxRows(pcx, c->load, c->errorText));
  const uint64_t packed = pcx.out_bytes();
  if (c->spool != nullptr)
    TSL_RETURN_IF_ERROR(c->spool->Create(packed * uint64_t(pcx.height())));
  if (!c->rows->SetPos(0))
    return kWERR;
  ProgressCounter progress(static_cast<uint32_t>(packed), static_cast<uint32_t>(pcx.height()),
                           c->progress, c->progressUser, "Loading...");
  // The blank rows past the data's end are written one by one: a row stream that grows with
  // each of them is copied over and over, so it is given its whole size once first (a stream
  // that cannot be sized still grows as it is written).
  const auto size_once = [&] {
    const uint64_t at = c->rows->Tell();
    if (c->rows->SetSize(packed * uint64_t(pcx.height())))
      c->rows->SetPos(at);
  };
  TSL_RETURN_IF_ERROR(DecodeRows(
      pcx, c->load, c->errorText, progress, false,
      [&](int32_t, const uint8_t* row) { return c->rows->Write(row, 1, packed) == packed; },
      size_once));
  if (ReportMissingPalette(pcx, c->load, c->errorText))
    return kBADI;
  c->bitmap.pixels = nullptr;
  c->bitmap.width = pcx.width();
  c->bitmap.height = pcx.height();
  c->bitmap.bytes_per_line = 0;
  c->bitmap.format = pcx.format();
  std::memcpy(c->bitmap.palette, pcx.palette(), sizeof(c->bitmap.palette));
  c->xDpi = pcx.xdpi();
  c->yDpi = pcx.ydpi();
  return kRCOK;
}

// The encoder: page headers, run-length rows and the 256-colour trailer; for DCX the table.
class PcxWriter {
 public:
  PcxWriter(VStream* out,
            const PCXSave& options,
            ProgressCallback cb,
            void* user,
            const char16_t* temp_folder)
      : out_(out), options_(options), cb_(cb), user_(user), temp_folder_(temp_folder) {}

  // Prepares the output: for DCX the table of page_count slots, moving the pages of an
  // existing DCX or turning an existing PCX into page 1.
  ERetcode Begin(uint32_t page_count) {
    if (out_ == nullptr)
      return kBADA;
    if (options_.format_id != kFormatDCX)
      return kRCOK;
    const uint64_t size = out_->GetSize();
    std::vector<uint8_t> table;
    if (size == 0) {
      table.resize(4 + 4 * (page_count + 1), 0);
      Put32(table.data(), kDcxMagic);
      next_slot_ = 4;
      return out_->SetPos(0) && out_->Write(table.data(), 1, table.size()) == table.size() ? kRCOK
                                                                                           : kWERR;
    }
    // Appending: the output must hold a PCX or DCX file already.
    if (!out_->SetPos(0))
      return kWERR;
    PcxFile existing(out_);
    TSL_RETURN_IF_ERROR(existing.Open(-1).ok() ? kRCOK : kBADI);
    const uint32_t old_pages = existing.IsDcx() ? existing.PageCount() : 0;
    const uint64_t keep_from = existing.IsDcx() ? 8 + 4 * uint64_t(old_pages) : 0;
    SpoolFile spool(cb_, user_, temp_folder_);
    TSL_RETURN_IF_ERROR(spool.Create(size - keep_from));
    TSL_RETURN_IF_ERROR(Copy(out_, keep_from, &spool.stream(), 0, size - keep_from));
    std::vector<uint32_t> offsets;
    if (existing.IsDcx()) {
      uint8_t word[4];
      for (uint32_t i = 0; i < old_pages; ++i) {
        if (!out_->SetPos(4 + 4 * uint64_t(i)) || out_->Read(word, 1, 4) != 4)
          return kBADI;
        offsets.push_back(Le32(word) + 4 * page_count);
      }
    } else {
      offsets.push_back(4 * page_count + 12);
    }
    table.resize(4 + 4 * (offsets.size() + page_count + 1), 0);
    Put32(table.data(), kDcxMagic);
    for (size_t i = 0; i < offsets.size(); ++i)
      Put32(table.data() + 4 + 4 * i, offsets[i]);
    if (!out_->SetPos(0) || out_->Write(table.data(), 1, table.size()) != table.size())
      return kWERR;
    TSL_RETURN_IF_ERROR(Copy(&spool.stream(), 0, out_, table.size(), size - keep_from));
    next_slot_ = 4 + 4 * offsets.size();
    return kRCOK;
  }

  ERetcode WriteHeader(const CoreBitmap& image, float xdpi, float ydpi) {
    target_ = options_.target;
    const auto w = static_cast<uint32_t>(image.width);
    uint32_t planes;
    uint32_t bits;
    switch (target_) {
      case EFormat::kGray1:
      case EFormat::kIndexed1:
        planes = 1, bits = 1, bpl_ = (w + 7) / 8;
        break;
      case EFormat::kIndexed4:
        planes = 4, bits = 1, bpl_ = (w + 7) / 8;
        break;
      case EFormat::kIndexed8:
        planes = 1, bits = 8, bpl_ = w;
        break;
      case EFormat::kRgb24:
        planes = 3, bits = 8, bpl_ = w;
        break;
      default:
        return kUNSF;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
      return kBADA;
    // A bilevel line has an even number of bytes, as PCX asks (readers take the planar
    // and byte layouts as their width gives them, so those keep their length).
    if (planes == 1 && bits == 1)
      bpl_ += bpl_ & 1;
    planes_ = planes;
    image_ = image;
    // The palettes written are those the converted rows index (gray with the gray option, and in
    // the order the 1-bit rows come out in), not the page's own.
    PixelConverter converter;
    converter.swap = true;
    TSL_RETURN_IF_ERROR(converter.Setup(nullptr, w, static_cast<uint32_t>(image.height),
                                        image.bytes_per_line, image.format, image.palette, target_,
                                        0, options_.gray != 0));
    converter.DestPalette(colours_);
    // A 1-bit page is written the common way, bit 1 the lighter colour (white): readers that
    // take two-colour files as black and white without their palette show it right.
    invert_ = planes * bits == 1 && Lightness(colours_[0]) > Lightness(colours_[1]);
    if (invert_)
      std::swap(colours_[0], colours_[1]);
    // DCX pages go to the end of the file; a PCX image where the output stands.
    const bool dcx = options_.format_id == kFormatDCX;
    const uint64_t start = dcx ? out_->GetSize() : out_->Tell();
    if (dcx) {
      uint8_t word[4];
      Put32(word, static_cast<uint32_t>(start));
      if (start > 0xFFFFFFFFu || !out_->SetPos(next_slot_) || out_->Write(word, 1, 4) != 4)
        return kWERR;
      next_slot_ += 4;
    }
    uint8_t head[128] = {};
    head[0] = 10;
    head[1] = 5;
    head[2] = 1;
    head[3] = static_cast<uint8_t>(bits);
    Put16(head + 8, w - 1);
    Put16(head + 10, static_cast<uint32_t>(image.height) - 1);
    Put16(head + 12, static_cast<uint32_t>(xdpi > 0 && xdpi < 65536 ? xdpi : 0));
    Put16(head + 14, static_cast<uint32_t>(ydpi > 0 && ydpi < 65536 ? ydpi : 0));
    const uint32_t index_bits = planes * bits;
    if (index_bits <= 4) {
      for (uint32_t i = 0; i < (1u << index_bits); ++i) {
        head[16 + 3 * i] = static_cast<uint8_t>(colours_[i] >> 16);
        head[17 + 3 * i] = static_cast<uint8_t>(colours_[i] >> 8);
        head[18 + 3 * i] = static_cast<uint8_t>(colours_[i]);
      }
    }
    head[65] = static_cast<uint8_t>(planes);
    Put16(head + 66, bpl_);
    Put16(head + 68, 1);
    return out_->SetPos(start) && out_->Write(head, 1, 128) == 128 ? kRCOK : kWERR;
  }

  // Converts, lays out as planes and run-length codes every row; rows comes from next_row.
  template <typename NextRow>
  ERetcode WriteBody(const char* caption, NextRow next_row) {
    const auto w = static_cast<uint32_t>(image_.width);
    const auto h = static_cast<uint32_t>(image_.height);
    PixelConverter converter;
    converter.swap = true;  // red first
    TSL_RETURN_IF_ERROR(converter.Setup(nullptr, w, h, image_.bytes_per_line, image_.format,
                                        image_.palette, target_, 0, options_.gray != 0));
    std::vector<uint8_t> converted(converter.dest_row_bytes());
    std::vector<uint8_t> scan(uint64_t(planes_) * bpl_);
    ProgressCounter progress(static_cast<uint32_t>(scan.size()), h, cb_, user_, caption);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* src = next_row(y);
      if (src == nullptr || converter.Convert(src, converted.data()) == nullptr)
        return kIERR;
      if (target_ == EFormat::kRgb24) {
        for (uint32_t x = 0; x < w; ++x)
          for (uint32_t k = 0; k < 3; ++k)
            scan[k * bpl_ + x] = converted[3 * x + k];
      } else if (target_ == EFormat::kIndexed4) {
        std::fill(scan.begin(), scan.end(), 0);
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t v = (converted[x / 2] >> ((x & 1) != 0 ? 0 : 4)) & 15;
          for (uint32_t k = 0; k < 4; ++k)
            if ((v >> k) & 1)
              scan[k * bpl_ + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      } else {
        const size_t n = std::min<size_t>(scan.size(), converted.size());
        std::memcpy(scan.data(), converted.data(), n);
        if (invert_)
          for (size_t i = 0; i < n; ++i)
            scan[i] = static_cast<uint8_t>(~scan[i]);
      }
      EncodeRun(scan.data(), static_cast<uint32_t>(scan.size()));
      if (buffer_.size() >= 1024 && !Flush())
        return kWERR;
      if (!progress.Step(y))
        return kUSRA;
    }
    if (target_ == EFormat::kIndexed8) {
      buffer_.push_back(0x0C);
      for (uint32_t i = 0; i < 256; ++i) {
        buffer_.push_back(static_cast<uint8_t>(colours_[i] >> 16));
        buffer_.push_back(static_cast<uint8_t>(colours_[i] >> 8));
        buffer_.push_back(static_cast<uint8_t>(colours_[i]));
      }
    }
    return Flush() ? kRCOK : kWERR;
  }

  // The sum of an entry's red, green and blue.
  static uint32_t Lightness(uint32_t entry) {
    return ((entry >> 16) & 0xFF) + ((entry >> 8) & 0xFF) + (entry & 0xFF);
  }

  // Runs of up to 63 equal bytes; single bytes of 0xC0 and above need a run of one.
  void EncodeRun(const uint8_t* p, uint32_t count) {
    uint32_t i = 0;
    while (i < count) {
      uint32_t n = 1;
      while (i + n < count && n < 63 && p[i + n] == p[i])
        ++n;
      if (n >= 2 || p[i] >= 0xC0)
        buffer_.push_back(static_cast<uint8_t>(0xC0 | n));
      buffer_.push_back(p[i]);
      i += n;
    }
  }

  const std::vector<uint8_t>& buffered() const { return buffer_; }

 private:
  bool Flush() {
    if (buffer_.empty())
      return true;
    const bool ok = out_->Write(buffer_.data(), 1, buffer_.size()) == buffer_.size();
    buffer_.clear();
    return ok;
  }

  static ERetcode Copy(VStream* from,
                       uint64_t from_at,
                       VStream* to,
                       uint64_t to_at,
                       uint64_t size) {
    std::vector<uint8_t> piece(65535);
    uint64_t done = 0;
    while (done < size) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
      if (!from->SetPos(from_at + done) || from->Read(piece.data(), 1, n) != n)
        return kBADI;
      if (!to->SetPos(to_at + done) || to->Write(piece.data(), 1, n) != n)
        return kWERR;
      done += n;
    }
    return kRCOK;
  }

  VStream* out_;
  const PCXSave& options_;
  ProgressCallback cb_;
  void* user_;
  const char16_t* temp_folder_;
  uint64_t next_slot_ = 0;
  EFormat target_ = EFormat::kUnknown;
  uint32_t colours_[256] = {};
  bool invert_ = false;  // 1-bit rows written with their bits flipped
  CoreBitmap image_;
  uint32_t planes_ = 1;
  uint32_t bpl_ = 0;
  std::vector<uint8_t> buffer_;
};

// Reduces a page that has more colours than an indexed target.
ERetcode ReducePage(MemoryBitmap& bitmap, const PCXSave& options) {
  const uint32_t bits = BitsPerPixel(options.target);
  if (bits > 8 || !bitmap.IsDeeperThan(options.target))
    return kRCOK;
  bitmap.gray = options.gray;
  bitmap.tree_depth = options.tree_depth;
  return Quantize(bitmap, 1 << bits, nullptr, false, true, options.dither) < 0 ? kIERR : kRCOK;
}

ERetcode SavePages(const void* path, ImageDataExchange* data, ImageSave* save, bool dcx) {
  auto* options = dynamic_cast<PCXSave*>(save);
  if (options == nullptr)
    return kBADA;
  if (data->pages.Count() == 0)
    return kBADA;
  const uint32_t count = dcx ? data->pages.Count() : 1;
  ImageDataFile file;
  const bool append = dcx && options->append != 0 && data->memSize == 0 &&
                      data->stream == nullptr && ImageDataPathExists(path, data);
  if (!file.Open(path, data, append ? "r+b" : dcx ? "w+b" : "wb").ok())
    return kWERR;
  PCXSave local;
  // The DCX writer needs the DCX id whatever record the caller passed.
  const PCXSave* use = options;
  if (dcx != (options->format_id == kFormatDCX)) {
    local.target = options->target;
    local.gray = options->gray;
    local.dither = options->dither;
    local.tree_depth = options->tree_depth;
    local.format_id = dcx ? kFormatDCX : kFormatPCX;
    use = &local;
  }
  PcxWriter writer(file.stream, *use, data->progress, data->progressUser, nullptr);
  TSL_RETURN_IF_ERROR(writer.Begin(count));
  for (uint32_t i = 0; i < count; ++i) {
    IDEPage* page = data->pages.At(i);
    TSL_RETURN_IF_ERROR(ReducePage(page->bitmap, *use));
    const CoreBitmap& h = page->bitmap.header;
    TSL_RETURN_IF_ERROR(writer.WriteHeader(h, page->xDpi, page->yDpi));
    char caption[64];
    if (dcx)
      std::snprintf(caption, sizeof(caption), "saving page %u of %u", i + 1, count);
    else
      std::snprintf(caption, sizeof(caption), "saving...");
    const uint64_t stride = h.GetRowBytes();
    TSL_RETURN_IF_ERROR(writer.WriteBody(
        caption, [&](uint32_t y) -> const uint8_t* { return h.pixels + stride * uint64_t(y); }));
  }
  return kRCOK;
}

ERetcode Thumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  if (data->thumbnailFallback == 0)
    return kTMIS;
  ImageDataFile file;
  TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
  PcxFile pcx(file.stream, data->errorText);
  TSL_RETURN_IF_ERROR(pcx.Open(0));
  ThumbnailReducer reducer(data, data->thumbWidth, data->thumbHeight, pcx.width(), pcx.height(),
                           static_cast<int32_t>(pcx.output_bits()), false, pcx.palette());
  if (reducer.output == nullptr)
    return kOMEM;
  std::vector<uint8_t> row(pcx.out_bytes());
  for (int32_t y = 0; y < pcx.height(); ++y) {
    // Run-length rows must all be decoded; only the sampled ones are handed on.
    const ERetcode rc = pcx.ReadRow(row.data());
    if (!rc.ok()) {
      // As a full load: damaged, the rows after the break blank (a strict load fails).
      if (load != nullptr)
        load->damaged = 1;
      if (y == 0) {
        if (data->errorText != nullptr)
          gen::Format(*data->errorText, "data ends before the first of %d rows", pcx.height());
        return rc;
      }
      formats::TellDataEnd(data->errorText, y, pcx.height(), false);
      if (load != nullptr && load->strict != 0)
        return rc;
      break;
    }
    if (reducer.WantsNextRow())
      reducer.AddRow(row.data());
  }
  const int32_t tw = reducer.targetWidth;
  const int32_t th = reducer.targetHeight;
  data->AddPage(
      new IDEPage(tw, th, reducer.Release(), nullptr, EFormat::kRgba32, 96.0f, 96.0f, true), load);
  return kRCOK;
}

ERetcode FileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  auto* info = new PCXInfo();
  *out = info;
  ImageDataFile file;
  TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
  VStream* in = file.stream;
  info->fileSize = in->GetSize();
  info->fileTime = static_cast<uint64_t>(in->GetTime());
  uint8_t word[4];
  uint64_t header_at = 0;
  if (in->Read(word, 1, 4) == 4 && Le32(word) == kDcxMagic) {
    info->formatId = kFormatDCX;
    info->SetDescription("Multipage PCX");
    uint32_t pages = 0;
    gen::basic_string<char>* text = data->errorText;
    for (;;) {
      if (in->Read(word, 1, 4) != 4)
        return formats::Refuse(text, "file ends inside its page table");
      const uint32_t offset = Le32(word);
      if (offset == 0)
        break;
      if (offset >= info->fileSize)
        return formats::RefuseWith(text, kBADI, "page %u starts at %u, past the file's end",
                                   pages + 1, offset);
      if (pages == 0)
        header_at = offset;
      ++pages;
    }
    if (pages == 0)
      return formats::Refuse(text, "page table lists no page");
    info->pageCount = pages;
  } else {
    info->SetDescription("ZSoft Paintbrush");
  }
  uint8_t head[128];
  if (!in->SetPos(header_at) || in->Read(head, 1, 128) != 128)
    return formats::Refuse(data->errorText, "file ends inside its header");
  if (head[0] != 10)
    return formats::RefuseWith(data->errorText, kBADI, "header begins with %u, not 10", head[0]);
  const uint32_t planes = head[65] == 0 ? 1 : head[65];
  info->width = static_cast<int16_t>(Le16(head + 8)) - static_cast<int16_t>(Le16(head + 4)) + 1;
  info->height = static_cast<int16_t>(Le16(head + 10)) - static_cast<int16_t>(Le16(head + 6)) + 1;
  info->bitsPerPixel = static_cast<int32_t>(planes * head[3]);
  info->xDpi = Le16(head + 12) != 0 ? Le16(head + 12) : 96.0f;
  info->yDpi = Le16(head + 14) != 0 ? Le16(head + 14) : 96.0f;
  info->compression = head[2] == 1 ? 1 : 0;
  return kRCOK;
}

}  // namespace

ERetcode LoadPCXImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    PcxFile pcx(file.stream, data->errorText);
    TSL_RETURN_IF_ERROR(pcx.Open(-1));
    return LoadPage(pcx, data, load, "Loading...");
  });
}

ERetcode LoadDCXImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    PcxFile pcx(file.stream, data->errorText);
    TSL_RETURN_IF_ERROR(pcx.Open(-1));
    const uint32_t n = pcx.PageCount();
    uint32_t first = 0;
    uint32_t count = n;
    if (load != nullptr) {
      first = load->firstPage;
      count = load->pageCount == -1 ? n : static_cast<uint32_t>(load->pageCount);
    }
    if (first >= n || uint64_t(first) + count > n) {
      if (data->errorText != nullptr)
        gen::Format(*data->errorText, "Given page #%d must be in range [1..%d]",
                    static_cast<int>(first + 1), static_cast<int>(n));
      return kBADA;
    }
    // The refusal of one of several pages loaded together names the page.
    const auto refused = [&](ERetcode rc, uint32_t number) {
      gen::basic_string<char>* text = data->errorText;
      if (count > 1 && text != nullptr && !text->IsEmpty()) {
        const std::string why = text->c_str();
        gen::Format(*text, "page %u: %s", number, why.c_str());
      }
      return rc;
    };
    for (uint32_t k = 0; k < count; ++k) {
      // Open has read the first page's header already.
      if (first + k != 0) {
        const ERetcode rc = pcx.SelectPage(first + k);
        if (!rc.ok()) {
          if (k > 0 && (load == nullptr || load->strict == 0))
            return kRCOK;
          return rc;
        }
        if (const ERetcode header = pcx.ReadHeader(); !header.ok())
          return refused(header, first + k + 1);
      }
      char caption[64];
      std::snprintf(caption, sizeof(caption), "loading page %u of %u", k + 1, count);
      if (const ERetcode loaded = LoadPage(pcx, data, load, caption); !loaded.ok())
        return refused(loaded, first + k + 1);
    }
    return kRCOK;
  });
}

ERetcode LoadPCXImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode { return Thumbnail(path, data, load); });
}

ERetcode LoadDCXImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return LoadPCXImageThumbnail(path, data, load);
}

ERetcode SavePCXImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode { return SavePages(path, data, save, false); });
}

ERetcode SaveDCXImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode { return SavePages(path, data, save, true); });
}

ERetcode GetPCXFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info) {
  return GuardExport([&]() -> ERetcode { return FileInfo(path, data, info); });
}

ERetcode GetDCXFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info) {
  return GetPCXFileInfo(path, data, info);
}

ERetcode LoadPCXPixmapData(PixmapLoadContext* context) {
  return GuardExport([&]() -> ERetcode { return LoadPixmap(context, -1); });
}

ERetcode LoadDCXPixmapData(PixmapLoadContext* context) {
  return GuardExport([&]() -> ERetcode {
    return LoadPixmap(context, context != nullptr ? static_cast<int32_t>(context->page) : 0);
  });
}

ERetcode SavePCXPixmapData(PixmapSaveContext* c) {
  return GuardExport([&]() -> ERetcode {
    auto* options = dynamic_cast<PCXSave*>(c->save);
    if (options == nullptr)
      return kBADA;
    if (c->output == nullptr || c->rows == nullptr)
      return kBADA;
    PcxWriter writer(c->output, *options, c->progress, c->progressUser, c->tempFolder.c_str());
    TSL_RETURN_IF_ERROR(writer.Begin(1));
    TSL_RETURN_IF_ERROR(writer.WriteHeader(c->bitmap, c->xDpi, c->yDpi));
    std::vector<uint8_t> row(c->bitmap.GetRowBytes());
    return writer.WriteBody("saving...", [&](uint32_t) -> const uint8_t* {
      return c->rows->Read(row.data(), 1, row.size()) == row.size() ? row.data() : nullptr;
    });
  });
}

ERetcode SaveDCXPixmapData(PixmapSaveContext* context) {
  return SavePCXPixmapData(context);
}

}  // namespace glib
