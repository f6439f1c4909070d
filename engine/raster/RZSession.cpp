/*
 * Sets up a page before its first band arrives. Begin derives the row sizes and the zoomed size,
 * reserves the row file, translates the packed settings block into a save options object, checks
 * that the format can hold the chosen pixels and then picks the stripe writer. Each step relies on
 * members set by the one before, so their order matters. Progress from the image and the watermark
 * renderer comes back through OnProgress, which also carries cancellation and disk-full reports.
 * The factory for watermark renderers is shared by all sessions and guarded by a mutex.
 */
#include "engine/raster/RZSession.h"

#include <cmath>
#include <cstdarg>
#include <mutex>

#include "engine/log/SessionLog.h"
#include "engine/messages/Texts.h"
#include "engine/progress/Sinks.h"
#include "engine/raster/RZ.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/system/Memory.h"
#include "platform/shell/Folders.h"
#include "platform/shell/NoFollow.h"
#include "platform/shell/Path.h"
#include "platform/shell/WideCrt.h"
#include "platform/win/Format.h"
#include "platform/win/NativePath.h"

namespace engine {
namespace {

std::mutex marker_mutex;
// A static inside the function is built on first use, so a factory can be installed even while
// other static objects are being initialised. Callers hold marker_mutex.
std::function<std::unique_ptr<PageMarker>()>& MarkerFactory() {
  static std::function<std::unique_ptr<PageMarker>()> factory;
  return factory;
}

constexpr DWORD kResultDisk = 0xE1010004;
constexpr DWORD kResultFormat = 0xE1010005;
constexpr DWORD kResultMemory = 0xE1010007;

DWORD FormatFlags(const JobSettings* settings) {
  return ReadField32(settings->format_block);
}
DWORD OutputBits(const JobSettings* settings) {
  return ReadField32(settings->format_block + 6);
}

// Rounds to the nearest whole number, halves upwards, for a not negative and b positive. With a =
// 7 and b = 2 it gives (14 + 2) / 4 = 4. The 64-bit arguments keep a product of two 32-bit sizes
// from overflowing.
int32_t RoundDiv(int64_t a, int64_t b) {
  return static_cast<int32_t>((2 * a + b) / (2 * b));
}

const char16_t* FormatName(uint32_t format_id) {
  switch (format_id) {
    case glib::kFormatPCX:
      return u"PCX";
    case glib::kFormatJPG:
      return u"JPEG";
    case glib::kFormatDCX:
      return u"DCX";
    case glib::kFormatBMP:
      return u"BMP";
    case glib::kFormatPNG:
      return u"PNG";
    case glib::kFormatGIF:
      return u"GIF";
    case glib::kFormatTIF:
      return u"TIFF";
    case glib::kFormatPDF:
      return u"PDF";
    default:
      return u"";
  }
}

}  // namespace

// Affects sessions constructed afterwards; existing ones keep the marker they already have.
void SetPageMarkerFactory(std::function<std::unique_ptr<PageMarker>()> factory) {
  std::lock_guard lock(marker_mutex);
  MarkerFactory() = std::move(factory);
}

// The table is indexed by the enum value, so its order must match Writer exactly: kZoom is 12 and
// picks "StripeZoom". A new writer needs its name at the same position here.
const char* WriterName(Writer writer) {
  static constexpr const char* kNames[] = {
      "StripePlain",         "StripeCollect",         "StripeDither",
      "StripeGray4",         "StripeGray8",           "StripeMark",
      "StripeMarkDither",    "StripeMarkGray4",       "StripeMarkGray8",
      "StripeMarkCollect",   "StripeCropBox",         "StripeCropBoxGray8",
      "StripeZoom",          "StripeZoomMarkDither",  "StripeZoomMarkGray4",
      "StripeZoomMarkGray8", "StripeZoomMarkCollect", "StripeZoomMark",
      "StripeZoomDither",    "StripeZoomGray4",       "StripeZoomGray8",
      "StripeZoomCollect"};
  return kNames[static_cast<int>(writer)];
}

// Here gray is both input and output: the caller passes the wish from the settings and must use
// the value that comes back. Some choices are refused later by CheckFormat; JPEG at 4 bits, for
// example, yields kIndexed4, which is not allowed for JPEG.
glib::EFormat SelectTargetFormat(int32_t bits, bool* gray, BYTE format_id, glib::TIFSave* tiff) {
  using glib::EFormat;
  switch (bits) {
    case 1:
      if (format_id == kFormatBmp || format_id == kFormatGif) {
        *gray = true;
        return EFormat::kIndexed1;
      }
      return EFormat::kGray1;
    case 4:
      return EFormat::kIndexed4;
    case 8:
      if (format_id == kFormatJpeg) {
        *gray = true;
        return EFormat::kGray8;
      }
      // TIFF keeps the caller's wish: 8 bits become gray samples when gray was asked for, and
      // palette indices otherwise.
      if (format_id == kFormatTiff && *gray) {
        return EFormat::kGray8;
      }
      return EFormat::kIndexed8;
    case 24:
      return format_id == kFormatJpeg ? EFormat::kYCbCr24 : EFormat::kRgb24;
    case 32:
      if (format_id == kFormatJpeg) {
        *gray = false;
        return EFormat::kYCbCrK32;
      }
      if (format_id == kFormatTiff) {
        *gray = false;
        // The caller gets this pointer from a dynamic_cast, which is null for options of another
        // type.
        if (tiff != nullptr) {
          tiff->alpha_mode = 5;
        }
        return EFormat::kCmyk32;
      }
      return EFormat::kRgba32;
    default:
      return glib::FormatFromBitCount(static_cast<uint32_t>(bits));
  }
}

// The factory runs with marker_mutex held, so it must not construct another session or install a
// factory: the mutex is not recursive and the thread would block itself. Without a factory marker_
// stays null.
RZSession::RZSession() {
  std::lock_guard lock(marker_mutex);
  if (MarkerFactory()) {
    marker_ = MarkerFactory()();
  }
}

RZSession::~RZSession() {
  CloseTemp();
  image_.Clear();
}

void RZSession::CloseTemp() {
  if (temp_ != nullptr) {
    fclose(temp_);
    temp_ = nullptr;
  }
}

void RZSession::AddTiming(const char16_t* name, double seconds) {
  timings_.push_back({seconds, name});
}

void RZSession::Log(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  SessionLog::Instance().VPrintf(format, args);
  va_end(args);
}

// A null sink also removes the callbacks. Otherwise the session's own address is registered as
// user data, which OnProgress casts back to reach its members.
void RZSession::SetProgress(JobProgress* sink) {
  sink_ = sink;
  progress_.SetSink(sink);
  image_.SetProgress(sink != nullptr ? &RZSession::OnProgress : nullptr, this);
  if (marker_ != nullptr) {
    marker_->SetProgress(sink != nullptr ? &RZSession::OnProgress : nullptr, this);
  }
}

// Returns false once the job is cancelled and true otherwise. The disk-full event is taken first,
// so that its details are recorded even for a cancelled job.
bool RZSession::OnProgress(glib::ProgressInfo* info) {
  auto* self = static_cast<RZSession*>(info->user_data);
  if (info->current == glib::kProgressEvent && info->event_tag == glib::kProgressEventDiskFull) {
    uint64_t bytes = 0;
    const char16_t* path = nullptr;
    // The event data holds a 64-bit byte count followed by a path pointer at offset 8. They are
    // copied out bytewise, which needs no alignment, and the path text is then copied into the
    // session.
    std::memcpy(&bytes, info->event_data, sizeof(bytes));
    std::memcpy(&path, info->event_data + 8, sizeof(path));
    self->overflow_bytes_ = bytes;
    self->overflow_path_ = path != nullptr ? path : u"";
    return true;
  }
  // Once set, the flag answers without asking the sink again. Begin does not clear it, so it
  // carries over to the next page.
  if (self->cancelled_) {
    return false;
  }
  if (self->sink_ != nullptr && self->sink_->IsCancelled()) {
    self->cancelled_ = true;
    return false;
  }
  // Other negative values are not positions, so they must not reach Report.
  if (info->current < 0 && info->current != glib::kProgressStart) {
    return true;
  }
  if (info->current == glib::kProgressStart) {
    (void)self->progress_.Enter();
  } else {
    self->progress_.Report(info->current, info->total);
  }
  // Asked again because the sink may have been cancelled while the progress was being reported.
  if (self->sink_ != nullptr && self->sink_->IsCancelled()) {
    self->cancelled_ = true;
    return false;
  }
  return true;
}

// Bit 0 of zoom is the on switch and the seven bits above it hold the mode: 3 means on with mode
// 1, 5 means on with mode 2. Mode 1 fixes the width and mode 2 the height, with the other side
// following the page's proportions; any other mode fits the page into the box. A page of 2480 x
// 3508 in mode 1 with width 1000 gets height 1415.
void RZSession::ComputeZoomSize(int32_t width, int32_t height) {
  const int32_t mode = static_cast<int32_t>((adjust->zoom >> 1) & 0x7F);
  const int32_t w = adjust->zoom_width;
  const int32_t h = adjust->zoom_height;
  if (mode == 1 && width > 0) {
    zoom_width_ = w;
    // At least one pixel has to remain: a page of 10000 x 3 scaled to width 100 would round to
    // height 0.
    zoom_height_ = std::max(1, RoundDiv(int64_t{height} * w, width));
  } else if (mode == 2 && height > 0) {
    zoom_width_ = std::max(1, RoundDiv(int64_t{width} * h, height));
    zoom_height_ = h;
  } else {
    uint32_t box_w = static_cast<uint32_t>(w);
    uint32_t box_h = static_cast<uint32_t>(h);
    // When no fit is found, the size set by Begin stays, which is the page's own.
    if (glib::FitSize(&box_w, &box_h, static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height))) {
      zoom_width_ = static_cast<int32_t>(box_w);
      zoom_height_ = static_cast<int32_t>(box_h);
    }
  }
}

