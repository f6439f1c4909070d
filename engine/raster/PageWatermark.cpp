// The page watermark: rendering (text through GDI+ into a metafile, pictures through the format
// registry or GDI+), placement on the page and the per-row blend.
#include "engine/raster/PageWatermark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/base/Retcode.h"
#include "imaging/base/system/Memory.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/pixmap/Rotate.h"
#include "imaging/pixmap/Scale.h"
#include "imaging/pixmap/Watermark.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/shell/Files.h"

namespace engine {

// Swaps the red and blue bytes and leaves green where it is; a set top byte in color is dropped.
// With color 0x00112233 and alpha 0x80 the result is 0x80332211.
uint32_t ColorRefToArgb(uint32_t color, uint8_t alpha) {
  return (uint32_t{alpha} << 24) | ((color & 0xFF) << 16) | (color & 0xFF00) |
         ((color >> 16) & 0xFF);
}

// The largest result is 3 * 255 * 255 = 195075, the divisor BlendPixels uses to bring a distance
// back to 0..255.
uint32_t ColourDistance2(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    const int d = int{a[i]} - int{b[i]};
    sum += static_cast<uint32_t>(d * d);
  }
  return sum;
}

int32_t PositionSign(int32_t position) {
  return position == -1 || position == 1 ? position : 0;
}

// Folds the angle into 0..90 first, where sine and cosine are both non-negative, so that the two
// projected sides simply add up. A 100 x 50 box at 135 degrees folds to 45 and gives 106 x 106; at
// 270 it folds to 90 and gives 50 x 100.
void RotatedSize(int32_t width,
                 int32_t height,
                 double angle,
                 int32_t* out_width,
                 int32_t* out_height) {
  // fmod keeps the sign of its argument, so -30 stays -30 here and the next step turns it into
  // 330.
  double a = std::fmod(angle, 360.0);
  if (a < 0)
    a += 360.0;
  if (a > 90 && a < 180)
    a = 180 - a;
  else if (a >= 180 && a <= 270)
    a -= 180;
  else if (a > 270)
    a = 360 - a;
  const double r = a * M_PI / 180.0;
  *out_width = static_cast<int32_t>(std::lround(width * std::cos(r) + height * std::sin(r)));
  *out_height = static_cast<int32_t>(std::lround(width * std::sin(r) + height * std::cos(r)));
}

// The pixel pointer is cleared after Assign so that the new header does not refer to the source's
// pixels. BlendRow then points it at its own row buffer, and Prepare uses it only to describe a
// format.
void CopyBitmapHeader(const glib::CoreBitmap& from, glib::CoreBitmap* to) {
  to->Assign(from);
  to->pixels = nullptr;
}

namespace {

uint32_t EngineCode(glib::ERetcode rc) {
  return glib::RetcodeToEngineError(rc);
}

// Turns a transparency percentage into an alpha byte. Values above 100 count as 100, which keeps
// the subtraction from going below zero: 0 gives 255, 50 gives 128, 100 gives 0.
uint8_t AlphaOfTransparency(uint32_t percent) {
  const uint32_t p = std::min<uint32_t>(percent, 100);
  return static_cast<uint8_t>(255 - p * 255 / 100);
}

// Compares the tail of the name with ext, lowering only the ASCII letters of the name; ext must
// therefore be passed in lower case and with its dot. "A.EMF" matches u".emf".
bool HasExtension(const std::u16string& name, const char16_t* ext) {
  const std::u16string e(ext);
  if (name.size() < e.size())
    return false;
  for (size_t i = 0; i < e.size(); ++i) {
    char16_t c = name[name.size() - e.size() + i];
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != e[i])
      return false;
  }
  return true;
}

// Reads a fixed-size text field that may be filled to its last character without a terminator, so
// the scan stops at capacity as well as at a null.
std::u16string FixedText(const WCHAR* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n])
    ++n;
  return std::u16string(text, n);
}

