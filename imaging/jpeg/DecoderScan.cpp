// The JPEG decoder's bit reader and its lossy scans: sequential and progressive Huffman
// decoding, the inverse DCT with sample replication, and multi-scan coefficient planes.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/codec/LabToRGBConverter.h"
#include "imaging/codec/Parser.h"
#include "imaging/jpeg/ColorTables.h"
#include "imaging/jpeg/Dct.h"
#include "imaging/jpeg/DecodeKernels.h"
#include "imaging/jpeg/DecoderImpl.h"
#include "imaging/jpeg/HuffmanDecode.h"
#include "imaging/jpeg/JpegTables.h"
#include "imaging/jpeg/Reader.h"
#include "imaging/jpeg/SampleConvert.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {

// ---------------------------------------------------------------------------------------
// Bit reader

void Decoder::StartBits(size_t pos) {
  pos_ = std::min(pos, data_.size());
  acc_ = 0;
  bits_ = 0;
  pad_ = 0;
  stopped_ = false;
  at_marker_ = false;
}

void Decoder::Refill(int need) {
  const uint8_t* d = data_.data();
  const size_t n = data_.size();
  // Whole bytes at once while none of them is 0xFF (the common case): bits_ is below 32
  // here, so 4 to 7 bytes fit.
  if (!stopped_ && pos_ <= n && n - pos_ >= 8) {
    const int take = (63 - bits_) >> 3;
    uint64_t word;
    std::memcpy(&word, d + pos_, 8);
    if constexpr (std::endian::native == std::endian::little)
      word = __builtin_bswap64(word);
    // The top bit of each byte of `ff` is set where word has 0xFF, exactly.
    const uint64_t inverted = ~word;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t ff = ~(((inverted & kLow7) + kLow7) | inverted | kLow7);
    const int drop = 64 - 8 * take;
    if ((ff >> drop) == 0) {
      acc_ = (acc_ << (8 * take)) | (word >> drop);
      bits_ += 8 * take;
      pos_ += static_cast<size_t>(take);
      return;
    }
  }
  while (bits_ <= 56) {
    uint32_t byte = 0;
    if (!stopped_) {
      if (pos_ >= n) {
        if (bits_ >= need)
          break;
        stopped_ = true;
      } else if (d[pos_] == 0xFF) {
        if (bits_ >= need)
          break;
        if (pos_ + 1 < n && d[pos_ + 1] == 0x00) {
          byte = 0xFF;
          pos_ += 2;
        } else {
          stopped_ = true;
          at_marker_ = pos_ + 1 < n;
        }
      } else {
        byte = d[pos_++];
      }
    }
    if (stopped_) {
      if (bits_ >= need)
        break;
      pad_ += 8;
    }
    acc_ = (acc_ << 8) | byte;
    bits_ += 8;
  }
}

namespace {

// The next marker at or after *p in d[0, n): fill bytes (0xFF runs) are skipped and a
// stuffed 0xFF 0x00 is data. *p ends just past the marker code; -1 when none is left.
int FindMarker(const uint8_t* d, size_t n, size_t* p) {
  size_t at = *p;
  int marker = -1;
  while (at < n) {
    if (d[at++] != 0xFF)
      continue;
    while (at < n && d[at] == 0xFF)
      ++at;
    if (at >= n)
      break;
    if (d[at] == 0x00) {
      ++at;
      continue;
    }
    marker = d[at++];
    break;
  }
  *p = at;
  return marker;
}

}  // namespace

void Decoder::CheckEOI() {
  const size_t from = UnreadPosition();
  size_t p = from;
  const int marker = FindMarker(data_.data(), data_.size(), &p);
  if (marker != kEOI) {
    Note("Missing EOI");
  } else if (p - from > 2) {
    Note("%lld extraneous bytes before EOI", static_cast<long long>(p - from - 2));
  }
}

size_t Decoder::UnreadPosition() const {
  // Whole bytes of real data still held in the accumulator were read ahead.
  const size_t held = static_cast<size_t>(std::max(0, bits_ - pad_) / 8);
  return pos_ >= held ? pos_ - held : 0;
}

