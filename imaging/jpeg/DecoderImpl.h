// Internal to the JPEG reader: the decoder behind Reader, its per-component state and the
// marker codes its header, scan and lossless files share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/jpeg/Dct.h"
#include "imaging/jpeg/DecodeKernels.h"
#include "imaging/jpeg/HuffmanDecode.h"
#include "imaging/jpeg/JpegTables.h"
#include "imaging/jpeg/Reader.h"
#include "imaging/jpeg/SampleConvert.h"
#include "imaging/spool/SpoolFile.h"

namespace glib::Libjpeg {

constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDQT = 0xDB;
constexpr uint8_t kDNL = 0xDC;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kDHT = 0xC4;

// Makes the converter of Lab frames; tests may install another.
extern LabConverterFactory g_lab_factory;

// What the inverse DCT may use of a decoded block: a bound of its dequantised magnitudes
// (the OR of every |q c|, at least their maximum), its rows with non-zero coefficients, and
// the last zig-zag position written, which is where clearing the block may stop.
struct BlockShape {
  uint64_t magnitude = 0;
  IdctRows rows;
  int last = 0;
};

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
  int tq = 0;
  int dc_pred = 0;
  // Pixel replication of one sample and blocks per line and column in the coefficient plane.
  int rx = 1;
  int ry = 1;
  int blocks_x = 0;
  int blocks_y = 0;
  int td = 0;
  int ta = 0;
};

// Differences of up to 65535 per block can carry a hostile file's prediction past 32 bits;
// it wraps around rather than overflowing.
inline void AddToPrediction(Component& c, int difference) {
  c.dc_pred =
      static_cast<int>(static_cast<uint32_t>(c.dc_pred) + static_cast<uint32_t>(difference));
}

// Holds the JPEG bytes, the marker map, the tables and the frame, and decodes.
class Decoder {
 public:
  explicit Decoder(Reader* reader) : r_(reader) {}

  ERetcode Load();
  ERetcode ReadFrameHeader();
  ERetcode Decode(CoreBitmap* header, VStream* rows);

  std::vector<uint8_t> data_;
  std::vector<MapItem> map_;