// Owns the GDI+ objects of one text rendering.
struct TextObjects {
  HDC screen = nullptr;
  GpGraphics* measure = nullptr;
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  GpStringFormat* format = nullptr;
  GpMetafile* metafile = nullptr;
  // RenderText deletes this one early to finish the recording and sets it back to null, so the
  // destructor does not delete it twice.
  GpGraphics* canvas = nullptr;
  GpPen* pen = nullptr;
  GpSolidFill* brush = nullptr;
  // Releases in the reverse order of creation, the canvas before its metafile and the screen DC
  // last, because the measuring graphics was made from it. Null members are skipped, which lets
  // RenderText return at any step.
  ~TextObjects() {
    if (brush)
      GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
    if (pen)
      GdipDeletePen(pen);
    if (canvas)
      GdipDeleteGraphics(canvas);
    if (metafile)
      GdipDisposeImage(reinterpret_cast<GpImage*>(metafile));
    if (format)
      GdipDeleteStringFormat(format);
    if (font)
      GdipDeleteFont(font);
    if (family)
      GdipDeleteFontFamily(family);
    if (measure)
      GdipDeleteGraphics(measure);
    if (screen)
      ReleaseDC(nullptr, screen);
  }
};

}  // namespace

// Measures the text on a screen graphics, records it, already rotated, into a metafile of the size
// of the rotated box, and plays that into image_ at its final size. Since rotation and stretching
// are then done, it clears angle_ and stretch_, and Prepare skips its own steps for them.
uint32_t PageWatermark::RenderText(int32_t usable_width,
                                   int32_t usable_height,
                                   float x_dpi,
                                   float y_dpi) {
  const WatermarkText& t = block_->text;
  TextObjects o;
  std::u16string face = FixedText(t.face, 32);
  o.screen = GetDC(nullptr);
  if (!o.screen || GdipCreateFromHDC(o.screen, &o.measure) != Ok)
    return kWatermarkFailed;
  // A face this system does not have falls back to the metric-compatible sans serif.
  if (GdipCreateFontFamilyFromName(face.c_str(), nullptr, &o.family) != Ok &&
      GdipCreateFontFamilyFromName(u"Arial", nullptr, &o.family) != Ok)
    return kWatermarkFailed;
  // Only the bold, italic and underline bits of GDI+ go to the font. Bit 8 would mean strikeout to
  // GDI+, but here it asks for a frame around the text. Trailing spaces count in the measured box.
  if (t.size == 0 || GdipCreateFont(o.family, t.size, t.style & 7, UnitPoint, &o.font) != Ok ||
      GdipCreateStringFormat(StringFormatFlagsMeasureTrailingSpaces, 0, &o.format) != Ok)
    return kWatermarkFailed;
  GdipSetTextRenderingHint(o.measure, TextRenderingHintAntiAlias);
  const std::u16string text = FixedText(t.text, 128);
  const GpRectF origin{0, 0, 0, 0};
  GpRectF box{}, bar{};
  if (GdipMeasureString(o.measure, text.c_str(), static_cast<INT>(text.size()), o.font, &origin,
                        o.format, &box, nullptr, nullptr) != Ok ||
      GdipMeasureString(o.measure, u"|", 1, o.font, &origin, o.format, &bar, nullptr, nullptr) !=
          Ok)
    return kWatermarkFailed;
  // The frame thickness follows the height of a single "|" and not of the whole box, so text of
  // several lines does not get a thicker frame. A bar height of 36 gives a pen of 8; the pen is
  // never thinner than 1.
  const float pen_width = std::max(1.0f, bar.Height / 4.5f);
  int32_t cw = static_cast<int32_t>(std::lround(box.Width));
  int32_t ch = static_cast<int32_t>(std::lround(box.Height));
  // Rotating about the origin can move the box to negative coordinates. These minimums record how
  // far, so that the canvas can be shifted back into the frame.
  double min_x = 0, min_y = 0;
  if (angle_ != 0) {
    const double r = angle_ * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    // The fourth corner is the origin, which rotation leaves at 0,0; it is accounted for below,
    // where a positive minimum counts as no shift. For a 100 x 50 box at 90 degrees min_x is -50,
    // so the drawing moves 50 to the right.
    const double corners[3][2] = {{box.Width, 0}, {box.Width, box.Height}, {0, box.Height}};
    min_x = min_y = 1e300;
    for (const auto& p : corners) {
      min_x = std::min(min_x, p[0] * c - p[1] * s);
      min_y = std::min(min_y, p[0] * s + p[1] * c);
    }
    // The sizes go in by value, so passing cw and ch as both input and output is fine.
    RotatedSize(cw, ch, angle_, &cw, &ch);
  }
  if (cw <= 0 || ch <= 0)
    return kWatermarkNothingToDraw;
  const GpRectF frame{0, 0, static_cast<REAL>(cw), static_cast<REAL>(ch)};
  if (GdipRecordMetafile(o.screen, EmfTypeEmfPlusDual, &frame, MetafileFrameUnitPixel, nullptr,
                         &o.metafile) != Ok ||
      GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(o.metafile), &o.canvas) != Ok)
    return kWatermarkFailed;
  GdipSetPageUnit(o.canvas, UnitPixel);
  GdipSetTextRenderingHint(o.canvas, TextRenderingHintAntiAlias);
  // Clearing fills the whole recorded frame, so the background also covers the corners that
  // rotated text leaves empty.
  GdipGraphicsClear(o.canvas, ColorRefToArgb(t.bk_color, AlphaOfTransparency(t.bk_transparency)));
  const ARGB glyph = ColorRefToArgb(t.color, AlphaOfTransparency(t.transparency));
  // The frame is drawn before any transform is set, so it stays upright around the rotated text.
  // The size less 1 puts the far edges on the last pixel column and row.
  if (t.style & 8) {
    if (GdipCreatePen1(glyph, pen_width, UnitPixel, &o.pen) != Ok)
      return kWatermarkFailed;
    GdipDrawRectangle(o.canvas, o.pen, 0, 0, static_cast<REAL>(cw - 1), static_cast<REAL>(ch - 1));
  }
  // Both calls prepend, so a point is rotated first and shifted afterwards. The shift is in frame
  // pixels and must not be rotated itself, which is why the translation is issued first.
  if (angle_ != 0) {
    GdipTranslateWorldTransform(o.canvas, static_cast<REAL>(min_x < 0 ? -min_x : 0),
                                static_cast<REAL>(min_y < 0 ? -min_y : 0), MatrixOrderPrepend);
    GdipRotateWorldTransform(o.canvas, static_cast<REAL>(angle_), MatrixOrderPrepend);
  }
  if (GdipCreateSolidFill(glyph, &o.brush) != Ok ||
      GdipDrawString(o.canvas, text.c_str(), static_cast<INT>(text.size()), o.font, &origin,
                     o.format, reinterpret_cast<GpBrush*>(o.brush)) != Ok)
    return kWatermarkFailed;
  // GDI+ completes a metafile only when the graphics recording into it is deleted, so this has to
  // come before the bounds are read and the metafile is played.
  GdipDeleteGraphics(o.canvas);
  o.canvas = nullptr;
  angle_ = 0;

  GpRectF bounds{};
  GpUnit unit;
  GdipGetImageBounds(reinterpret_cast<GpImage*>(o.metafile), &bounds, &unit);
  int32_t w = static_cast<int32_t>(std::lround(bounds.Width));
  int32_t h = static_cast<int32_t>(std::lround(bounds.Height));
  // With unequal resolutions the coarser direction is shrunk to keep the proportions on paper. At
  // 600 x 300 dpi a height of 200 becomes 100 and the width stays.
  if (y_dpi < x_dpi)
    h = static_cast<int32_t>(std::lround(double{y_dpi} * h / x_dpi));
  else if (x_dpi < y_dpi)
    w = static_cast<int32_t>(std::lround(double{x_dpi} * w / y_dpi));
  // Text is fitted to the usable area while it is still a metafile, so it is drawn at the final
  // size instead of having its pixels scaled. stretch_ is cleared even when FitSize returns false,
  // and the size then stays as measured.
  if (stretch_) {
    uint32_t bw = static_cast<uint32_t>(usable_width), bh = static_cast<uint32_t>(usable_height);
    if (glib::FitSize(&bw, &bh, static_cast<uint32_t>(std::max(w, 1)),
                      static_cast<uint32_t>(std::max(h, 1))))
      w = static_cast<int32_t>(bw), h = static_cast<int32_t>(bh);
    stretch_ = false;
  }
  // The operation reads o.metafile, so it has to run before o goes out of scope.
  auto* op = new glib::Pixmap::CreateFromEMF(o.metafile, w, h, 96, 96, key_);
  const glib::ERetcode rc = image_.Apply(op);
  return rc.ok() ? 0 : EngineCode(rc);
}

