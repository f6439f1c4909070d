// The JPEG reader and its decoders (ITU-T T.81): the marker map, the frame and scan headers,
// the table segments, Huffman decoding of sequential (F.2.2), progressive (G.1.2) and lossless
// (H.2) scans, the inverse DCT with sample replication, and the row output through the sample
// converter. The JPEG data are read into memory once; every offset and length taken from them
// is checked against their size.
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
#include "imaging/jpeg/HuffmanDecode.h"
#include "imaging/jpeg/JpegTables.h"
#include "imaging/jpeg/Reader.h"
#include "imaging/jpeg/SampleConvert.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {

namespace {

// The TIFF codec's L*a*b* converter, the one Lab frames use unless a test installs another.
class StandardLabConverter final : public LabConverter {
 public:
  ERetcode Init(const float white_point[3], int bits, int variant) override {
    return converter_.Init(white_point[0], white_point[1], white_point[2], bits, variant, nullptr);
  }
  void Convert(const void* lab, uint16_t rgb[3]) override {
    converter_.Convert(lab);
    rgb[0] = converter_.red;
    rgb[1] = converter_.green;
    rgb[2] = converter_.blue;
  }

 private:
  LabToRGBConverter converter_;
};

std::unique_ptr<LabConverter> NewStandardLabConverter() {
  return std::make_unique<StandardLabConverter>();
}

LabConverterFactory g_lab_factory = NewStandardLabConverter;

constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDQT = 0xDB;
constexpr uint8_t kDNL = 0xDC;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kDHT = 0xC4;

bool IsSof(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xF7;
}

bool IsLabRoutine(Cnv r) {
  return r == Cnv::kLab8ToRgb24 || r == Cnv::kLab8ToRgba32 || r == Cnv::kLab12ToRgb24 ||
         r == Cnv::kLab12ToRgba32 || r == Cnv::kLab12ToRgb48;
}

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Lists marker segments from `pos` until the stop marker (included) has been listed. Bytes
// outside segments (entropy data, bytes before SOI) are passed over, stuffed zeros and restart
// markers with them. False when the data end first or a segment does not fit.
bool ScanMarkers(const uint8_t* d, size_t n, size_t* pos, uint8_t stop, std::vector<MapItem>* map) {
  size_t p = *pos;
  while (true) {
    while (p < n && d[p] != 0xFF)
      ++p;
    while (p < n && d[p] == 0xFF)
      ++p;
    if (p >= n) {
      *pos = p;
      return false;
    }
    const uint8_t m = d[p++];
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7))
      continue;
    if (m == kSOI || m == kEOI || m == 0x01) {
      map->push_back({p, 0, m});
    } else {
      if (p + 2 > n)
        return false;
      const uint32_t len = U16(d + p);
      if (len < 2 || p + len > n)
        return false;
      map->push_back({p + 2, len - 2, m});
      p += len;
    }
    if (m == stop) {
      *pos = p;
      return true;
    }
  }
}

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
void AddToPrediction(Component& c, int difference) {
  c.dc_pred =
      static_cast<int>(static_cast<uint32_t>(c.dc_pred) + static_cast<uint32_t>(difference));
}

}  // namespace

