// Paper lengths, device-mode defaults, and the device-mode holder.
#include "driver/shared/DevMode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/shared/Forms.h"
#include "driver/shared/Runtime.h"
#include "platform/win/Format.h"

namespace {

// Builds device modes filled with default settings, and reads, resolves and merges the paper and
// public fields of existing ones. A block is a public part of dmSize bytes followed by a private
// part, which FindPrivatePart accepts by the tag below and a version. Paper is worked out in two
// cached steps: ReadPaperFields turns flagged fields into numbers, with -1 for unset, and
// ResolvePaper combines them with the form database. Code that changes the block directly must
// call Invalidate, or the cached paper and the private pointer go on describing the old contents.
constexpr char kTag[4] = {'L', 'S', 'T', 'P'};

// Cuts the text to N - 1 characters and zeros the rest of the array, so nothing held before
// remains in a record that is later copied as raw bytes. The text must be terminated.
template <size_t N>
void SetText(WCHAR (&out)[N], const char16_t* text) {
  size_t n = 0;
  while (n + 1 < N && text[n] != 0) {
    out[n] = text[n];
    ++n;
  }
  std::fill(out + n, out + N, u'\0');
}

// Replaces the whole flags value, so any flag set earlier is lost. Fields that follow the common
// header are left to the caller.
void SetFormat(FormatHeader* header, BYTE composition, DWORD bpp) {
  header->flags = kFormatDither;
  header->composition = composition;
  header->bpp = bpp;
}

#define DM_OFFSET(field) offsetof(DEVMODEW, field)

}  // namespace

// MulDiv rounds to nearest: a length of 2970 (297 mm) gives 11693 thousandths of an inch, and 2339
// pixels at 200 dpi. An unknown unit is answered in 1/10 mm, like kTenthMm.
int PaperLength::Get(int unit) const {
  int value = static_cast<int>(length);
  switch (unit) {
    case kThousandthInch:
      return MulDiv(value, 1000, 254);
    case kPixels:
      return MulDiv(value, static_cast<int>(dpi), 254);
    default:
      return value;
  }
}

// Set and SetDpi both end here. The lower bound on the resolution also keeps zero from becoming a
// divisor in the pixel conversions.
void PaperLength::Clamp() {
  // Unsigned comparisons: a negative length or resolution counts as too large.
  if (length < 100) {
    length = 100;
  } else if (length > 32767) {
    length = 32767;
  }
  if (dpi < 50) {
    dpi = 50;
  } else if (dpi > 6000) {
    dpi = 6000;
  }
}

// Converts to 1/10 mm first and clamps afterwards. Rounding can shift a pixel value slightly: 2339
// pixels at 200 dpi become 2971, not 2970, yet still read back as 2339. MulDiv reports overflow as
// -1, which the clamp turns into 32767.
DWORD PaperLength::Set(int unit, int value) {
  switch (unit) {
    case kThousandthInch:
      length = static_cast<DWORD>(MulDiv(value, 254, 1000));
      break;
    case kPixels:
      length = static_cast<DWORD>(MulDiv(value, 254, static_cast<int>(dpi)));
      break;
    default:
      length = static_cast<DWORD>(value);
      break;
  }
  Clamp();
  return length;
}

DWORD PaperLength::SetDpi(int unit, int resolution) {
  // The new resolution is clamped before it divides anything.
  PaperLength clamped{static_cast<DWORD>(resolution), 100};
  clamped.Clamp();
  // Must run while dpi still holds the old resolution. A length of 2970 at 200 dpi is 2339 pixels;
  // going to 400 dpi halves it to 1485, which is again 2339 pixels. In the other units the
  // physical length stays and the pixel count changes.
  if (unit == kPixels) {
    length = static_cast<DWORD>(
        MulDiv(static_cast<int>(length), static_cast<int>(dpi), static_cast<int>(clamped.dpi)));
  }
  dpi = clamped.dpi;
  Clamp();
  return dpi;
}