// Raster files are loaded at their own size through the format registry, while WMF and EMF are
// drawn through GDI+. Unlike RenderText this leaves angle_ and stretch_ alone; Prepare handles
// both afterwards on the pixels.
uint32_t PageWatermark::RenderPicture(int32_t usable_width, int32_t usable_height) {
  const std::u16string name = FixedText(block_->picture.filename, 260);
  // A name that is empty or leads nowhere gets its own code, so that it can be told from a file
  // that exists but cannot be read.
  if (name.empty() || GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES)
    return kWatermarkFileMissing;
  if (!HasExtension(name, u".wmf") && !HasExtension(name, u".emf")) {
    auto* op = new glib::Pixmap::LoadFromFile(name.c_str(), 0xFFFFFFFF, nullptr);
    return image_.Apply(op).ok() ? 0 : kWatermarkUnreadable;
  }
  GpImage* picture = nullptr;
  if (GdipLoadImageFromFile(name.c_str(), &picture) != Ok)
    return kWatermarkUnreadable;
  UINT w = 0, h = 0;
  GdipGetImageWidth(picture, &w);
  GdipGetImageHeight(picture, &h);
  // A size of 0, also left when GDI+ cannot tell it, counts as 1, so the fitting below never works
  // with zero. Metafiles larger than the usable area are reduced to it; smaller ones keep their
  // size.
  uint32_t fw = std::max<UINT>(w, 1), fh = std::max<UINT>(h, 1);
  if (fw > static_cast<uint32_t>(usable_width) || fh > static_cast<uint32_t>(usable_height)) {
    uint32_t bw = static_cast<uint32_t>(usable_width), bh = static_cast<uint32_t>(usable_height);
    if (glib::FitSize(&bw, &bh, fw, fh))
      fw = bw, fh = bh;
  }
  auto* op = new glib::Pixmap::CreateFromEMF(reinterpret_cast<GpMetafile*>(picture),
                                             static_cast<int32_t>(fw), static_cast<int32_t>(fh), 96,
                                             96, key_);
  const glib::ERetcode rc = image_.Apply(op);
  // The metafile must outlive the operation that draws it, so it is disposed of only after Apply.
  GdipDisposeImage(picture);
  return rc.ok() ? 0 : EngineCode(rc);
}

