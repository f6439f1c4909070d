// Builds the job settings from an arbitrary device mode and completes them with an arbitrary
// stored job context: input = 2 bytes split, 1 byte value type, device-mode bytes, stored bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/JobSetup.h"
#include "driver/shared/DevMode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 2);
  DWORD type = data[2] % 5;
  // Separate heap blocks, so a read past either one is seen by the sanitizer.
  std::vector<uint8_t> devmode(data + 3, data + 3 + split);
  std::vector<uint8_t> stored(data + 3 + split, data + size);

  DevModeHolder given(reinterpret_cast<DEVMODEW*>(devmode.data()), devmode.size(), 0);
  DevModeHolder merged(nullptr, 0, 0);
  DevModeHolder::Merge(merged, given, 7);
  JobSetup setup;
  BuildJobSettings(merged, &setup);
  BuildJobSettings(given, &setup);
  RenderingDepth(setup.settings);
  JobContext context;
  if (AcceptStoredJobContext(type, stored.data(), stored.size(), &context))
    setup.settings.job_context = context;
  CompleteJobSettings(JobFacts{u"Doc", u"Tessaline", u"nobody-here", 1}, &setup.settings);
  return 0;
}
