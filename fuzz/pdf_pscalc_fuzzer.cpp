// The PostScript calculator over arbitrary program text: the first byte gives the number of
// inputs (1 to 4); each run must end with outputs, an error result or an out-of-range throw.
#include <cstddef>
#include <cstdint>

#include "imaging/base/GenError.h"
#include "pdf/render/pscalc/PSCalc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  gen::array<double> inputs;
  const int count = 1 + data[0] % 4;
  for (int i = 0; i < count; ++i)
    inputs.Push(0.25 * i);
  gen::array<double> outputs;
  try {
    pdf::PSCalcRun(reinterpret_cast<const char*>(data + 1), size - 1, inputs, &outputs);
  } catch (const gen::genlib_out_of_range&) {
  }
  return 0;
}
