// Pages drawn by the library against pdftoppm on small pages made at test time: paths, fills,
// strokes, dashes, clips, transformations, rotations, images, masks, inline images and forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/FixtureScript.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;
using rendertest::OnePage;
using rendertest::Stream;

struct Case {
  const char* name;
  std::string pdf;
  double floor_db = 30.0;  // 22 dB for text in mapped substitute faces
};

std::string Hex(const std::vector<int>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int b : bytes) {
    s += digits[(b >> 4) & 15];
    s += digits[b & 15];
  }
  return s + ">";
}

// A 16 x 16 baseline JPEG: four quadrants (yellow-ish, red-ish, green-ish, blue-ish).
const char kTinyJpegHex[] =
    "FFD8FFE000104A46494600010100000100010000FFDB00430003020203020203030303040303040508050504"
    "04050A070706080C0A0C0C0B0A0B0B0D0E12100D0E110E0B0B1016101113141515150C0F1718161418121415"
    "14FFDB00430103040405040509050509140D0B0D141414141414141414141414141414141414141414141414"
    "1414141414141414141414141414141414141414141414141414FFC000110800100010030122000211010311"
    "01FFC4001F0000010501010101010100000000000000000102030405060708090A0BFFC400B5100002010303"
    "020403050504040000017D01020300041105122131410613516107227114328191A1082342B1C11552D1F024"
    "33627282090A161718191A25262728292A3435363738393A434445464748494A535455565758595A63646566"
    "6768696A737475767778797A838485868788898A92939495969798999AA2A3A4A5A6A7A8A9AAB2B3B4B5B6B7"
    "B8B9BAC2C3C4C5C6C7C8C9CAD2D3D4D5D6D7D8D9DAE1E2E3E4E5E6E7E8E9EAF1F2F3F4F5F6F7F8F9FAFFC400"
    "1F0100030101010101010101010000000000000102030405060708090A0BFFC400B511000201020404030407"
    "05040400010277000102031104052131061241510761711322328108144291A1B1C109233352F0156272D10A"
    "162434E125F11718191A262728292A35363738393A434445464748494A535455565758595A63646566676869"
    "6A737475767778797A82838485868788898A92939495969798999AA2A3A4A5A6A7A8A9AAB2B3B4B5B6B7B8B9"
    "BAC2C3C4C5C6C7C8C9CAD2D3D4D5D6D7D8D9DAE2E3E4E5E6E7E8E9EAF2F3F4F5F6F7F8F9FAFFDA000C030100"
    "02110311003F00FD2DAF8CABE3CAF8D69F0C7865FC6FF6CFE5FF00977FE2FEF878E7E0F7FC8B7FDBFF00E7EF"
    "FCBAFF00AF5FF4F0FFD9";

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(
      {"paths", OnePage("0 0 1 rg 20 20 60 40 re f\n"
                        "0 0.6 0 rg 100 20 m 180 20 l 140 80 l h f\n"
                        "1 0 0 RG 10 w 1 J 1 j 20 120 m 60 180 l 100 120 l S\n"
                        "0 0 0 RG 8 w 2 J 0 j 4 M 120 120 m 150 185 l 180 120 l S\n"
                        "[12 6] 0 d 4 w 0 J 20 100 m 180 100 l S\n"
                        "[] 0 d 0.5 0.5 0.5 rg 1 0 1 RG 3 w 130 40 m 160 40 190 70 190 90 c "
                        "170 90 l h B\n")});
  cases.push_back(
      {"fill_rules", OnePage("0 0 1 rg 100 190 m 160 10 l 10 130 l 190 130 l 40 10 l h f*\n"
                             "1 0 0 rg 20 20 m 80 20 l 80 80 l 20 80 l h 35 35 m 35 65 l 65 65 l "
                             "65 35 l h f\n"
                             "0 0.5 0 rg 0 0 0 RG 2 w 120 20 m 180 20 l 180 80 l 120 80 l h 135 35 "
                             "m 165 35 l 165 65 l 135 65 l h B*\n")});
  cases.push_back(
      {"clips", OnePage("q 40 40 120 120 re W n 1 0 0 rg 0 0 200 200 re f\n"
                        "q 100 100 m 100 155 l 155 155 l 155 100 l h W n 0 0 1 rg 0 0 200 "
                        "200 re f Q\n"
                        "0 1 0 rg 0 0 90 90 re f Q\n"
                        "0 0 0 rg 150 0 50 50 re f\n"
                        "q 100 40 m 130 0 l 160 40 l 130 80 l h 110 40 m 130 15 l 150 40 l "
                        "130 65 l h W* n 1 1 0 rg 80 0 120 100 re f Q\n")});
  cases.push_back(
      {"transforms", OnePage("q 1 0 0 1 100 100 cm 0.866 0.5 -0.5 0.866 0 0 cm 0 0 1 rg -40 -20 "
                             "80 40 re f Q\n"
                             "q 1 0 0.6 1 10 150 cm 1 0 0 rg 0 0 40 30 re f Q\n"
                             "q 2 0 0 0.5 120 150 cm 0 0.5 0 rg 0 0 30 60 re f Q\n"
                             "q 0 0 0 0 50 50 cm 0 0 0 rg 0 0 100 100 re f Q\n"
                             "q 1 0 0 -1 0 200 cm 0.5 0 0.5 rg 10 10 30 30 re f Q\n")});
  // Rotations: an asymmetric picture on pages turned by each quarter.
  for (int rotate : {90, 180, 270}) {
    const std::string name = "rotate" + std::to_string(rotate);
    cases.push_back({rotate == 90    ? "rotate90"
                     : rotate == 180 ? "rotate180"
                                     : "rotate270",
                     OnePage("1 0 0 rg 10 10 60 30 re f 0 0 1 rg 150 100 40 90 re f\n"
                             "0 0 0 RG 4 w 10 190 m 100 100 l S\n",
                             "<<>>", "/MediaBox [0 0 200 150] /Rotate " + std::to_string(rotate))});
  }
  // Images: 8-bit gray, RGB, Indexed, 2-bit gray, a mask under each Decode, an inline image.
  const std::string gray8 = Stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
      Hex({0, 80, 160, 240, 240, 0, 80, 160, 160, 240, 0, 80, 80, 160, 240, 0}));
  const std::string rgb = Stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
      Hex({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}));
  const std::string indexed = Stream(
      "/Type /XObject /Subtype /Image /Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 "
      "<FF00FF00FFFF808000>] /BitsPerComponent 8 /Filter /ASCIIHexDecode",
      Hex({0, 1, 2}));
  const std::string gray2 = Stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray "
      "/BitsPerComponent 2 /Filter /ASCIIHexDecode",
      Hex({0x1B, 0xE4}));
  const std::string mask = Stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ImageMask true /Filter "
      "/ASCIIHexDecode",
      Hex({0x90, 0x60, 0x60, 0x90}));
  const std::string mask_inverted = Stream(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ImageMask true /Decode [1 0] "
      "/Filter /ASCIIHexDecode",
      Hex({0x90, 0x60, 0x60, 0x90}));
  cases.push_back(
      {"images",
       OnePage("q 60 0 0 60 10 130 cm /G8 Do Q q 60 0 0 60 75 130 cm /RGB Do Q\n"
               "q 60 0 0 20 140 150 cm /Ix Do Q q 60 0 0 30 10 80 cm /G2 Do Q\n"
               "1 0 0 rg q 50 0 0 50 80 70 cm /M Do Q 0 0 1 rg q 50 0 0 50 140 70 cm /MI Do Q\n"
               "q 40 0 0 40 20 20 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID\n"
               "00FF00FF0000FFFF000000FF> EI Q\n"
               "q 0 50 -50 0 150 10 cm /G8 Do Q\n",
               "<< /XObject << /G8 5 0 R /RGB 6 0 R /Ix 7 0 R /G2 8 0 R /M 9 0 R /MI 10 0 R >> "
               ">>",
               "/MediaBox [0 0 200 200]", {gray8, rgb, indexed, gray2, mask, mask_inverted})});
  // CMYK samples, a DCT-coded RGB image, a rotated image and a 1-bit inline image.
  const std::string cmyk = Stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceCMYK "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
      Hex({0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255}));
  const std::string dct = Stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter [/ASCIIHexDecode /DCTDecode]",
      std::string(kTinyJpegHex) + ">");
  cases.push_back(
      {"images_more",
       OnePage("q 60 0 0 60 10 130 cm /C Do Q q 80 0 0 80 100 110 cm /J Do Q\n"
               "q 1 0 0 1 60 60 cm 0.7071 0.7071 -0.7071 0.7071 0 0 cm 50 0 0 50 -25 -25 cm /J Do "
               "Q\n"
               "q 40 0 0 40 130 10 cm BI /W 4 /H 4 /BPC 1 /CS /G /F /AHx ID\n"
               "90 60 60 90> EI Q\n",
               "<< /XObject << /C 5 0 R /J 6 0 R >> >>", "/MediaBox [0 0 200 200]", {cmyk, dct})});
  // Forms: a Matrix, a BBox that clips, a nested form and a form that paints itself.
  const std::string outer = Stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [2 0 0 2 20 20] /Resources << "
      "/XObject << /In 6 0 R /Self 5 0 R >> >>",
      "1 0 0 rg -10 -10 100 100 re f /In Do /Self Do");
  const std::string inner =
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Matrix [1 0 0 1 10 10]",
             "0 0 1 rg 0 0 40 40 re f");
  cases.push_back({"forms", OnePage("/F Do q 1 0 0 1 100 100 cm /F Do Q 0 g 150 10 30 30 re f",
                                    "<< /XObject << /F 5 0 R >> >>", "/MediaBox [0 0 200 200]",
                                    {outer, inner})});
  // Standard fonts in their installed faces: spacing, scaling, rise, leading, kerning, the
  // next-line operators, invisible text and a rotated line.
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string times = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>";
  cases.push_back({"text",
                   OnePage("BT /F1 18 Tf 10 170 Td (Hello World) Tj 0 -24 Td 3 Tc (spaced) Tj "
                           "0 Tc 8 Tw ( w o r d s) Tj ET\n"
                           "BT /F2 16 Tf 20 TL 10 110 Td 150 Tz (Wide) Tj T* 100 Tz 6 Ts (Rise) "
                           "Tj 0 Ts (') ' 1 0 0 rg 2 1 (Quote) \" [(Ke) 300 (rn) -800 (ing)] TJ "
                           "3 Tr (invisible) Tj 0 Tr ET\n"
                           "BT 0 0 1 rg /F1 14 Tf 0.866 0.5 -0.5 0.866 120 20 Tm (Turned) Tj ET\n",
                           "<< /Font << /F1 5 0 R /F2 6 0 R >> >>", "/MediaBox [0 0 200 200]",
                           {helvetica, times}),
                   22.0});
  // A Type 3 font: glyphs drawn by their procedures, advancing by their widths.
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
      "0] /CharProcs << /square 6 0 R /tri 7 0 R >> /Encoding << /Type /Encoding /Differences "
      "[65 /square /tri] >> /FirstChar 65 /LastChar 66 /Widths [1000 1500] >>";
  const std::string square = Stream("", "1000 0 0 0 1000 1000 d1 100 100 800 800 re f");
  const std::string tri = Stream("", "1500 0 0 0 1500 1000 d1 0 0 m 1400 0 l 700 1000 l h f");
  cases.push_back(
      {"type3",
       OnePage("BT /T 30 Tf 10 150 Td (ABAB) Tj 1 0 0 rg 0 -60 Td 150 Tz (BA) Tj "
               "ET\n",
               "<< /Font << /T 5 0 R >> >>", "/MediaBox [0 0 200 200]", {type3, square, tri})});
  return cases;
}

