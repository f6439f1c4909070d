// A full read of a CFF program with a stub parent, re-packed and written as an OpenType font.
#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf::TOpenTypeBuilder builder("fuzz");
  builder.font_name = "ABCDEF+Fuzz";
  builder.family_name = "Fuzz";
  builder.widths.first = 32;
  builder.widths.last = 34;
  builder.widths.widths = {250, 300, 350};
  try {
    builder.Build(data, size, nullptr);
    pdf::TGlyphTable table;
    pdf::TCharInfoList list;
    builder.PublishGlyphs(&table, &list, true);
  } catch (const pdf::TException&) {
  }
  return 0;
}