FILE* RZSession::CreateTempFile() {
  // A file without a name, in the temp folder walked without following another account's
  // links: the folder may be shared, and a name there could be made a link to a file of ours
  // between its creation and its opening. It lives as long as the stream, and nothing
  // survives a crash.
  win::UniqueFd fd = win::CreateUnnamedFileNoFollow(win::NativePath(temp_folder));
  if (!fd.Valid()) {
    return nullptr;
  }
  // Opened as a plain stream: the image may adopt it and needs its descriptor.
  FILE* file = fdopen(fd.Get(), "w+b");
  // A successful fdopen makes the stream the owner of the descriptor, so the guard has to let go
  // of it or it would be closed twice. On failure the guard still closes it.
  if (file != nullptr) {
    fd.Release();
  }
  return file;
}

// Needs save_ with its target and target_bits_ already set. Null means the combination can be
// written. The CCITT tests come first, so that a 24-bit TIFF with Group4 gets the text about the
// compression and not the general one about the depth.
std::unique_ptr<JobResult> RZSession::CheckFormat() {
  const uint32_t id = save_->format_id;
  const glib::EFormat target = save_->target;
  using glib::EFormat;
  std::u16string text;
  if (id == glib::kFormatTIF && target_bits_ != 1) {
    const auto* tiff = static_cast<const glib::TIFSave*>(save_.get());
    if (tiff->compression == 3 || tiff->compression == 4) {
      text = PrintfText(79, u"TIFF", tiff->compression == 3 ? u"CCITT Group3" : u"CCITT Group4");
    }
  }
  if (id == glib::kFormatPDF && target_bits_ != 1) {
    const auto* pdf = static_cast<const glib::PDFSave*>(save_.get());
    if (pdf->image_compression == 3) {
      text = PrintfText(79, u"PDF", pdf->ccitt_k == -1 ? u"CCITT Group4" : u"CCITT Group3");
    }
  }
  if (text.empty()) {
    bool allowed = true;
    // JPEG takes only 8-bit gray or YCbCr, GIF at most 8 bits per pixel, and the remaining formats
    // the bilevel, gray, indexed and RGB targets listed below. The 32-bit targets therefore pass
    // for none of them.
    if (id == glib::kFormatJPG) {
      allowed = target == EFormat::kGray8 || target == EFormat::kYCbCr24;
    } else if (id == glib::kFormatGIF) {
      allowed = target_bits_ <= 8;
    } else {
      allowed = target == EFormat::kGray1 || target == EFormat::kGray4 ||
                target == EFormat::kGray8 || target == EFormat::kIndexed1 ||
                target == EFormat::kIndexed4 || target == EFormat::kIndexed8 ||
                target == EFormat::kRgb24;
    }
    if (!allowed) {
      text = PrintfText(77, target_bits_, FormatName(id));
    }
  }
  if (text.empty()) {
    return nullptr;
  }
  return MakeJobResult(kResultFormat, text.c_str());
}