class RenderOracle : public rendertest::LibraryTest {};

TEST_F(RenderOracle, PagesAgreeWithPoppler) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  tsl::testing::TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".pdf");
    tsl::testing::WriteFile(path, c.pdf);
    int ret = 0, result = 0;
    const Image ours = rendertest::RenderWithLibrary(c.pdf, 1, 72, &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    const Image theirs = rendertest::RenderWithPoppler(path, 1, 72);
    ASSERT_GT(theirs.width, 0);
    ASSERT_GT(ours.width, 0);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    rendertest::DumpPair(c.name, ours, theirs);
    if (const char* dump = std::getenv("TSL_RENDER_DUMP"))
      tsl::testing::WriteFile(std::string(dump) + "/" + c.name + ".pdf", c.pdf);
    const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
    EXPECT_EQ(rendertest::Judge(ours, theirs, mutool, c.floor_db), "");
  }
}

// Makes the fixtures of `mode` (scripts/make-pdf-font-fixtures) and judges page 1 of
// <mode>.pdf against both references.
void JudgeFontFixture(const std::string& mode) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  tsl::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(
      rendertest::RunFixtureScript("make-pdf-font-fixtures", {dir.path(), "--" + mode}));
  const std::string path = dir.File(mode + ".pdf");
  const std::string pdf = tsl::testing::ReadFile(path);
  // At 72 dpi: glyphs stand at whole twentieths of an em, which larger pictures show.
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(pdf, 1, 72, &ret, &result);
  EXPECT_EQ(ret, -2);
  const Image theirs = rendertest::RenderWithPoppler(path, 1, 72);
  const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
  ASSERT_GT(ours.width, 0);
  ASSERT_GT(theirs.width, 0);
  rendertest::DumpPair(mode, ours, theirs);
  EXPECT_EQ(rendertest::Judge(ours, theirs, mutool, 30.0), "");
}

// Embedded programs (a TrueType subset, a Type 1 program with its own encoding, a bare CFF
// subset) under names no installed face carries: only the programs themselves draw what the
// references show, so a page drawn in mapped faces falls far below the floor.
TEST_F(RenderOracle, EmbeddedFontProgramsDrawTheirOwnGlyphs) {
  JudgeFontFixture("embedded");
}

// Type 0 fonts without ToUnicode maps over CID programs named after no installed face: a
// TrueType one coded through an embedded CMap mixing one- and two-byte codes with a
// CIDToGIDMap stream, a TrueType one written vertically, and a CID-keyed CFF one. Only
// glyphs reached by CID in the programs themselves draw what the references show.
TEST_F(RenderOracle, CompositeFontsDrawByCIDInTheirOwnPrograms) {
  JudgeFontFixture("composite");
}

}  // namespace