int Decoder::NextMarker() {
  size_t p = UnreadPosition();
  const int marker = FindMarker(data_.data(), data_.size(), &p);
  StartBits(p);
  return marker;
}

// ---------------------------------------------------------------------------------------
// Lossy decoding

ERetcode Decoder::PrepareLossy() {
  progressive_ = sof_ == 0xC2;
  interval_ = 0;
  map_index_ = 0;
  ERetcode rc = ReadTablesToScan();
  if (!(rc == kRCOK))
    return rc;
  for (int t = 0; t < 4; ++t) {
    if (!quant_defined_[t]) {
      const uint16_t* k = (t == 1 || t == 2) ? kChrominanceQuant : kLuminanceQuant;
      for (int i = 0; i < 64; ++i)
        quant_[t][i] = quant_raw_[t][i] = k[i];
      PrepareIDCTTable(quant_[t]);
    }
  }
  // Geometry (T.81 A.2): the MCU spans the largest sampling factors; a component's samples
  // are replicated by the ratio of those to its own factors, which must divide them.
  hmax_ = 1;
  vmax_ = 1;
  if (nf_ == 1) {
    comp_[0].h = comp_[0].v = 1;
  }
  for (int i = 0; i < nf_; ++i) {
    hmax_ = std::max(hmax_, comp_[i].h);
    vmax_ = std::max(vmax_, comp_[i].v);
  }
  for (int i = 0; i < nf_; ++i) {
    if (hmax_ % comp_[i].h != 0 || vmax_ % comp_[i].v != 0)
      return Fail(kUNSF, "Unsupported sampling factors");
    comp_[i].rx = hmax_ / comp_[i].h;
    comp_[i].ry = vmax_ / comp_[i].v;
  }
  mcu_w_ = 8 * hmax_;
  mcu_h_ = 8 * vmax_;
  mcus_x_ = (width_ + mcu_w_ - 1) / mcu_w_;
  mcus_y_ = (height_ + mcu_h_ - 1) / mcu_h_;
  padded_w_ = mcus_x_ * mcu_w_;
  for (int i = 0; i < nf_; ++i) {
    comp_[i].blocks_x = mcus_x_ * comp_[i].h;
    comp_[i].blocks_y = mcus_y_ * comp_[i].v;
  }
  BuildRangeTables();
  if (r_->color_model == kModelLab && !r_->raw_components && !r_->keep_color_model) {
    if (g_lab_factory == nullptr)
      return Fail(kUNSF, "No Lab converter");
    lab_ = g_lab_factory();
    if (lab_ == nullptr)
      return kOMEM;
    rc = lab_->Init(r_->white_point, precision_ > 8 ? 16 : 8, r_->lab_variant);
    if (!(rc == kRCOK))
      return rc;
  }
  for (int i = 0; i < nf_; ++i) {
    plane_w_[i] = comp_[i].blocks_x * 8;
    const size_t size = static_cast<size_t>(plane_w_[i]) * 8 * comp_[i].v;
    if (precision_ > 8)
      plane16_[i].assign(size, 0);
    else
      plane8_[i].assign(size, 0);
  }
  slot_row_.assign(static_cast<size_t>(padded_w_) * 4, 0);
  return kRCOK;
}

void Decoder::ResetScanState() {
  for (int i = 0; i < nf_; ++i)
    comp_[i].dc_pred = 0;
  eobrun_ = 0;
  countdown_ = interval_;
}

bool Decoder::HandleLossyRestart() {
  if (interval_ == 0)
    return true;
  if (countdown_ == 0) {
    const int marker = NextMarker();
    if (marker != 0xD0 + expected_rst_) {
      Note("Bad DCT data: incorrect restart marker");
      return false;
    }
    expected_rst_ = (expected_rst_ + 1) & 7;
    ResetScanState();
  }
  --countdown_;
  return true;
}

