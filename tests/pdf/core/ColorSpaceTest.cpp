// Colour spaces: conversions of every family to BGR bytes, clamping, and the reading of
// colour space values from resource dictionaries.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "tests/pdf/core/ProgramFolderTest.h"
#include "tests/pdf/core/TextTable.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using Bytes = std::vector<uint8_t>;

using pdftest::TextTable;

class ColorSpaceTest : public pdftest::ProgramFolderTest {
 protected:
  // Reads `text` as the colour space value of resource name "CS".
  TColorSpace* Read(TColorSpaceList* list, const std::string& text) {
    SPDFObject* value = table_.Parse(text);
    TColorSpace* space = nullptr;
    try {
      space = list->TreatColorSpaceRight(value, "CS", 2, true);
    } catch (...) {
      ReleaseObject(value);
      throw;
    }
    ReleaseObject(value);
    return space;
  }
  int ErrorOf(const std::string& text) {
    TColorSpaceList list(&table_);
    try {
      Read(&list, text);
    } catch (const TException& e) {
      return e.code();
    }
    return -1;
  }
  static Bytes Convert(const TColorSpace& space, const Bytes& in, size_t count, int intent = 2) {
    Bytes out(count * 3 + 8, 0xEE);
    ConvertToBGR(space, in.data(), out.data(), count, intent, 8);
    out.resize(count * 3);
    return out;
  }
  TextTable table_;
};

TEST_F(ColorSpaceTest, DeviceFamilies) {
  EXPECT_EQ(Convert(*DeviceColorSpace(kCsDeviceRGB), {10, 20, 30}, 1), (Bytes{30, 20, 10}));
  EXPECT_EQ(Convert(*DeviceColorSpace(kCsDeviceGray), {128}, 1), (Bytes{128, 128, 128}));
  // Without profiles CMYK converts by the complement formula.
  EXPECT_EQ(Convert(*DeviceColorSpace(kCsDeviceCMYK), {255, 0, 0, 0, 0, 0, 0, 255}, 2),
            (Bytes{255, 255, 0, 0, 0, 0}));
  float rgb[3] = {1.5f, -0.2f, 0.5f};
  DeviceColorSpace(kCsDeviceRGB)->ClampColor(rgb);
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[2], 0.5f);
  // The shared spaces survive a release.
  ReleaseColorSpace(DeviceColorSpace(kCsDeviceGray));
  EXPECT_EQ(DeviceColorSpace(kCsDeviceGray)->family(), kCsDeviceGray);
}

TEST_F(ColorSpaceTest, CmykThroughProfilesAndAnyIntent) {
  InstallProfiles();
  const TColorSpace& cmyk = *DeviceColorSpace(kCsDeviceCMYK);
  const Bytes white = Convert(cmyk, {0, 0, 0, 0}, 1);
  for (uint8_t v : white)
    EXPECT_GE(v, 250);
  // Intents outside 1..4 (as `ri` may produce) are relative colorimetric, not a handle.
  for (int intent : {0, 2, 5, -7, 0x7FFFFFFF})
    EXPECT_EQ(Convert(cmyk, {0, 255, 255, 0}, 1, intent), Convert(cmyk, {0, 255, 255, 0}, 1, 2));
}

TEST_F(ColorSpaceTest, LabConversion) {
  TColorSpaceList list(&table_);
  auto* lab = static_cast<TCS_Lab*>(
      Read(&list, "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]"));
  ASSERT_EQ(lab->family(), kCsLab);
  for (uint8_t v : Convert(*lab, {255, 128, 128}, 1))
    EXPECT_GE(v, 254);
  EXPECT_EQ(Convert(*lab, {0, 128, 128}, 1), (Bytes{0, 0, 0}));
  uint8_t out[3];
  const float white[3] = {100, 0, 0};
  lab->CnvFloats_to_RGB(white, out, 1, 2, 8);
  EXPECT_GE(out[0], 254);
  // No WhitePoint: every colour is black.
  TCS_Lab bare;
  EXPECT_EQ(Convert(bare, {255, 128, 128}, 1), (Bytes{0, 0, 0}));
}

