// PageWatermark: the job's text or picture watermark of a page. Prepare renders the watermark
// once per page into a small image; the stripe writers then blend it into the page rows as they
// arrive (BlendRow), or the end-of-page pipeline lays it onto the finished page (Apply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/shared/Records.h"
#include "imaging/base/Color.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/pixmap/Image.h"

namespace engine {

#pragma pack(push, 1)
// The watermark block of the job settings: the type, then the text or the picture settings
// (both start with the embossing byte, stretch, position, angle and margins).
struct WatermarkBlock {
  BYTE type;  // kWatermarkNone, kWatermarkText, kWatermarkPicture
  BYTE reserved;
  union {
    WatermarkText text;
    WatermarkPicture picture;
  };
};
#pragma pack(pop)
static_assert(sizeof(WatermarkBlock) == 548);
static_assert(offsetof(WatermarkBlock, text.face) == 284);
static_assert(offsetof(WatermarkBlock, text.color) == 352);

inline constexpr BYTE kWatermarkNone = 0, kWatermarkText = 1, kWatermarkPicture = 2;
inline constexpr BYTE kEmbossStamp = 0, kEmbossWatermark = 1, kEmbossBackground = 2;

// Engine codes of Prepare, BlendRow and Apply.
inline constexpr uint32_t kWatermarkFailed = 0xE1010001;
inline constexpr uint32_t kWatermarkUnreadable = 0xE1010002;
inline constexpr uint32_t kWatermarkNothingToDraw = 0xE1010005;
inline constexpr uint32_t kWatermarkNoMemory = 0xE1010007;
inline constexpr uint32_t kWatermarkFileMissing = 0xE1010010;

// 0xAARRGGBB from a Windows colour value (0x00BBGGRR) and an alpha byte.
uint32_t ColorRefToArgb(uint32_t color, uint8_t alpha);
// The sum of the squared differences of the first three bytes of two pixels.
uint32_t ColourDistance2(const uint8_t* a, const uint8_t* b);
// -1 and 1 stay; anything else is 0 (centre).
int32_t PositionSign(int32_t position);
// The bounding size of a width x height rectangle rotated by angle degrees.
void RotatedSize(int32_t width,
                 int32_t height,
                 double angle,
                 int32_t* out_width,
                 int32_t* out_height);
// The header of an image (size, row layout, format, palette) without its pixels.
void CopyBitmapHeader(const glib::CoreBitmap& from, glib::CoreBitmap* to);

class PageWatermark {
 public:
  PageWatermark() = default;
  PageWatermark(const PageWatermark&) = delete;
  PageWatermark& operator=(const PageWatermark&) = delete;
  ~PageWatermark() = default;

  // Renders the watermark for a page of page_width x page_height pixels at the resolution; with
  // place set, also places it on the page and readies the row blend. 0; kWatermarkNothingToDraw
  // (no usable area, nothing visible); kWatermarkFileMissing; kWatermarkUnreadable;
  // kWatermarkNoMemory; the engine code of a failed image operation. The block is borrowed.
  uint32_t Prepare(int32_t page_width,
                   int32_t page_height,
                   float x_dpi,
                   float y_dpi,
                   const WatermarkBlock* block,
                   Color48 key,
                   bool place);
  // Blends watermark row `index` (0 = the first visible row) into a copy of the 24-bit page row
  // and points out at the copy. 0, or kWatermarkFailed when the row cannot be read.
  uint32_t BlendRow(const uint8_t* page_row, uint8_t** out, int32_t index);
  // Lays the watermark onto the finished page (its own format kept). 0 or kWatermarkFailed.
  uint32_t Apply(glib::Pixmap::Pixdata* page);

  const glib::Lmcore::Image& image() const { return image_; }
  int32_t first_column() const { return first_column_; }
  int32_t first_row() const { return first_row_; }
  int32_t last_column() const { return last_column_; }
  int32_t last_row() const { return last_row_; }
  int32_t visible_width() const { return visible_width_; }
  int32_t visible_height() const { return visible_height_; }
  int32_t blend_mode() const { return blend_mode_; }

 private:
  uint32_t RenderText(int32_t usable_width, int32_t usable_height, float x_dpi, float y_dpi);
  uint32_t RenderPicture(int32_t usable_width, int32_t usable_height);
  void BlendPixels(uint8_t* page, const uint8_t* mark, int32_t count) const;

  glib::Lmcore::Image image_;
  std::unique_ptr<glib::PixelConverter> converter_;
  glib::EFormat prepared_format_ = glib::EFormat::kUnknown;
  uint32_t page_row_bytes_ = 0;
  uint32_t mark_row_bytes_ = 0;
  int32_t first_column_ = 0, first_row_ = 0, last_column_ = 0, last_row_ = -1;
  uint32_t skip_columns_ = 0;  // bytes into the prepared row after preparation
  int32_t skip_rows_ = 0;
  int32_t visible_width_ = 0, visible_height_ = 0;
  std::vector<uint8_t> buffer_;  // prepared row, fetched row, page row
  int32_t page_width_ = 0, page_height_ = 0;
  int32_t blend_mode_ = 0;
  const WatermarkBlock* block_ = nullptr;
  int32_t angle_ = 0;
  bool stretch_ = false;
  Color48 key_;
};

}  // namespace engine
