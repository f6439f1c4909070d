// The spool-file reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "platform/spooler/SpoolFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  spooler::SpoolDocument doc;
  spooler::ParseSpoolFile(data, size, &doc);
  return 0;
}
