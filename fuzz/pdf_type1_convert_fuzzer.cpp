// A Type 1 program (PFA, PFB or FontFile form) converted into an OpenType-CFF font.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fontfile/Type1Program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pdf::SType1Program program;
    pdf::ReadType1Program(data, size, &program);
    pdf::TOpenTypeBuilder builder("fuzz");
    builder.font_name = "ABCDEF+Fuzz";
    builder.family_name = "Fuzz";
    builder.widths.first = 32;
    builder.widths.last = 33;
    builder.widths.widths = {250, 300};
    pdf::TCharInfoList own;
    for (const auto& [code, name] : program.encoding) {
      auto r = std::make_unique<pdf::SCharInfo>();
      r->name = name;
      r->Unicode = code;
      own.AddAlternate(code, std::move(r));
    }
    builder.program_encoding = &own;
    builder.Build(nullptr, 0, &program);
    pdf::TGlyphTable table;
    pdf::TCharInfoList list;
    builder.PublishGlyphs(&table, &list, false);
  } catch (const pdf::TException&) {
  }
  return 0;
}
