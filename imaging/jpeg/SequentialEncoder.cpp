// The sequential DCT encoder (ITU-T T.81 Annex F.1.2).
#include "imaging/jpeg/SequentialEncoder.h"

#include <bit>
#include <cstring>

namespace glib::Libjpeg {

namespace {
constexpr uint8_t kSelectors[4] = {0x00, 0x11, 0x11, 0x00};
constexpr uint8_t kQuantSelectors[4] = {0, 1, 1, 0};

}  // namespace

ERetcode SequentialEncoder::Setup() {
  TSL_RETURN_IF_ERROR(LossyEncoder::Setup());
  PrepareQuantTables(writer_->frame_kind == kFrameBaseline);
  if (writer_->scans.Count() == 0) {
    DefaultScript(&writer_->scans, writer_->interleave, false, components_, model_color_type_);
  }
  return SetupFrame();
}

ERetcode SequentialEncoder::WriteHeaders() {
  TSL_RETURN_IF_ERROR(BaseEncoder::WriteHeaders());
  WriteDQT(quant_[0], 0);
  if (!writer_->optimize) {
    TSL_RETURN_IF_ERROR(WriteTables());
  }
  if (restart_mcus_ != 0) {
    WriteDRI(restart_mcus_);
  }
  return kRCOK;
}

ERetcode SequentialEncoder::WriteTables() {
  const bool wide = precision_ == 12;
  const bool optimize = writer_->optimize;
  if (components_ == 1) {
    const uint8_t id = 1, sampling = 0x11, selector = 0;
    WriteSOF(&id, &sampling, &selector);
    if (optimize) {
      if (BuildOptimalTable(statistics_, &dc_tables_[0], 0x00, 0) == 0 ||
          BuildOptimalTable(statistics_, &ac_tables_[0], 0x10, 4) == 0) {
        return kIERR;
      }
    } else {
      MakeTable(&dc_tables_[0], 0x00, wide ? kDc12 : kDcLuminance);
      MakeTable(&ac_tables_[0], 0x10, wide ? kAc12 : kAcLuminance);
    }
    WriteDHT(dc_tables_[0]);
    WriteDHT(ac_tables_[0]);
    return kRCOK;
  }
  WriteDQT(quant_[1], 1);
  uint8_t ids[4];
  ComponentIds(model_color_type_, ids);
  WriteSOF(ids, writer_->sampling, kQuantSelectors);
  if (optimize) {
    if (BuildOptimalTable(statistics_, &dc_tables_[0], 0x00, 0) == 0 ||
        BuildOptimalTable(statistics_, &ac_tables_[0], 0x10, 4) == 0 ||
        BuildOptimalTable(statistics_, &dc_tables_[1], 0x01, 1) == 0 ||
        BuildOptimalTable(statistics_, &ac_tables_[1], 0x11, 5) == 0) {
      return kIERR;
    }
  } else {
    MakeTable(&dc_tables_[0], 0x00, wide ? kDc12 : kDcLuminance);
    MakeTable(&ac_tables_[0], 0x10, wide ? kAc12 : kAcLuminance);
    MakeTable(&dc_tables_[1], 0x01, wide ? kDc12 : kDcChrominance);
    MakeTable(&ac_tables_[1], 0x11, wide ? kAc12 : kAcChrominance);
  }
  WriteDHT(dc_tables_[0]);
  WriteDHT(ac_tables_[0]);
  WriteDHT(dc_tables_[1]);
  WriteDHT(ac_tables_[1]);
  dc_tables_[2] = dc_tables_[1];
  ac_tables_[2] = ac_tables_[1];
  dc_tables_[3] = dc_tables_[0];
  ac_tables_[3] = ac_tables_[0];
  return kRCOK;
}

ERetcode SequentialEncoder::BeginScan() {
  restart_countdown_ = restart_mcus_;
  std::memset(dc_predictors_, 0, sizeof(dc_predictors_));
  rows_buffered_ = 0;
  restart_counter_ = 0;
  if (writer_->optimize) {
    if (writer_->pass_counter == 0) {
      return kRCOK;
    }
    if (writer_->pass_counter == 1) {
      TSL_RETURN_IF_ERROR(WriteTables());
    }
  }
  WriteSOS(CurrentScan(), kSelectors);
  return kRCOK;
}

void SequentialEncoder::CodeBlock(int, int c, const int32_t* q) {
  const int32_t diff = q[0] - dc_predictors_[c];
  dc_predictors_[c] = q[0];
  EncodeValue(diff, dc_tables_[c]);
  const HuffmanEncodeTable& ac = ac_tables_[c];
  // The non-zero AC values as a mask in zig-zag order: runs of zeros are then counted from
  // the mask instead of being walked with a branch per coefficient.
  uint64_t nonzero = ZigZagMaskOf(kernels_->nonzero(q)) & ~uint64_t{1};
  int last = 0;
  while (nonzero != 0) {
    const int k = std::countr_zero(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    while (run >= 16) {
      EmitSymbol(ac, 0xF0);
      run -= 16;
    }
    const int32_t v = q[kZigZag[k]];
    const int s = Category(v);
    EmitSymbolBits(ac, (run << 4) | s, s, static_cast<uint32_t>(v < 0 ? v - 1 : v));
  }
  if (last < 63) {
    EmitSymbol(ac, 0x00);  // end of block
  }
}

void SequentialEncoder::CountBlock(int, int, int c, const int32_t* q, ScanState* state) {
  const int t = (c == 1 || c == 2) ? 1 : 0;
  CountValue(q[0] - state->predictors[c], t);
  state->predictors[c] = q[0];
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int32_t v = q[kZigZag[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    while (run >= 16) {
      CountAC(15, 0, t + 4);
      run -= 16;
    }
    CountAC(run, v, t + 4);
    run = 0;
  }
  if (run > 0) {
    CountAC(0, 0, t + 4);
  }
}

}  // namespace glib::Libjpeg
