// JBIG (ITU-T T.82) decoder: header checks, the marker segment loop, the adaptive arithmetic
// decoder and the lowest-resolution-layer model with typical prediction and the adaptive
// template pixel; entities with differential layers go to JBIG-KIT.
#include "imaging/tiff/JBIGDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/GenError.h"
#include "imaging/codec/JBIGNextSegment.h"
#include "imaging/tiff/JBIGLayeredDecoder.h"

namespace glib {
namespace {

// Marker codes of T.82 (each follows the escape byte 0xFF).
constexpr int kEscape = 0xFF;
constexpr int kStuff = 0x00;
constexpr int kSdnorm = 0x02;
constexpr int kSdrst = 0x03;
constexpr int kAbort = 0x04;
constexpr int kNewlen = 0x05;
constexpr int kAtmove = 0x06;
constexpr int kComment = 0x07;

constexpr uint32_t kHeaderSize = 20;
// T.82 private DPTABLE: 6,912 two-bit entries packed four to a byte.
constexpr uint32_t kDpTableSize = 1728;
// T.82 allows at most this many ATMOVE marker segments per stripe.
constexpr size_t kMaxAtMoves = 64;
// The adaptive pixel's horizontal offset is bounded by the BIH's MX, which T.82 caps at 127.
constexpr uint8_t kMaxMx = 127;
// Contexts of the TP pseudo-pixel SLNTP in the lowest resolution layer (T.82 typical
// prediction), numbered as the template's pixels number the context.
constexpr uint32_t kTpContextTwoLine = 0x195;
constexpr uint32_t kTpContextThreeLine = 0x0E5;
// The palette comment's tag: a NUL byte and "JBG".
constexpr uint8_t kPaletteTag[4] = {0x00, 0x4A, 0x42, 0x47};

// The probability estimation table of the QM coder (ITU-T T.82 Table 24, identical to T.81
// Table D.3): per state its LPS probability estimate Qe, the next state after an MPS and after
// an LPS renormalisation, and whether an LPS exchanges the sense of the MPS.
struct QeEntry {
  uint16_t qe;
  uint8_t next_mps;
  uint8_t next_lps;
  uint8_t exchange;
};
constexpr QeEntry kQeTable[113] = {
    {0x5A1D, 1, 1, 1},     {0x2586, 2, 14, 0},    {0x1114, 3, 16, 0},    {0x080B, 4, 18, 0},
    {0x03D8, 5, 20, 0},    {0x01DA, 6, 23, 0},    {0x00E5, 7, 25, 0},    {0x006F, 8, 28, 0},
    {0x0036, 9, 30, 0},    {0x001A, 10, 33, 0},   {0x000D, 11, 35, 0},   {0x0006, 12, 9, 0},
    {0x0003, 13, 10, 0},   {0x0001, 13, 12, 0},   {0x5A7F, 15, 15, 1},   {0x3F25, 16, 36, 0},
    {0x2CF2, 17, 38, 0},   {0x207C, 18, 39, 0},   {0x17B9, 19, 40, 0},   {0x1182, 20, 42, 0},
    {0x0CEF, 21, 43, 0},   {0x09A1, 22, 45, 0},   {0x072F, 23, 46, 0},   {0x055C, 24, 48, 0},
    {0x0406, 25, 49, 0},   {0x0303, 26, 51, 0},   {0x0240, 27, 52, 0},   {0x01B1, 28, 54, 0},
    {0x0144, 29, 56, 0},   {0x00F5, 30, 57, 0},   {0x00B7, 31, 59, 0},   {0x008A, 32, 60, 0},
    {0x0068, 33, 62, 0},   {0x004E, 34, 63, 0},   {0x003B, 35, 32, 0},   {0x002C, 9, 33, 0},
    {0x5AE1, 37, 37, 1},   {0x484C, 38, 64, 0},   {0x3A0D, 39, 65, 0},   {0x2EF1, 40, 67, 0},
    {0x261F, 41, 68, 0},   {0x1F33, 42, 69, 0},   {0x19A8, 43, 70, 0},   {0x1518, 44, 72, 0},
    {0x1177, 45, 73, 0},   {0x0E74, 46, 74, 0},   {0x0BFB, 47, 75, 0},   {0x09F8, 48, 77, 0},
    {0x0861, 49, 78, 0},   {0x0706, 50, 79, 0},   {0x05CD, 51, 48, 0},   {0x04DE, 52, 50, 0},
    {0x040F, 53, 50, 0},   {0x0363, 54, 51, 0},   {0x02D4, 55, 52, 0},   {0x025C, 56, 53, 0},
    {0x01F8, 57, 54, 0},   {0x01A4, 58, 55, 0},   {0x0160, 59, 56, 0},   {0x0125, 60, 57, 0},
    {0x00F6, 61, 58, 0},   {0x00CB, 62, 59, 0},   {0x00AB, 63, 61, 0},   {0x008F, 32, 61, 0},
    {0x5B12, 65, 65, 1},   {0x4D04, 66, 80, 0},   {0x412C, 67, 81, 0},   {0x37D8, 68, 82, 0},
    {0x2FE8, 69, 83, 0},   {0x293C, 70, 84, 0},   {0x2379, 71, 86, 0},   {0x1EDF, 72, 87, 0},
    {0x1AA9, 73, 87, 0},   {0x174E, 74, 72, 0},   {0x1424, 75, 72, 0},   {0x119C, 76, 74, 0},
    {0x0F6B, 77, 74, 0},   {0x0D51, 78, 75, 0},   {0x0BB6, 79, 77, 0},   {0x0A40, 48, 77, 0},
    {0x5832, 81, 80, 1},   {0x4D1C, 82, 88, 0},   {0x438E, 83, 89, 0},   {0x3BDD, 84, 90, 0},
    {0x34EE, 85, 91, 0},   {0x2EAE, 86, 92, 0},   {0x299A, 87, 93, 0},   {0x2516, 71, 86, 0},
    {0x5570, 89, 88, 1},   {0x4CA9, 90, 95, 0},   {0x44D9, 91, 96, 0},   {0x3E22, 92, 97, 0},
    {0x3824, 93, 99, 0},   {0x32B4, 94, 99, 0},   {0x2E17, 86, 93, 0},   {0x56A8, 96, 95, 1},
    {0x4F46, 97, 101, 0},  {0x47E5, 98, 102, 0},  {0x41CF, 99, 103, 0},  {0x3C3D, 100, 104, 0},
    {0x375E, 93, 99, 0},   {0x5231, 102, 105, 0}, {0x4C0F, 103, 106, 0}, {0x4639, 104, 107, 0},
    {0x415E, 99, 103, 0},  {0x5627, 106, 105, 1}, {0x50E7, 107, 108, 0}, {0x4B85, 103, 109, 0},
    {0x5597, 109, 110, 0}, {0x504F, 107, 111, 0}, {0x5A10, 111, 110, 1}, {0x5522, 109, 112, 0},
    {0x59EB, 111, 112, 1},
};

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// The decoding state of one plane at one resolution layer: the QM decoder's registers and
// the context states of its model.
class JBIGDecoder::Cell {
 public:
  Cell() { Restart(true); }