TEST_F(ColorSpaceTest, IndexedPaletteAndIndices) {
  TColorSpaceList list(&table_);
  auto* indexed = static_cast<TCS_Indexed*>(Read(&list, "[/Indexed /DeviceRGB 1 <FF000000FF00>]"));
  EXPECT_EQ(indexed->palette_size(), 6u);
  EXPECT_EQ(indexed->ranges[0][1], 1);
  // Index 2 lies above hival: black.
  EXPECT_EQ(Convert(*indexed, {1, 0, 2}, 3), (Bytes{0, 255, 0, 0, 0, 255, 0, 0, 0}));
  // Rows of three 4-bit indices start on byte boundaries.
  TCS_Indexed gray;
  gray.SetBaseColorSpace(DeviceColorSpace(kCsDeviceGray));
  gray.SetHival(15);
  Bytes ramp(16);
  for (int i = 0; i < 16; ++i)
    ramp[i] = static_cast<uint8_t>(i * 10);
  gray.SetPalette(ramp.data(), ramp.size());
  const uint8_t packed[] = {0x12, 0x30, 0x45};
  uint8_t expanded[5];
  gray.ExpandIndices(packed, expanded, 5, 4, 3);
  EXPECT_EQ(Bytes(expanded, expanded + 5), (Bytes{10, 20, 30, 40, 50}));
  // A short lookup is zero-filled, and hival is kept within 0..255.
  auto* shortened = static_cast<TCS_Indexed*>(Read(&list, "[/Indexed /DeviceGray 300 <0102>]"));
  EXPECT_EQ(shortened->hival(), 255);
  EXPECT_EQ(shortened->palette_size(), 256u);
  EXPECT_EQ(shortened->palette()[1], 2);
  EXPECT_EQ(shortened->palette()[255], 0);
  // A copy keeps its palette after the source is gone.
  TColorSpace* copy = nullptr;
  {
    TColorSpaceList other(&table_);
    copy = Read(&other, "[/Indexed /DeviceRGB 0 <FF0000>]")->Clone();
  }
  EXPECT_EQ(Convert(*copy, {0}, 1), (Bytes{0, 0, 255}));
  delete copy;
}

TEST_F(ColorSpaceTest, IndexedOverCmykKeepsThreeBytesAPixel) {
  TColorSpaceList list(&table_);
  TColorSpace* space = Read(&list, "[/Indexed /DeviceCMYK 1 <00000000000000FF>]");
  EXPECT_EQ(Convert(*space, {0, 1, 0}, 3), (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 255}));
}

TEST_F(ColorSpaceTest, SeparationAndDeviceN) {
  TColorSpaceList list(&table_);
  TColorSpace* identity = Read(&list, "[/Separation /Spot /DeviceGray /Identity]");
  EXPECT_EQ(Convert(*identity, {200}, 1), (Bytes{200, 200, 200}));
  // Tint 1 to red through a type 2 function into RGB; many pixels take the table path.
  TColorSpace* red = Read(&list,
                          "[/Separation (Red) /DeviceRGB << /FunctionType 2 /Domain [0 1] "
                          "/C0 [1 1 1] /C1 [1 0 0] /N 1 >>]");
  EXPECT_EQ(Convert(*red, {255, 0}, 2), (Bytes{0, 0, 255, 255, 255, 255}));
  Bytes many(300, 255);
  const Bytes out = Convert(*red, many, many.size());
  EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{0, 0, 255}));
  // Two colorants, two samples a pixel; a fifth element reads Colorants.
  table_.Add(7,
             "[/Separation /Cyan /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
             "/C1 [1 0 0 0] /N 1 >>]");
  TColorSpace* devn = Read(&list,
                           "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 "
                           "0 0] /C1 [1 1 1] /N 1 >> << /Colorants << /Cyan 7 0 R >> >>]");
  ASSERT_EQ(devn->family(), kCsDeviceN);
  EXPECT_EQ(static_cast<TCS_DeviceN*>(devn)->colorant_count(), 2u);
  EXPECT_EQ(Convert(*devn, {255, 0, 0, 0}, 2), (Bytes{255, 255, 255, 0, 0, 0}));
}

