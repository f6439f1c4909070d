// Images of read pages: attributes, samples and the conversion for drawing, judged against
// poppler's pdfimages on a page with an image of each kind; inline images with abbreviations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "tests/pdf/core/ReadFixtures.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using Bytes = std::vector<uint8_t>;
using tsl::testing::TempDir;

const char kProfiles[] = "/usr/share/color/icc/ghostscript";

class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pdftest::MakeReadFixtures(&fixtures_); }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  void SetUp() override {
    tsl::testing::WriteFile(programs_.File("CMYK.icm"),
                            tsl::testing::ReadFile(std::string(kProfiles) + "/default_cmyk.icc"));
    tsl::testing::WriteFile(programs_.File("RGB.icm"),
                            tsl::testing::ReadFile(std::string(kProfiles) + "/default_rgb.icc"));
    SetProgramFolderForTesting(programs_.path());
    PDFInit();
    spaces_ = std::make_unique<TColorSpaceList>(nullptr);
  }
  void TearDown() override {
    spaces_.reset();
    PDFTerminate();
    SetProgramFolderForTesting("");
  }
  // A stream image: `dict` as text, `data` its decoded samples.
  std::unique_ptr<TXImage> Image(const std::string& dict, const Bytes& data) {
    texts_.push_back(dict);
    TParser parser(reinterpret_cast<const uint8_t*>(texts_.back().data()), texts_.back().size());
    parser.flags = kParseNoLoad;
    SPDFObject* d = parser.NextObject(-1, -1, -1);
    auto* stream = new SStreamObj(data.data(), data.size(), -1, -1, nullptr, true, true);
    stream->CopyAttributes(static_cast<SDictObj*>(d));
    ReleaseObject(d);
    auto image = std::make_unique<TXImage>(nullptr, "Im", 2);
    try {
      image->ReadStream(stream, spaces_.get());
    } catch (...) {
      ReleaseObject(stream);
      throw;
    }
    ReleaseObject(stream);
    return image;
  }
  static Bytes BGR(const TXImage& image) {
    Bytes out(size_t(image.width()) * size_t(image.height()) * 3);
    image.ToBGR(out.data());
    return out;
  }
  int ErrorOf(const std::string& dict, const Bytes& data) {
    try {
      Image(dict, data)->Convert(2);
    } catch (const TException& e) {
      return e.code();
    }
    return -1;
  }

  static TempDir* fixtures_;
  TempDir programs_;
  std::unique_ptr<TColorSpaceList> spaces_;
  std::list<std::string> texts_;
};
TempDir* ImageTest::fixtures_ = nullptr;

TEST_F(ImageTest, GrayDepthsAndDecode) {
  auto one = Image("<< /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray >>", {0x0F});
  EXPECT_EQ(one->Convert(2), kFormatGray1);
  EXPECT_EQ(one->palette().used, 2);
  EXPECT_EQ(one->palette().entries[1], 0xFFFFFFu & 0xFFFFFF);
  // Decode [1 0] runs the ramp from white to black; a Decode before ColorSpace reads one pair.
  auto inverted = Image(
      "<< /Width 8 /Height 1 /BitsPerComponent 1 /Decode [1 0] /ColorSpace /DeviceRGB >>", {0});
  EXPECT_EQ(inverted->decode_count(), 1);
  auto gray = Image(
      "<< /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0] >>", {0x0F});
  gray->Convert(2);
  EXPECT_EQ(gray->palette().entries[0], 0xFFFFFFu);
  EXPECT_EQ(BGR(*gray)[0], 255);
  EXPECT_EQ(BGR(*gray)[size_t{3} * 7], 0);
  auto four = Image("<< /Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace /DeviceGray >>", {0x1F});
  EXPECT_EQ(four->Convert(2), kFormatPalette4);
  EXPECT_EQ(four->palette().used, 16);
  EXPECT_EQ(four->palette().entries[1], 0x111111u);
  // Sixteen-bit gray: the high bytes.
  auto wide = Image("<< /Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray >>",
                    {0x80, 0xFF, 0x12, 0x00});
  EXPECT_EQ(wide->Convert(2), kFormatPalette8);
  EXPECT_EQ(BGR(*wide), (Bytes{0x80, 0x80, 0x80, 0x12, 0x12, 0x12}));
}

