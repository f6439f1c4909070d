#include "engine/raster/WatermarkMarker.h"

#include <memory>

#include "engine/raster/PageWatermark.h"
#include "engine/raster/RZSession.h"
#include "imaging/pixmap/CreateFromEMF.h"

namespace engine {

namespace {

// Transparent parts of a watermark are laid over white paper.
constexpr Color48 kPaper{{65535, 65535, 65535}};

class WatermarkMarker : public PageMarker {
 public:
  DWORD Prepare(int32_t width,
                int32_t height,
                float x_dpi,
                float y_dpi,
                const BYTE* block,
                bool place) override {
    // Text is drawn through GDI+, which runs while the marker lives.
    if (!block || !gdiplus_.Startup())
      return kWatermarkFailed;
    return mark_.Prepare(width, height, x_dpi, y_dpi,
                         reinterpret_cast<const WatermarkBlock*>(block), kPaper, place);
  }
  // The session counts page rows; the watermark counts from its first visible row.
  DWORD BlendRow(const uint8_t* row, const uint8_t** out, int32_t index) override {
    uint8_t* blended = nullptr;
    const uint32_t code = mark_.BlendRow(row, &blended, index - mark_.first_row());
    *out = blended;
    return code;
  }
  DWORD Apply(glib::Lmcore::Image* image) override { return mark_.Apply(image); }
  int32_t first_row() const override { return mark_.first_row(); }
  int32_t last_row() const override { return mark_.last_row(); }
  // The watermark is drawn in one step: there is no progress to report.
  void SetProgress(glib::ProgressCallback, void*) override {}

 private:
  glib::GdiPlusInit gdiplus_;
  PageWatermark mark_;
};

}  // namespace

void InstallPageWatermark() {
  SetPageMarkerFactory([] { return std::make_unique<WatermarkMarker>(); });
}

}  // namespace engine
