// Reads arbitrary bytes as an INI file, writes the store and reads it again: the second
// reading must give the same store.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_folder.h"
#include "setup/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = tsl::fuzz::WriteScratchFile("in.ini", data, size);
  const std::string out = tsl::fuzz::ScratchFile("out.ini");
  unlink(out.c_str());
  IniFile first;
  if (!first.Load(in) || first.sections().empty())
    return 0;
  if (!first.Save(out))
    std::abort();
  IniFile second;
  if (!second.Load(out) || second.Serialize() != first.Serialize())
    std::abort();
  return 0;
}