  // Back to the start of a PSCD: the registers as T.82's INITDEC leaves them before its first
  // two bytes, the context states cleared when asked.
  void Restart(bool clear_states) {
    c_ = 0;
    a_ = 1;
    ct_ = 0;
    marker_ = false;
    startup_ = true;
    if (clear_states) {
      std::memset(states_, 0, sizeof(states_));
    }
  }

  // The PSCD ends here: zero bits from now on (T.82 pads a PSCD that stops early).
  void SetMarker() { marker_ = true; }
  bool marker() const { return marker_; }

  // T.82 DECODE: the pixel for the context, or -1 when the input ended.
  inline int DecodeBit(VStream* input, uint32_t context) {
    if (startup_ && !Renormalise(input)) {
      return -1;
    }
    uint8_t& state = states_[context];
    const QeEntry& entry = kQeTable[state & 0x7F];
    const int mps = state >> 7;
    const uint32_t qe = entry.qe;
    a_ -= qe;
    int pixel;
    if ((c_ >> 16) < a_) {
      if (a_ >= 0x8000) {
        return mps;
      }
      // MPS path with conditional exchange.
      if (a_ < qe) {
        pixel = mps ^ 1;
        state = static_cast<uint8_t>(((mps ^ entry.exchange) << 7) | entry.next_lps);
      } else {
        pixel = mps;
        state = static_cast<uint8_t>((mps << 7) | entry.next_mps);
      }
    } else {
      // LPS path with conditional exchange.
      c_ -= a_ << 16;
      if (a_ < qe) {
        pixel = mps;
        state = static_cast<uint8_t>((mps << 7) | entry.next_mps);
      } else {
        pixel = mps ^ 1;
        state = static_cast<uint8_t>(((mps ^ entry.exchange) << 7) | entry.next_lps);
      }
      a_ = qe;
    }
    if (!Renormalise(input)) {
      return -1;
    }
    return pixel;
  }