TEST_F(ImageTest, ColourFamiliesAndReuse) {
  auto rgb = Image("<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
                   {10, 20, 30, 40, 50, 60});
  EXPECT_EQ(rgb->Convert(2), kFormatBGR24);
  EXPECT_EQ(BGR(*rgb), (Bytes{30, 20, 10, 60, 50, 40}));
  // Drawn again: the converted rows serve as they are, not swapped back.
  EXPECT_EQ(rgb->Convert(2), kFormatBGR24);
  EXPECT_EQ(BGR(*rgb), (Bytes{30, 20, 10, 60, 50, 40}));
  auto dct = Image(
      "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>",
      {10, 20, 30, 40, 50, 60});
  dct->Convert(2);
  EXPECT_EQ(BGR(*dct), (Bytes{10, 20, 30, 40, 50, 60}));
  // Four-bit RGB samples become bytes.
  auto rgb4 = Image("<< /Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace /DeviceRGB >>",
                    {0xF0, 0x00, 0x0F});
  rgb4->Convert(2);
  EXPECT_EQ(BGR(*rgb4), (Bytes{0, 0, 255, 255, 0, 0}));
  auto indexed = Image(
      "<< /Width 2 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 "
      "<FF00000000FF>] >>",
      {0x40});
  EXPECT_EQ(indexed->Convert(2), kFormatBGR24);
  EXPECT_EQ(BGR(*indexed), (Bytes{0, 0, 255, 255, 0, 0}));
  EXPECT_EQ(indexed->color_space()->family(), kCsDeviceRGB);
  EXPECT_EQ(indexed->bits_per_component(), 8);
  // An image mask without BitsPerComponent takes one bit a sample.
  auto mask = Image("<< /Width 8 /Height 2 /ImageMask true >>", {0xAA, 0x55});
  EXPECT_EQ(mask->bits_per_component(), 1);
  EXPECT_EQ(mask->expected_size(), 2u);
}