// Covers the settings but not the tag, the version or the job part, which InitDevMode prepares.
// Each group is zeroed before its non-zero defaults are stored, so that order must stay.
void SetPrivateDefaults(PrivateDevMode* p) {
  ImageSettings& image = p->image;
  std::memset(&image, 0, sizeof(image));
  SetFormat(&image.bmp, 0, 24);
  SetFormat(&image.gif.header, 2, 8);
  image.gif.frame_delay = 10;
  SetFormat(&image.jpeg.header, 0, 24);
  image.jpeg.quality = 85;
  SetFormat(&image.tiff.header, 2, 8);
  image.tiff.compression = kAutomatic;
  image.tiff.segmentation = kAutomatic;
  image.tiff.fill_order = kAutomatic;
  SetFormat(&image.pcx, 0, 8);
  SetFormat(&image.dcx, 2, 8);
  SetFormat(&image.png.header, 0, 24);
  image.png.compression = 9;
  SetFormat(&image.pdf.header, 2, 8);
  image.pdf.compression = kAutomatic;

  AdjustSettings& adjust = p->adjust;
  std::memset(&adjust, 0, sizeof(adjust));
  adjust.crop_color = 0xFFFFFF;
  // Bit 0 switches zooming on and the bits above it hold the mode, so 6 means mode 3 with zooming
  // off.
  adjust.zoom = 6;
  adjust.zoom_bkcolor = 0xFFFFFF;

  WatermarkSettings& watermark = p->watermark;
  std::memset(&watermark, 0, sizeof(watermark));
  watermark.text.pos_x = 1;
  watermark.text.pos_y = -1;
  watermark.text.angle = 45;
  SetText(watermark.text.text, u"My stamp");
  SetText(watermark.text.face, u"Arial");
  watermark.text.size = 72;
  watermark.text.color = 0x0000FF;
  watermark.text.bk_color = 0xFFFFFF;
  watermark.text.bk_transparency = 100;

  // These flags are added to what is there. InitDevMode passes a zeroed part; another caller keeps
  // the other bits it had.
  p->output.flags |= kOutputPrompt | kOutputOverwrite;
  SetText(p->output.path, u"&[Documents]\\TSL Output Files\\&[DocName(0)].&[ImageType]");

  p->post_print.mode = 2;
  std::memset(p->post_print.app_path, 0, sizeof(p->post_print.app_path));
  std::memset(p->post_print.app_params, 0, sizeof(p->post_print.app_params));

  std::memset(&p->options, 0, sizeof(p->options));
  // Bits 0 and 1, which a profile file calls showProgress and showMessages, are on; bit 2, the
  // log, is off.
  p->options.flags = 3;
  SetText(p->options.temp_path, u"&[TEMP]");
}

DEVMODEW* InitDevMode(DEVMODEW* dm, WORD public_size, size_t length) {
  if (dm == nullptr || public_size < kMinPublicSize ||
      length < size_t{public_size} + kPrivateDevModeSize) {
    return nullptr;
  }
  DEVMODEW tmpl{};
  SetText(tmpl.dmDeviceName, u"<STUB_NAME>");
  tmpl.dmSpecVersion = 0x0401;
  tmpl.dmDriverVersion = 0;
  tmpl.dmFields = 0x00012F03;
  tmpl.dmOrientation = DMORIENT_PORTRAIT;
  tmpl.dmPaperSize = 9;
  tmpl.dmScale = 100;
  tmpl.dmCopies = 1;
  tmpl.dmDefaultSource = 1;
  tmpl.dmPrintQuality = 200;
  tmpl.dmYResolution = 200;
  tmpl.dmColor = 2;
  tmpl.dmDuplex = 1;
  tmpl.dmTTOption = 1;
  tmpl.dmCollate = 0;
  SetText(tmpl.dmFormName, u"A4");
  // A shorter public part gets just the beginning of the template. The two sizes are written
  // afterwards because the template holds zeros there, and kMinPublicSize guarantees that both
  // fit.
  std::memcpy(dm, &tmpl, std::min<size_t>(public_size, sizeof(DEVMODEW)));
  WORD extra = kPrivateDevModeSize;
  std::memcpy(reinterpret_cast<uint8_t*>(dm) + DM_OFFSET(dmSize), &public_size, 2);
  std::memcpy(reinterpret_cast<uint8_t*>(dm) + DM_OFFSET(dmDriverExtra), &extra, 2);

  // The private part may sit at any byte offset: build it aligned and copy it in.
  auto* part = new (std::nothrow) PrivateDevMode;
  // The public part has already been written at this point, so a null result does not mean that
  // the block is unchanged.
  if (part == nullptr) {
    return nullptr;
  }
  std::memset(part, 0, sizeof(*part));
  std::memcpy(part->tag, kTag, 4);
  part->version = kPrivateVersion;
  part->revision = kPrivateRevision;
  SetPrivateDefaults(part);
  std::memcpy(reinterpret_cast<uint8_t*>(dm) + public_size, part, sizeof(*part));
  delete part;
  return dm;
}