  int32_t tx = 0;
  uint32_t ty = 0;
  int lntp = 1;
  // The previous stripe of this plane and layer ended with SDRST.
  bool reset = false;

 private:
  // T.82 RENORMD; during start-up it runs until A reaches 0x10000, so that C holds two bytes.
  bool Renormalise(VStream* input) {
    do {
      if (ct_ <= 0 && !Fetch(input)) {
        return false;
      }
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
      if (startup_ && a_ >= 0x10000) {
        startup_ = false;
        break;
      }
    } while (a_ < 0x8000 || startup_);
    return true;
  }

  // T.82 BYTEIN: the next PSCD byte, 0xFF 0x00 standing for 0xFF. Any other marker ends the
  // PSCD: the stream steps back onto it and zero bytes are supplied from then on.
  bool Fetch(VStream* input) {
    uint32_t byte = 0;
    if (!marker_) {
      int b = input->GetByte();
      if (b < 0 || (b == 0 && input->IsEof())) {
        return false;
      }
      if (b == kEscape) {
        const int next = input->GetByte();
        if (next < 0 || (next == 0 && input->IsEof())) {
          return false;
        }
        if (next != kStuff) {
          input->Seek(-2, 1);
          marker_ = true;
          b = 0;
        }
      }
      byte = static_cast<uint32_t>(b);
    }
    c_ |= byte << (8 - ct_);
    ct_ += 8;
    return true;
  }