TEST_F(ColorSpaceTest, IccBasedProfilesAndAlternates) {
  InstallProfiles();
  const std::string text =
      tsl::testing::ReadFile("/usr/share/color/icc/ghostscript/default_rgb.icc");
  const Bytes rgb(text.begin(), text.end());
  table_.AddStream(5, "<< /N 3 >>", rgb);
  table_.AddStream(6, "<< /N 4 >>", {1, 2, 3});
  table_.AddStream(8, "<< /N 2 >>", {});
  TColorSpaceList list(&table_);
  auto* icc = static_cast<TCS_ICC_based*>(Read(&list, "[/ICCBased 5 0 R]"));
  EXPECT_EQ(icc->profile_kind, kCsDeviceRGB);
  const Bytes out = Convert(*icc, {255, 0, 0}, 1);
  EXPECT_GE(out[2], 240);
  EXPECT_LE(out[0], 20);
  // Intent selector 0 always converts through the alternate.
  EXPECT_EQ(Convert(*icc, {255, 0, 0}, 1, 0), (Bytes{0, 0, 255}));
  // Bytes that are no profile: kind 0, DeviceCMYK alternate for N 4.
  auto* broken = static_cast<TCS_ICC_based*>(Read(&list, "[/ICCBased 6 0 R]"));
  EXPECT_EQ(broken->profile_kind, 0);
  EXPECT_EQ(broken->alternate, DeviceColorSpace(kCsDeviceCMYK));
  EXPECT_EQ(ErrorOf("[/ICCBased 8 0 R]"), 61);
}

TEST_F(ColorSpaceTest, ListReuseNamesAndErrors) {
  table_.Add(9, "[/CalRGB << /WhitePoint [0.95 1 1.09] /Gamma [2.2 2.2 2.2] >>]");
  TColorSpaceList list(&table_);
  TColorSpace* device = Read(&list, "/DeviceRGB");
  EXPECT_EQ(device->family(), kCsDeviceRGB);
  EXPECT_STREQ(device->name(), "CS");
  EXPECT_EQ(Read(&list, "/Pattern"), nullptr);
  // One indirect array under two names: parsed once, copied for the second name.
  SPDFObject* dict = table_.Parse("<< /CS1 9 0 R /CS2 9 0 R /CS3 /CS1 >>");
  list.TreatCSlist(dict);
  ReleaseObject(dict);
  auto* cs1 = static_cast<TCS_CalRGB*>(list.Find("CS1", 3));
  auto* cs2 = static_cast<TCS_CalRGB*>(list.Find("CS2", 3));
  ASSERT_NE(cs1, nullptr);
  ASSERT_NE(cs2, nullptr);
  EXPECT_NE(cs1, cs2);
  EXPECT_EQ(cs2->gamma[1], 2.2f);
  EXPECT_EQ(cs2->white_point[2], 1.09f);
  struct Case {
    const char* text;
    int error;
  } cases[] = {
      {"[/DeviceRGB]", 42},
      {"[1 2]", 63},
      {"/Undefined", 64},
      {"5", 59},
      {"[/CalGray 5]", 25},
      {"[/Indexed /DeviceRGB 1 5]", 25},
      {"[/Indexed [/Indexed /DeviceRGB 0 <000000>] 0 <00>]", 62},
      {"[/Separation /S [/Separation /T /DeviceGray /Identity] /Identity]", 62},
      {"[/DeviceN /A /DeviceGray /Identity]", 25},
      {"[/CalRGB << /Matrix [1 2 /x] >>]", 25},
      // Far more numbers than the field holds: read up to its size.
      {"[/CalRGB << /Matrix [1 2 3 4 5 6 7 8 9 10 11 12 13] /Gamma [1 1 1 1 1] >>]", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
}

TEST_F(ColorSpaceTest, NestingIsBounded) {
  // An Indexed space whose base names itself, and a deep chain of Indexed bases.
  table_.Add(11, "[/Indexed 11 0 R 0 <00>]");
  EXPECT_EQ(ErrorOf("11 0 R"), 62);
  table_.AddStream(12, "<< /N 3 /Alternate [/ICCBased 12 0 R] >>", {});
  EXPECT_EQ(ErrorOf("[/ICCBased 12 0 R]"), 62);
}

}  // namespace
}  // namespace pdf