TEST_F(ImageTest, HostileAttributes) {
  struct Case {
    const char* dict;
    int error;
  } cases[] = {
      {"<< /Width 4 /Height 1 /ColorSpace /DeviceGray >>", 152},
      {"<< /Width 4 /Height 1 /BitsPerComponent 0 /ColorSpace /DeviceRGB >>", 152},
      {"<< /Width 4 /Height 1 /BitsPerComponent 3 /ColorSpace /DeviceGray >>", 152},
      {"<< /Width 2147483647 /Height 2147483647 /BitsPerComponent 8 >>", 75},
      {"<< /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace [/Pattern] >>", 43},
      {"<< /Width 4 /Height 1 /BitsPerComponent 8 /ImageMask /yes >>", 25},
      {"<< /Width 4 /Height 1 /BitsPerComponent 8 /Decode [0 /x] >>", 25},
      {"<< /Width -4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", 75},
      // 100 MB of samples from three bytes of data.
      {"<< /Width 10000 /Height 10000 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.dict, {1, 2, 3}), c.error) << c.dict;
  // Short data: the rest of the samples reads as zeros.
  auto shortened =
      Image("<< /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", {9});
  shortened->Convert(2);
  EXPECT_EQ(BGR(*shortened)[0], 9);
  EXPECT_EQ(BGR(*shortened)[21], 0);
}

// A Mask array keys out the pixels whose every component lies in its ranges, compared as
// stored (before Decode); a key of the wrong length, or with a non-number, keys nothing.
TEST_F(ImageTest, ColourKeyMasks) {
  struct Case {
    const char* dict;
    Bytes data;
    std::vector<uint8_t> keyed;
  } cases[] = {
      {"<< /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [2 3] >>",
       {1, 2, 3, 4},
       {0, 1, 1, 0}},
      {"<< /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [1 0] /Mask "
       "[2 3] >>",
       {1, 2, 3, 4},
       {0, 1, 1, 0}},
      {"<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Mask [0 9 0 9 5 5] >>",
       {1, 2, 5, 1, 2, 6},
       {1, 0}},
      {"<< /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /Mask [1 1] >>",
       {0xA0},
       {1, 0, 1, 0, 0, 0, 0, 0}},
      {"<< /Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray /Mask [258 258] >>",
       {1, 2, 1, 3},
       {1, 0}},
      {"<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Mask [0 9] >>",
       {1, 2, 5, 1, 2, 6},
       {}},
      {"<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0 /x] >>",
       {1, 2},
       {}},
  };
  for (const Case& c : cases) {
    auto image = Image(c.dict, c.data);
    image->Convert(2);
    EXPECT_EQ(image->key_mask(), c.keyed) << c.dict;
  }
}

TEST_F(ImageTest, InlineEntriesAndFilters) {
  const std::string text = "<< /W 4 /H 2 /BPC 8 /CS /G /I true /F [/AHx] >>";
  TParser parser(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  SPDFObject* d = parser.NextObject(-1, -1, -1);
  SInlineImage image(nullptr);
  image.ReadDictionary(static_cast<SDictObj*>(d), spaces_.get());
  ReleaseObject(d);
  EXPECT_EQ(image.width(), 4);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(image.color_space(), DeviceColorSpace(kCsDeviceGray));
  const std::string hex = "0102030405060708>";
  image.SetRawData(nullptr, reinterpret_cast<const uint8_t*>(hex.data()), hex.size());
  image.Convert(2);
  EXPECT_EQ(BGR(image)[size_t{3} * 7], 8);
  // "Indexed" alone names no space; an abbreviated Indexed array with an abbreviated base.
  for (const char* cs : {"/I", "/CalRGB"}) {
    const std::string t = std::string("<< /CS ") + cs + " >>";
    TParser p(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    SPDFObject* dict = p.NextObject(-1, -1, -1);
    SInlineImage bad(nullptr);
    int code = -1;
    try {
      bad.ReadDictionary(static_cast<SDictObj*>(dict), spaces_.get());
    } catch (const TException& e) {
      code = e.code();
    }
    ReleaseObject(dict);
    EXPECT_EQ(code, 62) << cs;
  }
  const std::string t = "<< /W 2 /H 1 /BPC 8 /CS [/I /G 1 <10FF>] /F /RL >>";
  TParser p(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  SPDFObject* dict = p.NextObject(-1, -1, -1);
  SInlineImage indexed(nullptr);
  indexed.ReadDictionary(static_cast<SDictObj*>(dict), spaces_.get());
  ReleaseObject(dict);
  const uint8_t run[] = {1, 1, 0, 128};  // run-length: two literal bytes, then the end
  indexed.SetRawData(nullptr, run, sizeof(run));
  indexed.Convert(2);
  EXPECT_EQ(BGR(indexed), (Bytes{0xFF, 0xFF, 0xFF, 0x10, 0x10, 0x10}));
}

// Every image of a page with one of each kind, converted as drawn, against pdfimages.
TEST_F(ImageTest, PageImagesAgreeWithPdfimages) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdfimages"));
  const std::string path = fixtures_->File("images.pdf");
  const std::u16string wide(path.begin(), path.end());
  int pages = 0;
  unsigned err = 0;
  char msg[520] = {};
  float size = -1;
  TPDFDoc* doc = PDFOpenDocument(wide.c_str(), 0, 0, &pages, &err, msg, nullptr, 0, 0, &size, &size,
                                 nullptr, 0);
  ASSERT_NE(doc, nullptr) << err << msg;
  int load = 0;
  ASSERT_EQ(PDFLoadPage(doc, 1, &load, nullptr, 0, 0), 1) << load;
  TPage* page = doc->LoadedPage(1);
  TempDir out;
  int count = 0;
  auto save = [&](TXImage& image) {
    image.Convert(2);
    char name[32];
    std::snprintf(name, sizeof(name), "img-%03d.ppm", count++);
    Bytes bgr(size_t(image.width()) * size_t(image.height()) * 3);
    image.ToBGR(bgr.data());
    std::string ppm =
        "P6\n" + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n255\n";
    for (size_t i = 0; i < bgr.size(); i += 3) {
      ppm += static_cast<char>(bgr[i + 2]);
      ppm += static_cast<char>(bgr[i + 1]);
      ppm += static_cast<char>(bgr[i]);
    }
    tsl::testing::WriteFile(out.File(name), ppm);
  };
  {
    TPageResources resources(doc, doc);
    resources.Load(page->node().attributes.resources);
    EXPECT_EQ(resources.image_count(), 9u);
    TInstruction instruction;
    while (page->ReadInstruction(&instruction)) {
      const std::string op = instruction.entry->text;
      if (op == "Do") {
        const auto* word = static_cast<const SStringObj*>(instruction.operands[0]);
        TXImage* image =
            resources.FindImage(reinterpret_cast<const char*>(word->data), word->length);
        ASSERT_NE(image, nullptr);
        save(*image);
      } else if (op == "ID") {
        SInlineImage image(doc);
        image.ReadDictionary(page->inline_dict(), resources.color_spaces());
        image.SetRawData(nullptr, page->inline_data()->data, page->inline_data()->length);
        save(image);
      }
    }
  }
  EXPECT_EQ(count, 12);
  PDFCloseDocument(doc);
  const char* source = std::getenv("TSL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const tsl::testing::ProgramResult r = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), std::string(source) + "/tests/pdf/core/compare_images.py",
       path, "1", out.path(), kProfiles, fixtures_->File("images-expected")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("12 images compared"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pdf