  uint32_t c_;
  uint32_t a_;
  int32_t ct_;
  bool marker_;
  bool startup_;
  // Bit 7 the more probable symbol, bits 0 to 6 the state in kQeTable.
  uint8_t states_[4096];
};

ERetcode JBIGHeader::Read(VStream* input) {
  uint8_t b[kHeaderSize];
  if (input->Read(b, 1, kHeaderSize) != kHeaderSize) {
    return kBADI;
  }
  dl = b[0];
  d = b[1];
  p = b[2];
  fill = b[3];
  xd = BigEndian32(b + 4);
  yd = BigEndian32(b + 8);
  l0 = BigEndian32(b + 12);
  mx = b[16];
  my = b[17];
  order = b[18];
  options = b[19];
  if (d < dl || p == 0 || fill != 0 || mx > kMaxMx || (order & 0xF0) != 0 ||
      (options & 0x80) != 0 || xd == 0 || l0 == 0) {
    return kBADI;
  }
  if ((options & kVlength) == 0 && (yd == 0 || yd > 0x7FFFFFFFu)) {
    return kBADI;
  }
  return kRCOK;
}

JBIGDecoder::JBIGDecoder(VStream* input, gen::basic_string<char>* error_text)
    : error_text_(error_text), input_(input), start_(input->Tell()) {
  input_->set_big_endian(true);
}

JBIGDecoder::~JBIGDecoder() = default;

int JBIGDecoder::ReadByte() {
  const int b = input_->GetByte();
  if (b < 0 || (b == 0 && input_->IsEof())) {
    return -1;
  }
  return b;
}

void JBIGDecoder::Message(const char* format, int code) {
  if (error_text_ != nullptr) {
    gen::Format(*error_text_, format, code);
  }
}

void JBIGDecoder::MessageText(const char* text) {
  if (error_text_ != nullptr) {
    gen::Format(*error_text_, "%s", text);
  }
}

ERetcode JBIGDecoder::ScanNewLength() {
  // The height of an entity with VLENGTH may be lowered by a NEWLEN marker segment anywhere
  // in it. Only the bytes of this entity are read (the caller's stream ends with it) and no
  // more than the decoder limit.
  const uint64_t size = input_->GetSize();
  const uint64_t available = size > start_ ? size - start_ : 0;
  const uint64_t n = std::min<uint64_t>(available, DecoderByteLimit());
  if (n > SIZE_MAX) {
    return kOMEM;
  }
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
  if (!bytes) {
    return kOMEM;
  }
  if (!input_->SetPos(start_) || input_->Read(bytes.get(), 1, n) != n) {
    return kBADI;
  }
  const uint8_t* end = bytes.get() + n;
  const uint64_t skip = kHeaderSize + (header_.HasPrivateDpTable() ? kDpTableSize : 0);
  const uint8_t* p = n > skip ? bytes.get() + skip : nullptr;
  while (p != nullptr && end - p >= 2) {
    if (p[0] == kEscape && p[1] == kAbort) {
      break;
    }
    if (p[0] == kEscape && p[1] == kNewlen && end - p >= 6) {
      header_.yd = BigEndian32(p + 2);
      break;
    }
    const uint64_t left = static_cast<uint64_t>(end - p);
    p = JBIGNextSegment(p, static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)));
  }
  if (!input_->SetPos(start_ + kHeaderSize)) {
    return kBADI;
  }
  return kRCOK;
}

ERetcode JBIGDecoder::ReadHeader() {
  TSL_RETURN_IF_ERROR(header_.Read(input_));
  if (header_.dl != 0) {
    return kUNSF;
  }
  if ((header_.options & JBIGHeader::kVlength) != 0) {
    TSL_RETURN_IF_ERROR(ScanNewLength());
    // The height that NEWLEN announced must be one the header could have carried.
    if (header_.yd == 0 || header_.yd > 0x7FFFFFFFu) {
      return kBADI;
    }
  }
  if (header_.my != 0) {
    return kUNSF;
  }
  const uint8_t nesting = header_.order & 0x07;
  if (nesting == JBIGHeader::kSmid ||
      nesting == (JBIGHeader::kSeq | JBIGHeader::kIleave | JBIGHeader::kSmid)) {
    return kBADI;
  }
  if (header_.d > 0 && (header_.order & (JBIGHeader::kSeq | JBIGHeader::kHitolo)) != 0) {
    return kUNSF;
  }
  return kRCOK;
}

