// The JPEG reader and its decoders (ITU-T T.81): the marker map, the frame and scan headers,
// the table segments, Huffman decoding of sequential (F.2.2), progressive (G.1.2) and lossless
// (H.2) scans, the inverse DCT with sample replication, and the row output through the sample
// converter. The JPEG data are read into memory once; every offset and length taken from them
// is checked against their size.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/codec/JpegDensity.h"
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

namespace {

// The TIFF codec's L*a*b* converter, the one Lab frames use unless a test installs another.
class StandardLabConverter final : public LabConverter {
 public:
  ERetcode Init(const float white_point[3], int bits, int variant) override {
    return converter_.Init(white_point[0], white_point[1], white_point[2], bits, variant, nullptr);
  }
  // The converter leaves its result in its own members, so the three values must be read before
  // the next conversion overwrites them.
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

// C4, C8 and CC lie inside the SOF range but mark Huffman tables, a reserved extension and
// arithmetic conditioning, so they must not be taken for frame headers. F7, the JPEG-LS frame
// header, counts as one here, which lets Load report it as unsupported.
bool IsSof(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xF7;
}

bool IsLabRoutine(Cnv r) {
  return r == Cnv::kLab8ToRgb24 || r == Cnv::kLab8ToRgba32 || r == Cnv::kLab12ToRgb24 ||
         r == Cnv::kLab12ToRgba32 || r == Cnv::kLab12ToRgb48;
}

// Big-endian, as JPEG stores its numbers: the bytes 01 2C give 300. The caller has to know that
// two bytes are there.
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
    // A marker may be preceded by more than one FF fill byte, so the whole run is skipped and the
    // first other byte is the marker code.
    while (p < n && d[p] == 0xFF)
      ++p;
    if (p >= n) {
      *pos = p;
      return false;
    }
    const uint8_t m = d[p++];
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7))
      continue;
    // These markers have no length field. They are listed with length 0 and the offset just past
    // the code; reading a length here would swallow the segment that follows.
    if (m == kSOI || m == kEOI || m == 0x01) {
      map->push_back({p, 0, m});
    } else {
      if (p + 2 > n)
        return false;
      // The stored length counts its own two bytes. A DQT with one 8-bit table stores 67, is
      // listed with length 65, and its offset points past the length field.
      const uint32_t len = U16(d + p);
      // A length below 2 would wrap around in the subtraction below, and one past the end would
      // let the segment readers run out of the data.
      if (len < 2 || p + len > n)
        return false;
      map->push_back({p + 2, len - 2, m});
      p += len;
    }
    // The test follows the push, so after success the stop marker is the last item of the map.
    // Load relies on this when it checks the back of the map.
    if (m == stop) {
      *pos = p;
      return true;
    }
  }
}

}  // namespace

LabConverterFactory g_lab_factory = NewStandardLabConverter;

void SetLabConverterFactory(LabConverterFactory factory) {
  g_lab_factory = factory;
}