// A wrapped block stays the caller's and must outlive the holder; owned_ is set just for a block
// allocated here. If the allocation or the filling fails, the holder is left with no device mode
// and a length of 0, which callers can see from devmode().
DevModeHolder::DevModeHolder(DEVMODEW* dm, size_t length, int16_t size) {
  if (dm != nullptr) {
    if (size > 0) {
      InitDevMode(dm, static_cast<WORD>(size), length);
    }
    dm_ = dm;
    length_ = length;
  } else {
    WORD public_size = size > 0 ? static_cast<WORD>(size) : kDefaultPublicSize;
    size_t total = size_t{public_size} + kPrivateDevModeSize;
    auto* block = static_cast<DEVMODEW*>(MemAlloc(total));
    if (block != nullptr) {
      std::memset(block, 0, total);
      if (InitDevMode(block, public_size, total) == nullptr) {
        MemFree(block);
        block = nullptr;
      }
    }
    owned_ = block;
    dm_ = block;
    length_ = block != nullptr ? total : 0;
  }
  FindPrivatePart();
}

DevModeHolder::~DevModeHolder() {
  MemFree(owned_);
}

// Works out what may be read from the block's own sizes, none of which is believed beyond length_.
// With dmSize 220 and 5420 extra bytes, a block of 5640 bytes yields both parts, while one of 5639
// yields the public part alone.
void DevModeHolder::FindPrivatePart() {
  public_span_ = 0;
  private_ = nullptr;
  if (dm_ == nullptr || length_ < kMinPublicSize) {
    return;
  }
  WORD size;
  WORD extra;
  std::memcpy(&size, reinterpret_cast<const uint8_t*>(dm_) + DM_OFFSET(dmSize), 2);
  std::memcpy(&extra, reinterpret_cast<const uint8_t*>(dm_) + DM_OFFSET(dmDriverExtra), 2);
  if (size < kMinPublicSize) {
    return;
  }
  public_span_ = std::min<size_t>(size, length_);
  // A private part counts only when the whole of it lies inside the block.
  if (extra < kPrivateDevModeSize || size_t{size} + extra > length_) {
    return;
  }
  const uint8_t* candidate = reinterpret_cast<const uint8_t*>(dm_) + size;
  WORD version;
  // The version follows the four tag bytes. It is copied out because the private part can start at
  // an odd address.
  std::memcpy(&version, candidate + 4, 2);
  if (std::memcmp(candidate, kTag, 4) != 0 || version != kPrivateVersion) {
    return;
  }
  private_ = reinterpret_cast<PrivateDevMode*>(const_cast<uint8_t*>(candidate));
}

// Gives 0 when the public part is unusable, so code that tests a flag first then treats every
// field as unset.
DWORD DevModeHolder::fields() const {
  DWORD value = 0;
  Read(DM_OFFSET(dmFields), &value);
  return value;
}

// Two missing device modes are equal, and a missing one differs from any present one. Two blocks
// too short to be device modes also compare equal, since both have a span of 0.
bool DevModeHolder::Equals(const DevModeHolder& other) const {
  if (dm_ == nullptr || other.dm_ == nullptr) {
    return dm_ == other.dm_;
  }
  WORD a = 0;
  WORD b = 0;
  if (length_ >= kMinPublicSize) {
    std::memcpy(&a, reinterpret_cast<const uint8_t*>(dm_) + DM_OFFSET(dmSize), 2);
  }
  if (other.length_ >= kMinPublicSize) {
    std::memcpy(&b, reinterpret_cast<const uint8_t*>(other.dm_) + DM_OFFSET(dmSize), 2);
  }
  if (a != b || public_span_ != other.public_span_) {
    return false;
  }
  if (std::memcmp(dm_, other.dm_, public_span_) != 0) {
    return false;
  }
  if (private_ != nullptr && other.private_ != nullptr) {
    return std::memcmp(reinterpret_cast<const uint8_t*>(private_) + kSettingsPartOffset,
                       reinterpret_cast<const uint8_t*>(other.private_) + kSettingsPartOffset,
                       kSettingsPartSize) == 0;
  }
  return true;
}

// The private part is searched again too, because a change of dmSize or dmDriverExtra moves or
// removes it. The last resolved lengths stay in place until the next ResolvePaper.
void DevModeHolder::Invalidate() {
  parsed_ = false;
  resolved_ = false;
  FindPrivatePart();
}

