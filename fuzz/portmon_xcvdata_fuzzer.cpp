// XcvData "3", "5" and "9" with arbitrary input bytes and output sizes. The first byte picks
// the command, the second the output size; the rest is the input. No spooler answers (the
// machine root is an empty folder), so each command ends at its first spooler call: what is
// fuzzed is everything a hostile client's bytes reach before that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "portmon/XcvCommands.h"
#include "portmon/XcvInput.h"

namespace {

bool UseEmptyRoot() {
  static bool done = [] {
    setenv("TSL_ROOT", tsl::fuzz::ScratchFolder().c_str(), 1);
    return true;
  }();
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseEmptyRoot();
  if (size < 2)
    return 0;
  static const char16_t* const kCommands[] = {u"3", u"5", u"9"};
  const char16_t* command = kCommands[data[0] % 3];
  DWORD out_size = data[1];
  std::vector<uint8_t> in(data + 2, data + size);
  std::vector<uint8_t> out(out_size);
  DWORD needed = 0;
  RunXcvCommand(command, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                out.empty() ? nullptr : out.data(), out_size, &needed);

  std::u16string name, unique;
  uint32_t share = 0;
  ParseAddPrinterInput(in.data(), in.size(), &share, &name);
  const uint8_t* devmode = nullptr;
  size_t devmode_size = 0;
  if (ParseDevModeInput(in.data(), in.size(), &name, &devmode, &devmode_size) &&
      (devmode < in.data() || devmode + devmode_size > in.data() + in.size()))
    std::abort();
  JobContextInput job;
  if (ParseJobContextInput(in.data(), in.size(), 2112, &job) && job.context &&
      job.context + 2112 > in.data() + in.size())
    std::abort();
  if (ParsePrinterNameInput(in.data(), in.size(), &name))
    MakeUniquePrinterName(name, {name, name + u"(1)"}, out_size / 2, &unique);
  return 0;
}
