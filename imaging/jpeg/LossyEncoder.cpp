// The lossy encoding core: layout checks, quantisation, geometry, row buffering and colour
// conversion (ITU-T T.81 Annex A; JFIF YCbCr), and the statistics walk for optimised tables.
#include "imaging/jpeg/LossyEncoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/base/system/Memory.h"
#include "imaging/codec/CheckSamplingFactors.h"
#include "imaging/jpeg/ColorTables.h"
#include "imaging/jpeg/JpegTables.h"

namespace glib::Libjpeg {

namespace {

int ExpectedComponents(uint32_t color_type) {
  switch (color_type) {
    case kColorGray:
      return 1;
    case kColorRGB:
    case kColorYCbCr:
      return 3;
    case kColorCMYK:
    case kColorYCbCrK:
      return 4;
    default:
      return 0;
  }
}

// The sample planes of the last picture this thread encoded, kept for the next one: fresh
// memory costs a page fault per page on first touch, which for a page-sized picture is a
// noticeable share of encoding it. Planes above kKeptPlaneBytes are released instead.
constexpr size_t kKeptPlaneBytes = size_t{16} << 20;
thread_local std::unique_ptr<int32_t[]> t_spare_planes;
thread_local size_t t_spare_size = 0;

}  // namespace

LossyEncoder::~LossyEncoder() {
  if (planes_.size * sizeof(int32_t) <= kKeptPlaneBytes && planes_.size > t_spare_size) {
    t_spare_planes = std::move(planes_.data);
    t_spare_size = planes_.size;
  }
}

ERetcode LossyEncoder::Setup() {
  TSL_RETURN_IF_ERROR(BaseEncoder::Setup());
  if (input_bits_ != 8 && input_bits_ != 12) {
    return kUNSF;
  }
  if (input_samples_ != 1 && input_samples_ != 3 && input_samples_ != 4) {
    return kBADA;
  }
  if ((precision_ != 8 && precision_ != 12) || ExpectedComponents(model_color_type_) == 0 ||
      ExpectedComponents(model_color_type_) != components_) {
    return writer_->ReportUnsupported(kUNSF, false);
  }
  // The row conversion reads `components` samples of the model's depth from each pixel.
  if (input_bits_ != precision_ || input_samples_ < components_) {
    return kBADA;
  }
  if (writer_->frame_kind == kFrameBaseline && precision_ == 12) {
    return kBADA;
  }
  if (precision_ == 12) {
    fdct_ = ForwardDCT12;
    (void)BuildColorTables12();
  } else {
    kernels_ = &SelectEncodeKernels();
    fdct_ = kernels_->fdct8;
    fdct_pair_ = kernels_->fdct8_pair;
    (void)BuildColorTables8();
  }
  // Subsampling only for the YCbCr models, and only ratios that a downsampler serves.
  bool keep = components_ > 1 && CheckSamplingFactors(writer_->sampling, components_) &&
              (model_color_type_ == kColorYCbCr || model_color_type_ == kColorYCbCrK);
  if (keep) {
    int hmax = 1, vmax = 1;
    for (int c = 0; c < components_; ++c) {
      hmax = std::max(hmax, writer_->sampling[c] >> 4);
      vmax = std::max(vmax, writer_->sampling[c] & 15);
    }
    for (int c = 0; c < components_ && keep; ++c) {
      const int h = writer_->sampling[c] >> 4, v = writer_->sampling[c] & 15;
      const int key = ((hmax / h) << 4) | (vmax / v);
      keep = hmax % h == 0 && vmax % v == 0 && (key == 0x11 || DownsamplerForKey(key) != nullptr);
    }
  }
  if (!keep) {
    std::fill(writer_->sampling, writer_->sampling + 4, uint8_t{0x11});
  }
  return kRCOK;
}

void LossyEncoder::BuildQuantTable(const uint16_t* base,
                                   int32_t* divisors,
                                   uint16_t* dqt,
                                   bool force_baseline) const {
  const int q = writer_->quality;
  int scale;
  if (q <= 0) {
    scale = 5000;
  } else if (q > 100) {
    scale = 0;
  } else if (q >= 50) {
    scale = 200 - 2 * q;
  } else {
    scale = 5000 / q;
  }
  for (int i = 0; i < 64; ++i) {
    int v = (base[i] * scale + 50) / 100;
    v = std::clamp(v, 1, 32767);
    if (force_baseline && v > 255) {
      v = 255;
    }
    dqt[i] = static_cast<uint16_t>(v);
    divisors[i] = 8 * v;
  }
}

void LossyEncoder::PrepareQuantTables(bool force_baseline) {
  BuildQuantTable(kLuminanceQuant, divisors_[0], quant_[0], force_baseline);
  if (components_ > 1) {
    BuildQuantTable(kChrominanceQuant, divisors_[1], quant_[1], force_baseline);
    std::memcpy(divisors_[2], divisors_[1], sizeof(divisors_[1]));
    std::memcpy(divisors_[3], divisors_[0], sizeof(divisors_[0]));
  }
  for (int c = 0; c < 4; ++c) {
    MakeQuantTable(divisors_[c], &quant_tables_[c]);
  }
}

void LossyEncoder::WriteDQT(const uint16_t* table, int id) {
  bool wide = false;
  for (int i = 0; i < 64; ++i) {
    wide = wide || table[i] > 255;
  }
  uint8_t payload[1 + 128];
  payload[0] = static_cast<uint8_t>(((wide ? 1 : 0) << 4) | id);
  int pos = 1;
  for (int k = 0; k < 64; ++k) {
    const uint16_t v = table[kZigZag[k]];
    if (wide) {
      payload[pos++] = static_cast<uint8_t>(v >> 8);
    }
    payload[pos++] = static_cast<uint8_t>(v);
  }
  WriteMarkerSegment(0xDB, static_cast<uint16_t>(pos), payload);
}

WriteScanInfo LossyEncoder::MakeLayout(uint8_t mask) const {
  WriteScanInfo info;
  const int hmax = mcu_width_ / 8, vmax = mcu_height_ / 8;
  for (int c = 0; c < components_; ++c) {
    if ((mask & (1 << c)) != 0) {
      info.components[info.count++] = c;
    }
  }
  for (int i = 0; i < info.count; ++i) {
    const int c = info.components[i];
    const int h = writer_->sampling[c] >> 4, v = writer_->sampling[c] & 15;
    info.ratio_h[i] = hmax / h;
    info.ratio_v[i] = vmax / v;
    info.downsamplers[i] = DownsamplerForKey((info.ratio_h[i] << 4) | info.ratio_v[i]);
    info.blocks_across[i] = info.count == 1 ? 1 : h;
    info.blocks_down[i] = info.count == 1 ? 1 : v;
  }
  if (info.count == 1) {
    info.mcu_width = 8 * info.ratio_h[0];
    info.mcu_height = 8 * info.ratio_v[0];
  } else {
    info.mcu_width = mcu_width_;
    info.mcu_height = mcu_height_;
  }
  info.mcus_per_row = (width_ + info.mcu_width - 1) / info.mcu_width;
  info.mcu_rows = (height_ + info.mcu_height - 1) / info.mcu_height;
  info.padded_width = info.mcus_per_row * info.mcu_width;
  info.padded_height = info.mcu_rows * info.mcu_height;
  return info;
}

ERetcode LossyEncoder::SetupGeometry() {
  int hmax = 1, vmax = 1;
  for (int c = 0; c < components_; ++c) {
    hmax = std::max(hmax, writer_->sampling[c] >> 4);
    vmax = std::max(vmax, writer_->sampling[c] & 15);
  }
  mcu_width_ = 8 * hmax;
  mcu_height_ = 8 * vmax;
  mcus_per_row_ = (width_ + mcu_width_ - 1) / mcu_width_;
  mcu_rows_ = (height_ + mcu_height_ - 1) / mcu_height_;
  padded_width_ = mcus_per_row_ * mcu_width_;
  padded_height_ = mcu_rows_ * mcu_height_;
  const uint8_t all = static_cast<uint8_t>((1 << components_) - 1);
  layouts_.clear();
  for (const ScanDesc& scan : writer_->scans) {
    if ((scan.mask & 0x0F) == 0 || (scan.mask & ~all) != 0) {
      return kBADA;
    }
    layouts_.push_back(MakeLayout(scan.mask));
  }
  all_layout_ = MakeLayout(all);
  statistics_states_.assign(layouts_.size(), ScanState{});
  return kRCOK;
}

ERetcode LossyEncoder::SetupFrame() {
  TSL_RETURN_IF_ERROR(SetupGeometry());
  TSL_RETURN_IF_ERROR(AllocatePlanes());
  if (int64_t{mcus_per_row_} * restart_interval_ > 65535) {
    restart_interval_ = 0;
  }
  restart_mcus_ = mcus_per_row_ * restart_interval_;
  return kRCOK;
}

ERetcode LossyEncoder::AllocatePlanes() {
  stride_ = padded_width_;
  const size_t plane = size_t{static_cast<size_t>(mcu_height_)} * static_cast<size_t>(stride_);
  const size_t needed = plane * static_cast<size_t>(components_);
  if (planes_.size < needed && t_spare_size >= needed) {
    planes_.data = std::move(t_spare_planes);
    planes_.size = t_spare_size;
    t_spare_size = 0;
  }
  if (planes_.size < needed) {
    // Default-initialised: no zero fill, and so no page touched before a row is converted.
    planes_.data.reset(new (std::nothrow) int32_t[needed]);
    if (planes_.data == nullptr) {
      planes_.size = 0;
      return kOMEM;
    }
    planes_.size = needed;
    // Every plane row is written before it is read, so the whole block will be touched: have
    // its pages mapped in one step rather than one fault at a time as rows arrive.
    PrefaultForWrite(planes_.data.get(), needed * sizeof(int32_t));
  }
  for (int c = 0; c < components_; ++c) {
    plane_[c] = planes_.data.get() + plane * static_cast<size_t>(c);
  }
  return kRCOK;
}

void LossyEncoder::ConvertRow(const uint8_t* row, int y) {
  int32_t* p[4] = {};
  for (int c = 0; c < components_; ++c) {
    p[c] = plane_[c] + static_cast<ptrdiff_t>(y) * stride_;
  }
  const int n = input_samples_;
  const bool cmyk_pixels = (input_color_type_ & 0x3F) == kColorCMYK;
  if (precision_ == 8) {
    const ColorTable& t = BuildColorTables8();
    auto ycc = [&t](int r, int g, int b, int32_t* out) {
      out[0] = ((t.r_y[r] + t.g_y[g] + t.b_y[b]) >> 16) - 128;
      out[1] = ((t.r_cb[r] + t.g_cb[g] + t.b_cb[b]) >> 16) - 128;
      out[2] = ((t.b_cb[r] + t.g_cr[g] + t.b_cr[b]) >> 16) - 128;
    };
    if (model_color_type_ == kColorYCbCr && (n == 3 || n == 4)) {
      // The common case on its own, without a per-pixel switch.
      kernels_->rgb_to_ycc(row, width_, n, p[0], p[1], p[2]);
      return;
    }
    for (int x = 0; x < width_; ++x) {
      const uint8_t* s = row + static_cast<ptrdiff_t>(x) * n;
      int32_t v[4];
      switch (model_color_type_) {
        case kColorGray:
          p[0][x] = s[0] - 128;
          continue;
        case kColorRGB:
          p[0][x] = s[0] - 128;
          p[1][x] = s[1] - 128;
          p[2][x] = s[2] - 128;
          continue;
        case kColorYCbCr:
          ycc(s[0], s[1], s[2], v);
          p[0][x] = v[0];
          p[1][x] = v[1];
          p[2][x] = v[2];
          continue;
        case kColorCMYK:
          p[0][x] = s[0] - 128;
          p[1][x] = s[1] - 128;
          p[2][x] = s[2] - 128;
          // CMYK pixels store K inverted, as Adobe CMYK files do; RGBA rows (an RGB source)
          // carry the filled alpha there already.
          p[3][x] = (cmyk_pixels ? 255 - s[3] : s[3]) - 128;
          continue;
        default:  // YCbCrK
          ycc(255 - s[0], 255 - s[1], 255 - s[2], v);
          p[0][x] = v[0];
          p[1][x] = v[1];
          p[2][x] = v[2];
          p[3][x] = (cmyk_pixels ? 255 - s[3] : s[3]) - 128;
          continue;
      }
    }
    return;
  }
  const ColorTable& t = BuildColorTables12();
  auto ycc = [&t](int r, int g, int b, int32_t* out) {
    out[0] = ((t.r_y[r] + t.g_y[g] + t.b_y[b]) >> 16) - 2048;
    out[1] = ((t.r_cb[r] + t.g_cb[g] + t.b_cb[b]) >> 16) - 2048;
    out[2] = ((t.b_cb[r] + t.g_cr[g] + t.b_cr[b]) >> 16) - 2048;
  };
  for (int x = 0; x < width_; ++x) {
    uint16_t s[4] = {};
    std::memcpy(s, row + static_cast<ptrdiff_t>(x) * n * 2, static_cast<size_t>(n) * 2);
    for (uint16_t& value : s) {
      value = std::min<uint16_t>(value, 4095);  // 12-bit words may carry stray high bits
    }
    int32_t v[4];
    switch (model_color_type_) {
      case kColorYCbCr:
        ycc(s[0], s[1], s[2], v);
        break;
      case kColorYCbCrK:
        ycc(4095 - s[0], 4095 - s[1], 4095 - s[2], v);
        v[3] = s[3] - 2048;
        break;
      default:  // gray, RGB, CMYK: each sample level-shifted as it comes
        for (int c = 0; c < components_; ++c) {
          v[c] = s[c] - 2048;
        }
        break;
    }
    for (int c = 0; c < components_; ++c) {
      p[c][x] = v[c];
    }
  }
}

bool LossyEncoder::Buffer(const uint8_t* row, const WriteScanInfo& layout) {
  const int y = rows_buffered_;
  ConvertRow(row, y);
  for (int c = 0; c < components_; ++c) {
    int32_t* line = plane_[c] + static_cast<ptrdiff_t>(y) * stride_;
    std::fill(line + width_, line + layout.padded_width, line[width_ - 1]);
  }
  ++rows_buffered_;
  const bool last = writer_->row_counter == height_ - 1;
  if (rows_buffered_ < layout.mcu_height && !last) {
    return true;
  }
  for (int c = 0; c < components_; ++c) {
    const int32_t* line = plane_[c] + static_cast<ptrdiff_t>(y) * stride_;
    for (int r = rows_buffered_; r < layout.mcu_height; ++r) {
      std::copy(line, line + layout.padded_width, plane_[c] + static_cast<ptrdiff_t>(r) * stride_);
    }
  }
  rows_buffered_ = 0;
  return false;
}

void LossyEncoder::TransformBlocks(const WriteScanInfo& layout,
                                   const McuBlock* blocks,
                                   int n,
                                   int32_t (*quantised)[64]) {
  // Each block's samples: in the plane, or downsampled into `reduced` (rows 8 apart).
  int32_t reduced[kMaxMcuBlocks][64];
  const int32_t* source[kMaxMcuBlocks];
  int step[kMaxMcuBlocks];
  for (int k = 0; k < n; ++k) {
    const McuBlock& b = blocks[k];
    const int32_t* at = plane_[b.c] + static_cast<ptrdiff_t>(b.y) * stride_ + b.x;
    const Downsampler downsample = layout.downsamplers[b.i];
    if (downsample != nullptr) {
      (downsample == DownsampleH2V2 ? kernels_->h2v2 : downsample)(reduced[k], at, stride_);
      source[k] = reduced[k];
      step[k] = 8;
    } else {
      source[k] = at;
      step[k] = stride_;
    }
  }
  int32_t coefficients[2][64];
  for (int k = 0; k < n;) {
    if (fdct_pair_ != nullptr && k + 1 < n && step[k] == step[k + 1]) {
      fdct_pair_(source[k], source[k + 1], step[k], coefficients[0], coefficients[1]);
      kernels_->quantise(coefficients[0], quant_tables_[blocks[k].c], quantised[k]);
      kernels_->quantise(coefficients[1], quant_tables_[blocks[k + 1].c], quantised[k + 1]);
      k += 2;
    } else {
      fdct_(source[k], step[k], coefficients[0]);
      kernels_->quantise(coefficients[0], quant_tables_[blocks[k].c], quantised[k]);
      ++k;
    }
  }
}

ERetcode LossyEncoder::EncodeRow(const uint8_t* row) {
  if (writer_->optimize && writer_->pass_counter == 0) {
    if (!BufferRow(row)) {
      GatherStatistics();
    }
    return kRCOK;
  }
  const int scan = CurrentScan();
  if (scan < 0 || static_cast<size_t>(scan) >= layouts_.size()) {
    return kIERR;
  }
  const WriteScanInfo& layout = layouts_[static_cast<size_t>(scan)];
  if (BufferScanRow(row, layout)) {
    return kRCOK;
  }
  ForEachMcu(
      layout, 0, &restart_countdown_,
      [&] {
        BeforeRestart();
        FlushBits();
        WriteMarkerSegment(static_cast<uint8_t>(0xD0 + restart_counter_), 0, nullptr);
        restart_counter_ = (restart_counter_ + 1) & 7;
        std::fill(dc_predictors_, dc_predictors_ + 4, 0);
      },
      [&](const McuBlock* blocks, int n) {
        int32_t q[kMaxMcuBlocks][64];
        TransformBlocks(layout, blocks, n, q);
        for (int k = 0; k < n; ++k) {
          CodeBlock(scan, blocks[k].c, q[k]);
        }
      });
  return kRCOK;
}

void LossyEncoder::GatherStatistics() {
  for (size_t s = 0; s < layouts_.size(); ++s) {
    const WriteScanInfo& layout = layouts_[s];
    ScanState& state = statistics_states_[s];
    if (frame_mcu_row_ == 0) {
      state = ScanState{};
      state.countdown = restart_mcus_;
    }
    const int per_frame_row = mcu_height_ / layout.mcu_height;
    for (int r = 0; r < per_frame_row; ++r) {
      if (frame_mcu_row_ * per_frame_row + r >= layout.mcu_rows) {
        break;
      }
      ForEachMcu(
          layout, r * layout.mcu_height, &state.countdown,
          [&] {
            CountRestart(static_cast<int>(s), &state);
            std::fill(state.predictors, state.predictors + 4, 0);
          },
          [&](const McuBlock* blocks, int n) {
            int32_t q[kMaxMcuBlocks][64];
            TransformBlocks(layout, blocks, n, q);
            for (int k = 0; k < n; ++k) {
              CountBlock(static_cast<int>(s), blocks[k].i, blocks[k].c, q[k], &state);
            }
          });
    }
  }
  ++frame_mcu_row_;
}

}  // namespace glib::Libjpeg
