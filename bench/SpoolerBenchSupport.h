// What the spooler benches share: the programs of their own build and a spooler started from it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace tsl::bench {

// A program or library in the bench's own bin folder.
inline std::string Bin(const std::string& program, const std::string& name) {
  namespace fs = std::filesystem;
  return fs::absolute(fs::path(program)).parent_path().string() + "/" + name;
}

// Reports a failed step with the last error, under the bench's name.
inline bool Check(const char* bench, bool ok, const char* what) {
  if (!ok)
    std::fprintf(stderr, "%s: %s failed (%u)\n", bench, what, unsigned(GetLastError()));
  return ok;
}

// The spooler of this program's own build (bin/spoolsv beside it).
inline pid_t StartSpooler(const std::string& program) {
  namespace fs = std::filesystem;
  const fs::path build = fs::absolute(fs::path(program)).parent_path().parent_path();
  setenv("TSL_BINARY_DIR", build.c_str(), 0);
  return tsl::testing::StartSpoolerProcess();
}

}  // namespace tsl::bench
