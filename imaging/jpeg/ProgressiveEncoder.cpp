// The progressive DCT encoder, spectral selection (ITU-T T.81 G.1.2.1 and G.1.2.2).
#include "imaging/jpeg/ProgressiveEncoder.h"

#include <cstring>

namespace glib::Libjpeg {

namespace {
constexpr uint8_t kSelectors[4] = {0x00, 0x11, 0x11, 0x00};
constexpr uint8_t kQuantSelectors[4] = {0, 1, 1, 0};
// EOB runs are limited to 32767 blocks (EOB14 with 14 extra bits).
constexpr uint32_t kMaxEobRun = 32767;

int Log2(uint32_t n) {
  return 31 - __builtin_clz(n);
}

// Walks the AC band of a scan over a block's quantised coefficients in zig-zag order:
// `value(run, v, m)` for each coefficient v whose magnitude m (shifted by the scan's Al) is
// not 0, after `run` zero ones. True when the band ends in zeros (a run left for an EOB).
// The encoding pass and the statistics pass both walk the band through here.
template <typename Value>
bool WalkAcBand(const ScanDesc& desc, const int32_t* q, Value value) {
  const int first = desc.ss < 1 ? 1 : desc.ss;
  const int last = desc.se > 63 ? 63 : desc.se;
  int run = 0;
  for (int k = first; k <= last; ++k) {
    const int32_t v = q[kZigZag[k]];
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v) >> desc.al;
    if (m == 0) {
      ++run;
      continue;
    }
    value(run, v, m);
    run = 0;
  }
  return run > 0;
}
}  // namespace

ERetcode ProgressiveEncoder::Setup() {
  TSL_RETURN_IF_ERROR(LossyEncoder::Setup());
  PrepareQuantTables(false);
  if (writer_->scans.Count() == 0) {
    DefaultScript(&writer_->scans, writer_->interleave, true, components_, model_color_type_);
  }
  // The first scan is the DC scan; every later scan codes the AC band of one component
  // (T.81 G.1.1.1.1 forbids interleaved AC scans).
  for (uint32_t i = 1; i < writer_->scans.Count(); ++i) {
    if (__builtin_popcount(writer_->scans[i].mask & 0x0F) != 1) {
      return kBADA;
    }
  }
  return SetupFrame();
}

ERetcode ProgressiveEncoder::WriteHeaders() {
  TSL_RETURN_IF_ERROR(BaseEncoder::WriteHeaders());
  WriteDQT(quant_[0], 0);
  if (components_ == 1) {
    const uint8_t id = 1, sampling = 0x11, selector = 0;
    WriteSOF(&id, &sampling, &selector);
  } else {
    WriteDQT(quant_[1], 1);
    uint8_t ids[4];
    ComponentIds(model_color_type_, ids);
    WriteSOF(ids, writer_->sampling, kQuantSelectors);
  }
  if (restart_mcus_ != 0) {
    WriteDRI(restart_mcus_);
  }
  return kRCOK;
}

ERetcode ProgressiveEncoder::BeginScan() {
  restart_countdown_ = restart_mcus_;
  std::memset(dc_predictors_, 0, sizeof(dc_predictors_));
  rows_buffered_ = 0;
  eob_run_ = 0;
  restart_counter_ = 0;
  const int scan = CurrentScan();
  const uint8_t mask = writer_->scans[static_cast<uint32_t>(scan)].mask;
  table_selector_ = (mask == 1 || mask == 8) ? 0 : 1;
  const bool optimize = writer_->optimize;
  if (optimize && writer_->pass_counter == 0) {
    return kRCOK;
  }
  const bool wide = precision_ == 12;
  if (scan == 0) {
    TSL_RETURN_IF_ERROR(PrepareTables(dc_tables_, 0x00, 0, wide ? kDc12 : kDcLuminance,
                                      wide ? kDc12 : kDcChrominance));
  } else if (scan == 1) {
    TSL_RETURN_IF_ERROR(PrepareTables(ac_tables_, 0x10, 4,
                                      wide ? kProgressiveAc12 : kProgressiveAcLuminance,
                                      wide ? kProgressiveAc12 : kProgressiveAcChrominance));
  }
  WriteSOS(scan, kSelectors);
  return kRCOK;
}

