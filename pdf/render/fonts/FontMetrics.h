// A simple font's widths and the flags its descriptor and style give the font mapper.
#pragma once

#include <cstdint>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

class SPDFObject;

// Descriptor flags the font keeps: FixedPitch 1, Serif 2, Symbolic 4, Script 8,
// Nonsymbolic 0x20, Italic 0x40, and AllCap, SmallCap, ForceBold moved to 0x100-0x400.
int32_t ReduceDescriptorFlags(int32_t pdf_flags);

// Mapping flags: bold 1 and italic 2 from the style; 0x10 serif, 0x20 sans (both without a
// descriptor); 0x40 FixedPitch, 0x80 Nonsymbolic, 0x100 Script, 0x400 Symbolic.
int32_t ComputeMappingFlags(int32_t style_flags, bool has_descriptor, int32_t descriptor_flags);

// Highest code of a simple font.
inline constexpr int32_t kMaxSimpleCode = 255;

// The widths of codes FirstChar..LastChar from a Widths array, limited to the one-byte
// codes: codes outside 0..255 are dropped and items the array lacks are 0. Raises 25 for a
// value that is no array or an item that is no number; an empty range gives no widths.
SPdfWidths BuildWidths(int32_t first_char, int32_t last_char, const SPDFObject* widths);

}  // namespace pdf