ERetcode JBIGDecoder::PrepareSequential() {
  const uint8_t nesting = header_.order & 0x07;
  // Counter nesting of T.82's SDE orders, outermost first (0 stripe, 1 layer, 2 plane).
  static constexpr int kNesting[8][3] = {{2, 1, 0}, {2, 1, 0}, {1, 2, 0}, {1, 0, 2},
                                         {0, 2, 1}, {2, 0, 1}, {0, 1, 2}, {0, 1, 2}};
  std::copy(kNesting[nesting], kNesting[nesting] + 3, nesting_);

  // Sizes in 64 bits, refused before anything is allocated.
  row_bytes_ = (uint64_t{header_.xd} + 7) / 8;
  stripe_count_ = (uint64_t{header_.yd} + header_.l0 - 1) / header_.l0;
  const uint64_t plane_bytes = row_bytes_ * header_.yd;
  if (!FitsDecoderLimit(header_.xd, header_.yd, 1) ||
      plane_bytes > DecoderByteLimit() / header_.p || plane_bytes > SIZE_MAX) {
    return kOMEM;
  }
  zero_row_.reset(new (std::nothrow) uint8_t[row_bytes_]());
  if (!zero_row_) {
    return kOMEM;
  }
  planes_.reserve(header_.p);
  cells_.reserve(header_.p);
  for (uint32_t i = 0; i < header_.p; ++i) {
    planes_.emplace_back(static_cast<uint8_t*>(std::calloc(std::max<uint64_t>(plane_bytes, 1), 1)));
    cells_.emplace_back(new (std::nothrow) Cell());
    if (!planes_.back() || !cells_.back()) {
      return kOMEM;
    }
  }
  header_read_ = true;

  // A private DPTABLE serves only differential layers; it is read past here.
  if (header_.HasPrivateDpTable()) {
    uint8_t table[kDpTableSize];
    if (input_->Read(table, 1, kDpTableSize) != kDpTableSize) {
      return kBADI;
    }
  }
  column_ = 0;
  line_ = 0;
  slntp_ = true;
  atmoves_.clear();
  return kRCOK;
}

ERetcode JBIGDecoder::DecodeLayered(uint32_t* width, uint32_t* height) {
  // JBIG-KIT aborts the process when an allocation fails: nothing reaches it that the limit
  // does not allow.
  if (!FitsDecoderLimit(header_.xd, header_.yd, 1) ||
      !WithinDecoderLimit(JBIGLayeredDecoder::MemoryNeeded(header_))) {
    return kOMEM;
  }
  // The palette comment stands after the header and a private DPTABLE; JBIG-KIT skips it.
  if (header_.HasPrivateDpTable()) {
    uint8_t table[kDpTableSize];
    if (input_->Read(table, 1, kDpTableSize) != kDpTableSize) {
      return kBADI;
    }
  }
  if (header_.p < 9) {
    TSL_RETURN_IF_ERROR(ReadPaletteComment());
  }
  if (!input_->SetPos(start_)) {
    return kBADI;
  }
  layered_ = std::make_unique<JBIGLayeredDecoder>();
  int code = 0;
  // YD as VLENGTH resolved it: JBIG-KIT allocates for the header's height and cannot take
  // a provisional one.
  const JBIGLayeredDecoder::Outcome outcome = layered_->Run(input_, header_.yd, &code);
  if (outcome == JBIGLayeredDecoder::Outcome::kRejected) {
    MessageText(JBIGLayeredDecoder::Message(code));
    layered_.reset();
    return kBADI;
  }
  if (outcome == JBIGLayeredDecoder::Outcome::kIncomplete) {
    incomplete_ = true;
    MessageText(JBIGLayeredDecoder::Message(code));
    if (layered_->width() == 0) {
      layered_.reset();
      return kBADI;
    }
  }
  header_read_ = true;
  *width = layered_->width();
  *height = layered_->height();
  return kRCOK;
}

ERetcode JBIGDecoder::ReadPaletteComment() {
  const uint64_t position = input_->Tell();
  const uint32_t entries = 1u << header_.p;
  uint8_t head[6];
  if (input_->Read(head, 1, 6) == 6 && head[0] == kEscape && head[1] == kComment &&
      BigEndian32(head + 2) == 4 + 4 * entries) {
    uint8_t tag[4];
    if (input_->Read(tag, 1, 4) != 4) {
      return kBADI;
    }
    if (std::memcmp(tag, kPaletteTag, 4) == 0) {
      uint8_t bytes[4 * 256];
      if (input_->Read(bytes, 4, entries) != entries) {
        return kBADI;
      }
      std::memcpy(palette_, bytes, 4 * size_t{entries});
      palette_found_ = true;
      return kRCOK;
    }
  }
  input_->SetPos(position);
  return kRCOK;
}

bool JBIGDecoder::StripeComplete() const {
  const uint64_t first = counter_[0] * header_.l0;
  return line_ >= header_.l0 || first + line_ >= header_.yd;
}

