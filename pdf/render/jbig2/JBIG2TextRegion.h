// The text region decoding procedure: symbol instances placed strip by strip.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2ArithState.h"
#include "pdf/render/jbig2/JBIG2Bitmap.h"
#include "pdf/render/jbig2/JBIG2GenericRegion.h"
#include "pdf/render/jbig2/JBIG2HuffmanTable.h"

namespace pdf {

// Reference corners of a symbol instance.
enum : int {
  kCornerBottomLeft = 0,
  kCornerTopLeft = 1,
  kCornerBottomRight = 2,
  kCornerTopRight = 3
};

struct SJbig2TextParams {
  int32_t width = 0;
  int32_t height = 0;
  bool refine = false;
  int log_strips = 0;
  int ref_corner = kCornerTopLeft;
  bool transposed = false;
  int comb_op = kJbig2Or;
  int def_pixel = 0;
  int ds_offset = 0;
  int rtemplate = 0;
  int8_t rat[4] = {};
  uint32_t instances = 0;
  const std::vector<const JBIG2Bitmap*>* symbols = nullptr;
  uint64_t limit = 0;  // bytes a refined symbol may take
};

// Where the values of a text region come from: the arithmetic decoder or Huffman codes.
class JBIG2TextCoder {
 public:
  enum EValue { kDT, kFS, kDS, kIT, kRI, kRDW, kRDH, kRDX, kRDY };
  virtual ~JBIG2TextCoder() = default;
  // An EJbig2HuffResult: a value, the out-of-band value or a failure.
  virtual int Value(EValue what, int32_t* v) = 0;
  virtual bool Id(uint32_t* id) = 0;
  // The refined bitmap of an instance; null when the data is malformed.
  virtual std::unique_ptr<JBIG2Bitmap> Refine(const SJbig2RefineParams& p) = 0;
  // True once the data ran out well past its end.
  virtual bool Exhausted() const = 0;
};

class JBIG2ArithTextCoder : public JBIG2TextCoder {
 public:
  explicit JBIG2ArithTextCoder(SJbig2ArithState* s) : s_(s) {}
  int Value(EValue what, int32_t* v) override;
  bool Id(uint32_t* id) override;
  std::unique_ptr<JBIG2Bitmap> Refine(const SJbig2RefineParams& p) override;
  bool Exhausted() const override { return s_->dec.overrun() > 8; }

 private:
  SJbig2ArithState* s_;
};

// The Huffman tables of a text region, in the order of its Huffman flags.
struct SJbig2TextTables {
  const JBIG2HuffmanTable* fs = nullptr;
  const JBIG2HuffmanTable* ds = nullptr;
  const JBIG2HuffmanTable* dt = nullptr;
  const JBIG2HuffmanTable* rdw = nullptr;
  const JBIG2HuffmanTable* rdh = nullptr;
  const JBIG2HuffmanTable* rdx = nullptr;
  const JBIG2HuffmanTable* rdy = nullptr;
  const JBIG2HuffmanTable* rsize = nullptr;
  // The symbol ids: this table, or (when null) fixed codes of id_bits bits.
  const JBIG2HuffmanTable* ids = nullptr;
  int id_bits = 0;
};

class JBIG2HuffTextCoder : public JBIG2TextCoder {
 public:
  // `gr` holds the refinement contexts (RefinementContextCount of the template).
  JBIG2HuffTextCoder(JBIG2BitReader* r,
                     const SJbig2TextTables& t,
                     int log_strips,
                     std::vector<SJbig2Context>* gr)
      : r_(r), t_(t), log_strips_(log_strips), gr_(gr) {}
  int Value(EValue what, int32_t* v) override;
  bool Id(uint32_t* id) override;
  std::unique_ptr<JBIG2Bitmap> Refine(const SJbig2RefineParams& p) override;
  bool Exhausted() const override { return r_->failed(); }

 private:
  JBIG2BitReader* r_;
  SJbig2TextTables t_;
  int log_strips_;
  std::vector<SJbig2Context>* gr_;
};

// Decodes the instances of a text region. Null when the data is malformed.
std::unique_ptr<JBIG2Bitmap> DecodeTextRegion(JBIG2TextCoder* c, const SJbig2TextParams& p);

// Decodes with the state's arithmetic decoder and integer contexts (IAID set up by the caller
// for the symbol code length). Null when the data is malformed.
std::unique_ptr<JBIG2Bitmap> DecodeTextRegionArith(SJbig2ArithState* s, const SJbig2TextParams& p);

// Reads the symbol id table of a Huffman text region (code lengths for `count` symbols,
// coded with run codes) and skips to the next byte. False when it is malformed.
bool ReadJbig2SymbolIdTable(JBIG2BitReader* r, uint64_t count, JBIG2HuffmanTable* table);

// True when a width x height bitmap fits in `limit` bytes, a row counting at least one byte
// (the rows of a bitmap without columns still cost decoding time).
bool Jbig2SizeFits(int64_t width, int64_t height, uint64_t limit);
// What a bitmap counts against the limit (width and height checked by the caller).
uint64_t Jbig2BitmapCost(int64_t width, int64_t height);

}  // namespace pdf
