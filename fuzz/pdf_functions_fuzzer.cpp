// Function dictionaries from arbitrary text, each built function evaluated over a few inputs;
// Type 4 functions run on the bound calculator.
#include <cstddef>
#include <cstdint>

#include "imaging/base/GenError.h"
#include "pdf/core/functions/Functions.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/render/BindRenderServices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool bound = (pdf::BindRenderServices(), true);
  (void)bound;
  pdf::TParser parser(data, size);
  parser.limits.decoded_bytes = 1 << 22;
  pdf::SPDFObject* object = nullptr;
  pdf::SFuncObj* function = nullptr;
  try {
    object = parser.NextObject(1, 0, -1);
    function = pdf::TreatFuncDict(object);
    float in[32], out[32];
    uint8_t bytes[32];
    const float probes[] = {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f, 1e30f};
    for (float p : probes) {
      for (float& v : in)
        v = p;
      function->Eval(in, out);
      function->EvalBytes(in, bytes);
    }
  } catch (const pdf::TException&) {
  } catch (const gen::genlib_out_of_range&) {
    // index or roll outside the calculator's stack fails the evaluation
  }
  pdf::ReleaseObject(function);
  pdf::ReleaseObject(object);
  return 0;
}