template <bool kTwoLine>
bool JBIGDecoder::DecodeLine(Cell& cell,
                             uint8_t* row,
                             const uint8_t* above1,
                             const uint8_t* above2) {
  const uint32_t width = header_.xd;
  const uint64_t bytes = row_bytes_;
  const int32_t tx = cell.tx;
  uint32_t r1 = above1[0];
  uint32_t r2 = above2[0];
  uint32_t r0 = 0;
  VStream* input = input_;
  for (uint64_t k = 0; k < bytes; ++k) {
    const bool more = k + 1 < bytes;
    r1 = (r1 << 8) | (more ? above1[k + 1] : 0);
    r2 = (r2 << 8) | (more ? above2[k + 1] : 0);
    const uint32_t x0 = static_cast<uint32_t>(k * 8);
    const int n = static_cast<int>(std::min<uint32_t>(8, width - x0));
    uint32_t out = 0;
    for (int b = 0; b < n; ++b) {
      // In r1 and r2 the pixel of column c sits at bit x0 + 15 - c; in r0 pixel x - j at
      // bit j - 1.
      uint32_t at;
      if (tx == 0) {
        at = (r1 >> (13 - b)) & 1;
      } else if (tx <= 31) {
        at = (r0 >> (tx - 1)) & 1;
      } else {
        const int64_t ax = int64_t{x0} + b - tx;
        at = ax < 0 ? 0 : (row[ax >> 3] >> (7 - (ax & 7))) & 1;
      }
      uint32_t context;
      if (kTwoLine) {
        // Two-line template: row y-1 columns x-3 to x+1 (bits 9-5), the adaptive pixel
        // (bit 4), row y columns x-4 to x-1 (bits 3-0).
        context = (((r1 >> (14 - b)) & 0x1F) << 5) | (at << 4) | (r0 & 0x0F);
      } else {
        // Three-line template: row y-2 columns x-1 to x+1 (bits 9-7), row y-1 columns x-2
        // to x+1 (bits 6-3), the adaptive pixel (bit 2), row y columns x-2, x-1 (bits 1-0).
        context = (((r2 >> (14 - b)) & 0x07) << 7) | (((r1 >> (14 - b)) & 0x0F) << 3) | (at << 2) |
                  (r0 & 0x03);
      }
      const int pixel = cell.DecodeBit(input, context);
      if (pixel < 0) {
        column_ = x0 + static_cast<uint32_t>(b);
        row[k] = static_cast<uint8_t>(out << (8 - b));
        return false;
      }
      r0 = (r0 << 1) | static_cast<uint32_t>(pixel);
      out = (out << 1) | static_cast<uint32_t>(pixel);
    }
    row[k] = static_cast<uint8_t>(out << (8 - n));
  }
  return true;
}

JBIGDecoder::StripeEnd JBIGDecoder::DecodeStripeData() {
  const uint64_t stripe = counter_[0];
  const uint32_t plane = static_cast<uint32_t>(counter_[2]);
  Cell& cell = *cells_[plane];
  if (column_ == 0 && line_ == 0 && (stripe == 0 || cell.reset)) {
    cell.tx = 0;
    cell.ty = 0;
    if (slntp_) {
      cell.lntp = 1;
    }
  }
  const uint64_t first = stripe * header_.l0;
  // Lines above the image, or above a stripe that follows SDRST, count as 0.
  const uint64_t top = cell.reset ? first : 0;
  const bool two_line = (header_.options & JBIGHeader::kLrltwo) != 0;
  const bool tpbon = (header_.options & JBIGHeader::kTpbon) != 0;
  uint8_t* buffer = planes_[plane].get();
  while (line_ < header_.l0 && first + line_ < header_.yd) {
    const uint64_t y = first + line_;
    for (const AtMove& move : atmoves_) {
      if (move.yat == line_) {
        cell.tx = move.tx;
        cell.ty = move.ty;
      }
    }
    uint8_t* row = buffer + y * row_bytes_;
    const uint8_t* above1 = y >= top + 1 ? row - row_bytes_ : zero_row_.get();
    const uint8_t* above2 = y >= top + 2 ? row - 2 * row_bytes_ : zero_row_.get();
    if (tpbon && slntp_) {
      const int bit = cell.DecodeBit(input_, two_line ? kTpContextTwoLine : kTpContextThreeLine);
      if (bit < 0) {
        return StripeEnd::kEndOfInput;
      }
      cell.lntp = bit == cell.lntp ? 1 : 0;
      if (cell.lntp == 0) {
        // A typical line repeats the line above.
        std::memcpy(row, above1, row_bytes_);
        ++line_;
        continue;
      }
      slntp_ = false;
    }
    const bool ok = two_line ? DecodeLine<true>(cell, row, above1, above2)
                             : DecodeLine<false>(cell, row, above1, above2);
    if (!ok) {
      return StripeEnd::kEndOfInput;
    }
    slntp_ = true;
    column_ = 0;
    ++line_;
  }
  return StripeEnd::kComplete;
}

