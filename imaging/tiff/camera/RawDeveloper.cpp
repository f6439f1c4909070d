/*
 * Turns raw sensor samples into finished RGB rows in two steps that share one buffer of four
 * 16-bit channels. Develop scales the samples in place, then hands the buffer to one demosaic
 * pass, or stops before it for linear data. Output takes a window of that buffer, applies the
 * camera matrix, derives a tone curve from a histogram and fills the bitmap. Develop has to run
 * first, since Output does no black, balance or demosaic work itself.
 */
#include "imaging/tiff/camera/RawDeveloper.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/spool/CoreBitmap.h"

namespace glib::Libtiff {

namespace {

const float kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

}  // namespace

ERetcode RawDeveloper::Develop(const DevelopRequest& r) {
  if (r.buffer == nullptr || r.width < 1 || r.height < 1) {
    return kBADA;
  }
  if (r.method < 0 || r.method > 4) {
    return kUNSF;
  }
  const size_t pixels = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
  float* multipliers = r.multipliers;
  float automatic[4];
  if (r.whiteBalance == 2) {
    // Automatic balance scales with its own multipliers; they replace the caller's.
    (void)AutoWhiteBalance(r.buffer, r.width, r.height, automatic, r.colors);
    // Copying the result back shows the caller the factors used; without a caller array the local
    // one carries them to the scaling below.
    if (multipliers != nullptr) {
      for (int c = 0; c < 4; ++c) {
        multipliers[c] = automatic[c];
      }
    } else {
      multipliers = automatic;
    }
  }
  // A depth outside 1 to 15 gives no shift. 12-bit data moves up by 4, so 4095 becomes 65520.
  const int shift = r.bits < 16 && r.bits > 0 ? 16 - r.bits : 0;
  if (r.bits < 16 || multipliers != nullptr || r.black != 0) {
    if (multipliers == nullptr && r.black == 0) {
      for (size_t i = 0; i < pixels * 4; ++i) {
        const uint32_t v = static_cast<uint32_t>(r.buffer[i]) << shift;
        // A sample above its stated depth is clipped, not wrapped: 5000 in 12-bit data would reach
        // 80000.
        r.buffer[i] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
      }
    } else {
      float ones[4] = {1, 1, 1, 1};
      float* m = multipliers != nullptr ? multipliers : ones;
      // The depth shift is folded into the multipliers, so one product does both jobs. A caller's
      // array keeps the enlarged factors.
      for (int c = 0; c < 4; ++c) {
        for (int s = 0; s < shift; ++s) {
          m[c] *= 2.0f;
        }
      }
      const int black = r.black;
      // With 12 bits, black 100 and a multiplier of 1.5 the factor is 24: sample 1000 gives 900 *
      // 24 = 21600, while 4000 gives 93600 and is cut to 65435.
      const double ceiling = 65535.0 - black;
      for (size_t p = 0; p < pixels; ++p) {
        uint16_t* pix = r.buffer + p * 4;
        for (int c = 0; c < 4; ++c) {
          const int v = pix[c];
          if (v <= black) {
            pix[c] = 0;
            continue;
          }
          double scaled = std::trunc((v - black) * static_cast<double>(m[c]));
          if (scaled > ceiling) {
            scaled = ceiling;
          }
          pix[c] = static_cast<uint16_t>(scaled < 0 ? 0 : scaled);
        }
      }
    }
  }
  if (r.linear) {
    return kRCOK;
  }
  int method = r.method;
  if (method != 0 && r.colors >= 4) {
    method = 1;  // the directional methods need three colours
  }
  const float(*rgb_cam)[4] = r.color != nullptr ? r.color->rgbCam : kIdentity;
  switch (method) {
    case 0:
      return InterpolateBilinear(r.buffer, r.width, r.height, r.filters, r.colors);
    case 1:
      return InterpolateVng(r.buffer, r.width, r.height, r.filters, r.colors);
    case 2:
      return InterpolatePpg(r.buffer, r.width, r.height, r.filters, r.colors);
    case 3:
      return InterpolateAhd(r.buffer, r.width, r.height, r.filters, r.colors, rgb_cam);
    default:
      return InterpolateAhdMedian(r.buffer, r.width, r.height, r.filters, r.colors, rgb_cam);
  }
}

ERetcode RawDeveloper::Output(MemoryBitmap* bitmap,
                              uint16_t* buffer,
                              int left,
                              int top,
                              int buffer_width,
                              int buffer_height,
                              const CameraColor* color) {
  if (buffer == nullptr || buffer_width < 1 || buffer_height < 1 || bitmap == nullptr ||
      bitmap->header.pixels == nullptr || left < 0 || top < 0) {
    return kBADA;
  }
  const int out_width = bitmap->header.width;
  const int out_height = bitmap->header.height;
  const EFormat format = bitmap->header.format;
  // The sums are widened to 64 bits so that a large offset cannot overflow and slip past the
  // bounds test.
  if (out_width < 1 || out_height < 1 || static_cast<int64_t>(left) + out_width > buffer_width ||
      static_cast<int64_t>(top) + out_height > buffer_height ||
      (format != EFormat::kRgb24 && format != EFormat::kRgb48)) {
    return kBADA;
  }
  const bool wide = format == EFormat::kRgb48;
  const uint64_t row_bytes = bitmap->header.GetRowBytes();
  ProgressCounter progress(static_cast<uint32_t>(out_width), static_cast<uint32_t>(out_height),
                           progress_, user_data_, "prepare...");
  auto covered = [&](int y) {
    return buffer + (static_cast<size_t>(top + y) * buffer_width + left) * 4;
  };
  std::vector<uint16_t> curve;
  if (color != nullptr) {
    std::vector<uint32_t> histogram(size_t{3} * 8192, 0);
    const int colors = color->colors < 4 ? (color->colors < 1 ? 1 : color->colors) : 4;
    // This pass overwrites channels 0 to 2 of the window, so a second call with colour on the same
    // buffer would apply the matrix twice.
    for (int y = 0; y < out_height; ++y) {
      uint16_t* pix = covered(y);
      for (int x = 0; x < out_width; ++x, pix += 4) {
        float out[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
          for (int c = 0; c < colors; ++c) {
            out[i] += color->rgbCam[i][c] * pix[c];
          }
        }
        // Storing waits until all three sums are done, because pix is both their source and the
        // target.
        for (int i = 0; i < 3; ++i) {
          const float v = out[i] < 0 ? 0 : (out[i] > 65535 ? 65535 : out[i]);
          pix[i] = static_cast<uint16_t>(v);
          ++histogram[i * 8192 + (pix[i] >> 3)];
        }
      }
    }
    // The scan below walks down from the brightest bin until it has passed more than 1% of the
    // pixels, 10000 in a 1000 x 1000 window.
    const int perc = static_cast<int>(static_cast<double>(out_width) * out_height * 0.01);
    int white = 0;
    for (int c = 0; c < 3; ++c) {
      int64_t total = 0;
      int val = 8191;
      for (; val >= 33; --val) {
        total += histogram[c * 8192 + val];
        if (total > perc) {
          break;
        }
      }
      // A dark channel ends at bin 32, which keeps the white point above zero for the division
      // below.
      if (val < 33) {
        val = 32;
      }
      // The brightest channel decides, so all three are scaled alike.
      white = std::max(white, val);
    }
    const float brightness = color->brightness > 0 ? color->brightness : 1.0f;
    // Bins are 8 levels wide: bin 4096 stands for 32768, and a brightness of 2 halves that to
    // 16384, doubling r for each sample.
    const float white_point = white * 8 / brightness;
    curve.resize(65536);
    for (int i = 0; i < 65536; ++i) {
      double r = i / static_cast<double>(white_point);
      if (color->gamma) {
        // Half the white point gives about 0.7055 here, hence 180 in an 8-bit bitmap; samples from
        // the white point up reach the limit.
        r = r <= 0.018 ? 4.5 * r : 1.099 * std::pow(r, 0.45) - 0.099;
      }
      const double scaled = r * (wide ? 65536.0 : 256.0);
      const int limit = wide ? 65535 : 255;
      curve[i] = static_cast<uint16_t>(scaled >= limit ? limit : static_cast<int>(scaled));
    }
  }
  for (int y = 0; y < out_height; ++y) {
    const uint16_t* pix = covered(y);
    uint8_t* row = bitmap->header.pixels + row_bytes * static_cast<uint64_t>(y);
    for (int x = 0; x < out_width; ++x, pix += 4) {
      uint16_t bgr[3] = {pix[2], pix[1], pix[0]};
      // An empty curve means no colour was given: 16-bit output then takes the samples unchanged
      // and 8-bit output their high byte.
      if (!curve.empty()) {
        for (uint16_t& v : bgr) {
          v = curve[v];
        }
      } else if (!wide) {
        for (uint16_t& v : bgr) {
          v = static_cast<uint16_t>(v >> 8);
        }
      }
      if (wide) {
        auto* out = reinterpret_cast<uint16_t*>(row) + static_cast<size_t>(x) * 3;
        out[0] = bgr[0];
        out[1] = bgr[1];
        out[2] = bgr[2];
      } else {
        uint8_t* out = row + static_cast<size_t>(x) * 3;
        out[0] = static_cast<uint8_t>(bgr[0]);
        out[1] = static_cast<uint8_t>(bgr[1]);
        out[2] = static_cast<uint8_t>(bgr[2]);
      }
    }
    // A stop request ends the call with rows 0 to y already written.
    if (!progress.Step(static_cast<uint32_t>(y))) {
      return kUSRA;
    }
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