// Renders image_, then rotates it, corrects it for the resolution, stretches it and, with place
// set, works out the visible part and the buffer for BlendRow. The order matters: each step works
// on the size the previous one left, and placement needs the final one.
uint32_t PageWatermark::Prepare(int32_t page_width,
                                int32_t page_height,
                                float x_dpi,
                                float y_dpi,
                                const WatermarkBlock* block,
                                Color48 key,
                                bool place) {
  // The state of the previous page goes first. An empty buffer_ makes BlendRow refuse to run and
  // last_row_ stays -1, so a Prepare that stops early leaves no old placement in use.
  buffer_.clear();
  buffer_.shrink_to_fit();
  converter_.reset();
  image_.Clear();
  last_row_ = -1;
  page_width_ = page_width;
  page_height_ = page_height;
  block_ = block;
  key_ = key;
  if (!block || block->type == kWatermarkNone)
    return kWatermarkNothingToDraw;
  const bool text = block->type == kWatermarkText;
  const int32_t mx = text ? block->text.margin_x : block->picture.margin_x;
  const int32_t my = text ? block->text.margin_y : block->picture.margin_y;
  angle_ = text ? block->text.angle : block->picture.angle;
  stretch_ = (text ? block->text.stretch : block->picture.stretch) != 0;
  // Computed in 64 bits because the margins come from the settings and may be huge or negative. A
  // page of 2480 with margins of 100 leaves 2280.
  const int64_t usable_width = int64_t{page_width} - 2 * int64_t{mx};
  const int64_t usable_height = int64_t{page_height} - 2 * int64_t{my};
  // Writing the test as !(dpi > 0) also rejects NaN, which would pass a plain dpi <= 0.
  if (usable_width <= 0 || usable_height <= 0 || usable_width > INT32_MAX ||
      usable_height > INT32_MAX || !(x_dpi > 0) || !(y_dpi > 0))
    return kWatermarkNothingToDraw;
  const auto uw = static_cast<int32_t>(usable_width), uh = static_cast<int32_t>(usable_height);
  uint32_t rc = text ? RenderText(uw, uh, x_dpi, y_dpi) : RenderPicture(uw, uh);
  if (rc != 0)
    return rc;

  const BYTE emboss = text ? block->text.layout : block->picture.layout;
  // Modes 3 and 4 are the two embossed forms; everything else starts as 0 and becomes 1 further
  // down if the image has no alpha.
  blend_mode_ = emboss == kEmbossWatermark ? 3 : emboss == kEmbossBackground ? 4 : 0;
  // Only pictures still have an angle here. It is cleared afterwards because Apply passes angle_
  // on to its own operation and would turn the mark a second time.
  if (angle_ != 0) {
    const glib::ERetcode r =
        image_.Apply(new glib::Pixmap::Rotate(static_cast<float>(angle_), true, key_));
    if (!r.ok())
      return EngineCode(r);
    angle_ = 0;
  }
  // Pictures come at their own resolution; text was already measured for the page's.
  if (!text && x_dpi != y_dpi) {
    int32_t w = image_.width, h = image_.height;
    if (y_dpi < x_dpi)
      h = static_cast<int32_t>(std::lround(double{y_dpi} * h / x_dpi));
    else
      w = static_cast<int32_t>(std::lround(double{x_dpi} * w / y_dpi));
    // The lower limit of 1 keeps a very flat or narrow picture from being scaled to nothing.
    if (!image_.Apply(new glib::Pixmap::Scale(std::max(w, 1), std::max(h, 1), 1, false)).ok())
      return kWatermarkUnreadable;
  }
  // Only a picture can still be stretched here. It comes after rotation and resolution correction,
  // so neither changes the size again.
  if (stretch_) {
    const glib::ERetcode r = image_.Apply(new glib::Pixmap::Scale(uw, uh, 1, true));
    if (!r.ok())
      return EngineCode(r);
  }
  // Apply needs only the rendered image. BlendRow needs the rest, and without it returns
  // kWatermarkFailed.
  if (!place)
    return 0;

  // Placement.
  const int32_t w = image_.width, h = image_.height;
  const int32_t hpos = PositionSign(text ? block->text.pos_x : block->picture.pos_x);
  const int32_t vpos = PositionSign(text ? block->text.pos_y : block->picture.pos_y);
  // A mark at either edge keeps the margin, a centred one is centred on the whole page. For a page
  // of 1000, a mark of 200 and a margin of 50, x is 50, 750 or 400.
  int64_t x = hpos < 0   ? mx
              : hpos > 0 ? int64_t{page_width} - w - mx
                         : (int64_t{page_width} - w) / 2;
  int64_t y = vpos < 0   ? my
              : vpos > 0 ? int64_t{page_height} - h - my
                         : (int64_t{page_height} - h) / 2;
  skip_columns_ = 0;
  skip_rows_ = 0;
  // Whatever would lie left of the margin is cut off the mark. On a page of 1000 with a margin of
  // 50, a centred mark of 1200 starts at -100, so 150 columns are skipped and x becomes 50.
  if (x < mx) {
    skip_columns_ = static_cast<uint32_t>(mx - x);
    x = mx;
  }
  if (y < my) {
    skip_rows_ = static_cast<int32_t>(my - y);
    y = my;
  }
  if (x >= page_width - mx || y >= page_height - my)
    return kWatermarkNothingToDraw;
  first_column_ = static_cast<int32_t>(x);
  first_row_ = static_cast<int32_t>(y);
  visible_width_ = w - static_cast<int32_t>(skip_columns_);
  visible_height_ = h - skip_rows_;
  last_column_ = static_cast<int32_t>(x + visible_width_ - 1);
  int32_t last_row = static_cast<int32_t>(y + visible_height_ - 1);
  // The right side is cut the same way. In the example above 1050 columns remain and would end at
  // 1099; the end becomes 949 and 900 columns stay visible, exactly the usable width.
  if (last_column_ >= page_width - mx) {
    last_column_ = page_width - mx - 1;
    visible_width_ = last_column_ - first_column_ + 1;
  }
  if (last_row >= page_height) {
    last_row = page_height - my - 1;
    visible_height_ = last_row - first_row_ + 1;
  }
  if (visible_width_ <= 0 || visible_height_ <= 0)
    return kWatermarkNothingToDraw;

  // The prepared format and the row converter.
  const bool alpha = (glib::FormatValue(image_.format) & glib::kFormatAlphaBit) != 0;
  // Whatever the image format, BlendPixels sees only two layouts: 32 bits with alpha or 24 bits
  // without.
  prepared_format_ = alpha ? glib::EFormat::kRgba32 : glib::EFormat::kRgb24;
  // Without alpha each mark pixel is opaque, so the stamp becomes a plain copy.
  if (blend_mode_ == 0 && !alpha)
    blend_mode_ = 1;
  const uint32_t prepared_bits = alpha ? 32 : 24;
  if (image_.format != prepared_format_) {
    converter_ = std::make_unique<glib::PixelConverter>();
    glib::CoreBitmap header;
    CopyBitmapHeader(image_, &header);
    // BlendRow clears this field in its one-row header too; the converter must be set up for the
    // same layout that it is fed there.
    header.bytes_per_line = 0;
    const glib::ERetcode r = converter_->Setup(header, prepared_format_, 0, false);
    if (!r.ok())
      return r == glib::kOMEM ? kWatermarkNoMemory : kWatermarkNothingToDraw;
  }
  // From here on skip_columns_ counts bytes instead of pixels, so it may only change after
  // visible_width_ was derived from it. 150 columns become 450 bytes at 24 bits and 600 at 32.
  skip_columns_ = (skip_columns_ * prepared_bits + 7) / 8;
  mark_row_bytes_ = static_cast<uint32_t>((uint64_t{prepared_bits} * w + 7) / 8);
  page_row_bytes_ = static_cast<uint32_t>((uint64_t{24} * page_width + 7) / 8);
  const uint64_t fetched = image_.PackedRowBytes();
  try {
    // One block holds three rows one after another; BlendRow finds them again from the same sizes,
    // so a change to one size must be made in both places.
    buffer_.resize(mark_row_bytes_ + fetched + page_row_bytes_);
  } catch (const std::bad_alloc&) {
    return kWatermarkNoMemory;
  }
  // Set last, so a value other than -1 means that the whole placement succeeded.
  last_row_ = last_row;
  return 0;
}