bool JBIGDecoder::NextSde() {
  const uint64_t last[3] = {stripe_count_ - 1, header_.d, uint64_t{header_.p} - 1};
  const uint64_t first[3] = {0, header_.dl, 0};
  for (int level = 2; level >= 0; --level) {
    const int counter = nesting_[level];
    if (counter_[counter] < last[counter]) {
      ++counter_[counter];
      return false;
    }
    counter_[counter] = first[counter];
  }
  return true;
}

JBIGDecoder::LoopEnd JBIGDecoder::HandleMarker(int code, bool* done) {
  *done = false;
  switch (code) {
    case kSdnorm:
    case kSdrst: {
      const uint32_t plane = static_cast<uint32_t>(counter_[2]);
      Cell& cell = *cells_[plane];
      if (!StripeComplete()) {
        // The PSCD stopped before the stripe's last lines: pad it with zero bits.
        cell.SetMarker();
        if (DecodeStripeData() != StripeEnd::kComplete) {
          return LoopEnd::kIncomplete;
        }
      }
      const bool last_stripe = counter_[0] + 1 >= stripe_count_;
      cell.Restart(code == kSdrst || last_stripe);
      cell.reset = code == kSdrst;
      column_ = 0;
      line_ = 0;
      slntp_ = true;
      atmoves_.clear();
      if (NextSde()) {
        *done = true;
        return LoopEnd::kComplete;
      }
      return LoopEnd::kComplete;
    }
    case kAbort:
      *done = true;
      return LoopEnd::kComplete;
    case kNewlen:
      // The header step has taken the new height already.
      if ((header_.options & JBIGHeader::kVlength) == 0 || !input_->Seek(4, 1)) {
        return LoopEnd::kIncomplete;
      }
      return LoopEnd::kComplete;
    case kAtmove: {
      uint8_t b[6];
      if (atmoves_.size() >= kMaxAtMoves || input_->Read(b, 1, 6) != 6) {
        return LoopEnd::kIncomplete;
      }
      AtMove move{BigEndian32(b), static_cast<int8_t>(b[4]), b[5]};
      const bool two_line = (header_.options & JBIGHeader::kLrltwo) != 0;
      // The adaptive pixel may not leave the window MX and MY allow, may not lie at or
      // after the pixel being coded, and may not coincide with a pixel of the template
      // itself (columns x-1, x-2 of the three-line template, x-1 to x-4 of the two-line one),
      // where it would only duplicate a context bit.
      const int32_t fixed_pixels = two_line ? 4 : 2;
      if (move.tx < -int32_t{header_.mx} || move.tx > int32_t{header_.mx} || move.ty > header_.my ||
          (move.ty == 0 && move.tx < 0) ||
          (move.ty == 0 && move.tx >= 1 && move.tx <= fixed_pixels)) {
        return LoopEnd::kIncomplete;
      }
      atmoves_.push_back(move);
      return LoopEnd::kComplete;
    }
    case kComment: {
      uint8_t b[4];
      if (input_->Read(b, 1, 4) != 4 || !input_->Seek(BigEndian32(b), 1)) {
        return LoopEnd::kIncomplete;
      }
      return LoopEnd::kComplete;
    }
    default:
      Message("Unknown marker %02X", code);
      return LoopEnd::kIncomplete;
  }
}