bool Decoder::DecodeBlock(Component& c, int32_t* coef, BlockShape* shape) {
  {
    // The DC difference: DC symbols are sizes, so the value table's entries (sizes 1 to 15,
    // run 0) hold short codes with their difference; a zero difference, longer codes and
    // the data's end take the general steps.
    Fill(HuffmanDecodeTable::kValueBits);
    const HuffmanDecodeTable::ValueEntry& e = dc_[c.td].LookupValue(
        static_cast<uint32_t>(acc_ >> (bits_ - HuffmanDecodeTable::kValueBits)) &
        ((1u << HuffmanDecodeTable::kValueBits) - 1));
    if (e.total != 0 && e.total <= bits_ - pad_) {
      bits_ -= e.total;
      AddToPrediction(c, e.value);
    } else {
      const int s = DecodeSymbol(dc_[c.td]);
      AddToPrediction(c, Receive(std::min(s, 16)));
    }
  }
  coef[0] = c.dc_pred;
  const int32_t* q = quant_raw_[c.tq];
  const uint64_t dc = static_cast<uint64_t>(c.dc_pred < 0 ? -int64_t{c.dc_pred} : c.dc_pred);
  uint64_t magnitude = dc * static_cast<uint32_t>(q[0]);
  // AC values have at most 15 bits and table values 16, so their products fit 32 bits.
  uint32_t ac_magnitude = 0;
  const HuffmanDecodeTable& ac = ac_[c.ta];
  int last = 0;
  // Row 0 is marked whatever its DC value: a zero row gives zero either way.
  uint32_t any_rows = 1;
  uint32_t ac_rows = 0;
  // Stores the value at zig-zag position k and marks its row. A value is never 0 here (the
  // table holds none and Receive gives none for a non-zero size), so the row marks are exact.
  auto store = [&](int k, int v) {
    const int z = kZigZag[k];
    coef[z] = v;
    ac_magnitude |= static_cast<uint32_t>(v < 0 ? -v : v) * static_cast<uint32_t>(q[z]);
    any_rows |= 1u << (z >> 3);
    ac_rows |= static_cast<uint32_t>((z & 7) != 0) << (z >> 3);
  };
  for (int k = 1; k < 64 && !error_;) {
    // A short code with its value, in one look-up, when its bits are real data; anything
    // else (longer codes, end of band, a run past the block, the data's end) takes the
    // general steps below from the same place.
    Fill(HuffmanDecodeTable::kValueBits);
    const HuffmanDecodeTable::ValueEntry& e =
        ac.LookupValue(static_cast<uint32_t>(acc_ >> (bits_ - HuffmanDecodeTable::kValueBits)) &
                       ((1u << HuffmanDecodeTable::kValueBits) - 1));
    if (e.total != 0 && e.total <= bits_ - pad_ && k + e.run <= 63) {
      bits_ -= e.total;
      k += e.run;
      store(k, e.value);
      last = k;
      ++k;
      continue;
    }
    const int rs = DecodeSymbol(ac);
    const int run = rs >> 4;
    const int size = rs & 15;
    if (size == 0) {
      if (run != 15)
        break;
      k += 16;
      continue;
    }
    k += run;
    if (k > 63)
      break;
    store(k, Receive(size));
    last = k;
    ++k;
  }
  shape->magnitude = magnitude | ac_magnitude;
  shape->rows.any = any_rows;
  shape->rows.ac = ac_rows;
  shape->last = last;
  return !error_;
}