// A field counts when its flag is set and the public part covers it. The results are kept until
// Invalidate.
void DevModeHolder::ReadPaperFields() {
  if (parsed_) {
    return;
  }
  parsed_ = true;
  DWORD f = fields();
  SHORT value;
  paper_size_ = -1;
  if ((f & DM_PAPERSIZE) != 0 && Read(DM_OFFSET(dmPaperSize), &value)) {
    // A flagged paper size of 0 is treated as 256, the code for a custom size.
    paper_size_ = value == 0 ? 256 : value;
  }
  paper_width_ = -1;
  if ((f & DM_PAPERWIDTH) != 0 && Read(DM_OFFSET(dmPaperWidth), &value)) {
    paper_width_ = value;
  }
  paper_length_ = -1;
  if ((f & DM_PAPERLENGTH) != 0 && Read(DM_OFFSET(dmPaperLength), &value)) {
    paper_length_ = value;
  }
  x_resolution_ = -1;
  if ((f & DM_PRINTQUALITY) != 0 && Read(DM_OFFSET(dmPrintQuality), &value) && value != 0) {
    x_resolution_ = value;
  }
  // One resolution serves both axes unless a vertical one is given: 300 with no DM_YRESOLUTION
  // means 300 by 300.
  y_resolution_ = x_resolution_;
  if ((f & DM_YRESOLUTION) != 0 && Read(DM_OFFSET(dmYResolution), &value) && value != 0) {
    y_resolution_ = value;
  }
  // With bit 0 of the paper option set, a standard form wins over explicit lengths, which are
  // dropped here before they can turn the paper into a custom one.
  if ((paper_option_ & 1) != 0 && paper_size_ != -1 && paper_size_ < 256) {
    paper_width_ = -1;
    paper_length_ = -1;
  }
  if (paper_width_ != -1 && paper_length_ != -1) {
    if (paper_size_ == 0 || paper_size_ == -1) {
      paper_size_ = 256;
    }
  } else if (paper_size_ == 256) {
    // A custom size needs both lengths. With one missing it counts as no paper, and ResolvePaper
    // fails.
    paper_size_ = -1;
  }
}

// Starts from the form's size and lets explicit lengths override it. For a form of 2100 by 2970
// with an explicit width of 2000, the result is form 256 of 2000 by 2970; a width of 2100 would
// leave the form as it is. An unknown form id succeeds just when both lengths are explicit.
bool DevModeHolder::ResolvePaper() {
  if (resolved_) {
    return true;
  }
  ReadPaperFields();
  if (paper_size_ == -1) {
    return false;
  }
  bool width_known = false;
  bool height_known = false;
  if (paper_size_ != 256) {
    auto form = FormDatabase::Instance().FindById(static_cast<uint16_t>(paper_size_));
    if (form) {
      form_id_ = form->id;
      unit_ = form->unit;
      x_length_.Set(unit_, form->width);
      y_length_.Set(unit_, form->height);
      width_known = true;
      height_known = true;
    }
  }
  if (paper_width_ != -1 &&
      (!width_known || x_length_.Get(PaperLength::kTenthMm) != paper_width_)) {
    form_id_ = 256;
    unit_ = PaperLength::kTenthMm;
    x_length_.Set(PaperLength::kTenthMm, paper_width_);
    width_known = true;
  }
  if (paper_length_ != -1 &&
      (!height_known || y_length_.Get(PaperLength::kTenthMm) != paper_length_)) {
    form_id_ = 256;
    unit_ = PaperLength::kTenthMm;
    y_length_.Set(PaperLength::kTenthMm, paper_length_);
    height_known = true;
  }
  // Resolutions come after the lengths so that a form measured in pixels keeps its count: 1000
  // pixels set at 50 dpi are 5080, and SetDpi to 200 makes that 1270, again 1000 pixels.
  if (x_resolution_ != -1) {
    x_length_.SetDpi(unit_, x_resolution_);
    y_length_.SetDpi(unit_, x_resolution_);
  }
  if (y_resolution_ != -1) {
    y_length_.SetDpi(unit_, y_resolution_);
  }
  resolved_ = width_known && height_known;
  return resolved_;
}

void DevModeHolder::StorePrivatePaperSize() {
  if (private_ == nullptr) {
    return;
  }
  SHORT width = 0;
  SHORT height = 0;
  // Ids up to 256 store zeros, as does paper that cannot be resolved, so an older size does not
  // linger in the job part.
  if (ResolvePaper() && form_id_ > 256) {
    width = static_cast<SHORT>(x_length_.Get(PaperLength::kTenthMm));
    height = static_cast<SHORT>(y_length_.Get(PaperLength::kTenthMm));
  }
  private_->job_paper_width = width;
  private_->job_paper_height = height;
}

