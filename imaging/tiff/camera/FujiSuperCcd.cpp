// Fujifilm SuperCCD placement and rotation.
#include "imaging/tiff/camera/FujiSuperCcd.h"

#include <cmath>
#include <cstring>

#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

// Places the samples of diagonal sensor rows into a turned buffer and, after development,
// resamples that buffer upright. Both directions share one geometry: sample 0 of row 0 lands in
// row fw - 1, column 0, and the rotation starts its upright origin at that point. Without the
// layout bit and with fw = 4, samples 0 to 3 of row 0 go to (3,0), (3,1), (2,1) and (2,2).
void UnpackFujiSuperCcd(const RowPiece& piece, RawUnpackContext& context) {
  const auto* place = static_cast<const FujiPlacement*>(context.maker);
  if (place == nullptr || place->super_ccd_width <= 0)
    return;
  const int64_t fw = place->super_ccd_width;
  const int64_t samples = place->layout ? fw : fw * 2;
  for (int k = 0; k < piece.height; ++k) {
    const uint8_t* data = piece.source + uint64_t(k) * piece.source_stride;
    const int64_t i = int64_t{piece.y} + k;
    // Also stops at the end of the source row, so a short stride yields fewer samples.
    for (int64_t d = 0; d < samples && uint64_t(d) * 2 + 2 <= piece.source_stride; ++d) {
      const uint32_t value = uint32_t{data[2 * d]} << 8 | data[2 * d + 1];
      int64_t row, col;
      if (place->layout) {
        row = i / 2 + fw - d - 1;
        col = d + (i + 1) / 2;
      } else {
        row = fw + i - d / 2 - 1;
        col = i + (d + 1) / 2;
      }
      context.Store(row, col, value);
    }
  }
}

namespace {
// One upright pixel step moves this far in both rows and columns of the turned buffer.
const double kStep = std::sqrt(0.5);
}

void FujiRotatedSize(int super_ccd_width, int height, int* out_width, int* out_height) {
  *out_width = static_cast<int>((super_ccd_width - 1) / kStep);
  *out_height = static_cast<int>((height - super_ccd_width + 1) / kStep);
}

bool FujiRotate(const uint16_t* buffer,
                int width,
                int height,
                int super_ccd_width,
                int colors,
                uint16_t* out,
                int out_width,
                int out_height) {
  if (buffer == nullptr || out == nullptr || width < 2 || height < 2 || out_width < 1 ||
      out_height < 1 || colors < 1 || colors > 4)
    return false;
  std::memset(out, 0, uint64_t(out_width) * uint64_t(out_height) * 4 * sizeof(uint16_t));
  const double fw = super_ccd_width;
  for (int row = 0; row < out_height; ++row) {
    for (int col = 0; col < out_width; ++col) {
      const double r = (fw - 1) + (row - col) * kStep;
      const double c = (row + col) * kStep;
      // The blend also reads the next row and column, hence the limit of size minus 2. Points
      // outside stay zero from the memset.
      if (r < 0 || c < 0 || r > height - 2 || c > width - 2)
        continue;
      const int ur = static_cast<int>(r);
      const int uc = static_cast<int>(c);
      const double fr = r - ur;
      const double fc = c - uc;
      const uint16_t* p = buffer + (uint64_t(ur) * width + uc) * 4;
      const uint16_t* q = p + uint64_t(width) * 4;
      uint16_t* o = out + (uint64_t(row) * out_width + col) * 4;
      for (int i = 0; i < colors; ++i) {
        const double top = p[i] * (1 - fc) + p[i + 4] * fc;
        const double bottom = q[i] * (1 - fc) + q[i + 4] * fc;
        // The four weights add up to 1, so the result stays within 16 bits; the fraction is cut
        // off.
        o[i] = static_cast<uint16_t>(top * (1 - fr) + bottom * fr);
      }
    }
  }
  return true;
}

}  // namespace glib::Libtiff
