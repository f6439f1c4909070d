// The fixture of the JPEG oracle suites: the files the fixture scripts make once per suite,
// imgtool, and the Python check script that judges the results.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace jpeg_testing {

class JpegOracleFixture : public ::testing::Test {
 protected:
  // Runs each named script of scripts/ into the suite's folder; a suite's SetUpTestSuite.
  static void MakeFixtures(std::initializer_list<const char*> scripts) {
    dir_ = new tsl::testing::TempDir();
    const std::string source = std::getenv("TSL_SOURCE_DIR");
    for (const char* script : scripts) {
      const auto result = tsl::testing::RunProgram(
          {tsl::testing::OraclePython(), source + "/scripts/" + script, dir_->path()});
      ASSERT_EQ(result.exit_code, 0) << script << result.err;
    }
    imgtool_ = tsl::testing::BuiltFile("imgtool");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string In(const std::string& name) { return dir_->File(name); }

  // Runs the Python check script with a command and arguments; returns its stdout.
  static std::string Check(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        tsl::testing::OraclePython(),
        std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/jpeg/jpeg_check.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = tsl::testing::RunProgram(argv);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    return result.out;
  }

  static inline tsl::testing::TempDir* dir_ = nullptr;
  static inline std::string imgtool_;
};

}  // namespace jpeg_testing
