// Fuzzes the command-line splitter: command lines come from settings files.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/Process.h"
#include "platform/win/Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line(size / 2, u'\0');
  if (!line.empty())
    std::memcpy(line.data(), data, line.size() * 2);
  // The call takes NUL-terminated text: cut at the first NUL as a caller's string would be.
  line = line.c_str();
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  if (argv) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
      total += std::char_traits<char16_t>::length(argv[i]);
    // An empty line gives the program's own path, which the line does not hold.
    if (argv[count] != nullptr || (!line.empty() && total > line.size()))
      std::abort();
    LocalFree(argv);
  }
  return 0;
}