// Returns the code it was given, so an error path can set the text and leave in one statement.
// Without a text target the code still goes through.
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
  // The text target is taken from the reader again at each entry point (here, ReadFrameHeader and
  // Decode), so a caller may change it between the calls.
  text_ = r_->error_text;
  VStream* in = r_->input_;
  if (in == nullptr)
    return kBADA;
  // The bytes from the stream's position to its end.
  const uint64_t here = in->Tell();
  const uint64_t size = in->GetSize();
  try {
    if (size > here) {
      if (!WithinDecoderLimit(size - here))
        return kOMEM;
      data_.resize(size - here);
      // Read may deliver less than the stream's size promised. The second resize cuts the buffer
      // to the bytes that arrived, so no zero padding is parsed as JPEG data.
      data_.resize(in->Read(data_.data(), 1, data_.size()));
    } else {
      uint8_t chunk[65536];
      size_t got;
      while ((got = in->Read(chunk, 1, sizeof chunk)) > 0) {
        // The size is not known in advance on this path, so the limit is checked before each chunk
        // is added. An empty stream leaves the data empty, and the marker scan then fails with
        // kBADI.
        if (!WithinDecoderLimit(data_.size() + got))
          return kOMEM;
        data_.insert(data_.end(), chunk, chunk + got);
      }
    }
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  size_t pos = 0;
  // This pass stops at the first SOS and so does not walk the entropy data. ReadFrameHeader
  // continues from there when the frame needs the later segments.
  if (!ScanMarkers(data_.data(), data_.size(), &pos, kSOS, &map_))
    return kBADI;
  if (map_.empty() || map_.front().marker != kSOI || map_.back().marker != kSOS)
    return kBADI;
  // The first frame header in the map decides: C0 to C3 are accepted, another SOF is reported as
  // unsupported, and a map without one is an error.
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
  // 96 is the fallback. JFIF and G3FAX segments can replace it in the order they appear, and Exif
  // is applied after the loop, so its density has the last word.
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
      // Six fixed bytes come first: precision, two of height, two of width and the component
      // count. Three more per component follow, so three components need 15 bytes.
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
      // The lossy path has inverse DCTs for 8 and 12 bits, while lossless frames may use the full
      // range of 2 to 16.
      if (!lossless_ && precision_ != 8 && precision_ != 12)
        return Fail(kUNSF, "Unsupported precision %d for LOSSY", precision_);
      if (len < 6 + 3 * static_cast<uint32_t>(nf_))
        return Fail(kBADI, "Bogus SOF length");
      for (int i = 0; i < nf_; ++i) {
        const uint8_t* c = p + 6 + 3 * static_cast<size_t>(i);
        // Starts from a clean component, so nothing from an earlier frame header in the map stays
        // behind.
        comp_[i] = Component{};
        comp_[i].id = c[0];
        // The two factors share one byte: 0x21 means two samples across and one down. Zero is
        // refused below along with values above 4.
        comp_[i].h = c[1] >> 4;
        comp_[i].v = c[1] & 15;
        comp_[i].tq = c[2];
        if (comp_[i].h < 1 || comp_[i].h > 4 || comp_[i].v < 1 || comp_[i].v > 4)
          return Fail(kBADI, "Invalid sampling factors %d x %d", comp_[i].h, comp_[i].v);
        if (comp_[i].tq > 3)
          return Fail(kBADI, "Invalid quantization table %d", comp_[i].tq);
      }
    } else if (m == kSOS) {
      // Compares the first scan's component count with the frame's. When they differ, more scans
      // must follow, and both the marker map and the decoding path depend on that.
      if (!seen_sos && len >= 1)
        first_scan_all_ = p[0] == nf_;
      seen_sos = true;
    } else if (m == kDNL) {
      if (len >= 2)
        height_ = U16(p);
    } else if (m == 0xE0) {
      // Five bytes are compared, so the zero that ends the name has to be there too. The minimum
      // of 14 covers the fixed part of the segment.
      if (len >= 14 && std::memcmp(p, "JFIF", 5) == 0) {
        jfif_ = true;
        (void)JfifDensity(p, &xres, &yres);
      }
    } else if (m == 0xE1) {
      if (len >= 6 && std::memcmp(p, "G3FAX", 6) == 0) {
        g3fax_ = true;
        if (len == 10) {
          xres = yres = U16(p + 8);
        }
      } else if (len >= 16 && std::memcmp(p, "Exif", 5) == 0) {
        // Skips the name and its two zero bytes. Exif data spread over several segments are joined
        // in file order and parsed as one block after the loop.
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
  // The rest of the data is scanned when something after the first SOS matters: a height left at 0
  // for a DNL segment, or further scans of a multi-scan or progressive frame.
  if (height_ == 0 || !first_scan_all_ || sof_ == 0xC2) {
    const size_t old_end = map_.size();
    const MapItem& last = map_.back();
    // The position is worked out before the scan adds to the map, because growing the vector may
    // invalidate the reference to its last item.
    size_t pos = last.offset + last.length;
    // The result is ignored on purpose of tolerance: data that end without EOI still keep the
    // segments listed up to that point.
    ScanMarkers(data_.data(), data_.size(), &pos, kEOI, &map_);
    whole_map_ = true;
    if (height_ == 0) {
      // Starts at the newly listed items, as the loop above has already applied a DNL found before
      // the first scan. The first usable one wins.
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
      // The markers decide first, in this order; without them the component ids do.
      model = [&]() -> int {
        if (lossless_)
          return kModelRgb;
        if (g3fax_) {
          // The variant is stored on the reader as a side effect of choosing the model, for G3FAX
          // frames with three components.
          r_->lab_variant = 2;
          return kModelLab;
        }
        // Transform 0 means the components were stored as RGB; other values are read as YCbCr. An
        // Adobe segment therefore outranks both JFIF and the component ids.
        if (adobe_)
          return adobe_transform_ == 0 ? kModelRgb : kModelYCbCr;
        if (jfif_)
          return kModelYCbCr;
        return comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B' ? kModelRgb
                                                                              : kModelYCbCr;
      }();
      break;
    case 4:
      if (comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B')
        model = kModelRgb | kModelAlpha;
      else if ((comp_[0].id == 'C' && comp_[1].id == 'M' && comp_[2].id == 'Y') ||
               (adobe_ && adobe_transform_ == 0))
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
    // A block that does not parse is no error for the picture; the density found so far stays.
    if (parser.ReadAll())
      (void)ExifDensity(parser, &xres, &yres);
  }
  // The reader's frame fields are filled in after the checks, so a refused header does not leave
  // them half updated.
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
  // One count byte, two bytes per component and three closing bytes must match the length exactly:
  // three components give 10.
  if (ns < 1 || ns > 4 || item.length != static_cast<uint32_t>(2 * ns + 4))
    return Fail(kBADI, "Bogus SOS length");
  ns_ = ns;
  bool in_scan[4] = {};
  for (int i = 0; i < ns; ++i) {
    const int id = p[1 + 2 * i];
    int found = -1;
    for (int c = 0; c < nf_; ++c) {
      // A component can be taken once per scan. If two frame components share an id, the second
      // mention in the scan selects the second of them.
      if (comp_[c].id == id && !in_scan[c]) {
        found = c;
        break;
      }
    }
    if (found < 0)
      return Fail(kBADI, "Invalid component number in SOS (or SOS is corrupted)");
    in_scan[found] = true;
    scan_comp_[i] = found;
    // One byte names both Huffman tables: 0x10 selects DC table 1 and AC table 0. The values may
    // reach 15 here; the checks below limit them to 3 before they index a table.
    comp_[found].td = p[2 + 2 * i] >> 4;
    comp_[found].ta = p[2 + 2 * i] & 15;
  }
  const uint8_t* q = p + 1 + 2 * static_cast<size_t>(ns);
  // The meaning of these bytes depends on the process. Progressive scans use them as the
  // coefficient band and bit positions; lossless scans take the predictor from ss_ and the point
  // transform from al_.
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
      // A progressive scan codes either DC or AC values, so just the table it uses has to be
      // defined. Requiring both would refuse valid files that define the AC tables later.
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
    // A point transform as large as the precision would shift out all the bits of a sample.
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
  // Lossless scans count restarts in whole rows: an interval of 1280 with a width of 640 becomes
  // 2. ReadFrameHeader has made sure that the width is not 0.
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
    // One byte of precision and id, then 64 values of one or two bytes: 65 or 129 bytes. The loop
    // continues because one segment may hold several tables.
    const uint32_t need = 1 + (pq != 0 ? 128 : 64);
    if (at + need > item.length)
      return Fail(kBADI, "Bad DQT");
    for (int k = 0; k < 64; ++k) {
      const int v = pq != 0 ? U16(p + at + 1 + 2 * static_cast<size_t>(k)) : p[at + 1 + k];
      // The file lists the values in zig-zag order and the kernels expect natural order, so value
      // 2 goes to index 8, the start of the second row. The raw copy keeps the unscaled values,
      // which the next step would destroy.
      quant_[tq][kZigZag[k]] = v;
      quant_raw_[tq][kZigZag[k]] = v;
    }
    // Scales in place, so it must run once per loaded table, after all 64 values have been
    // rewritten.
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
    // Sixteen counts of up to 255 could add up to 4080. Both bounds are checked before the symbols
    // are touched, since Build receives just a pointer to them.
    if (sum > 256 || at + 17 + static_cast<uint32_t>(sum) > item.length)
      return Fail(kBADI, "DHT bad count");
    const uint8_t* symbols = p + at + 17;
    const bool is_ac = (tcth & 0x10) != 0;
    if (is_ac) {
      if (lossless_)
        return Fail(kBADI, "AC-DHT defined for LOSSLESS");
      // The flag is cleared before the build and set after it, so a table that failed to build
      // cannot be selected by a scan header.
      ac_defined_[th] = false;
      if (!ac_[th].Build(counts, symbols))
        return Fail(kBADI, "Invalid %s-DHT#%d", "AC", th);
      ac_defined_[th] = true;
    } else {
      for (int i = 0; i < sum; ++i) {
        // A DC symbol is the number of bits in a difference, which is 16 at most.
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

// Applies the table segments in file order and stops after reading one scan header. The map index
// survives between calls, so the next call resumes behind that scan and tables redefined between
// scans take effect from there. Running out of scans gives kBADI without a text.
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
// Output

void Decoder::StartOutputProgress() {
  counter_ = std::make_unique<ProgressCounter>(static_cast<uint32_t>(width_),
                                               static_cast<uint32_t>(height_), r_->progress_,
                                               r_->progress_user_, "Loading...");
}

ERetcode Decoder::Step(int row) {
  // Without a counter the step succeeds; a counter that returns false turns into kUSRA, which ends
  // the decoding.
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
  // A short write counts as a failure. The row number advances after the write, so the message
  // names the row that failed.
  if (rows_ != nullptr && rows_->Write(row_buffer_.data(), 1, packed_bytes_) != packed_bytes_)
    return Fail(kWERR, "Cannot write row %d", out_row_);
  ++out_row_;
  return kRCOK;
}

ERetcode Decoder::EmitBandRow(int j) {
  // Bands are made of whole blocks and may reach below the picture: with 8-row bands a height of
  // 100 decodes 104 rows, and the last 4 are dropped here.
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
  r_->broken_scan = 0;
  const EFormat format = header->format;
  if (width_ <= 0 || height_ <= 0)
    return kBADA;
  // The product is formed in 64 bits, since 65535 x 65535 does not fit a signed 32-bit value. This
  // limit counts pixels; the next one also takes the output's bits per pixel into account.
  if (static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) > r_->pixel_limit)
    return Fail(kOMEM, "Image of %d x %d pixels exceeds the limit", width_, height_);
  const uint32_t bpp = BitsPerPixel(format);
  if (bpp == 0)
    return kBADA;
  if (!FitsDecoderLimit(static_cast<uint64_t>(width_), static_cast<uint64_t>(height_), bpp))
    return Fail(kOMEM, "Image of %d x %d pixels exceeds the limit", width_, height_);
  const bool aligned = rows == nullptr && header->IsDwordAligned();
  // Five pixels of 24 bits take 15 bytes packed and 16 when aligned. Rows sent to a stream stay
  // packed.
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

  // Cleared first, so the error returns below leave the caller without a stale raster pointer.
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
      // A Lab conversion without a converter is treated like a conversion that does not exist.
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
      // The raster is requested after the conversion has been accepted, so the refusals above have
      // nothing to release.
      raster_ =
          r_->allocate_(width_, height_, SamplesPerPixel(format) * BitsPerSample(format), aligned);
      if (raster_ == nullptr)
        return kOMEM;
    }
    // Multi-scan frames start the output counter after their scans, which count on their own.
    const bool one_scan = !progressive_ && first_scan_all_ && ns_ == nf_;
    if (lossless_ || one_scan)
      StartOutputProgress();
    if (lossless_)
      rc = DecodeLossless();
    else if (one_scan)
      rc = DecodeSequential();
    else
      rc = DecodeMultiScan();
    counter_.reset();
    if (!(rc == kRCOK)) {
      // Failures after the allocation, a cancelled decode included, give the raster back through
      // the caller's release function. Clearing the pointer afterwards keeps it from being
      // released twice.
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
  // Ownership of the raster passes to the header here. For stream output the pointer is null, as
  // the rows have already been written.
  header->pixels = raster_;
  raster_ = nullptr;
  if (format == EFormat::kIndexed8) {
    // An opaque grey ramp in which index 128 becomes 0xFF808080, so the sample values serve
    // directly as indexes.
    for (uint32_t i = 0; i < 256; ++i)
      header->palette[i] = 0xFF000000U | (i << 16) | (i << 8) | i;
  }
  return kRCOK;
}

// ---------------------------------------------------------------------------------------
// Heap and paged rasters

namespace {

// The bytes of a raster's rows; 0 when a dimension is not positive or the rows and a spare
// byte after them do not fit in size_t. Width and bits below 2^32 keep a row below 2^64; the
// rows times the height are checked. The decoder's frames (at most 65535 x 65535, 64 bits per
// pixel) stay far below that bound.
size_t RasterBytes(int32_t width, int32_t height, uint32_t bits, bool aligned) {
  if (width <= 0 || height <= 0)
    return 0;
  uint64_t row = (uint64_t{static_cast<uint32_t>(width)} * bits + 7) / 8;
  if (aligned)
    row = (row + 3) & ~uint64_t{3};
  const uint64_t rows = static_cast<uint32_t>(height);
  // Dividing the limit by the row count tests the product without computing it, so the test itself
  // cannot overflow. The 1 leaves room for the spare byte.
  if (row > (SIZE_MAX - 1) / rows)
    return 0;
  return static_cast<size_t>(row * rows);
}

}  // namespace

uint8_t* AllocateHeapRaster(int32_t width, int32_t height, uint32_t bits, bool aligned) {
  const size_t bytes = RasterBytes(width, height, bits, aligned);
  // Memory from malloc, so it has to go back through ReleaseHeapRaster and not through the paged
  // release. The contents are undefined until rows are written.
  return bytes == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(bytes + 1));
}

uint8_t* AllocateZeroedHeapRaster(int32_t width, int32_t height, uint32_t bits, bool aligned) {
  const size_t bytes = RasterBytes(width, height, bits, aligned);
  return bytes == 0 ? nullptr : static_cast<uint8_t*>(std::calloc(bytes + 1, 1));
}

void ReleaseHeapRaster(uint8_t* raster) {
  std::free(raster);
}

uint8_t* AllocatePagedRaster(int32_t width, int32_t height, uint32_t bits, bool aligned) {
  const size_t bytes = RasterBytes(width, height, bits, aligned);
  // Paged rasters come from a different allocator and must be released with ReleasePagedRaster.
  return bytes == 0 ? nullptr : static_cast<uint8_t*>(AllocPages(bytes));
}

void ReleasePagedRaster(uint8_t* raster) {
  FreePages(raster);
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(VStream* input, AllocateFn allocate, ReleaseFn release)
    : input_(input), allocate_(allocate), release_(release) {
  if (input_ != nullptr) {
    start_ = input_->Tell();
    // The stream's byte order is borrowed: the destructor restores it, so the stream must outlive
    // the reader.
    saved_big_endian_ = input_->big_endian();
    input_->set_big_endian(true);
  }
}

Reader::~Reader() {
  if (input_ != nullptr)
    input_->set_big_endian(saved_big_endian_);
}

ERetcode Reader::ReadHeader() {
  // A header that was read successfully is not read again, so repeated calls are cheap and keep
  // the same marker map.
  if (decoder_ != nullptr)
    return kRCOK;
  auto decoder = std::make_unique<Decoder>(this);
  ERetcode rc = decoder->Load();
  if (!(rc == kRCOK))
    return rc;
  rc = decoder->ReadFrameHeader();
  if (!(rc == kRCOK))
    return rc;
  // The decoder is kept once both steps have succeeded. Until then the accessors below give empty
  // results and decoding returns kIERR.
  decoder_ = std::move(decoder);
  return kRCOK;
}

const std::vector<MapItem>& Reader::Markers() const {
  // A static empty list lets the function return a reference even before a header has been read.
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
  // Decode takes a null stream to mean output to memory, so a missing stream has to be refused
  // here.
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
