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

// The build this program belongs to: it runs from <build>/bench/bin. TSL_BINARY_DIR names it
// for the test helpers (unless the caller set it).
inline void UseOwnBuild(const std::string& program) {
  namespace fs = std::filesystem;
  const fs::path build = fs::absolute(fs::path(program)).parent_path().parent_path().parent_path();
  setenv("TSL_BINARY_DIR", build.c_str(), 0);
}

// A program or library of the bench's own build: the product's from bin/, the test doubles
// (fake_engine, the dummy spooler driver and monitor) from tests/bin/.
inline std::string Bin(const std::string& program, const std::string& name) {
  UseOwnBuild(program);
  return tsl::testing::BuiltFile(name);
}

// Reports a failed step with the last error, under the bench's name.
inline bool Check(const char* bench, bool ok, const char* what) {
  if (!ok)
    std::fprintf(stderr, "%s: %s failed (%u)\n", bench, what, unsigned(GetLastError()));
  return ok;
}

// The spooler of this program's own build (bin/spoolsv).
inline pid_t StartSpooler(const std::string& program) {
  UseOwnBuild(program);
  return tsl::testing::StartSpoolerProcess();
}

}  // namespace tsl::bench