void Decoder::DecodeProgressiveBlock(Component& c, int16_t* coef) {
  if (ss_ == 0) {
    int16_t& dc = DcSlot(coef);
    if (ah_ == 0) {
      const int s = DecodeSymbol(dc_[c.td]);
      AddToPrediction(c, Receive(std::min(s, 16)));
      dc = static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(c.dc_pred) << al_));
    } else if (ReadBits(1) != 0) {
      dc = static_cast<int16_t>(dc | (1 << al_));
    }
    return;
  }
  const HuffmanDecodeTable& ac = ac_[c.ta];
  if (ah_ == 0) {
    if (eobrun_ > 0) {
      --eobrun_;
      return;
    }
    for (int k = ss_; k <= se_ && !error_; ++k) {
      // As in DecodeBlock: a short code and its value in one look-up when that is safe.
      Fill(HuffmanDecodeTable::kValueBits);
      const HuffmanDecodeTable::ValueEntry& e =
          ac.LookupValue(static_cast<uint32_t>(acc_ >> (bits_ - HuffmanDecodeTable::kValueBits)) &
                         ((1u << HuffmanDecodeTable::kValueBits) - 1));
      if (e.total != 0 && e.total <= bits_ - pad_ && k + e.run <= se_) {
        bits_ -= e.total;
        k += e.run;
        coef[kZigZag[k]] = static_cast<int16_t>(e.value * (1 << al_));
        continue;
      }
      const int rs = DecodeSymbol(ac);
      const int run = rs >> 4;
      const int size = rs & 15;
      if (size != 0) {
        k += run;
        if (k > se_)
          break;
        coef[kZigZag[k]] = static_cast<int16_t>(Receive(size) * (1 << al_));
      } else if (run == 15) {
        k += 15;
      } else {
        eobrun_ = (1 << run) - 1;
        if (run != 0)
          eobrun_ += ReadBits(run);
        break;
      }
    }
    return;
  }
  // Refinement (T.81 G.1.2.3).
  const int p1 = 1 << al_;
  const int m1 = -p1;
  int k = ss_;
  auto refine = [&](int16_t* v) {
    if (ReadBits(1) != 0 && (*v & p1) == 0)
      *v = static_cast<int16_t>(*v >= 0 ? *v + p1 : *v + m1);
  };
  // The block's non-zero coefficients in the band, as a zig-zag mask: only they take a
  // correction bit, and the zero positions between them count the runs. They are found from
  // the mask rather than by walking every position of the band. Positions at or past k keep
  // their values until the walk reaches them, so the mask stays right for them.
  if (k > se_) {
    if (eobrun_ > 0)
      --eobrun_;
    return;
  }
  uint64_t nonzero;
  if (!(JpegUsesAvx2() && NonZeroZigZagAvx2(coef, &nonzero)))
    nonzero = NonZeroZigZag(coef);
  const uint64_t band = (se_ < 63 ? (uint64_t{1} << (se_ + 1)) - 1 : ~uint64_t{0});
  // Corrects the non-zero coefficients at positions k to stop - 1.
  auto refine_up_to = [&](int stop) {
    uint64_t todo = nonzero & band & (~uint64_t{0} << k);
    if (stop < 64)
      todo &= (uint64_t{1} << stop) - 1;
    while (todo != 0) {
      refine(&coef[kZigZag[std::countr_zero(todo)]]);
      todo &= todo - 1;
    }
  };
  if (eobrun_ == 0) {
    for (; k <= se_ && !error_; ++k) {
      const int rs = DecodeSymbol(ac);
      const int run = rs >> 4;
      const int size = rs & 15;
      int value = 0;
      if (size != 0) {
        value = ReadBits(1) != 0 ? p1 : m1;
      } else if (run != 15) {
        eobrun_ = 1 << run;
        if (run != 0)
          eobrun_ += ReadBits(run);
        break;
      }
      // The walk stops at the zero position after `run` others (the new value's place), or
      // past the band when it has fewer.
      uint64_t zeros = ~nonzero & band & (~uint64_t{0} << k);
      for (int i = 0; i < run && zeros != 0; ++i)
        zeros &= zeros - 1;
      const int stop = zeros != 0 ? std::countr_zero(zeros) : se_ + 1;
      refine_up_to(stop);
      k = stop;
      if (size != 0 && k <= se_)
        coef[kZigZag[k]] = static_cast<int16_t>(value);
    }
  }
  if (eobrun_ > 0) {
    if (k <= se_)
      refine_up_to(64);
    --eobrun_;
  }
}

