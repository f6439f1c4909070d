// The colour-matrix helpers and the bilinear and VNG interpolations against an independent
// NumPy reference (tests/imaging/tiff/camera/raw_reference.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

// Runs the Python reference script with the given text as its input and parses the numbers it
// prints, giving both tests values that RawDeveloper's code had no part in. Parsing stops at the
// first token that isn't a number, and a failed exit is recorded without ending the test, so
// callers must check the result's size before indexing it.
std::vector<double> Reference(const std::string& input) {
  // Without TSL_SOURCE_DIR the script path is relative, so the working directory must then be the
  // source root.
  const char* source = std::getenv("TSL_SOURCE_DIR");
  const std::string script =
      std::string(source != nullptr ? source : ".") + "/tests/imaging/tiff/camera/raw_reference.py";
  const auto r = tsl::testing::RunProgram({tsl::testing::OraclePython(), script}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<double> values;
  for (double v; in >> v;) {
    values.push_back(v);
  }
  return values;
}

TEST(RawDeveloperOracle, CameraMatricesMatchNumPy) {
  // Canon EOS-1Ds Mark III, Canon PowerShot G9, Nikon D100, and a 4-colour matrix.
  const std::vector<std::vector<int16_t>> rows = {
      {5859, -211, -930, -8255, 16017, 2353, -1732, 1887, 7448},
      {10823, -3042, -1842, -4562, 13656, 900, -1311, 1670, 3556},
      {5915, -949, -778, -7516, 15364, 2282, -1228, 1337, 6404},
      {7971, -2314, -803, -6327, 13785, 2866, -1340, 2209, 5937, 4219, 2301, 3020}};
  for (const auto& row : rows) {
    const int colors = static_cast<int>(row.size() / 3);
    std::string input = "matrix " + std::to_string(colors);
    for (int16_t v : row) {
      input += " " + std::to_string(v);
    }
    const auto expected = Reference(input);
    // The reply holds four multipliers, then the 3 x colors matrix row by row: 13 values for three
    // colours, 16 for four. With three colours, row 2 column 1 is at 4 + 2 * 3 + 1 = 11.
    ASSERT_EQ(expected.size(), 4u + 3u * colors);
    float multipliers[4];
    float rgb_cam[3][4];
    ASSERT_TRUE(
        CamXyzFromTable(row.data(), static_cast<int>(row.size()), colors, multipliers, rgb_cam));
    for (int i = 0; i < 4; ++i) {
      // The tolerance scales with the expected multiplier, whereas the matrix entries below use a
      // fixed one.
      EXPECT_NEAR(multipliers[i], expected[i], 1e-4 * expected[i]) << row[0] << " mul " << i;
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < colors; ++j) {
        EXPECT_NEAR(rgb_cam[i][j], expected[4 + i * colors + j], 1e-4)
            << row[0] << " rgb_cam " << i << "," << j;
      }
    }
  }
}

TEST(RawDeveloperOracle, BilinearAndVngMatchTheReference) {
  const int w = 16, h = 16;
  for (const uint32_t filters : {0x94949494u, 0x61616161u, 0x16161616u, 0x49494949u}) {
    std::vector<uint16_t> raw(static_cast<size_t>(w) * h * 4, 0);
    uint32_t seed = filters;
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        // Unsigned wraparound keeps this sequence well defined, and seeding from the pattern word
        // makes each run repeatable.
        seed = seed * 1664525 + 1013904223;
        // Texture with an edge, so that VNG's thresholds pick different directions.
        const int base = (c > r ? 30000 : 8000) + static_cast<int>((seed >> 8) % 6000);
        // Values peak at 30000 + 5999 = 35999, so the cast loses nothing. Only the pixel's own CFA
        // channel is set; the other channels stay 0.
        raw[(static_cast<size_t>(r) * w + c) * 4 + CfaColor(filters, r, c)] =
            static_cast<uint16_t>(base);
      }
    }
    for (int method = 0; method <= 1; ++method) {
      std::ostringstream input;
      input << (method == 0 ? "bilinear" : "vng") << " " << w << " " << h << " " << filters;
      for (uint16_t v : raw) {
        input << " " << v;
      }
      const auto expected = Reference(input.str());
      ASSERT_EQ(expected.size(), raw.size());
      // Develop works in place, so each method gets a fresh copy and raw stays the input for both.
      std::vector<uint16_t> ours = raw;
      RawDeveloper dev(nullptr, nullptr);
      DevelopRequest req;
      req.buffer = ours.data();
      req.width = w;
      req.height = h;
      req.filters = filters;
      req.method = method;
      ASSERT_EQ(dev.Develop(req), kRCOK);
      int mismatches = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        // Channel 3 is left out of the comparison; the others must match exactly once the expected
        // value is truncated to 16 bits.
        if (i % 4 != 3 && ours[i] != static_cast<uint16_t>(expected[i])) {
          // Only the first four mismatches are printed, but the count goes on for the final check.
          if (++mismatches < 5) {
            ADD_FAILURE() << std::hex << filters << std::dec << " method " << method << " at "
                          << i / 4 << " ch " << i % 4 << ": " << ours[i] << " vs " << expected[i];
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

}  // namespace
}  // namespace glib::Libtiff