void SetLabConverterFactory(LabConverterFactory factory) {
  g_lab_factory = factory;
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
  ERetcode DecodeScanToPlanes();
  ERetcode OutputFromPlanes();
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

ERetcode Decoder::Fail(ERetcode code, const char* format, ...) {
  if (text_ != nullptr && format != nullptr) {
    va_list args;
    va_start(args, format);
    gen::FormatV(*text_, format, args);
    va_end(args);
  }
  return code;
}

void Decoder::Note(const char* format, ...) {
  if (text_ != nullptr) {
    va_list args;
    va_start(args, format);
    gen::FormatV(*text_, format, args);
    va_end(args);
  }
}

// ---------------------------------------------------------------------------------------
// Header

ERetcode Decoder::Load() {
  text_ = r_->error_text;
  VStream* in = r_->input_;
  if (in == nullptr)
    return kBADA;
  // The bytes from the stream's position to its end.
  const uint64_t here = in->Tell();
  const uint64_t size = in->GetSize();
  try {
    if (size > here) {
      if (size - here > DecoderByteLimit())
        return kOMEM;
      data_.resize(size - here);
      data_.resize(in->Read(data_.data(), 1, data_.size()));
    } else {
      uint8_t chunk[65536];
      size_t got;
      while ((got = in->Read(chunk, 1, sizeof chunk)) > 0) {
        if (data_.size() + got > DecoderByteLimit())
          return kOMEM;
        data_.insert(data_.end(), chunk, chunk + got);
      }
    }
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  size_t pos = 0;
  if (!ScanMarkers(data_.data(), data_.size(), &pos, kSOS, &map_))
    return kBADI;
  if (map_.empty() || map_.front().marker != kSOI || map_.back().marker != kSOS)
    return kBADI;
  for (const MapItem& item : map_) {
    if (item.marker == 0xC0 || item.marker == 0xC1 || item.marker == 0xC2 || item.marker == 0xC3) {
      return kRCOK;
    }
    if (IsSof(item.marker))
      return Fail(kUNSF, "Unsupported JPEG SOF%d", item.marker);
  }
  return Fail(kBADI, "Missing SOFx");
}

ERetcode Decoder::ReadFrameHeader() {
  text_ = r_->error_text;
  const uint8_t* d = data_.data();
  float xres = 96.0F;
  float yres = 96.0F;
  bool seen_sof = false;
  bool seen_sos = false;
  std::vector<uint8_t> exif;
  for (const MapItem& item : map_) {
    const uint8_t* p = d + item.offset;
    const uint32_t len = item.length;
    const uint8_t m = item.marker;
    if (IsSof(m)) {
      sof_ = m;
      seen_sof = true;
      lossless_ = m == 0xC3 || m == 0xC7;
      if (len < 6)
        return Fail(kBADI, "Bogus SOF length");
      precision_ = p[0];
      height_ = U16(p + 1);
      width_ = U16(p + 3);
      nf_ = p[5];
      if (nf_ < 1 || nf_ > 4)
        return Fail(kBADI, "Bogus samplesPerPixel=%d", nf_);
      if (precision_ < 2 || precision_ > 16)
        return Fail(kUNSF, "Invalid bits per sample %d", precision_);
      if (!lossless_ && precision_ != 8 && precision_ != 12)
        return Fail(kUNSF, "Unsupported precision %d for LOSSY", precision_);
      if (len < 6 + 3 * static_cast<uint32_t>(nf_))
        return Fail(kBADI, "Bogus SOF length");
      for (int i = 0; i < nf_; ++i) {
        const uint8_t* c = p + 6 + 3 * i;
        comp_[i] = Component{};
        comp_[i].id = c[0];
        comp_[i].h = c[1] >> 4;
        comp_[i].v = c[1] & 15;
        comp_[i].tq = c[2];
        if (comp_[i].h < 1 || comp_[i].h > 4 || comp_[i].v < 1 || comp_[i].v > 4)
          return Fail(kBADI, "Invalid sampling factors %d x %d", comp_[i].h, comp_[i].v);
        if (comp_[i].tq > 3)
          return Fail(kBADI, "Invalid quantization table %d", comp_[i].tq);
      }
    } else if (m == kSOS) {
      if (!seen_sos && len >= 1)
        first_scan_all_ = p[0] == nf_;
      seen_sos = true;
    } else if (m == kDNL) {
      if (len >= 2)
        height_ = U16(p);
    } else if (m == 0xE0) {
      if (len >= 14 && std::memcmp(p, "JFIF", 5) == 0) {
        jfif_ = true;
        const int xd = U16(p + 8);
        const int yd = U16(p + 10);
        if (xd > 1)
          xres = static_cast<float>(xd);
        if (yd > 1)
          yres = static_cast<float>(yd);
        if (p[7] == 2) {
          xres *= 2.54F;
          yres *= 2.54F;
        }
      }
    } else if (m == 0xE1) {
      if (len >= 6 && std::memcmp(p, "G3FAX", 6) == 0) {
        g3fax_ = true;
        if (len == 10) {
          xres = yres = U16(p + 8);
        }
      } else if (len >= 16 && std::memcmp(p, "Exif", 5) == 0) {
        exif.insert(exif.end(), p + 6, p + len);
      }
    } else if (m == 0xEE) {
      if (len >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
        adobe_ = true;
        adobe_transform_ = p[11];
      }
    }
  }
  if (!seen_sof)
    return Fail(kBADI, "Missing SOFx marker");
  if (!seen_sos)
    return Fail(kBADI, "Missing SOS marker");
  if (height_ == 0 || !first_scan_all_ || sof_ == 0xC2) {
    const size_t old_end = map_.size();
    const MapItem& last = map_.back();
    size_t pos = last.offset + last.length;
    ScanMarkers(data_.data(), data_.size(), &pos, kEOI, &map_);
    whole_map_ = true;
    if (height_ == 0) {
      for (size_t i = old_end; i < map_.size(); ++i) {
        if (map_[i].marker == kDNL && map_[i].length >= 2) {
          height_ = U16(d + map_[i].offset);
          break;
        }
      }
    }
  }
  if (width_ <= 0 || height_ <= 0)
    return Fail(kBADI, "width=%d, height=%d", width_, height_);

  int model;
  switch (nf_) {
    case 1:
      model = kModelGray;
      break;
    case 3:
      if (lossless_)
        model = kModelRgb;
      else if (g3fax_) {
        model = kModelLab;
        r_->lab_variant = 2;
      } else if (adobe_)
        model = adobe_transform_ == 0 ? kModelRgb : kModelYCbCr;
      else if (jfif_)
        model = kModelYCbCr;
      else if (comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B')
        model = kModelRgb;
      else
        model = kModelYCbCr;
      break;
    case 4:
      if (comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B')
        model = kModelRgb | kModelAlpha;
      else if (comp_[0].id == 'C' && comp_[1].id == 'M' && comp_[2].id == 'Y')
        model = kModelCmyk;
      else if (adobe_ && adobe_transform_ == 0)
        model = kModelCmyk;
      else
        model = kModelYCbCrK;
      break;
    default:
      model = kModelUnspecified;
      break;
  }
  if (!exif.empty()) {
    VMemStream block(exif.data(), exif.size());
    Libtiff::Parser parser(&block);
    if (parser.ReadAll()) {
      float x = 0;
      float y = 0;
      if (!parser.GetItemFloat(-1, 282, &x, 1, 0))
        x = 0;
      if (!parser.GetItemFloat(-1, 283, &y, 1, 0))
        y = 0;
      if (x > 0 && y > 0) {
        xres = x;
        yres = y;
      }
    }
  }
  r_->sof = sof_;
  r_->width = width_;
  r_->height = height_;
  r_->x_resolution = xres;
  r_->y_resolution = yres;
  r_->precision = precision_;
  r_->components = nf_;
  r_->color_model = model;
  return kRCOK;
}

ERetcode Decoder::ReadScanHeader(const MapItem& item) {
  const uint8_t* p = data_.data() + item.offset;
  if (item.length < 1)
    return Fail(kBADI, "Bogus SOS length");
  const int ns = p[0];
  if (ns < 1 || ns > 4 || item.length != static_cast<uint32_t>(2 * ns + 4))
    return Fail(kBADI, "Bogus SOS length");
  ns_ = ns;
  bool in_scan[4] = {};
  for (int i = 0; i < ns; ++i) {
    const int id = p[1 + 2 * i];
    int found = -1;
    for (int c = 0; c < nf_; ++c) {
      if (comp_[c].id == id && !in_scan[c]) {
        found = c;
        break;
      }
    }
    if (found < 0)
      return Fail(kBADI, "Invalid component number in SOS (or SOS is corrupted)");
    in_scan[found] = true;
    scan_comp_[i] = found;
    comp_[found].td = p[2 + 2 * i] >> 4;
    comp_[found].ta = p[2 + 2 * i] & 15;
  }
  const uint8_t* q = p + 1 + 2 * ns;
  ss_ = q[0];
  se_ = q[1];
  ah_ = q[2] >> 4;
  al_ = q[2] & 15;
  scan_pos_ = item.offset + item.length;

  auto dc_ok = [&](const Component& c) { return c.td <= 3 && dc_defined_[c.td]; };
  auto ac_ok = [&](const Component& c) { return c.ta <= 3 && ac_defined_[c.ta]; };
  for (int i = 0; i < ns; ++i) {
    const Component& c = comp_[scan_comp_[i]];
    if (lossless_) {
      if (!dc_ok(c))
        return Fail(kBADI, "Invalid SOS DC-DHT");
    } else if (progressive_) {
      if (ss_ == 0 && !dc_ok(c))
        return Fail(kBADI, "Invalid SOS DC-DHT");
      if (ss_ != 0 && !ac_ok(c))
        return Fail(kBADI, "Invalid SOS AC-DHT");
    } else {
      if (!dc_ok(c))
        return Fail(kBADI, "Invalid SOS DC-DHT");
      if (!ac_ok(c))
        return Fail(kBADI, "Invalid SOS AC-DHT");
    }
  }
  if (lossless_) {
    if (ss_ > 7)
      return Fail(kBADI, "Unknown Lossless Predictor=%d", ss_);
    if (al_ >= precision_)
      return Fail(kBADI, "Invalid point transform %d", al_);
  } else if (progressive_) {
    const bool dc = ss_ == 0 && se_ == 0;
    if (!dc && !(ss_ > 0 && ss_ < se_ && se_ < 64))
      return Fail(kBADI, "Invalid AC ss=%d, se=%d", ss_, se_);
    if (al_ > 13 || ah_ > 13)
      return Fail(kBADI, "Invalid successive approximation %d/%d", ah_, al_);
  }
  return kRCOK;
}

ERetcode Decoder::ReadRestartInterval(const MapItem& item) {
  if (item.length != 2)
    return Fail(kBADI, "Bogus length in DRI");
  interval_ = U16(data_.data() + item.offset);
  if (lossless_)
    interval_ /= width_;
  return kRCOK;
}

ERetcode Decoder::ReadQuantTables(const MapItem& item) {
  if (lossless_)
    return kRCOK;
  const uint8_t* p = data_.data() + item.offset;
  uint32_t at = 0;
  while (at < item.length) {
    const int pq = p[at] >> 4;
    const int tq = p[at] & 15;
    if (tq > 3)
      return Fail(kBADI, "Bad DQT");
    const uint32_t need = 1 + (pq != 0 ? 128 : 64);
    if (at + need > item.length)
      return Fail(kBADI, "Bad DQT");
    for (int k = 0; k < 64; ++k) {
      const int v = pq != 0 ? U16(p + at + 1 + 2 * k) : p[at + 1 + k];
      quant_[tq][kZigZag[k]] = v;
      quant_raw_[tq][kZigZag[k]] = v;
    }
    PrepareIDCTTable(quant_[tq]);
    quant_defined_[tq] = true;
    at += need;
  }
  return kRCOK;
}

ERetcode Decoder::ReadHuffmanTables(const MapItem& item) {
  const uint8_t* p = data_.data() + item.offset;
  uint32_t at = 0;
  while (at < item.length) {
    const int tcth = p[at];
    const int th = tcth & 15;
    if (th > 3)
      return Fail(kBADI, "DHT invalid id=%d", tcth);
    if (at + 17 > item.length)
      return Fail(kBADI, "DHT bad count");
    uint8_t counts[16];
    std::memcpy(counts, p + at + 1, 16);
    int sum = 0;
    for (uint8_t c : counts)
      sum += c;
    if (sum > 256 || at + 17 + static_cast<uint32_t>(sum) > item.length)
      return Fail(kBADI, "DHT bad count");
    const uint8_t* symbols = p + at + 17;
    const bool is_ac = (tcth & 0x10) != 0;
    if (is_ac) {
      if (lossless_)
        return Fail(kBADI, "AC-DHT defined for LOSSLESS");
      ac_defined_[th] = false;
      if (!ac_[th].Build(counts, symbols))
        return Fail(kBADI, "Invalid %s-DHT#%d", "AC", th);
      ac_defined_[th] = true;
    } else {
      for (int i = 0; i < sum; ++i) {
        if (symbols[i] > 16)
          return Fail(kBADI, "DC-DHT[%d]=%d", i, symbols[i]);
      }
      dc_defined_[th] = false;
      if (!dc_[th].Build(counts, symbols))
        return Fail(kBADI, "Invalid %s-DHT#%d", "DC", th);
      dc_defined_[th] = true;
    }
    at += 17 + static_cast<uint32_t>(sum);
  }
  return kRCOK;
}

ERetcode Decoder::ReadTablesToScan() {
  while (map_index_ < map_.size()) {
    const MapItem& item = map_[map_index_++];
    ERetcode rc = kRCOK;
    switch (item.marker) {
      case kDHT:
        rc = ReadHuffmanTables(item);
        break;
      case kDQT:
        rc = ReadQuantTables(item);
        break;
      case kDRI:
        rc = ReadRestartInterval(item);
        break;
      case kSOS:
        return ReadScanHeader(item);
      case kEOI:
        return kBADI;
      default:
        break;
    }
    if (!(rc == kRCOK))
      return rc;
  }
  return kBADI;
}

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

void Decoder::CheckEOI() {
  const size_t from = UnreadPosition();
  size_t p = from;
  const uint8_t* d = data_.data();
  const size_t n = data_.size();
  int marker = -1;
  while (p < n) {
    if (d[p++] != 0xFF)
      continue;
    while (p < n && d[p] == 0xFF)
      ++p;
    if (p >= n)
      break;
    if (d[p] == 0x00) {
      ++p;
      continue;
    }
    marker = d[p++];
    break;
  }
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

int Decoder::DecodeSymbol(const HuffmanDecodeTable& table) {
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

int Decoder::ReadBits(int n) {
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

int Decoder::Receive(int s) {
  if (s == 0)
    return 0;
  const int v = ReadBits(s);
  return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

int Decoder::NextMarker() {
  size_t p = UnreadPosition();
  const uint8_t* d = data_.data();
  const size_t n = data_.size();
  int marker = -1;
  while (p < n) {
    if (d[p++] != 0xFF)
      continue;
    while (p < n && d[p] == 0xFF)
      ++p;
    if (p >= n)
      break;
    if (d[p] == 0x00) {
      ++p;
      continue;
    }
    marker = d[p++];
    break;
  }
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
  const int s = DecodeSymbol(dc_[c.td]);
  AddToPrediction(c, Receive(std::min(s, 16)));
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
  for (int k = 1; k < 64 && !error_;) {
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
    const int z = kZigZag[k];
    const int v = Receive(size);
    coef[z] = v;
    ac_magnitude |= static_cast<uint32_t>(v < 0 ? -v : v) * static_cast<uint32_t>(q[z]);
    // Receive never gives 0 for a non-zero size, so the row marks are exact.
    any_rows |= 1u << (z >> 3);
    ac_rows |= static_cast<uint32_t>((z & 7) != 0) << (z >> 3);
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
    if (ah_ == 0) {
      const int s = DecodeSymbol(dc_[c.td]);
      AddToPrediction(c, Receive(std::min(s, 16)));
      coef[0] = static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(c.dc_pred) << al_));
    } else if (ReadBits(1) != 0) {
      coef[0] = static_cast<int16_t>(coef[0] | (1 << al_));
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
  if (eobrun_ == 0) {
    for (; k <= se_ && !error_; ++k) {
      const int rs = DecodeSymbol(ac);
      int run = rs >> 4;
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
      for (; k <= se_; ++k) {
        int16_t* v = &coef[kZigZag[k]];
        if (*v != 0) {
          refine(v);
        } else {
          if (run == 0)
            break;
          --run;
        }
      }
      if (size != 0 && k <= se_)
        coef[kZigZag[k]] = static_cast<int16_t>(value);
    }
  }
  if (eobrun_ > 0) {
    for (; k <= se_; ++k) {
      int16_t* v = &coef[kZigZag[k]];
      if (*v != 0)
        refine(v);
    }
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
    for (int r = 0; r < 8; ++r)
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

ERetcode Decoder::DecodeScanToPlanes() {
  expected_rst_ = 0;
  StartBits(scan_pos_);
  ResetScanState();
  error_ = bad_code_ = eod_ = false;
  int32_t coef[64] = {};
  BlockShape shape;
  auto block_of = [&](int ci, int by, int bx) {
    return planes_.data() + plane_start_[ci] +
           (static_cast<size_t>(by) * comp_[ci].blocks_x + bx) * 64;
  };
  auto one = [&](int ci, int by, int bx) -> bool {
    Component& c = comp_[ci];
    int16_t* b = block_of(ci, by, bx);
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
    const int ci = scan_comp_[0];
    const Component& c = comp_[ci];
    const int units_x = (width_ + 8 * c.rx - 1) / (8 * c.rx);
    const int units_y = (height_ + 8 * c.ry - 1) / (8 * c.ry);
    for (int by = 0; by < units_y; ++by) {
      for (int bx = 0; bx < units_x; ++bx) {
        if (!HandleLossyRestart() || !one(ci, by, bx))
          return kBADI;
      }
    }
  } else {
    for (int my = 0; my < mcus_y_; ++my) {
      for (int mx = 0; mx < mcus_x_; ++mx) {
        if (!HandleLossyRestart())
          return kBADI;
        for (int i = 0; i < ns_; ++i) {
          const int ci = scan_comp_[i];
          for (int v = 0; v < comp_[ci].v; ++v) {
            for (int h = 0; h < comp_[ci].h; ++h) {
              if (!one(ci, my * comp_[ci].v + v, mx * comp_[ci].h + h))
                return kBADI;
            }
          }
        }
      }
    }
  }
  return kRCOK;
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
  // Coefficient planes for every component, checked against the decoder limit first.
  uint64_t total = 0;
  for (int i = 0; i < nf_; ++i)
    total += uint64_t{64} * 2 * comp_[i].blocks_x * comp_[i].blocks_y;
  if (total > DecoderByteLimit())
    return Fail(kOMEM, "Coefficient planes too large");
  size_t count = 0;
  for (int i = 0; i < nf_; ++i) {
    plane_start_[i] = count;
    count += static_cast<size_t>(64) * comp_[i].blocks_x * comp_[i].blocks_y;
  }
  planes_ = TakeSparePlanes(count);
  while (true) {
    const ERetcode rc = DecodeScanToPlanes();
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
    if (!(ReadTablesToScan() == kRCOK))
      break;
  }
  return OutputFromPlanes();
}

ERetcode Decoder::OutputFromPlanes() {
  int32_t coef[64];
  const bool avx2 = JpegUsesAvx2();
  for (int my = 0; my < mcus_y_; ++my) {
    const int y = my * mcu_h_;
    for (int ci = 0; ci < nf_; ++ci) {
      const Component& c = comp_[ci];
      const int32_t* q = quant_raw_[c.tq];
      for (int v = 0; v < c.v; ++v) {
        for (int bx = 0; bx < c.blocks_x; ++bx) {
          int16_t* b = planes_.data() + plane_start_[ci] +
                       (static_cast<size_t>(my * c.v + v) * c.blocks_x + bx) * 64;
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
  }
  GiveBackPlanes(std::move(planes_));
  return kRCOK;
}

// ---------------------------------------------------------------------------------------
// Lossless decoding (T.81 Annex H)

bool Decoder::HandleLosslessRestart(int row, int* skip) {
  *skip = 0;
  const int marker = NextMarker();
  if (marker < 0)
    return false;
  if (marker != 0xD0 + expected_rst_) {
    if (r_->first_bad_row < 0)
      r_->first_bad_row = row;
    Note("Corrupt data, missing RST%d", expected_rst_);
    if (r_->strict || marker < 0xD0 || marker > 0xD7)
      return false;
    *skip = std::min(((marker - 0xD0 - expected_rst_) & 7) * interval_, height_ - row);
    expected_rst_ = marker - 0xD0;
  }
  countdown_ = interval_;
  expected_rst_ = (expected_rst_ + 1) & 7;
  return true;
}

bool Decoder::DecodeLosslessRow(int row, bool first_row, uint16_t* cur, const uint16_t* prev) {
  (void)row;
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
        diff = Receive(s);
      }
      int pred;
      const size_t at = static_cast<size_t>(x) * 4 + ci;
      if (first_row) {
        pred = x == 0 ? init : cur[at - 4];
      } else if (x == 0) {
        pred = prev[at];
      } else {
        const int ra = cur[at - 4];
        const int rb = prev[at];
        const int rc = prev[at - 4];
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
      cur[at] = static_cast<uint16_t>(pred + diff);
    }
    if (error_)
      return false;
  }
  return !error_;
}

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
  const size_t row_slots = static_cast<size_t>(width_) * 4;
  std::vector<uint16_t> a(row_slots, 0);
  std::vector<uint16_t> b(row_slots, 0);
  std::vector<uint16_t> shifted(row_slots, 0);
  const bool single = ns_ == nf_;
  std::vector<uint16_t> all;
  if (!single) {
    const uint64_t bytes = uint64_t{8} * width_ * height_;
    if (bytes > DecoderByteLimit())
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
        for (int k = 0; k < skip; ++k, ++row) {
          std::fill(cur, cur + row_slots, 0);
          if (single) {
            rc = EmitRow(cur);
            if (!(rc == kRCOK))
              return rc;
          } else {
            for (int i = 0; i < ns_; ++i)
              for (int x = 0; x < width_; ++x)
                all[static_cast<size_t>(row) * row_slots + x * 4 + scan_comp_[i]] = 0;
          }
        }
        if (row >= height_)
          break;
        first_row = true;
      }
      if (interval_ != 0)
        --countdown_;
      if (!DecodeLosslessRow(row, first_row, cur, prev)) {
        if (r_->strict || (row == 0 && (single || first_scan)))
          return Fail(kBADI, eod_ ? "Premature EOS at row=%d" : "Bad jpeg data at row=%d", row);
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
            all[static_cast<size_t>(row) * row_slots + x * 4 + ci] =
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
    if (complete || failed)
      break;
    rc = ReadTablesToScan();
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

// ---------------------------------------------------------------------------------------
// Output

ERetcode Decoder::Step(int row) {
  if (counter_ && !counter_->Step(static_cast<uint32_t>(row)))
    return kUSRA;
  return kRCOK;
}

ERetcode Decoder::EmitRow(const uint16_t* slots) {
  if (out_row_ >= height_)
    return kRCOK;
  cnv_.Run(slots, OutputRow(), width_);
  return FinishRow();
}

ERetcode Decoder::FinishRow() {
  if (rows_ != nullptr && rows_->Write(row_buffer_.data(), 1, packed_bytes_) != packed_bytes_)
    return Fail(kWERR, "Cannot write row %d", out_row_);
  ++out_row_;
  return kRCOK;
}

ERetcode Decoder::EmitBandRow(int j) {
  if (out_row_ >= height_)
    return kRCOK;
  // Each component's line for band row j, and its horizontal replication.
  PlanarRow row;
  row.components = nf_;
  for (int i = 0; i < nf_; ++i) {
    const size_t line = static_cast<size_t>(j / comp_[i].ry) * plane_w_[i];
    if (precision_ > 8)
      row.wide[i] = plane16_[i].data() + line;
    else
      row.narrow[i] = plane8_[i].data() + line;
    row.rx[i] = comp_[i].rx;
  }
  // Rows of a band are emitted in order, so a chroma line shared with row j - 1 was the
  // previous call's.
  row.chroma_repeats = nf_ >= 3 && comp_[1].ry == comp_[2].ry && j % comp_[1].ry != 0;
  uint8_t* out = OutputRow();
  cnv_.RunPlanar(row, slot_row_.data(), out, width_);
  return FinishRow();
}

ERetcode Decoder::Decode(CoreBitmap* header, VStream* rows) {
  text_ = r_->error_text;
  r_->first_bad_row = -1;
  const EFormat format = header->format;
  if (width_ <= 0 || height_ <= 0)
    return kBADA;
  if (static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) > r_->pixel_limit)
    return Fail(kOMEM, "Image of %d x %d pixels exceeds the limit", width_, height_);
  const uint32_t bpp = BitsPerPixel(format);
  if (bpp == 0)
    return kBADA;
  if (!FitsDecoderLimit(static_cast<uint64_t>(width_), static_cast<uint64_t>(height_), bpp))
    return Fail(kOMEM, "Image of %d x %d pixels exceeds the limit", width_, height_);
  const bool aligned = rows == nullptr && header->IsDwordAligned();
  packed_bytes_ = (static_cast<uint64_t>(width_) * bpp + 7) / 8;
  stride_ = aligned ? (packed_bytes_ + 3) & ~uint64_t{3} : packed_bytes_;

  CnvRequest request;
  request.output = format;
  request.color_model = r_->color_model;
  request.precision = precision_;
  request.components = nf_;
  request.output_mode = r_->output_mode;
  request.raw = r_->raw_components;
  request.ycbcr_as_rgb = r_->ycbcr_as_rgb;
  request.keep_model = r_->keep_color_model;

  header->pixels = nullptr;
  try {
    ERetcode rc = kRCOK;
    if (lossless_) {
      cnv_ = SelectLossless(request);
      if (cnv_.routine == Cnv::kNone) {
        FormatMissingCnv(text_, true, request);
        return kUNSF;
      }
    } else {
      rc = PrepareLossy();
      if (!(rc == kRCOK))
        return rc;
      cnv_ = SelectLossy(request);
      cnv_.lab = lab_.get();
      if (cnv_.routine == Cnv::kNone || (IsLabRoutine(cnv_.routine) && lab_ == nullptr)) {
        FormatMissingCnv(text_, false, request);
        return kUNSF;
      }
    }
    if (rows != nullptr) {
      rows_ = rows;
      row_buffer_.assign(packed_bytes_ + 8, 0);
    } else {
      if (r_->allocate_ == nullptr)
        return kBADA;
      raster_ =
          r_->allocate_(width_, height_, SamplesPerPixel(format) * BitsPerSample(format), aligned);
      if (raster_ == nullptr)
        return kOMEM;
    }
    counter_ = std::make_unique<ProgressCounter>(static_cast<uint32_t>(width_),
                                                 static_cast<uint32_t>(height_), r_->progress_,
                                                 r_->progress_user_, "Loading...");
    if (lossless_)
      rc = DecodeLossless();
    else if (!progressive_ && first_scan_all_ && ns_ == nf_)
      rc = DecodeSequential();
    else
      rc = DecodeMultiScan();
    counter_.reset();
    if (!(rc == kRCOK)) {
      if (raster_ != nullptr && r_->release_ != nullptr)
        r_->release_(raster_);
      raster_ = nullptr;
      return rc;
    }
    // Rows that damaged data did not reach are zero.
    if (raster_ != nullptr && out_row_ < height_)
      std::memset(raster_ + stride_ * out_row_, 0, stride_ * (height_ - out_row_));
  } catch (const std::bad_alloc&) {
    counter_.reset();
    if (raster_ != nullptr && r_->release_ != nullptr)
      r_->release_(raster_);
    raster_ = nullptr;
    return kOMEM;
  }
  header->width = width_;
  header->height = height_;
  header->pixels = raster_;
  raster_ = nullptr;
  if (format == EFormat::kIndexed8) {
    for (uint32_t i = 0; i < 256; ++i)
      header->palette[i] = 0xFF000000U | (i << 16) | (i << 8) | i;
  }
  return kRCOK;
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(VStream* input, AllocateFn allocate, ReleaseFn release)
    : input_(input), allocate_(allocate), release_(release) {
  if (input_ != nullptr) {
    start_ = input_->Tell();
    saved_big_endian_ = input_->big_endian();
    input_->set_big_endian(true);
  }
}

Reader::~Reader() {
  if (input_ != nullptr)
    input_->set_big_endian(saved_big_endian_);
}

ERetcode Reader::ReadHeader() {
  if (decoder_ != nullptr)
    return kRCOK;
  auto decoder = std::make_unique<Decoder>(this);
  ERetcode rc = decoder->Load();
  if (!(rc == kRCOK))
    return rc;
  rc = decoder->ReadFrameHeader();
  if (!(rc == kRCOK))
    return rc;
  decoder_ = std::move(decoder);
  return kRCOK;
}

const std::vector<MapItem>& Reader::Markers() const {
  static const std::vector<MapItem> kEmpty;
  return decoder_ != nullptr ? decoder_->map_ : kEmpty;
}

const uint8_t* Reader::Data() const {
  return decoder_ != nullptr ? decoder_->data_.data() : nullptr;
}

uint64_t Reader::DataSize() const {
  return decoder_ != nullptr ? decoder_->data_.size() : 0;
}

ERetcode Reader::DecodeRaster(CoreBitmap* header) {
  if (decoder_ == nullptr)
    return kIERR;
  return DecodeToMemory(header);
}

ERetcode Reader::DecodeToMemory(CoreBitmap* header) {
  return Decode(header, nullptr);
}

ERetcode Reader::DecodeToStream(CoreBitmap* header, VStream* rows) {
  if (rows == nullptr)
    return kBADA;
  return Decode(header, rows);
}

ERetcode Reader::Decode(CoreBitmap* header, VStream* rows) {
  if (header == nullptr)
    return kBADA;
  header->pixels = nullptr;
  if (decoder_ == nullptr)
    return kIERR;
  return decoder_->Decode(header, rows);
}

}  // namespace glib::Libjpeg
