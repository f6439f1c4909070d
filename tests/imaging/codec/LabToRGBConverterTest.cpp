/*
 * Pins the conversion of Lab samples to RGB for several encodings of the a and b axes and for 8
 * and 16 bits. Each test initialises a converter, passes samples through Rgb and compares the
 * three channels with fixed values or with another converter's. Initialisation has to succeed
 * before a sample is converted, so it is asserted rather than expected.
 */
#include "imaging/codec/LabToRGBConverter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace glib {
namespace {

// Convert leaves its result in the converter's members, so they are copied out before another call
// replaces them. The sample pointer is untyped: its elements must have the width given at
// initialisation, uint8_t for 8 bits and uint16_t for 16.
std::array<int, 3> Rgb(LabToRGBConverter& c, const void* sample) {
  c.Convert(sample);
  return {c.red, c.green, c.blue};
}

TEST(LabToRGBConverter, KnownColoursWithTheDefaultWhite) {
  LabToRGBConverter cie;
  ASSERT_EQ(cie.InitFromWhitePoint(nullptr, 8, LabToRGBConverter::kCIE, nullptr), kRCOK);
  const uint8_t white[3] = {255, 0, 0};
  const uint8_t black[3] = {0, 0, 0};
  const uint8_t mid[3] = {128, 0, 0};
  // The D50 white through the sRGB matrix, without adaptation.
  EXPECT_EQ(Rgb(cie, white), (std::array<int, 3>{255, 252, 222}));
  EXPECT_EQ(Rgb(cie, black), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(Rgb(cie, mid), (std::array<int, 3>{133, 123, 107}));

  LabToRGBConverter icc;
  ASSERT_EQ(icc.InitFromWhitePoint(nullptr, 8, LabToRGBConverter::kICC, nullptr), kRCOK);
  // Neutral a and b are code 128 here but code 0 in the CIE case, so both samples name the same
  // grey and must give the same RGB.
  const uint8_t icc_mid[3] = {128, 128, 128};
  EXPECT_EQ(Rgb(icc, icc_mid), (std::array<int, 3>{133, 123, 107}));
}

TEST(LabToRGBConverter, SixteenBitsAndSignedAxes) {
  LabToRGBConverter c;
  ASSERT_EQ(c.InitFromWhitePoint(nullptr, 16, LabToRGBConverter::kCIE, nullptr), kRCOK);
  const uint16_t white[3] = {65535, 0, 0};
  EXPECT_EQ(Rgb(c, white)[0], 65535);
  // a* positive is red, negative green.
  const uint16_t reddish[3] = {32768, 8000, 0};
  // The axes are signed but travel in unsigned storage: -8000 becomes 57536, which the converter
  // must read as negative again.
  const uint16_t greenish[3] = {32768, static_cast<uint16_t>(-8000), 0};
  EXPECT_GT(Rgb(c, reddish)[0], Rgb(c, greenish)[0]);
  EXPECT_LT(Rgb(c, reddish)[1], Rgb(c, greenish)[1]);
}

TEST(LabToRGBConverter, ExplicitRangesMapTheCodes) {
  LabToRGBConverter ranged;
  const float ranges[6] = {0.0f, 100.0f, -128.0f, 127.0f, -128.0f, 127.0f};
  ASSERT_EQ(ranged.Init(96.422f, 100.0f, 82.521f, 8, LabToRGBConverter::kRanges, ranges), kRCOK);
  LabToRGBConverter cie;
  // Both converters get the same white, so a difference can come only from how the codes are
  // mapped.
  ASSERT_EQ(cie.Init(96.422f, 100.0f, 82.521f, 8, LabToRGBConverter::kCIE, nullptr), kRCOK);
  // Full L and the centre code of a and b (just above zero) against CIE L 255, a 0, b 0.
  const uint8_t ranged_white[3] = {255, 128, 128};
  const uint8_t cie_white[3] = {255, 0, 0};
  const auto a = Rgb(ranged, ranged_white);
  const auto b = Rgb(cie, cie_white);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i], b[i], 2) << i;
  }
}

TEST(LabToRGBConverter, RefusesBadArguments) {
  LabToRGBConverter c;
  EXPECT_EQ(c.Init(96.4f, 100.0f, 82.5f, 8, 4, nullptr), kBADA);
  EXPECT_EQ(c.Init(96.4f, 100.0f, 82.5f, 8, LabToRGBConverter::kRanges, nullptr), kBADA);
  EXPECT_EQ(c.Init(96.4f, 100.0f, 82.5f, 12, LabToRGBConverter::kCIE, nullptr), kBADA);
  // Turning a chromaticity into XYZ divides by its y, so y = 0 has no finite white point.
  const float on_axis[2] = {0.3f, 0.0f};
  EXPECT_EQ(c.InitFromWhitePoint(on_axis, 8, LabToRGBConverter::kCIE, nullptr), kBADA);
}

}  // namespace
}  // namespace glib
