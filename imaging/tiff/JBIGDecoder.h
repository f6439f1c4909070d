// Decoder of one JBIG bi-level image entity (BIE, ITU-T T.82) read from a VStream into one
// bitmap per bit plane.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"

namespace glib {

class JBIGLayeredDecoder;

// The 20-byte bi-level image header (BIH) of T.82, multi-byte values big-endian.
struct JBIGHeader {
  // BIH option bits.
  static constexpr uint8_t kLrltwo = 0x40;
  static constexpr uint8_t kVlength = 0x20;
  static constexpr uint8_t kTpdon = 0x10;
  static constexpr uint8_t kTpbon = 0x08;
  static constexpr uint8_t kDpon = 0x04;
  static constexpr uint8_t kDppriv = 0x02;
  static constexpr uint8_t kDplast = 0x01;
  // BIH order bits.
  static constexpr uint8_t kHitolo = 0x08;
  static constexpr uint8_t kSeq = 0x04;
  static constexpr uint8_t kIleave = 0x02;
  static constexpr uint8_t kSmid = 0x01;

  uint8_t dl = 0;
  uint8_t d = 0;
  uint8_t p = 0;
  uint8_t fill = 0;
  uint32_t xd = 0;
  uint32_t yd = 0;
  uint32_t l0 = 0;
  uint8_t mx = 0;
  uint8_t my = 0;
  uint8_t order = 0;
  uint8_t options = 0;

  // Reads the 20 bytes and refuses impossible headers: "BADI" for a short read, D below DL,
  // P 0, a non-zero fill byte, MX above 127, reserved order or option bits, XD 0, L0 0, or
  // (without VLENGTH) YD outside 1 to 2^31 - 1.
  ERetcode Read(VStream* input);
  // True when a private deterministic-prediction table follows the header.
  bool HasPrivateDpTable() const {
    return (options & (kDpon | kDppriv | kDplast)) == (kDpon | kDppriv);
  }
};

// Decodes one BIE. Calling order: constructor, Decode, GetPalette, GetPlane for each plane,
// GetPartialInfo, destructor. One decoder decodes one entity once.
//
// Sequential entities (D = 0, a single resolution layer, any number of stripes and planes in
// any T.82 order) are decoded here; an entity with differential layers (D above 0) goes, after
// the same header checks and size limits, to JBIG-KIT's decoder (JBIGLayeredDecoder).
class JBIGDecoder {
 public:
  // Remembers the stream position as the start of the BIE and sets the stream big-endian
  // (it stays so). error_text, when not null, receives the message of an entity that ended
  // early.
  JBIGDecoder(VStream* input, gen::basic_string<char>* error_text);
  ~JBIGDecoder();
  JBIGDecoder(const JBIGDecoder&) = delete;
  JBIGDecoder& operator=(const JBIGDecoder&) = delete;

  // Decodes the whole BIE. "RCOK" also for an entity that ended early (GetPartialInfo tells);
  // "BADI" for a bad header or a layered entity JBIG-KIT refuses (its message in the error
  // text), "UNSF" for unsupported features, "OMEM" over the decoder limit.
  ERetcode Decode(uint32_t* width, uint32_t* height, uint32_t* planes);
  // Copies the 256 entries of the palette comment (fourth bytes 255); false without one.
  bool GetPalette(uint32_t* palette) const;
  // The bitmap of a plane: rows of ceil(width / 8) bytes, first pixel in the most significant
  // bit, 1 = foreground (black), padding bits 0. Null before a header was read. Throws
  // gen::genlib_out_of_range for a plane index not below P.
  const uint8_t* GetPlane(uint32_t plane) const;
  // False after a complete decode; otherwise the column reached in the line being decoded,
  // the lines complete in the layer and the layer's height.
  bool GetPartialInfo(uint32_t* column, uint32_t* lines_done, uint32_t* layer_height) const;

  const JBIGHeader& header() const { return header_; }

  class Cell;

 private:
  enum class StripeEnd { kComplete, kEndOfInput };
  enum class LoopEnd { kComplete, kIncomplete };
  struct AtMove {
    uint32_t yat;
    int32_t tx;
    uint32_t ty;
  };

  ERetcode ReadHeader();
  ERetcode PrepareSequential();
  ERetcode DecodeLayered(uint32_t* width, uint32_t* height);
  ERetcode ScanNewLength();
  ERetcode ReadPaletteComment();
  LoopEnd ReadSegments();
  LoopEnd HandleMarker(int code, bool* done);
  StripeEnd DecodeStripeData();
  template <bool kTwoLine>
  bool DecodeLine(Cell& cell, uint8_t* row, const uint8_t* above1, const uint8_t* above2);
  bool StripeComplete() const;
  // Advances the SDE counters; true when every SDE has been decoded.
  bool NextSde();
  int ReadByte();
  void Message(const char* format, int code = 0);
  void MessageText(const char* text);

  gen::basic_string<char>* error_text_;
  VStream* input_;
  uint64_t start_;
  JBIGHeader header_;
  bool header_read_ = false;
  uint64_t row_bytes_ = 0;
  uint64_t stripe_count_ = 0;
  // Planes come zeroed from calloc: a large one is fresh zero pages, so that the rows the
  // data never reaches (a header may declare far more than its stripes hold) cost no memory
  // and no clearing time.
  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::vector<std::unique_ptr<uint8_t[], FreeBytes>> planes_;
  std::vector<std::unique_ptr<Cell>> cells_;
  // Set for an entity with differential layers: it holds the decoded planes.
  std::unique_ptr<JBIGLayeredDecoder> layered_;
  std::unique_ptr<uint8_t[]> zero_row_;
  // Nesting of the SDE counters, outermost first: 0 stripe, 1 layer, 2 plane.
  int nesting_[3] = {2, 1, 0};
  uint64_t counter_[3] = {0, 0, 0};
  uint32_t column_ = 0;
  uint64_t line_ = 0;
  std::vector<AtMove> atmoves_;
  bool slntp_ = true;
  uint32_t palette_[256] = {};
  bool palette_found_ = false;
  bool incomplete_ = false;
};

}  // namespace glib