// Works on count pixels in place, with 3 bytes per page pixel and 3 or 4 per mark pixel. The key
// colour marks blank paper: mode 3 treats blank and printed pixels differently, and mode 4 touches
// blank ones only.
void PageWatermark::BlendPixels(uint8_t* page, const uint8_t* mark, int32_t count) const {
  // The key has 16 bits per channel and the rows have 8, so only the high bytes are compared.
  const uint8_t k[3] = {static_cast<uint8_t>(key_.c[0] >> 8), static_cast<uint8_t>(key_.c[1] >> 8),
                        static_cast<uint8_t>(key_.c[2] >> 8)};
  const bool rgba = prepared_format_ == glib::EFormat::kRgba32;
  const int step = rgba ? 4 : 3;
  // Moves each channel towards the mark by a/255, rounding towards the old value: 200 towards 100
  // at alpha 128 gives 150, and alpha 255 gives exactly the mark.
  auto blend = [](uint8_t* p, const uint8_t* m, int a) {
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<uint8_t>(p[c] + (int{m[c]} - int{p[c]}) * a / 255);
  };
  auto is_key = [&](const uint8_t* p) { return p[0] == k[0] && p[1] == k[1] && p[2] == k[2]; };
  for (int32_t i = 0; i < count; ++i, page += 3, mark += step) {
    const int a = rgba ? mark[3] : 255;
    switch (blend_mode_) {
      case 0:
        if (a == 255)
          std::memcpy(page, mark, 3);
        else if (a != 0)
          blend(page, mark, a);
        break;
      case 1:
        std::memcpy(page, mark, 3);
        break;
      case 3:
        if (rgba) {
          if (is_key(page)) {
            blend(page, mark, a);
          } else if ((!is_key(mark) || mark[3] != 0) && a != 0) {
            // blend overwrites the page pixel, so the old colour is kept to measure how much the
            // mark changed it.
            uint8_t before[3] = {page[0], page[1], page[2]};
            blend(page, mark, a);
            const uint32_t d = ColourDistance2(page, before);
            // The less the blend changed the pixel, the stronger the push: no change gives 63, the
            // greatest distance gives 0. Light pixels are darkened and dark ones lightened, so a
            // mark of the page's own colour still shows: 200 over 200 becomes 137.
            int e = static_cast<int>((255 - d * 255 / 195075) / 4);
            if ((int{page[0]} + page[1] + page[2]) / 3 >= 128)
              e = -e;
            for (int c = 0; c < 3; ++c)
              page[c] = static_cast<uint8_t>(std::clamp(int{page[c]} + e, 0, 255));
          }
        } else if (is_key(page)) {
          std::memcpy(page, mark, 3);
        } else if (!is_key(mark)) {
          // Over print, a mark without alpha is written as its complement, 0x20 as 0xDF. Mark
          // pixels in the key colour leave the page as it is.
          for (int c = 0; c < 3; ++c)
            page[c] = static_cast<uint8_t>(~mark[c]);
        }
        break;
      case 4:
        // Printed pixels are left alone, so the mark appears to lie behind the page content.
        if (is_key(page)) {
          if (rgba)
            blend(page, mark, a);
          else
            std::memcpy(page, mark, 3);
        }
        break;
      default:
        break;
    }
  }
}

