// Helpers of the JBIG tests: test pages made by ImageMagick, BIEs made and judged by the
// reference JBIG tools, and PBM parsing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/tiff/JBIGDecoder.h"
#include "tests/support/Testing.h"

namespace jbig_test {

// What the decoder made of a BIE: result, size, partial-image details, planes, palette.
struct Decoded {
  glib::ERetcode result;
  uint32_t width = 0, height = 0, planes = 0;
  bool partial = false;
  uint32_t column = 0, lines = 0, layer_height = 0;
  std::vector<std::string> plane_bits;
  std::string message;
  bool has_palette = false;
  uint32_t palette[256] = {};
};

inline Decoded DecodeBie(const std::string& bie) {
  std::string copy = bie;
  VMemStream stream(copy.data(), copy.size());
  gen::basic_string<char> text;
  glib::JBIGDecoder decoder(&stream, &text);
  Decoded d;
  d.result = decoder.Decode(&d.width, &d.height, &d.planes);
  d.message = text.c_str();
  if (!d.result.ok()) {
    return d;
  }
  d.partial = decoder.GetPartialInfo(&d.column, &d.lines, &d.layer_height);
  d.has_palette = decoder.GetPalette(d.palette);
  const size_t plane_size = size_t{(d.width + 7) / 8} * d.height;
  for (uint32_t k = 0; k < d.planes; ++k) {
    d.plane_bits.emplace_back(reinterpret_cast<const char*>(decoder.GetPlane(k)), plane_size);
  }
  return d;
}

// The raster of a binary PBM/PGM (P4/P5) after its header; width, height and maxval filled.
inline std::string PnmRaster(const std::string& pnm, int* width, int* height, int* maxval) {
  size_t pos = 2;
  int values[3] = {0, 0, 1};
  const int wanted = pnm.compare(0, 2, "P4") == 0 ? 2 : 3;
  for (int i = 0; i < wanted; ++i) {
    while (pos < pnm.size() && (isspace(static_cast<unsigned char>(pnm[pos])) || pnm[pos] == '#')) {
      if (pnm[pos] == '#') {
        pos = pnm.find('\n', pos);
      }
      ++pos;
    }
    values[i] = std::stoi(pnm.substr(pos));
    while (pos < pnm.size() && isdigit(static_cast<unsigned char>(pnm[pos]))) {
      ++pos;
    }
  }
  ++pos;
  *width = values[0];
  *height = values[1];
  *maxval = values[2];
  return pnm.substr(pos);
}

// A bilevel test page: text, shapes and an ordered-dither halftone, width not a multiple of 8.
inline std::string MakePage(const tsl::testing::TempDir& dir,
                            const std::string& name,
                            const std::string& size = "421x300") {
  std::string path = dir.File(name);
  const auto r = tsl::testing::RunProgram({tsl::testing::OracleTool("convert"),
                                           "-size",
                                           size,
                                           "gradient:white-black",
                                           "-rotate",
                                           "90",
                                           "-resize",
                                           size + "!",
                                           "-ordered-dither",
                                           "o8x8",
                                           "-fill",
                                           "white",
                                           "-draw",
                                           "rectangle 20,20 180,120",
                                           "-fill",
                                           "black",
                                           "-draw",
                                           "text 30,60 'JBIG test page 42'",
                                           "-draw",
                                           "circle 100,90 120,110",
                                           "-monochrome",
                                           path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

// Runs pbmtojbg with the options on the input; returns the BIE.
inline std::string Encode(const tsl::testing::TempDir& dir,
                          const std::string& input,
                          const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"pbmtojbg"};
  argv.insert(argv.end(), options.begin(), options.end());
  const std::string out = dir.File("out.jbg");
  argv.push_back(input);
  argv.push_back(out);
  const auto r = tsl::testing::RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return tsl::testing::ReadFile(out);
}

// Plane k of a BIE as the reference decoder gives it (rows of ceil(width / 8) bytes).
inline std::string ReferencePlane(const tsl::testing::TempDir& dir,
                                  const std::string& bie,
                                  int plane) {
  const std::string in = dir.File("ref.jbg");
  const std::string out = dir.File("ref.pbm");
  tsl::testing::WriteFile(in, bie);
  const auto r = tsl::testing::RunProgram({"jbgtopbm", "-p", std::to_string(plane), in, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  int w = 0, h = 0, maxval = 0;
  return PnmRaster(tsl::testing::ReadFile(out), &w, &h, &maxval);
}

}  // namespace jbig_test