JBIGDecoder::LoopEnd JBIGDecoder::ReadSegments() {
  for (;;) {
    int b = ReadByte();
    if (b < 0) {
      return LoopEnd::kIncomplete;
    }
    int code = -1;
    if (b == kEscape) {
      code = ReadByte();
      if (code < 0) {
        Message("SDNORM/SDRST missing");
        return LoopEnd::kIncomplete;
      }
      if (code == kStuff) {
        code = -1;
        input_->Seek(-2, 1);
      }
    } else {
      input_->Seek(-1, 1);
    }
    if (code < 0) {
      // A PSCD: decode it, then find the marker that ends it. Bytes the arithmetic decoder
      // did not need before the stripe was complete belong to the PSCD as well.
      if (DecodeStripeData() != StripeEnd::kComplete) {
        Message("SDNORM/SDRST missing");
        return LoopEnd::kIncomplete;
      }
      for (;;) {
        b = ReadByte();
        if (b < 0) {
          Message("SDNORM/SDRST missing");
          return LoopEnd::kIncomplete;
        }
        if (b != kEscape) {
          continue;
        }
        code = ReadByte();
        if (code < 0) {
          Message("SDNORM/SDRST missing");
          return LoopEnd::kIncomplete;
        }
        if (code != kStuff) {
          break;
        }
      }
    }
    bool done = false;
    if (HandleMarker(code, &done) == LoopEnd::kIncomplete) {
      return LoopEnd::kIncomplete;
    }
    if (done) {
      return LoopEnd::kComplete;
    }
  }
}

ERetcode JBIGDecoder::Decode(uint32_t* width, uint32_t* height, uint32_t* planes) {
  if (!input_->SetPos(start_)) {
    return kBADI;
  }
  TSL_RETURN_IF_ERROR(ReadHeader());
  if (header_.d > 0) {
    TSL_RETURN_IF_ERROR(DecodeLayered(width, height));
    *planes = header_.p;
    return kRCOK;
  }
  TSL_RETURN_IF_ERROR(PrepareSequential());
  if (header_.p < 9) {
    TSL_RETURN_IF_ERROR(ReadPaletteComment());
  }
  incomplete_ = ReadSegments() == LoopEnd::kIncomplete;
  *width = header_.xd;
  *height = header_.yd;
  *planes = header_.p;
  return kRCOK;
}

bool JBIGDecoder::GetPalette(uint32_t* palette) const {
  if (!palette_found_) {
    return false;
  }
  for (int i = 0; i < 256; ++i) {
    palette[i] = palette_[i] | 0xFF000000u;
  }
  return true;
}

const uint8_t* JBIGDecoder::GetPlane(uint32_t plane) const {
  if (!header_read_) {
    return nullptr;
  }
  if (plane >= header_.p) {
    throw gen::genlib_out_of_range(plane, header_.p);
  }
  if (layered_) {
    return layered_->plane(plane);
  }
  return planes_[plane].get();
}

bool JBIGDecoder::GetPartialInfo(uint32_t* column,
                                 uint32_t* lines_done,
                                 uint32_t* layer_height) const {
  if (!incomplete_) {
    return false;
  }
  if (layered_) {
    // The layer delivered is whole; the one after it was being decoded.
    *column = 0;
    *lines_done = 0;
    *layer_height = layered_->pending_layer_height();
    return true;
  }
  *column = column_;
  const uint64_t done = std::min<uint64_t>(counter_[0] * header_.l0 + line_, header_.yd);
  *lines_done = static_cast<uint32_t>(done);
  *layer_height = header_.yd;
  return true;
}

}  // namespace glib
