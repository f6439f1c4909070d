// A symbol dictionary segment and its decoding procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2ArithState.h"
#include "pdf/render/jbig2/JBIG2Bitmap.h"
#include "pdf/render/jbig2/JBIG2HuffmanTable.h"
#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

class JBIG2SymbolDict : public JBIG2Segment {
 public:
  explicit JBIG2SymbolDict(uint32_t number) : JBIG2Segment(number) {}
  int GetType() const override { return 1; }

  std::vector<std::unique_ptr<JBIG2Bitmap>> symbols;
  // The contexts kept for later dictionaries when the dictionary asks for it.
  bool has_contexts = false;
  std::vector<SJbig2Context> generic_contexts;
  std::vector<SJbig2Context> refinement_contexts;
};

// Decodes a symbol dictionary segment's data. `inputs` are the referred-to dictionaries in
// order; `tables` the referred-to tables, taken in order by the selections that ask for one;
// `limit` bounds the bytes its symbols may take. Null when the data is malformed.
std::unique_ptr<JBIG2SymbolDict> DecodeSymbolDict(
    uint32_t number,
    const uint8_t* data,
    size_t length,
    const std::vector<const JBIG2SymbolDict*>& inputs,
    const std::vector<const JBIG2HuffmanTable*>& tables,
    uint64_t limit);

// The number of bits that index `count` symbols.
int Jbig2CodeLength(uint64_t count);

}  // namespace pdf