void Decoder::IdctToBand(int ci,
                         int by_local,
                         int bx,
                         const int32_t* coef,
                         const BlockShape& shape) {
  const Component& c = comp_[ci];
  const size_t w = static_cast<size_t>(plane_w_[ci]);
  const size_t at = static_cast<size_t>(by_local) * 8 * w + static_cast<size_t>(bx) * 8;
  if (precision_ <= 8 && shape.magnitude < static_cast<uint64_t>(kFastIdctLimit)) {
    InverseDCT8Fast(quant_[c.tq], coef, shape.rows, plane8_[ci].data() + at,
                    static_cast<ptrdiff_t>(w));
    return;
  }
  // Values no 8-bit encoder writes, and 12-bit frames: the 64-bit transform.
  int32_t work[64];
  std::memcpy(work, coef, sizeof work);
  uint16_t samples[64];
  if (precision_ > 8) {
    InverseDCT12(quant_[c.tq], work, samples);
    for (size_t r = 0; r < 8; ++r)
      std::memcpy(plane16_[ci].data() + at + r * w, samples + r * 8, 8 * sizeof(uint16_t));
  } else {
    InverseDCT8(quant_[c.tq], work, samples);
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col)
        plane8_[ci][at + r * w + col] = static_cast<uint8_t>(samples[r * 8 + col]);
  }
}

ERetcode Decoder::DecodeSequential() {
  expected_rst_ = 0;
  StartBits(scan_pos_);
  ResetScanState();
  // Blocks are decoded into a zeroed buffer and only their written positions are cleared
  // after the transform.
  int32_t coef[64] = {};
  BlockShape shape;
  for (int my = 0; my < mcus_y_; ++my) {
    const int y = my * mcu_h_;
    ERetcode rc = Step(y);
    if (!(rc == kRCOK))
      return rc;
    bool ok = true;
    for (int mx = 0; mx < mcus_x_ && ok; ++mx) {
      if (!HandleLossyRestart()) {
        ok = false;
        break;
      }
      for (int i = 0; i < ns_ && ok; ++i) {
        Component& c = comp_[scan_comp_[i]];
        for (int v = 0; v < c.v && ok; ++v) {
          for (int h = 0; h < c.h; ++h) {
            if (!DecodeBlock(c, coef, &shape)) {
              ok = false;
              break;
            }
            IdctToBand(scan_comp_[i], v, mx * c.h + h, coef, shape);
            for (int k = 0; k <= shape.last; ++k)
              coef[kZigZag[k]] = 0;
          }
        }
      }
    }
    if (!ok) {
      if (r_->strict || y == 0)
        return Fail(kBADI, error_ && bad_code_ ? "Bad huff code"
                           : error_ && eod_    ? "Premature EOS"
                                               : nullptr);
      r_->first_bad_row = y;
      if (error_ && bad_code_)
        Note("Bad huff code");
      else if (error_ && eod_)
        Note("Premature EOS");
      return kRCOK;
    }
    const int n = std::min(mcu_h_, height_ - y);
    for (int j = 0; j < n; ++j) {
      rc = EmitBandRow(j);
      if (!(rc == kRCOK))
        return rc;
    }
  }
  CheckEOI();
  return kRCOK;
}

