// Fixture files the render tests make at test time: a script of the source tree's scripts/
// folder run under the oracle Python (fontTools and Pillow write the fonts and pages).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace rendertest {

// Runs scripts/<script> with `args` (the folder it writes to first). A missing source folder or
// a failing script is a fatal failure of the test: call it under ASSERT_NO_FATAL_FAILURE.
inline void RunFixtureScript(const std::string& script, const std::vector<std::string>& args) {
  const char* source = std::getenv("TSL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::vector<std::string> argv = {tsl::testing::OraclePython(),
                                   std::string(source) + "/scripts/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsl::testing::ProgramResult made = tsl::testing::RunProgram(argv);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
}

}  // namespace rendertest