// Fixed fields that the destination has no room for are skipped silently; just the tail fields at
// the end make the merge fail.
bool DevModeHolder::MergePublicFields(DevModeHolder& source) {
  source.ReadPaperFields();
  DWORD src_fields = source.fields();
  DWORD dst_fields = fields();
  // dmFields is rewritten after each copied field, so the flags match the data even when the merge
  // stops early.
  auto set_flag = [&](DWORD flag) {
    dst_fields |= flag;
    Write(DM_OFFSET(dmFields), dst_fields);
  };
  // Copies one SHORT field when both public parts hold it.
  auto copy_short = [&](DWORD flag, size_t offset) {
    SHORT value;
    if ((src_fields & flag) != 0 && source.Read(offset, &value) && Write(offset, value)) {
      set_flag(flag);
    }
  };

  if (source.paper_width_ != -1 && Write(DM_OFFSET(dmPaperWidth), SHORT{source.paper_width_})) {
    set_flag(DM_PAPERWIDTH);
    parsed_ = false;
    resolved_ = false;
  }
  copy_short(DM_SCALE, DM_OFFSET(dmScale));
  copy_short(DM_COPIES, DM_OFFSET(dmCopies));
  copy_short(DM_DEFAULTSOURCE, DM_OFFSET(dmDefaultSource));
  if (source.x_resolution_ != -1 && Write(DM_OFFSET(dmPrintQuality), SHORT{source.x_resolution_})) {
    set_flag(DM_PRINTQUALITY);
    // Drops the destination's old vertical resolution so that it is not paired with the new
    // horizontal one. The later step sets the flag again, since the source's y value falls back to
    // its x value.
    dst_fields &= ~DM_YRESOLUTION;
    Write(DM_OFFSET(dmFields), dst_fields);
    parsed_ = false;
  }
  copy_short(DM_COLOR, DM_OFFSET(dmColor));
  copy_short(DM_DUPLEX, DM_OFFSET(dmDuplex));
  if (source.y_resolution_ != -1 && Write(DM_OFFSET(dmYResolution), SHORT{source.y_resolution_})) {
    set_flag(DM_YRESOLUTION);
    parsed_ = false;
  }
  copy_short(DM_TTOPTION, DM_OFFSET(dmTTOption));
  copy_short(DM_COLLATE, DM_OFFSET(dmCollate));
  if ((src_fields & DM_FORMNAME) != 0 && source.Covers(DM_OFFSET(dmFormName), 64) &&
      Covers(DM_OFFSET(dmFormName), 64)) {
    std::memcpy(reinterpret_cast<uint8_t*>(dm_) + DM_OFFSET(dmFormName),
                reinterpret_cast<const uint8_t*>(source.dm_) + DM_OFFSET(dmFormName), 64);
    set_flag(DM_FORMNAME);
  }
  // The later fields exist only in longer public parts: a source that sets one needs a
  // destination that has room for it.
  struct Tail {
    DWORD flag;
    size_t offset;
  };
  for (const Tail& tail :
       {Tail{DM_NUP, DM_OFFSET(dmNup)}, Tail{DM_MEDIATYPE, DM_OFFSET(dmMediaType)},
        Tail{DM_DITHERTYPE, DM_OFFSET(dmDitherType)}}) {
    DWORD value;
    if ((src_fields & tail.flag) == 0 || !source.Read(tail.offset, &value)) {
      continue;
    }
    if (!Write(tail.offset, value)) {
      return false;
    }
    set_flag(tail.flag);
  }
  return true;
}

// The flag for the ICM method is stored just when the method itself fits, so a short public part
// does not announce a field it lacks.
void CompleteDriverDevMode(DevModeHolder* holder) {
  DWORD f = holder->fields() | DM_ICMMETHOD;
  if (holder->Write(DM_OFFSET(dmICMMethod), DMICMMETHOD_SYSTEM)) {
    holder->Write(DM_OFFSET(dmFields), f);
  }
  holder->Write(DM_OFFSET(dmDriverVersion), WORD{0x504});
  holder->Write(DM_OFFSET(dmSpecVersion), WORD{0x401});
}

// With a capacity of 4, the text ABCDE becomes ABC and a terminator. A capacity of 0 writes
// nothing, not even the terminator.
void CopyFixedText(char16_t* out, const char16_t* text, size_t capacity) {
  if (capacity == 0) {
    return;
  }
  size_t n = 0;
  char16_t c;
  // The source may be unaligned and unterminated.
  while (n + 1 < capacity && (std::memcpy(&c, text + n, 2), c != 0)) {
    out[n] = c;
    ++n;
  }
  // The rest of the field is zeroed: records are stored and sent whole, and whatever the
  // buffer held before (another string, stack memory) must not travel with them.
  std::fill(out + n, out + capacity, u'\0');
}