// Fetches one row of the mark, converts it if needed and blends it into a copy of the page row. It
// needs a successful Prepare with place set and a page row of at least page_row_bytes_ bytes. The
// result lies in buffer_, so the next BlendRow or Prepare invalidates it; on failure out is not
// written.
uint32_t PageWatermark::BlendRow(const uint8_t* page_row, uint8_t** out, int32_t index) {
  if (!page_row || !out || buffer_.empty() || index < 0 || index >= visible_height_)
    return kWatermarkFailed;
  uint8_t* prepared = buffer_.data();
  uint8_t* fetched = prepared + mark_row_bytes_;
  uint8_t* page = fetched + image_.PackedRowBytes();
  glib::CoreBitmap row;
  CopyBitmapHeader(image_, &row);
  row.height = 1;
  row.bytes_per_line = 0;
  row.pixels = fetched;
  // index counts visible rows, so the rows cut off at the top are added: with 30 rows skipped,
  // index 0 reads row 30 of the mark.
  glib::Pixmap::GetRect get(&row, 0, index + skip_rows_);
  // The operation lives on the stack and must not be deleted by Apply.
  get.delete_after_run = 0;
  if (!image_.Apply(&get).ok())
    return kWatermarkFailed;
  if (converter_) {
    // Wide RGBA samples are laid over the key colour before they lose their alpha.
    if (image_.format == glib::EFormat::kRgba64) {
      // At alpha 0 a sample becomes exactly the key, at 65535 it stays. The product of two 16-bit
      // values does not fit a 32-bit int, hence int64_t. Only the fetched copy changes, not
      // image_.
      auto* s = reinterpret_cast<uint16_t*>(fetched);
      for (int32_t x = 0; x < image_.width; ++x, s += 4)
        for (int c = 0; c < 3; ++c)
          s[c] = static_cast<uint16_t>(key_.c[c] + (int64_t{s[c]} - key_.c[c]) * s[3] / 65535);
    }
    if (!converter_->Convert(fetched, prepared))
      return kWatermarkFailed;
  } else {
    std::memcpy(prepared, fetched, mark_row_bytes_);
  }
  std::memcpy(page, page_row, page_row_bytes_);
  // The page offset is converted from pixels to bytes here, while skip_columns_ is in bytes
  // already.
  BlendPixels(page + static_cast<size_t>(first_column_) * 3, prepared + skip_columns_,
              visible_width_);
  *out = page;
  return 0;
}

