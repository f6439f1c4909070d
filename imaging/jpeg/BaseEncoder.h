// The root of the JPEG encoders: frame parameters, Huffman statistics and tables, the
// entropy bit writer with its 64 KB output buffer, restart bookkeeping, the marker segments
// common to all frame kinds (ITU-T T.81 Annex B) and the default scan scripts.
#pragma once

#include <cstdint>

#include "imaging/base/Array.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/system/Memory.h"
#include "imaging/jpeg/Huffman.h"
#include "imaging/jpeg/Writer.h"

namespace glib::Libjpeg {

class BaseEncoder {
 public:
  // The output buffer fills from end to end before each flush: its pages are mapped in one
  // step instead of a fault each.
  explicit BaseEncoder(Writer* writer) : writer_(writer) { PrefaultForWrite(out_, kBufferSize); }
  BaseEncoder(const BaseEncoder&) = delete;
  BaseEncoder& operator=(const BaseEncoder&) = delete;
  virtual ~BaseEncoder() = default;

  virtual ERetcode Setup();
  virtual ERetcode EncodeRow(const uint8_t* row) = 0;
  virtual ERetcode WriteHeaders();
  virtual ERetcode Finish();
  virtual ERetcode BeginScan() = 0;
  virtual ERetcode EndScan();

  // Scans of the writer's list, plus one statistics pass when optimise is set.
  int PassCount() const;

 protected:
  // The scan that the current pass codes (the statistics pass maps to scan 0).
  int CurrentScan() const;

  // 0xFF, marker, and for a length above 0 the length + 2 (big-endian) and the data.
  void WriteMarkerSegment(uint8_t marker, uint16_t length, const uint8_t* data);
  // Appends the low `count` bits of value (count at most 32). Bits collect in a 64-bit
  // accumulator and leave it 32 at a time; only a word holding a 0xFF byte takes the byte
  // by byte path that stuffs a zero after it.
  void PutBits(int count, uint32_t value) {
    accumulator_ = (accumulator_ << count) | (value & ((uint64_t{1} << count) - 1));
    bit_count_ += count;
    if (bit_count_ >= 32) {
      EmitWord();
    }
  }
  // Pads the last byte with 1-bits and hands the buffered bytes to the writer.
  void FlushBits();
  void EncodeValue(int32_t value, const HuffmanEncodeTable& table) {
    const int s = Category(value);
    // Negative values send the low bits of value - 1 (the one's complement of |value|).
    EmitSymbolBits(table, s, s, static_cast<uint32_t>(value < 0 ? value - 1 : value));
  }
  void EmitSymbol(const HuffmanEncodeTable& table, int symbol) {
    PutBits(static_cast<int>(table.size[symbol]), table.code[symbol]);
  }
  // The symbol's code followed by the low s bits of `bits` (s at most 16), in one append.
  void EmitSymbolBits(const HuffmanEncodeTable& table, int symbol, int s, uint32_t bits) {
    const uint32_t low = bits & ((uint32_t{1} << s) - 1);
    PutBits(static_cast<int>(table.size[symbol]) + s, (table.code[symbol] << s) | low);
  }
  void CountValue(int32_t value, int t) { ++statistics_.counts[t][Category(value)]; }
  void CountAC(int run, int32_t value, int t) {
    ++statistics_.counts[t][(run << 4) | Category(value)];
  }
  void WriteDHT(const HuffmanEncodeTable& table);
  void WriteSOF(const uint8_t* ids, const uint8_t* sampling, const uint8_t* quant_selectors);
  void WriteSOS(int scan, const uint8_t* selectors);
  void WriteDRI(int mcus);
  // Restart handling before an MCU row: marker (when coding) and predictor reset.
  // Returns true when a restart boundary was crossed.
  bool HandleRestart(bool write_marker);

  Writer* writer_;
  HuffmanStatistics statistics_;
  HuffmanEncodeTable dc_tables_[4];
  HuffmanEncodeTable ac_tables_[4];

  int width_ = 0;
  int height_ = 0;
  uint32_t input_color_type_ = 0;  // high byte of the input format, alpha bit included
  int input_bits_ = 0;
  int input_samples_ = 0;
  uint32_t model_color_type_ = 0;
  int precision_ = 0;
  int components_ = 0;

  int restart_interval_ = 0;
  int restart_countdown_ = 0;
  int restart_counter_ = 0;
  int32_t dc_predictors_[4] = {};

 private:
  void FlushBuffer();
  // Moves the 32 oldest pending bits of the accumulator to the output buffer.
  void EmitWord();
  void PutByte(uint8_t byte) {
    if (out_pos_ == kBufferSize) {
      FlushBuffer();
    }
    out_[out_pos_++] = byte;
  }

  static constexpr size_t kBufferSize = 65536;
  uint64_t accumulator_ = 0;
  int bit_count_ = 0;  // pending bits at the bottom of accumulator_, below 32 between appends
  uint8_t out_[kBufferSize];
  size_t out_pos_ = 0;
};

// Identifiers of the components of a colour type: 'R', 'G', 'B', 'A' for RGB (with or
// without alpha), 'C', 'M', 'Y', 'K' for CMYK, else 1, 2, 3, 4.
void ComponentIds(uint32_t color_type, uint8_t* ids);

// Appends the default scans: sequential interleaved (one scan), sequential one scan per
// component, or progressive (one DC scan, one AC scan per component).
void DefaultScript(gen::array<ScanDesc>* list,
                   bool interleave,
                   bool progressive,
                   int components,
                   uint32_t color_type);

}  // namespace glib::Libjpeg
