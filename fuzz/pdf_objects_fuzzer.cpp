// The object parser over memory data: every object of the input, then each written back.
// The first byte picks the mode: bit 0 numbers only (content streams), bit 1 references
// kept unloaded, bit 2 the light readers (references as stubs), bit 3 their drop flag.
#include <cstddef>
#include <cstdint>

#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  pdf::TParser parser(data + 1, size - 1);
  parser.limits.decoded_bytes = 1 << 24;
  if (data[0] & 1)
    parser.flags |= pdf::kParseNumbersOnly;
  if (data[0] & 2)
    parser.flags |= pdf::kParseNoLoad;
  pdf::TParser writer;
  for (int i = 0; i < 64; ++i) {
    pdf::SPDFObject* object = nullptr;
    try {
      object = (data[0] & 4) != 0 ? parser.ParseObjectEx(parser.NextSignificantToken(), 0, -1, -1,
                                                         (data[0] & 8) != 0)
                                  : parser.NextObject(-1, -1, -1);
      const bool end = object == nullptr || object->type == pdf::kObjEnd;
      if (object != nullptr)
        object->Write(false, &writer);
      pdf::ReleaseObject(object);
      if (end)
        break;
    } catch (const pdf::TException&) {
      pdf::ReleaseObject(object);
      break;
    }
  }
  return 0;
}