// Takes position and margins from the settings again instead of the results of placement, so a
// Prepare without place is enough. With no block they all count as 0.
uint32_t PageWatermark::Apply(glib::Pixmap::Pixdata* page) {
  if (!page)
    return kWatermarkFailed;
  const bool text = block_ && block_->type == kWatermarkText;
  const int32_t hpos = block_ ? (text ? block_->text.pos_x : block_->picture.pos_x) : 0;
  const int32_t vpos = block_ ? (text ? block_->text.pos_y : block_->picture.pos_y) : 0;
  const int32_t mx = block_ ? (text ? block_->text.margin_x : block_->picture.margin_x) : 0;
  const int32_t my = block_ ? (text ? block_->text.margin_y : block_->picture.margin_y) : 0;
  // The key travels in two arguments: the first channel in the low half and the second in the high
  // half of one value, then the third alone. 0x1111 and 0x2222 pack to 0x22221111.
  glib::Pixmap::Watermark op(&image_, PositionSign(hpos), PositionSign(vpos), mx, my,
                             static_cast<float>(angle_), stretch_, true, blend_mode_,
                             uint32_t{key_.c[0]} | (uint32_t{key_.c[1]} << 16), key_.c[2]);
  op.keep_format = 1;
  op.delete_after_run = 0;
  return page->Apply(&op, nullptr).ok() ? 0 : kWatermarkFailed;
}

}  // namespace engine