ERetcode ProgressiveEncoder::PrepareTables(HuffmanEncodeTable* tables,
                                           uint8_t class_id,
                                           int statistic,
                                           const HuffmanSpec& luminance,
                                           const HuffmanSpec& chrominance) {
  const auto chrominance_id = static_cast<uint8_t>(class_id | 0x01);
  if (writer_->optimize) {
    if (BuildOptimalTable(statistics_, &tables[0], class_id, statistic) == 0 ||
        (components_ > 1 &&
         BuildOptimalTable(statistics_, &tables[1], chrominance_id, statistic + 1) == 0)) {
      return kIERR;
    }
  } else {
    MakeTable(&tables[0], class_id, luminance);
    MakeTable(&tables[1], chrominance_id, chrominance);
  }
  WriteDHT(tables[0]);
  if (components_ > 1) {
    WriteDHT(tables[1]);
  }
  tables[2] = tables[1];
  tables[3] = tables[0];
  return kRCOK;
}

ERetcode ProgressiveEncoder::EndScan() {
  if (writer_->optimize && writer_->pass_counter == 0) {
    for (size_t s = 0; s < layouts_.size(); ++s) {
      CountRestart(static_cast<int>(s), &statistics_states_[s]);
    }
    return kRCOK;
  }
  if (writer_->scans[static_cast<uint32_t>(CurrentScan())].ss != 0) {
    EmitEOBRun();
  }
  FlushBits();
  return kRCOK;
}

void ProgressiveEncoder::EmitEOBRun() {
  if (eob_run_ == 0) {
    return;
  }
  const int i = Log2(eob_run_);
  if (i > 14) {
    writer_->SetError("Missing Huffman code table entry");
    return;
  }
  EmitSymbol(ac_tables_[table_selector_], i << 4);
  if (i > 0) {
    PutBits(i, eob_run_);
  }
  eob_run_ = 0;
}

void ProgressiveEncoder::CodeBlock(int scan, int c, const int32_t* q) {
  const ScanDesc& desc = writer_->scans[static_cast<uint32_t>(scan)];
  if (scan == 0) {
    const int32_t diff = q[0] - dc_predictors_[c];
    dc_predictors_[c] = q[0];
    EncodeValue(diff, dc_tables_[c]);
    return;
  }
  const HuffmanEncodeTable& ac = ac_tables_[table_selector_];
  const int max_size = precision_ == 12 ? 14 : 10;
  const bool trailing_zeros = WalkAcBand(desc, q, [&](int run, int32_t v, uint32_t m) {
    EmitEOBRun();
    while (run >= 16) {
      EmitSymbol(ac, 0xF0);
      run -= 16;
    }
    const int s = 32 - __builtin_clz(m);
    if (s > max_size) {
      writer_->SetError("Bad DCT coefficient");
    }
    EmitSymbol(ac, (run << 4) | s);
    PutBits(s, v < 0 ? ~m : m);
  });
  if (trailing_zeros && ++eob_run_ == kMaxEobRun) {
    EmitEOBRun();
  }
}

void ProgressiveEncoder::CountEOBRun(int t, ScanState* state) {
  if (state->eob_run != 0) {
    ++statistics_.counts[t][Log2(state->eob_run) << 4];
    state->eob_run = 0;
  }
}

void ProgressiveEncoder::CountRestart(int scan, ScanState* state) {
  if (scan == 0) {
    return;
  }
  const uint8_t mask = writer_->scans[static_cast<uint32_t>(scan)].mask;
  CountEOBRun((mask == 1 || mask == 8) ? 4 : 5, state);
}

void ProgressiveEncoder::CountBlock(int scan, int, int c, const int32_t* q, ScanState* state) {
  const int t = (c == 1 || c == 2) ? 1 : 0;
  if (scan == 0) {
    CountValue(q[0] - state->predictors[c], t);
    state->predictors[c] = q[0];
    return;
  }
  const ScanDesc& desc = writer_->scans[static_cast<uint32_t>(scan)];
  const bool trailing_zeros = WalkAcBand(desc, q, [&](int run, int32_t, uint32_t m) {
    CountEOBRun(t + 4, state);
    while (run >= 16) {
      ++statistics_.counts[t + 4][0xF0];
      run -= 16;
    }
    ++statistics_.counts[t + 4][(run << 4) | (32 - __builtin_clz(m))];
  });
  if (trailing_zeros && ++state->eob_run == kMaxEobRun) {
    CountEOBRun(t + 4, state);
  }
}

}  // namespace glib::Libjpeg
