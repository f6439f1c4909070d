// Decodes arbitrary bytes as an automation request: the first byte picks the procedure, the
// rest is its request. A request must fail its decode or be answered; it never reaches an
// object the connection does not hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const uint32_t opnum = data[0] % com::wire::kProcedureCount;
  std::vector<uint8_t> reply;
  com::ServeRequestForTest(opnum, data + 1, size - 1, &reply);
  return 0;
}
