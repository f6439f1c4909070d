#include "tests/pdf/core/ReadFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace pdftest {

void MakeReadFixtures(tsl::testing::TempDir** dir) {
  *dir = new tsl::testing::TempDir();
  const char* source = std::getenv("TSL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const tsl::testing::ProgramResult r = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), std::string(source) + "/tests/pdf/core/make_read_fixtures.py",
       (*dir)->File("")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace pdftest