 private:
  // --- messages and tables
  ERetcode Fail(ERetcode code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ERetcode ReadTablesToScan();
  ERetcode ReadScanHeader(const MapItem& item);
  ERetcode ReadHuffmanTables(const MapItem& item);
  ERetcode ReadQuantTables(const MapItem& item);
  ERetcode ReadRestartInterval(const MapItem& item);

  // --- bit reader over the entropy-coded data
  void StartBits(size_t pos);
  // Makes at least `need` bits (at most 32) available. Plain bytes top the accumulator up
  // to more than 56 bits, so that most reads find their bits there; a 0xFF byte is taken
  // only when needed, so that the bytes read ahead hold no stuffing and UnreadPosition
  // can count them back.
  void Fill(int need) {
    if (bits_ < need)
      Refill(need);
  }
  void Refill(int need);
  int DecodeSymbol(const HuffmanDecodeTable& table);
  int ReadBits(int n);
  int Receive(int s);
  // Discards buffered bits and reads the next marker: its code, or -1 at the end.
  int NextMarker();
  // Where the unread part of the entropy data begins.
  size_t UnreadPosition() const;
  void CheckEOI();

  // --- lossy
  ERetcode PrepareLossy();
  // Decodes one block into `coef`, which must be zero on entry; the block's shape is noted.
  bool DecodeBlock(Component& c, int32_t* coef, BlockShape* shape);
  void DecodeProgressiveBlock(Component& c, int16_t* coef);
  bool HandleLossyRestart();
  void ResetScanState();
  ERetcode DecodeSequential();
  ERetcode DecodeMultiScan();
  ERetcode DecodeScansAndOutput();
  // Decodes the current scan with all planes in memory, or band by band through the spool
  // files; both answer "BADI" for a scan that fails (the blocks before the failure are kept).
  ERetcode DecodeScanToMemory();
  ERetcode DecodeScanToSpool();
  // Decodes the current scan's units of MCU row `my` into the planes (or the band buffer).
  bool DecodeScanBand(int my);
  // Produces every output row from the planes (or from the spool files, a band at a time).
  ERetcode OutputFromMemory();
  ERetcode OutputFromSpool();
  ERetcode OutputBand(int my);
  // Spool mode: MCU row my of component ci between its spool file and the band buffer.
  ERetcode LoadBand(int ci, int my);
  ERetcode StoreBand(int ci, int my);
  int16_t* BlockAt(int ci, int by, int bx) {
    return planes_.data() + plane_start_[ci] +
           (static_cast<size_t>(by - band_row0_[ci]) * comp_[ci].blocks_x + bx) * 64;
  }
  // Inverse-transforms a block into component ci's band plane at block row by_local and
  // block column bx of the band.
  void IdctToBand(int ci, int by_local, int bx, const int32_t* coef, const BlockShape& shape);

  // --- lossless
  ERetcode DecodeLossless();
  bool HandleLosslessRestart(int row, int* skip);
  bool DecodeLosslessRow(int row, bool first_row, uint16_t* cur, const uint16_t* prev);

  // --- output
  ERetcode EmitRow(const uint16_t* slots);
  // Converts row j of the band (0 .. MCU height - 1) into the next output row.
  ERetcode EmitBandRow(int j);
  uint8_t* OutputRow() {
    return rows_ != nullptr ? row_buffer_.data() : raster_ + stride_ * out_row_;
  }
  ERetcode FinishRow();
  // The "Loading..." counter over the output rows.
  void StartOutputProgress();
  ERetcode Step(int row);
  int Slot(int scan_index) const { return scan_comp_[scan_index]; }

  Reader* r_;
  gen::basic_string<char>* text_ = nullptr;
  size_t map_index_ = 0;
  bool whole_map_ = false;

  HuffmanDecodeTable dc_[4];
  HuffmanDecodeTable ac_[4];
  bool dc_defined_[4] = {};
  bool ac_defined_[4] = {};
  int32_t quant_[4][64] = {};
  // The tables as the file gives them (natural order), for the magnitude bounds of the
  // 32-bit inverse DCT.
  int32_t quant_raw_[4][64] = {};
  bool quant_defined_[4] = {};

  int sof_ = -1;
  bool lossless_ = false;
  bool progressive_ = false;
  int precision_ = 0;
  int width_ = 0;
  int height_ = 0;
  int nf_ = 0;
  Component comp_[4];
  bool adobe_ = false;
  int adobe_transform_ = 0;
  bool jfif_ = false;
  bool g3fax_ = false;
  bool first_scan_all_ = false;

  // scan
  int ns_ = 0;
  int scan_comp_[4] = {};
  int ss_ = 0;
  int se_ = 0;
  int ah_ = 0;
  int al_ = 0;
  size_t scan_pos_ = 0;
  int interval_ = 0;
  int countdown_ = 0;
  int expected_rst_ = 0;

  // bits
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
  int pad_ = 0;
  bool stopped_ = false;
  bool at_marker_ = false;
  bool error_ = false;
  bool bad_code_ = false;
  bool eod_ = false;
  int eobrun_ = 0;

  // geometry
  int hmax_ = 1;
  int vmax_ = 1;
  int mcu_w_ = 8;
  int mcu_h_ = 8;
  int mcus_x_ = 0;
  int mcus_y_ = 0;
  int padded_w_ = 0;
  // One MCU row of samples per component at its own resolution: plane_w_[i] samples per
  // line, 8 v lines; bytes for 8-bit frames, 16-bit values for 12-bit ones.
  std::vector<uint8_t> plane8_[4];
  std::vector<uint16_t> plane16_[4];
  int plane_w_[4] = {};
  std::vector<uint16_t> slot_row_;  // padded width pixels of 4 slots
  // The coefficient planes of all components in one buffer, component i's from
  // plane_start_[i] on.
  std::vector<int16_t> planes_;
  size_t plane_start_[4] = {};
  // Progressive frames: where the DC values begin in planes_, one per block in block order.
  size_t dc_start_ = 0;
  int16_t& DcSlot(const int16_t* block) {
    return planes_[dc_start_ + static_cast<size_t>(block - planes_.data()) / 64];
  }
  // Spool mode: planes_ holds one MCU row of blocks per component (its DC values after all
  // blocks, as in memory mode), each component's whole plane lives in its spool file, and
  // band_row0_ is the first block row of the band in the buffer. A component none of whose
  // scans has been decoded yet reads as zeros (first_pass_).
  bool spool_ = false;
  int band_row0_[4] = {};
  bool first_pass_[4] = {};
  std::unique_ptr<SpoolFile> spool_file_[4];
  std::unique_ptr<LabConverter> lab_;

  // output
  SampleConverter cnv_;
  uint8_t* raster_ = nullptr;
  uint64_t stride_ = 0;
  VStream* rows_ = nullptr;
  std::vector<uint8_t> row_buffer_;
  uint64_t packed_bytes_ = 0;
  int out_row_ = 0;
  std::unique_ptr<ProgressCounter> counter_;
};

// The bit reader's per-symbol steps, inline: they run for every coefficient.
inline int Decoder::DecodeSymbol(const HuffmanDecodeTable& table) {
  const int len_max = table.max_length();
  if (len_max == 0) {
    error_ = true;
    return 0;
  }
  Fill(len_max);
  const uint32_t peek =
      (static_cast<uint32_t>(acc_ >> (bits_ - len_max)) << (16 - len_max)) & 0xFFFF;
  int symbol = 0;
  const int len = table.Lookup(peek, &symbol);
  if (len == 0)
    return 0;
  if (len > bits_ - pad_) {
    error_ = true;
    if (at_marker_)
      bad_code_ = true;
    else
      eod_ = true;
  }
  bits_ -= len;
  pad_ = std::min(pad_, bits_);
  return symbol;
}

inline int Decoder::ReadBits(int n) {
  if (n == 0)
    return 0;
  Fill(n);
  if (n > bits_ - pad_) {
    error_ = true;
    if (at_marker_)
      bad_code_ = true;
    else
      eod_ = true;
  }
  const int v = static_cast<int>((acc_ >> (bits_ - n)) & ((uint64_t{1} << n) - 1));
  bits_ -= n;
  pad_ = std::min(pad_, bits_);
  return v;
}

inline int Decoder::Receive(int s) {
  if (s == 0)
    return 0;
  const int v = ReadBits(s);
  return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

}  // namespace glib::Libjpeg
