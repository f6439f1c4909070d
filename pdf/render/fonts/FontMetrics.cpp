// Widths tables and mapping flags of simple fonts.
#include "pdf/render/fonts/FontMetrics.h"

#include <algorithm>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {

int32_t ReduceDescriptorFlags(int32_t pdf_flags) {
  const uint32_t f = static_cast<uint32_t>(pdf_flags);
  return static_cast<int32_t>((f & 0x6Fu) | ((f >> 8) & 0x700u));
}

int32_t ComputeMappingFlags(int32_t style_flags, bool has_descriptor, int32_t descriptor_flags) {
  int32_t flags = style_flags & 3;
  if (!has_descriptor)
    return flags | 0x30;
  flags |= (descriptor_flags & 2) != 0 ? 0x10 : 0x20;
  if (descriptor_flags & 1)
    flags |= 0x40;
  if (descriptor_flags & 0x20)
    flags |= 0x80;
  if (descriptor_flags & 8)
    flags |= 0x100;
  if (descriptor_flags & 4)
    flags |= 0x400;
  return flags;
}

SPdfWidths BuildWidths(int32_t first_char, int32_t last_char, const SPDFObject* widths) {
  if (widths == nullptr || widths->type != kObjArray)
    RaisePDFError(25, "TFont::SetWidths");
  const auto* array = static_cast<const SArrayObj*>(widths);
  SPdfWidths out;
  const int64_t first = std::max<int64_t>(first_char, 0);
  const int64_t last = std::min<int64_t>(last_char, kMaxSimpleCode);
  if (last < first)
    return out;
  out.first = static_cast<int>(first);
  out.last = static_cast<int>(last);
  out.widths.assign(static_cast<size_t>(last - first + 1), 0);
  for (int64_t code = first; code <= last; ++code) {
    const int64_t item = code - first_char;
    if (item >= array->Count())
      break;
    out.widths[static_cast<size_t>(code - first)] =
        GetNumberObj(FontValue(array->items[static_cast<uint32_t>(item)]));
  }
  return out;
}

}  // namespace pdf