bool Decoder::DecodeScanBand(int my) {
  int32_t coef[64] = {};
  BlockShape shape;
  auto one = [&](int ci, int by, int bx) -> bool {
    Component& c = comp_[ci];
    int16_t* b = BlockAt(ci, by, bx);
    if (progressive_) {
      DecodeProgressiveBlock(c, b);
      return true;
    }
    const bool ok = DecodeBlock(c, coef, &shape);
    if (ok) {
      for (int i = 0; i < 64; ++i)
        b[i] = static_cast<int16_t>(coef[i]);
    }
    for (int k = 0; k <= shape.last; ++k)
      coef[kZigZag[k]] = 0;
    return ok;
  };
  if (ns_ == 1) {
    // One unit per block of the component, over the frame's size: the band holds its block
    // rows my * v up to the last one the frame reaches.
    const int ci = scan_comp_[0];
    const Component& c = comp_[ci];
    const int units_x = (width_ + 8 * c.rx - 1) / (8 * c.rx);
    const int units_y = (height_ + 8 * c.ry - 1) / (8 * c.ry);
    // In a first AC scan, blocks inside an end-of-band run take no bits and keep their zeros:
    // they are passed together, up to the row's end (with restarts, one at a time).
    const bool pass_runs = progressive_ && ss_ > 0 && ah_ == 0 && interval_ == 0;
    const int last = std::min(units_y, (my + 1) * c.v);
    for (int by = my * c.v; by < last; ++by) {
      for (int bx = 0; bx < units_x; ++bx) {
        if (pass_runs && eobrun_ > 0) {
          const int n = std::min(eobrun_, units_x - bx);
          eobrun_ -= n;
          bx += n - 1;
          continue;
        }
        if (!HandleLossyRestart() || !one(ci, by, bx))
          return false;
      }
    }
    return true;
  }
  for (int mx = 0; mx < mcus_x_; ++mx) {
    if (!HandleLossyRestart())
      return false;
    for (int i = 0; i < ns_; ++i) {
      const int ci = scan_comp_[i];
      for (int v = 0; v < comp_[ci].v; ++v) {
        for (int h = 0; h < comp_[ci].h; ++h) {
          if (!one(ci, my * comp_[ci].v + v, mx * comp_[ci].h + h))
            return false;
        }
      }
    }
  }
  return true;
}

ERetcode Decoder::DecodeScanToMemory() {
  expected_rst_ = 0;
  StartBits(scan_pos_);
  ResetScanState();
  error_ = bad_code_ = eod_ = false;
  for (int my = 0; my < mcus_y_; ++my) {
    if (!DecodeScanBand(my))
      return kBADI;
  }
  return kRCOK;
}

ERetcode Decoder::LoadBand(int ci, int my) {
  const Component& c = comp_[ci];
  const size_t blocks = static_cast<size_t>(c.v) * c.blocks_x;
  int16_t* plane = planes_.data() + plane_start_[ci];
  int16_t* dc = planes_.data() + dc_start_ + plane_start_[ci] / 64;
  band_row0_[ci] = my * c.v;
  if (first_pass_[ci]) {
    std::fill(plane, plane + blocks * 64, int16_t{0});
    if (progressive_)
      std::fill(dc, dc + blocks, int16_t{0});
    return kRCOK;
  }
  const size_t values = blocks * (progressive_ ? 65 : 64);
  VStream& file = spool_file_[ci]->stream();
  if (!file.SetPos(static_cast<uint64_t>(my) * values * sizeof(int16_t)) ||
      file.Read(plane, sizeof(int16_t), blocks * 64) != blocks * 64 ||
      (progressive_ && file.Read(dc, sizeof(int16_t), blocks) != blocks))
    return Fail(kRERR, "Coefficient spool file cannot be read");
  return kRCOK;
}

ERetcode Decoder::StoreBand(int ci, int my) {
  const Component& c = comp_[ci];
  const size_t blocks = static_cast<size_t>(c.v) * c.blocks_x;
  const int16_t* plane = planes_.data() + plane_start_[ci];
  const int16_t* dc = planes_.data() + dc_start_ + plane_start_[ci] / 64;
  const size_t values = blocks * (progressive_ ? 65 : 64);
  VStream& file = spool_file_[ci]->stream();
  if (!file.SetPos(static_cast<uint64_t>(my) * values * sizeof(int16_t)) ||
      file.Write(plane, sizeof(int16_t), blocks * 64) != blocks * 64 ||
      (progressive_ && file.Write(dc, sizeof(int16_t), blocks) != blocks))
    return Fail(kWERR, "Coefficient spool file cannot be written");
  return kRCOK;
}