// Null means the page is ready for bands. The same session serves page after page, so the state of
// the previous page is reset here. After an error temp_ may still be open; the next Begin or the
// destructor closes it at the latest.
std::unique_ptr<JobResult> RZSession::Begin() {
  image_.SetSpoolFolder(temp_folder.c_str());
  timings_.clear();
  last_save_ = glib::kCFLT;  // until this page is saved
  width_ = page_width;
  height_ = page_height;
  // The first size is the bare pixel data of a row, the second is padded to a multiple of 4 bytes.
  // At 101 pixels of 24 bits they are 303 and 304.
  band_row_bytes_ =
      static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(width_)} * band_bits + 7) / 8);
  band_stride_ = static_cast<uint32_t>(
      ((uint64_t{static_cast<uint32_t>(width_)} * band_bits + 31) / 8) & ~uint64_t{3});
  rows_written_ = 0;
  zoom_width_ = width_;
  zoom_height_ = height_;
  has_uniform_ = false;
  // A box with a zero side switches zooming off, whatever the flag says.
  zoom_ = (adjust->zoom & 1) != 0 && adjust->zoom_width != 0 && adjust->zoom_height != 0;
  if (zoom_) {
    ComputeZoomSize(width_, height_);
  }
  crop_requested_ = adjust->crop_mode != 0;
  mark_ = watermark[0] != 0;
  if (mark_) {
    // Byte 0 gives the kind of watermark, 1 for text and any other nonzero value for a picture;
    // its record starts at byte 2. An empty text or file name means there is nothing to draw, so
    // the mark is dropped.
    const BYTE* part = watermark + 2;
    const char16_t* text = watermark[0] == 1
                               ? reinterpret_cast<const WatermarkText*>(part)->text
                               : reinterpret_cast<const WatermarkPicture*>(part)->filename;
    if (text[0] == 0) {
      mark_ = false;
    }
  }
  save_.reset();
  CloseTemp();

  // The row file, reserved in full at once, so that a full disk shows here and not halfway.
  // Its size comes from the page, the zoom box and the output depth of the settings block:
  // bounded by the decoder limit first, so that no product of them can wrap.
  const uint32_t output_bits = OutputBits(settings);
  if (zoom_width_ <= 0 || zoom_height_ <= 0 || output_bits == 0 ||
      !glib::FitsDecoderLimit(static_cast<uint32_t>(zoom_width_),
                              static_cast<uint32_t>(zoom_height_), output_bits)) {
    Log(u"Output of %d x %d at %u bits exceeds the size limit\n", zoom_width_, zoom_height_,
        output_bits);
    return MakeJobResult(kResultMemory, nullptr);
  }
  // Rows lie in the file without padding, each rounded up to whole bytes: 1001 pixels at 1 bit
  // take 126 bytes. The 64-bit operand keeps the product from being computed in 32 bits.
  const uint64_t file_bytes = (uint64_t{static_cast<uint32_t>(zoom_width_)} * output_bits + 7) / 8 *
                              static_cast<uint32_t>(zoom_height_);
  temp_ = CreateTempFile();
  if (temp_ == nullptr) {
    Log(u"Can't create tempfile1='%ws'\n", temp_folder.c_str());
    return MakeJobResult(kResultDisk, nullptr);
  }
  // Any failure to extend the file is reported as a full disk, with the whole size as the space
  // needed.
  if (_chsize_s(_fileno(temp_), static_cast<int64_t>(file_bytes)) != 0) {
    return MakeDiskFullResult(file_bytes, temp_folder.empty() ? u'C' : temp_folder[0]);
  }
  _fseeki64(temp_, 0, SEEK_SET);

  const BYTE* block = settings->format_block;
  switch (settings->format) {
    case kFormatBmp:
      save_ = std::make_unique<glib::BMPSave>();
      break;
    case kFormatGif: {
      auto gif = std::make_unique<glib::GIFSave>();
      const DWORD bits = OutputBits(settings);
      *gif->color_count_link = bits >= 8 ? 256 : (1 << bits);
      gif->interlace = ReadField32(block + 10) != 0;
      gif->frame_delay = static_cast<int32_t>(ReadField32(block + 14) * 100);
      gif->animation = 1;
      save_ = std::move(gif);
      break;
    }
    case kFormatJpeg: {
      auto jpg = std::make_unique<glib::JPGSave>();
      // The value is compared as unsigned, so everything above 100 becomes 100, and a field with
      // the top bit set cannot turn into a negative quality.
      jpg->quality = static_cast<int32_t>(std::min<DWORD>(ReadField32(block + 10), 100));
      // These are the JPEG frame markers: 0xC2 for progressive and 0xC0 for baseline.
      jpg->sof_marker = (ReadField32(block + 14) & 1) ? 0xC2 : 0xC0;
      save_ = std::move(jpg);
      break;
    }
    case kFormatTiff: {
      auto tiff = std::make_unique<glib::TIFSave>();
      static constexpr int32_t kCompression[] = {1, 2, 3, 4, 5, 7, 32773, 8};
      const BYTE code = block[10];
      // The settings hold an index that is turned into the TIFF tag value: 3 becomes 4 (CCITT
      // Group4) and 6 becomes 32773 (PackBits). An index outside the table falls back to 1,
      // uncompressed.
      tiff->compression = code < 8 ? kCompression[code] : 1;
      tiff->bilevel_photometric = 1;
      tiff->predictor = 0;
      tiff->fill_order = block[17] == 1 ? 1 : 2;
      tiff->tiles = block[16] == 2;
      // A value of 1 in byte 16 clears both flags, 2 sets both, and any other value sets strips
      // alone.
      tiff->strips = block[16] != 1;
      save_ = std::move(tiff);
      break;
    }
    case kFormatPcx:
      save_ = std::make_unique<glib::PCXSave>();
      break;
    case kFormatDcx: {
      auto dcx = std::make_unique<glib::PCXSave>();
      // DCX shares the PCX options, so the id is what sets it apart, also for the name in
      // CheckFormat's message.
      dcx->format_id = glib::kFormatDCX;
      save_ = std::move(dcx);
      break;
    }
    case kFormatPng: {
      auto png = std::make_unique<glib::PNGSave>();
      png->compression_level = static_cast<int32_t>(ReadField32(block + 10));
      save_ = std::move(png);
      break;
    }
    case kFormatPdf: {
      auto pdf = std::make_unique<glib::PDFSave>();
      const auto* s = reinterpret_cast<const PdfSettings*>(block);
      pdf->open_file = 0;
      pdf->bit_depth = pdf->bit_depth_copy = static_cast<int32_t>(OutputBits(settings));
      pdf->permissions = 0;
      pdf->conformance = s->standard == 1 ? 1 : 0;
      // Tenths of a millimetre become points, 72 to the inch of 254 tenths: 2100 gives about
      // 595.3. With either side unknown the options keep their own page size.
      if (paper_width != 0 && paper_height != 0) {
        pdf->page_width = static_cast<float>(paper_width * 72.0 / 254.0);
        pdf->page_height = static_cast<float>(paper_height * 72.0 / 254.0);
      }
      pdf->password_length = 0;
      pdf->password_option = 0;
      // The standard is a single value, so conformance (1) and a password (2) exclude each other.
      if (s->standard == 2) {
        std::u16string password;
        // The password field may fill all 64 characters without a terminating zero, so the loop
        // stops at either limit.
        for (size_t i = 0; i < 64 && s->password[i] != 0; ++i) {
          password.push_back(s->password[i]);
        }
        pdf->password = password.c_str();
        pdf->password_length = static_cast<int32_t>(password.size());
        pdf->password_option = password.empty() ? 0 : 1;
      }
      // Values 2 and 3 both choose CCITT coding, where the sign of K tells the variants apart:
      // negative is Group 4, positive is mixed Group 3. CheckFormat refuses them unless the target
      // has 1 bit per pixel.
      switch (s->compression) {
        case 2:
          pdf->image_compression = 3;
          pdf->ccitt_k = 1;
          break;
        case 3:
          pdf->image_compression = 3;
          pdf->ccitt_k = -1;
          break;
        case 7:
          pdf->image_compression = 5;
          break;
        default:
          pdf->image_compression = 0;
          break;
      }
      save_ = std::move(pdf);
      break;
    }
    default:
      return MakeJobResult(kResultFormat, nullptr);
  }

  const DWORD flags = FormatFlags(settings);
  bool gray = (flags & kFormatGrey) != 0;
  // The call may change gray, so the options take it only afterwards. JPEG at 8 bits, for
  // instance, is always saved as gray.
  save_->target = SelectTargetFormat(static_cast<int32_t>(OutputBits(settings)), &gray,
                                     settings->format, dynamic_cast<glib::TIFSave*>(save_.get()));
  save_->gray = gray ? 1 : 0;
  save_->dither = (flags & kFormatDither) ? 1 : 0;
  save_->x_resolution = static_cast<float>(x_dpi);
  save_->y_resolution = static_cast<float>(y_dpi);
  save_->append = (settings->format_block[4] & 3) != 0 ? 1 : 0;
  save_->first_page = 0;
  save_->page_count = 1;
  row_bits_ = static_cast<int32_t>(band_bits);
  // Wider than save_->gray: a 1-bit TIFF gets kGray1 while the gray flag itself can stay false.
  gray_ = gray || glib::ColorType(save_->target) == glib::kColorGray;
  target_bits_ = static_cast<int32_t>(glib::BitsPerPixel(save_->target));
  if (auto result = CheckFormat()) {
    return result;
  }
  // The CMYK flag counts only for 32-bit bands; any other band depth is treated as RGB.
  row_format_ = band_bits == 32 && (flags & kFormatCmyk) ? glib::EFormat::kCmyk32
                : band_bits == 32                        ? glib::EFormat::kRgba32
                                                         : glib::EFormat::kRgb24;
  crop_[0] = crop_[1] = 0;
  crop_[2] = crop_[3] = -1;
  ResetWriter();
  // The shares of the stages, 10 + 40 + 10 + 10 + 10 + 5 + 15, add up to the 100 given here. A
  // changed or added stage has to keep that sum.
  progress_.Reset(100);
  progress_.AddStage(1, 10, 100, GetText(80));
  progress_.AddStage(0x8002, 40, 0, nullptr);
  progress_.AddStage(3, 10, 100, GetText(84));
  progress_.AddStage(4, 10, 100, GetText(81));
  progress_.AddStage(5, 10, 100, GetText(82));
  progress_.AddStage(6, 5, 100, GetText(85));
  progress_.AddStage(0x8008, 15, 100, GetText(83));
  // Comes after CheckFormat, so that no writer is set up for an output that is refused anyway.
  if (DWORD code = ChooseWriter(); code != 0) {
    return MakeJobResult(code, nullptr);
  }
  // A disk-full report noted earlier must not be taken for one of this page.
  overflow_bytes_ = 0;
  overflow_path_.clear();
  progress_.SetCurrent(0x8002);
  (void)progress_.Enter();
  return nullptr;
}

}  // namespace engine
