// Type 2 charstrings made self-contained: every subroutine call replaced by the subroutine's
// body, so a glyph draws the same under another font's Private DICT (a CID-keyed program
// re-packed as a name-keyed font keeps one Private DICT, not one per Font DICT).
#pragma once

#include <cstdint>
#include <string>

#include "pdf/render/fontfile/CffPrimitives.h"

namespace pdf::cff {

// The local subroutines and width defaults a glyph's charstring is read with.
struct SGlyphContext {
  const SCFFIndex* global_subrs = nullptr;
  const SCFFIndex* local_subrs = nullptr;
  double default_width = 0;
  double nominal_width = 0;
  // Tokens the whole program may still take (shared by its glyphs); null for no such bound.
  int64_t* budget = nullptr;
};

// Gives `charstring` with its callsubr and callgsubr calls inlined and its advance width
// written out against a nominalWidthX and defaultWidthX of 0. Raises 142 for a call to a
// missing subroutine, nesting deeper than 10, a subroutine number not given as a literal, a
// reserved operator, mask bytes past the end, a result over 64 KiB, or more tokens than a
// glyph (or the budget) allows: calls fanning out within the nesting bound could otherwise
// run for hours without writing a byte.
std::string FlattenCharString(const std::string& charstring, const SGlyphContext& context);

// The subroutine number bias for an INDEX of `count` subroutines.
int SubrBias(int count);

}  // namespace pdf::cff
