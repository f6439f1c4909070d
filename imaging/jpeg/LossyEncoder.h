// What the two DCT-based JPEG encoders share (ITU-T T.81 Annexes F and G): the pixel layout
// checks, quantisation tables scaled by quality, MCU geometry and per-scan block layouts,
// and the conversion of each row into level-shifted component planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/jpeg/BaseEncoder.h"
#include "imaging/jpeg/Dct.h"
#include "imaging/jpeg/EncodeKernels.h"

namespace glib::Libjpeg {

// The block layout of one scan.
struct WriteScanInfo {
  Downsampler downsamplers[4] = {};
  int count = 0;  // components in the scan
  int components[4] = {};
  int mcu_width = 0;  // in full-resolution pixels
  int mcu_height = 0;
  int blocks_across[4] = {};
  int blocks_down[4] = {};
  int ratio_h[4] = {};  // Hmax / H: full-resolution columns per block column
  int ratio_v[4] = {};
  int mcus_per_row = 0;
  int mcu_rows = 0;
  int padded_width = 0;
  int padded_height = 0;
};

// Entropy-coder state of one scan: DC predictors, end-of-band runs, restart countdown.
struct ScanState {
  int32_t predictors[4] = {};
  uint32_t eob_run = 0;
  int countdown = 0;
};

class LossyEncoder : public BaseEncoder {
 public:
  using BaseEncoder::BaseEncoder;
  ~LossyEncoder() override;
  ERetcode Setup() override;
  // Buffers the row; at a complete MCU row codes it with the current scan's layout (or, in
  // the statistics pass, counts the symbols of every scan).
  ERetcode EncodeRow(const uint8_t* row) override;

 protected:
  // Codes one quantised block of component c in the current scan.
  virtual void CodeBlock(int scan, int c, const int32_t* quantised) = 0;
  // Called before the restart marker is written.
  virtual void BeforeRestart() {}

  // Quantisation table from a T.81 Annex K base table at the writer's quality; divisors get
  // 8 x the value, matching the forward DCT's scale.
  void BuildQuantTable(const uint16_t* base,
                       int32_t* divisors,
                       uint16_t* dqt,
                       bool force_baseline) const;
  // The luminance table (and for a colour frame the chrominance one, which components 2 and
  // 3 share) at the writer's quality, then the quantisation tables of their divisors.
  void PrepareQuantTables(bool force_baseline);
  void WriteDQT(const uint16_t* table, int id);
  // Frame geometry and one layout per scan of the writer's list; BADA for a scan that names
  // no component or one the frame does not have.
  ERetcode SetupGeometry();
  ERetcode AllocatePlanes();
  // Geometry and planes of the writer's scan list, and the restart interval in MCUs (none
  // when that count does not fit DRI's 16 bits).
  ERetcode SetupFrame();

  // Converts one row into the planes; true while the MCU row of the layout is incomplete.
  bool BufferRow(const uint8_t* row) { return Buffer(row, all_layout_); }
  bool BufferScanRow(const uint8_t* row, const WriteScanInfo& layout) {
    return Buffer(row, layout);
  }

  // One block of an MCU: scan component i (component c) at plane position x, y.
  struct McuBlock {
    int i;
    int c;
    int x;
    int y;
  };
  // A frame's sampling factors allow at most 10 blocks per MCU.
  static constexpr int kMaxMcuBlocks = 10;

  // Forward DCT (through each component's downsampler) of the n blocks of one MCU,
  // quantised with each component's divisors into natural order. Blocks go through the
  // transform two at a time where the kernels allow it.
  void TransformBlocks(const WriteScanInfo& layout,
                       const McuBlock* blocks,
                       int n,
                       int32_t (*quantised)[64]);

  // Calls mcu(blocks, n) with the n blocks of each MCU of the layout in one buffered MCU row
  // at plane row offset y0, in coding order, and before each MCU restart() when a restart
  // interval ends.
  template <typename Restart, typename Mcu>
  void ForEachMcu(const WriteScanInfo& layout,
                  int y0,
                  int* countdown,
                  Restart&& restart,
                  Mcu&& mcu) {
    McuBlock blocks[kMaxMcuBlocks];
    for (int mx = 0; mx < layout.mcus_per_row; ++mx) {
      if (restart_mcus_ != 0) {
        if (*countdown == 0) {
          restart();
          *countdown = restart_mcus_;
        }
        --*countdown;
      }
      int n = 0;
      for (int i = 0; i < layout.count; ++i) {
        for (int by = 0; by < layout.blocks_down[i]; ++by) {
          for (int bx = 0; bx < layout.blocks_across[i] && n < kMaxMcuBlocks; ++bx) {
            blocks[n++] = McuBlock{i, layout.components[i],
                                   mx * layout.mcu_width + bx * 8 * layout.ratio_h[i],
                                   y0 + by * 8 * layout.ratio_v[i]};
          }
        }
      }
      mcu(static_cast<const McuBlock*>(blocks), n);
    }
  }

  // The statistics pass: walks every scan of the list over the frame MCU row just buffered,
  // in the order and with the restart boundaries that its coding pass will have.
  void GatherStatistics();
  virtual void CountBlock(int scan, int i, int c, const int32_t* quantised, ScanState* state) = 0;
  virtual void CountRestart(int scan, ScanState* state) = 0;

  // Samples of the scans: 8 or 12 bits.
  void (*fdct_)(const int32_t*, int, int32_t*) = ForwardDCT8;
  // Two blocks at once for 8-bit samples; null for 12-bit ones.
  ForwardDctPair fdct_pair_ = nullptr;
  // The scalar or SIMD kernels, chosen once per picture; both give the same results.
  const EncodeKernels* kernels_ = &ScalarEncodeKernels();
  int mcu_width_ = 0;
  int mcu_height_ = 0;
  int mcu_rows_ = 0;
  int mcus_per_row_ = 0;
  int padded_width_ = 0;
  int padded_height_ = 0;
  int32_t divisors_[4][64] = {};
  QuantTable quant_tables_[4] = {};  // of divisors_, made by PrepareQuantTables
  uint16_t quant_[2][64] = {};
  int rows_buffered_ = 0;
  int frame_mcu_row_ = 0;  // frame MCU rows buffered so far (statistics pass)
  // Restart interval in MCUs (DRI), 0 for none.
  int restart_mcus_ = 0;
  std::vector<WriteScanInfo> layouts_;
  WriteScanInfo all_layout_;
  std::vector<ScanState> statistics_states_;

 private:
  WriteScanInfo MakeLayout(uint8_t mask) const;
  bool Buffer(const uint8_t* row, const WriteScanInfo& layout);
  void ConvertRow(const uint8_t* row, int y);

  // Left uninitialised: every sample a block reads is written first, by the row conversion,
  // the right-edge fill or the bottom-edge copy of the same MCU row.
  struct PlaneBuffer {
    std::unique_ptr<int32_t[]> data;
    size_t size = 0;
  };
  PlaneBuffer planes_;
  int32_t* plane_[4] = {};
  int stride_ = 0;
};

}  // namespace glib::Libjpeg
