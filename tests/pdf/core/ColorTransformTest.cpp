// The thread's CMYK to BGRA transforms, judged by transicc over the same profiles.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/core/runtime/ThreadContext.h"
#include "tests/pdf/core/ProgramFolderTest.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

class ColorTransformTest : public pdftest::ProgramFolderTest {};

TEST_F(ColorTransformTest, MissingProfilesLeaveNullAndRetry) {
  EnsureColorTransforms();
  for (int intent = 0; intent < kRenderingIntents; ++intent)
    EXPECT_EQ(CmykTransform(intent), nullptr);
  EXPECT_EQ(CurrentContext()->cmyk_profile, nullptr);
  InstallProfiles();
  EnsureColorTransforms();  // tries again
  EXPECT_NE(CurrentContext()->cmyk_profile, nullptr);
  EXPECT_NE(CmykTransform(3), nullptr);
  FreeColorTransforms();
  EXPECT_EQ(CmykTransform(0), nullptr);
}

TEST_F(ColorTransformTest, AgreesWithTransicc) {
  ASSERT_TRUE(tsl::testing::HasOracle("transicc"));
  InstallProfiles();
  EnsureColorTransforms();
  struct Sample {
    std::vector<uint8_t> cmyk;
    double tolerance;
  };
  // Little CMS precalculates 8-bit CMYK transforms on a coarse grid; between its nodes a
  // saturated dark colour can stray a few levels from transicc's floating-point result.
  const std::vector<Sample> samples = {{{0, 0, 0, 0}, 1},      {{255, 0, 0, 0}, 1},
                                       {{0, 255, 0, 0}, 1},    {{0, 0, 255, 0}, 1},
                                       {{0, 0, 0, 255}, 1},    {{51, 102, 153, 0}, 1},
                                       {{204, 51, 0, 102}, 4}, {{255, 255, 255, 255}, 1}};
  std::string input;
  for (const auto& s : samples) {
    for (uint8_t v : s.cmyk)
      input += std::to_string(v * 100.0 / 255.0) + " ";
    input += "\n";
  }
  for (int intent = 0; intent < kRenderingIntents; ++intent) {
    auto result = tsl::testing::RunProgram(
        {tsl::testing::OracleTool("transicc"), "-i" + dir_.File("CMYK.icm"),
         "-o" + dir_.File("RGB.icm"), "-t" + std::to_string(intent), "-n"},
        input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream oracle(result.out);
    for (const auto& s : samples) {
      uint8_t bgra[4] = {0, 0, 0, 0};
      cmsDoTransform(CmykTransform(intent), s.cmyk.data(), bgra, 1);
      double r, g, b;
      ASSERT_TRUE(oracle >> r >> g >> b);
      EXPECT_NEAR(bgra[2], r, s.tolerance) << "intent " << intent;
      EXPECT_NEAR(bgra[1], g, s.tolerance) << "intent " << intent;
      EXPECT_NEAR(bgra[0], b, s.tolerance) << "intent " << intent;
    }
  }
}

}  // namespace
}  // namespace pdf
