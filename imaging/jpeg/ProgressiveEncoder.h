// The progressive DCT encoder (SOF2, ITU-T T.81 Annex G) with spectral selection only: one
// interleaved DC scan, then one AC scan (1..63) per component; every scan re-reads the rows.
#pragma once

#include "imaging/jpeg/LossyEncoder.h"

namespace glib::Libjpeg {

class ProgressiveEncoder : public LossyEncoder {
 public:
  using LossyEncoder::LossyEncoder;
  ERetcode Setup() override;
  ERetcode WriteHeaders() override;
  ERetcode BeginScan() override;
  ERetcode EndScan() override;

 protected:
  void CodeBlock(int scan, int c, const int32_t* quantised) override;
  void BeforeRestart() override { EmitEOBRun(); }
  void CountBlock(int scan, int i, int c, const int32_t* quantised, ScanState* state) override;
  void CountRestart(int scan, ScanState* state) override;

 private:
  // The luminance and chrominance tables of one class (DC 0x00 or AC 0x10): optimal ones
  // from statistics tables `statistic` and `statistic` + 1, else the given ones. They are
  // written (the chrominance one for a colour frame only) and shared by components 2 and 3.
  ERetcode PrepareTables(HuffmanEncodeTable* tables,
                         uint8_t class_id,
                         int statistic,
                         const HuffmanSpec& luminance,
                         const HuffmanSpec& chrominance);
  // Codes the pending end-of-band run (EOBn symbol and its low bits).
  void EmitEOBRun();
  void CountEOBRun(int t, ScanState* state);

  int table_selector_ = 0;
  uint32_t eob_run_ = 0;
};

}  // namespace glib::Libjpeg