ERetcode Decoder::DecodeScanToSpool() {
  expected_rst_ = 0;
  StartBits(scan_pos_);
  ResetScanState();
  error_ = bad_code_ = eod_ = false;
  ERetcode rc = kRCOK;
  // Each scan over the spool files is a pass of its own, counted in bands of one MCU row.
  ProgressCounter counter(static_cast<uint32_t>(width_), static_cast<uint32_t>(mcus_y_),
                          r_->progress_, r_->progress_user_, "read scan");
  for (int my = 0; my < mcus_y_ && rc == kRCOK; ++my) {
    if (!counter.Step(static_cast<uint32_t>(my)))
      return kUSRA;
    for (int i = 0; i < ns_; ++i) {
      const ERetcode load = LoadBand(scan_comp_[i], my);
      if (!(load == kRCOK))
        return load;
    }
    if (!DecodeScanBand(my))
      rc = kBADI;  // the blocks decoded so far are kept
    for (int i = 0; i < ns_; ++i) {
      const ERetcode store = StoreBand(scan_comp_[i], my);
      if (!(store == kRCOK))
        return store;
    }
  }
  // Bands a failed first pass did not reach read as zeros from the sized file.
  for (int i = 0; i < ns_; ++i)
    first_pass_[scan_comp_[i]] = false;
  return rc;
}

// The coefficient planes of the last multi-scan frame this thread decoded, all zero, kept for
// the next one: fresh memory costs a page fault on first touch, which for a page-sized
// picture takes longer than decoding it. Buffers above kKeptPlaneBytes (an A4 page at
// 300 dpi without subsampling needs 52 MB) are released instead.
namespace {

constexpr size_t kKeptPlaneBytes = size_t{64} << 20;
thread_local std::vector<int16_t> t_spare_planes;

std::vector<int16_t> TakeSparePlanes(size_t count) {
  std::vector<int16_t> planes = std::move(t_spare_planes);
  t_spare_planes = {};
  if (planes.size() >= count)
    return planes;  // zero throughout
  planes.clear();
  planes.shrink_to_fit();
  planes.resize(count, 0);
  return planes;
}

// `planes` must be zero throughout.
void GiveBackPlanes(std::vector<int16_t> planes) {
  if (planes.size() * sizeof(int16_t) <= kKeptPlaneBytes)
    t_spare_planes = std::move(planes);
}

}  // namespace

ERetcode Decoder::DecodeMultiScan() {
  // Spool files go on every way out (a cancel, a spool failure, damaged data, an exception),
  // not only when the decoder is destroyed: the reader may outlive the decode.
  struct DropSpool {
    Decoder* decoder;
    ~DropSpool() {
      if (!decoder->spool_)
        return;
      for (auto& file : decoder->spool_file_)
        file.reset();
      decoder->planes_ = {};
    }
  } drop{this};
  return DecodeScansAndOutput();
}

