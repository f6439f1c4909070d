// A TrueType program rebuilt for installation, with PDF widths for the codes 30 to 40.
#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/TrueTypeBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pdf::TTrueTypeBuilder builder("fuzz", data, size);
    builder.font_name = "ABCDEF+Fuzz";
    builder.family_name = "Fuzz";
    builder.widths.first = 30;
    builder.widths.last = 40;
    builder.widths.widths = {0, 0, 500, 500, 0, 600, 600, 600, 600, 600, 600};
    pdf::TCharInfoList list;
    builder.Build(&list, nullptr);
  } catch (const pdf::TException&) {
  }
  return 0;
}
