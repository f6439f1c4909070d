// The JPEG decoder's lossless scans: prediction from the neighbouring samples row by row.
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
// Lossless decoding (T.81 Annex H)

bool Decoder::HandleLosslessRestart(int row, int* skip) {
  *skip = 0;
  const int marker = NextMarker();
  if (marker < 0)
    return false;
  // Eight restart codes cycle, so the gap is taken modulo 8: with RST6 expected and RST1 found, (1
  // - 6) & 7 = 3 intervals are missing, and 3 * interval_ rows are skipped, at most those left in
  // the image.
  if (marker != 0xD0 + expected_rst_) {
    if (r_->first_bad_row < 0)
      r_->first_bad_row = row;
    Note("Corrupt data, missing RST%d", expected_rst_);
    if (r_->strict || marker < 0xD0 || marker > 0xD7)
      return false;
    *skip = std::min(((marker - 0xD0 - expected_rst_) & 7) * interval_, height_ - row);
    expected_rst_ = marker - 0xD0;
  }
  // The interval counts rows here, as the caller decrements the countdown once per row.
  countdown_ = interval_;
  expected_rst_ = (expected_rst_ + 1) & 7;
  return true;
}

bool Decoder::DecodeLosslessRow(int row, bool first_row, uint16_t* cur, const uint16_t* prev) {
  (void)row;
  // Start value for the first sample: half the coded range, so 8-bit samples with al_ = 2 begin at
  // 1 << 5 = 32.
  const int init = precision_ - al_ - 1 >= 0 ? 1 << (precision_ - al_ - 1) : 0;
  for (int x = 0; x < width_; ++x) {
    for (int i = 0; i < ns_; ++i) {
      const int ci = scan_comp_[i];
      const int s = DecodeSymbol(dc_[comp_[ci].td]);
      int diff;
      if (s == 0) {
        diff = 0;
      } else if (s >= 16) {
        // Category 16: 32768, or with 16 extra bits the difference they carry (our encoder
        // writes plain differences there; modulo 2^16 both give the same sample).
        diff = r_->ssss16_without_bits ? 32768 : Receive(16);
      } else {
        // With s = 3, the bits 101 give 5, while 010 is below 4 and gives 2 - 8 + 1 = -5.
        diff = Receive(s);
      }
      int pred;
      const size_t at = static_cast<size_t>(x) * 4 + ci;
      // The row above is not consulted here, so a row after a restart depends on nothing before
      // the marker.
      if (first_row) {
        pred = x == 0 ? init : cur[at - 4];
      } else if (x == 0) {
        pred = prev[at];
      } else {
        const int ra = cur[at - 4];
        const int rb = prev[at];
        const int rc = prev[at - 4];
        // In a lossless scan ss_ carries the predictor number; ra is the left sample, rb the one
        // above, rc the one above left.
        switch (ss_) {
          case 1:
            pred = ra;
            break;
          case 2:
            pred = rb;
            break;
          case 3:
            pred = rc;
            break;
          case 4:
            pred = ra + rb - rc;
            break;
          case 5:
            // The shift rounds down: ra = 10, rb = 5, rc = 8 gives 10 + (-3 >> 1) = 8.
            pred = ra + ((rb - rc) >> 1);
            break;
          case 6:
            pred = rb + ((ra - rc) >> 1);
            break;
          case 7:
            pred = (ra + rb) >> 1;
            break;
          default:
            pred = 0;
            break;
        }
      }
      // The sum wraps modulo 2^16: 65535 + 2 is stored as 1.
      cur[at] = static_cast<uint16_t>(pred + diff);
    }
    if (error_)
      return false;
  }
  return !error_;
}