ERetcode Decoder::DecodeScansAndOutput() {
  // Coefficient planes for every component. Progressive frames keep DC values apart, one
  // per block after the planes: the DC scans then walk a small array instead of a cache line
  // of every block. Planes above the reader's spool threshold go to spool files, one per
  // component, with one MCU row of each in memory; planes in memory are checked against the
  // decoder limit first.
  const uint64_t per_block = progressive_ ? 65 : 64;
  uint64_t total = 0;
  for (int i = 0; i < nf_; ++i)
    total += per_block * 2 * comp_[i].blocks_x * comp_[i].blocks_y;
  spool_ = total > r_->spool_threshold;
  if (!spool_ && !WithinDecoderLimit(total))
    return Fail(kOMEM, "Coefficient planes too large");
  size_t count = 0;
  for (int i = 0; i < nf_; ++i) {
    plane_start_[i] = count;
    band_row0_[i] = 0;
    count +=
        static_cast<size_t>(64) * comp_[i].blocks_x * (spool_ ? comp_[i].v : comp_[i].blocks_y);
  }
  dc_start_ = count;
  if (progressive_)
    count += count / 64;
  if (spool_) {
    const char16_t* folder = r_->spool_folder.IsEmpty() ? nullptr : r_->spool_folder.c_str();
    for (int i = 0; i < nf_; ++i) {
      spool_file_[i] = std::make_unique<SpoolFile>(nullptr, nullptr, folder);
      const ERetcode rc =
          spool_file_[i]->Create(per_block * 2 * comp_[i].blocks_x * comp_[i].blocks_y);
      if (!(rc == kRCOK))
        return Fail(rc, "Coefficient spool file cannot be made");
      first_pass_[i] = true;
    }
    planes_.assign(count, 0);
  } else {
    planes_ = TakeSparePlanes(count);
  }
  for (int32_t scan = 1;; ++scan) {
    const ERetcode rc = spool_ ? DecodeScanToSpool() : DecodeScanToMemory();
    if (rc == kRERR || rc == kWERR || rc == kUSRA)
      return rc;
    if (error_ && (eod_ || (bad_code_ && !(rc == kRCOK))))
      r_->broken_scan = scan;
    if (!(rc == kRCOK)) {
      if (error_ && eod_)
        Note("Premature EOS");
      else if (error_ && bad_code_)
        Note("Bad huff code");
      break;
    }
    if (error_ && eod_) {
      Note("Premature EOS");
      break;
    }
    if (!(ReadTablesToScan() == kRCOK)) {
      // The frame ends at EOI: data that end, or tables that break, before it leave the
      // scans after this one out of the picture.
      const bool at_eoi = map_index_ > 0 && map_[map_index_ - 1].marker == kEOI;
      if (!at_eoi && r_->broken_scan == 0) {
        r_->broken_scan = scan + 1;
        if (text_ == nullptr || text_->IsEmpty())
          Note("Premature EOS");
      }
      break;
    }
  }
  StartOutputProgress();
  return spool_ ? OutputFromSpool() : OutputFromMemory();
}

ERetcode Decoder::OutputBand(int my) {
  int32_t coef[64];
  const bool avx2 = JpegUsesAvx2();
  const int y = my * mcu_h_;
  for (int ci = 0; ci < nf_; ++ci) {
    const Component& c = comp_[ci];
    const int32_t* q = quant_raw_[c.tq];
    for (int v = 0; v < c.v; ++v) {
      for (int bx = 0; bx < c.blocks_x; ++bx) {
        int16_t* b = BlockAt(ci, my * c.v + v, bx);
        if (progressive_) {  // the DC value joins its block, and its slot goes back zeroed
          int16_t& dc = DcSlot(b);
          b[0] = dc;
          dc = 0;
        }
        // Read once: cleared now, while in the cache, the buffer goes back zeroed.
        StoredBlockShape stored;
        if (!(avx2 && TakeStoredBlockAvx2(b, q, coef, &stored)))
          stored = TakeStoredBlock(b, q, coef);
        BlockShape shape;
        shape.magnitude = stored.magnitude;
        shape.rows.any = stored.any_rows;
        shape.rows.ac = stored.ac_rows;
        IdctToBand(ci, v, bx, coef, shape);
      }
    }
  }
  const int n = std::min(mcu_h_, height_ - y);
  for (int j = 0; j < n; ++j) {
    ERetcode rc = Step(y + j);
    if (!(rc == kRCOK))
      return rc;
    rc = EmitBandRow(j);
    if (!(rc == kRCOK))
      return rc;
  }
  return kRCOK;
}

ERetcode Decoder::OutputFromMemory() {
  for (int my = 0; my < mcus_y_; ++my) {
    const ERetcode rc = OutputBand(my);
    if (!(rc == kRCOK))
      return rc;
  }
  GiveBackPlanes(std::move(planes_));
  return kRCOK;
}

ERetcode Decoder::OutputFromSpool() {
  for (int my = 0; my < mcus_y_; ++my) {
    for (int ci = 0; ci < nf_; ++ci) {
      const ERetcode rc = LoadBand(ci, my);
      if (!(rc == kRCOK))
        return rc;
    }
    const ERetcode rc = OutputBand(my);
    if (!(rc == kRCOK))
      return rc;
  }
  return kRCOK;
}

}  // namespace glib::Libjpeg