// A scan holding all components is emitted row by row as it is decoded. Otherwise each scan fills
// its own slots of a whole-image buffer, which is emitted after the last scan.
ERetcode Decoder::DecodeLossless() {
  map_index_ = 0;
  interval_ = 0;
  for (int i = 0; i < nf_; ++i) {
    if (comp_[i].h != 1 || comp_[i].v != 1)
      return Fail(kUNSF, "Downsampling is not supported for LOSSLESS");
  }
  ERetcode rc = ReadTablesToScan();
  if (!(rc == kRCOK))
    return rc;
  // Pixels take four slots whatever nf_ is, with component ci at x * 4 + ci.
  const size_t row_slots = static_cast<size_t>(width_) * 4;
  std::vector<uint16_t> a(row_slots, 0);
  std::vector<uint16_t> b(row_slots, 0);
  std::vector<uint16_t> shifted(row_slots, 0);
  const bool single = ns_ == nf_;
  std::vector<uint16_t> all;
  if (!single) {
    // Four 16-bit slots make 8 bytes per pixel; the product is formed in 64 bits so that the limit
    // sees the true size.
    const uint64_t bytes = uint64_t{8} * width_ * height_;
    if (!WithinDecoderLimit(bytes))
      return Fail(kOMEM, "Sample buffer too large");
    all.assign(row_slots * height_, 0);
  }
  bool done_components[4] = {};
  bool first_scan = true;
  while (true) {
    StartBits(scan_pos_);
    countdown_ = interval_;
    expected_rst_ = 0;
    error_ = bad_code_ = eod_ = false;
    uint16_t* cur = a.data();
    uint16_t* prev = b.data();
    bool first_row = true;
    bool failed = false;
    for (int row = 0; row < height_; ++row) {
      rc = Step(row);
      if (!(rc == kRCOK))
        return rc;
      if (interval_ != 0 && countdown_ == 0) {
        int skip = 0;
        if (!HandleLosslessRestart(row, &skip))
          return kBADI;
        // The loop advances the outer row counter too, leaving it at the first row coded after the
        // marker.
        for (int k = 0; k < skip; ++k, ++row) {
          std::fill(cur, cur + row_slots, 0);
          if (single) {
            rc = EmitRow(cur);
            if (!(rc == kRCOK))
              return rc;
          } else {
            for (int i = 0; i < ns_; ++i)
              for (int x = 0; x < width_; ++x)
                all[static_cast<size_t>(row) * row_slots + static_cast<size_t>(x) * 4 +
                    scan_comp_[i]] = 0;
          }
        }
        // The skip can use up the image, leaving no row to decode.
        if (row >= height_)
          break;
        first_row = true;
      }
      if (interval_ != 0)
        --countdown_;
      if (!DecodeLosslessRow(row, first_row, cur, prev)) {
        // Outside strict mode, a failure is fatal only in the very first row decoded; later ones
        // keep the rows already obtained.
        if (r_->strict || (row == 0 && (single || first_scan)))
          return Fail(kBADI, eod_ ? "Premature EOS at row=%d" : "Bad jpeg data at row=%d", row);
        // A later scan may fail higher up than an earlier one, so the smallest row is kept.
        if (r_->first_bad_row < 0 || row < r_->first_bad_row)
          r_->first_bad_row = row;
        Note(eod_ ? "Premature EOS at row=%d" : "Bad jpeg data at row=%d", row);
        failed = true;
        if (single)
          break;
      }
      first_row = false;
      if (single) {
        const uint16_t* out = cur;
        // Samples are coded without their low al_ bits: with al_ = 2, 37 becomes 148. The shifted
        // copy is separate because cur must stay unshifted to predict the next row.
        if (al_ != 0) {
          for (size_t k = 0; k < row_slots; ++k)
            shifted[k] = static_cast<uint16_t>(cur[k] << al_);
          out = shifted.data();
        }
        rc = EmitRow(out);
        if (!(rc == kRCOK))
          return rc;
      } else {
        for (int i = 0; i < ns_; ++i) {
          const int ci = scan_comp_[i];
          for (int x = 0; x < width_; ++x)
            all[static_cast<size_t>(row) * row_slots + static_cast<size_t>(x) * 4 + ci] =
                static_cast<uint16_t>(cur[x * 4 + ci] << al_);
        }
      }
      std::swap(cur, prev);
      if (failed)
        break;
    }
    if (single) {
      if (!failed)
        CheckEOI();
      return kRCOK;
    }
    for (int i = 0; i < ns_; ++i)
      done_components[scan_comp_[i]] = true;
    bool complete = true;
    for (int i = 0; i < nf_; ++i)
      complete = complete && done_components[i];
    // After a failure no further scan is read; components not yet decoded stay zero.
    if (complete || failed)
      break;
    rc = ReadTablesToScan();
    // Outside strict mode, a missing later scan still yields an image, marked bad from its last
    // row unless an earlier row is already noted.
    if (!(rc == kRCOK)) {
      if (r_->strict)
        return rc;
      if (r_->first_bad_row < 0)
        r_->first_bad_row = height_ - 1;
      break;
    }
    first_scan = false;
  }
  CheckEOI();
  for (int row = 0; row < height_; ++row) {
    rc = EmitRow(all.data() + static_cast<size_t>(row) * row_slots);
    if (!(rc == kRCOK))
      return rc;
  }
  return kRCOK;
}

}  // namespace glib::Libjpeg
