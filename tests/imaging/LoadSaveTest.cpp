// Load, save, fast save, clone and rectangle copy, through the registry with the BMP format
// bound.
#include "imaging/pixmap/LoadSave.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/reduce/ColorReducer.h"
#include "platform/win/CodePage.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using testing::MakeImage;
using testing::Rows;

class LoadSave : public ::testing::Test {
 protected:
  void SetUp() override { glib::BindImageFormats(); }
  std::u16string Path(const std::string& name) { return win::Utf8ToUtf16(dir_.File(name)); }
  bool Exists(const std::string& name) {
    struct stat info;
    return ::stat(dir_.File(name).c_str(), &info) == 0;
  }
  tsl::testing::TempDir dir_;
};

TEST_F(LoadSave, BmpRoundTripThroughTheRegistry) {
  Pixmap::Pixdata image;
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  ASSERT_EQ(MakeImage(&image, 3, 2, EFormat::kRgb24, rows), kRCOK);
  image.x_resolution = image.y_resolution = 300;
  BMPSave options;
  Pixmap::SaveToFile save(Path("a.bmp").c_str(), &options);
  ASSERT_EQ(save.Run(&image, nullptr), kRCOK);
  EXPECT_FALSE(image.IsEmpty());

  Pixmap::Pixdata loaded;
  Pixmap::Pixdata previous;
  ASSERT_EQ(MakeImage(&loaded, 1, 1, EFormat::kGray8, {42}), kRCOK);
  Pixmap::LoadFromFile load(Path("a.bmp").c_str(), 0xFFFFFFFF, nullptr);
  ASSERT_EQ(load.Run(&loaded, &previous), kRCOK);
  EXPECT_EQ(loaded.width, 3);
  EXPECT_EQ(loaded.format, EFormat::kRgb24);
  EXPECT_NEAR(loaded.x_resolution, 300, 0.5);
  EXPECT_EQ(Rows(&loaded), rows);
  EXPECT_EQ(Rows(&previous), std::vector<uint8_t>{42});
}

TEST_F(LoadSave, LoadFailuresKeepTheImage) {
  Pixmap::Pixdata image;
  ASSERT_EQ(MakeImage(&image, 1, 1, EFormat::kGray8, {42}), kRCOK);
  Pixmap::LoadFromFile missing(Path("none.bmp").c_str(), 0xFFFFFFFF, nullptr);
  EXPECT_EQ(missing.Run(&image, nullptr), kMISS);
  std::string junk(100, 'z');
  VMemStream stream(junk.data(), junk.size());
  Pixmap::LoadFromStream unknown(&stream, 0xFFFFFFFF, nullptr);
  EXPECT_EQ(unknown.Run(&image, nullptr), kNSUP);
  EXPECT_EQ(Rows(&image), std::vector<uint8_t>{42});
}

TEST_F(LoadSave, AlphaIsBlendedOverWhiteBeforeTheSave) {
  Pixmap::Pixdata image;
  ASSERT_EQ(MakeImage(&image, 2, 1, EFormat::kRgba32, {10, 20, 30, 0, 10, 20, 30, 255}), kRCOK);
  BMPSave options;
  Pixmap::SaveToFile save(Path("alpha.bmp").c_str(), &options);
  ASSERT_EQ(save.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(image.format, EFormat::kRgba32);  // the image itself is unchanged
  Pixmap::Pixdata loaded;
  Pixmap::LoadFromFile load(Path("alpha.bmp").c_str(), 0xFFFFFFFF, nullptr);
  ASSERT_EQ(load.Run(&loaded, nullptr), kRCOK);
  // The transparent pixel is white in the 24-bit file.
  EXPECT_EQ(Rows(&loaded), (std::vector<uint8_t>{255, 255, 255, 10, 20, 30}));
}

TEST_F(LoadSave, FailedSavesLeaveNoFileAndAppendRules) {
  Pixmap::Pixdata image;
  ASSERT_EQ(MakeImage(&image, 1, 1, EFormat::kGray16, {1, 2}), kRCOK);
  BMPSave options;
  Pixmap::SaveToFile unsupported(Path("bad.bmp").c_str(), &options);
  EXPECT_EQ(unsupported.Run(&image, nullptr), kUNSF);  // the test saver has no 16-bit gray
  EXPECT_FALSE(Exists("bad.bmp"));
  Pixmap::SaveToFile nowhere(Path("no/such/folder.bmp").c_str(), &options);
  EXPECT_EQ(nowhere.Run(&image, nullptr), kWERR);

  Pixmap::Pixdata rgb;
  ASSERT_EQ(MakeImage(&rgb, 1, 1, EFormat::kRgb24, {1, 2, 3}), kRCOK);
  options.append = 1;
  Pixmap::SaveToFile append(Path("new.bmp").c_str(), &options);
  ASSERT_EQ(append.Run(&rgb, nullptr), kRCOK);
  EXPECT_EQ(options.append, 0);
  // An empty file is a name reservation: appending to it starts a new file.
  tsl::testing::WriteFile(dir_.File("reserved.bmp"), "");
  options.append = 1;
  Pixmap::SaveToFile reserved(Path("reserved.bmp").c_str(), &options);
  ASSERT_EQ(reserved.Run(&rgb, nullptr), kRCOK);
  EXPECT_EQ(options.append, 0);
  EXPECT_GT(tsl::testing::ReadFile(dir_.File("reserved.bmp")).size(), 54u);

  Pixmap::Pixdata empty;
  EXPECT_EQ(append.Run(&empty, nullptr), kIDMI);
  // MNG has a descriptor but no bound saver.
  MNGSave mng;
  Pixmap::SaveToFile unbound(Path("a.mng").c_str(), &mng);
  EXPECT_EQ(unbound.Run(&rgb, nullptr), kUNSF);
  EXPECT_FALSE(Exists("a.mng"));
}

TEST_F(LoadSave, FastSaveReducesWhileWritingAndConsumesThePage) {
  Pixmap::Pixdata page;
  std::vector<uint8_t> rows;
  for (int i = 0; i < 4 * 4; ++i) {
    const uint8_t v = (i % 2) != 0 ? 255 : 0;
    rows.insert(rows.end(), {v, v, v});
  }
  ASSERT_EQ(MakeImage(&page, 4, 4, EFormat::kRgb24, rows), kRCOK);
  ColorReducer reducer(4, 4, EFormat::kRgb24, nullptr, 2, 0, false);
  for (int y = 0; y < 4; ++y) {
    ASSERT_TRUE(reducer.AddRow(rows.data() + ptrdiff_t{12} * y));
  }
  ASSERT_EQ(reducer.BuildPalette(page.palette), 2u);
  ASSERT_TRUE(reducer.PrepareMapping(false, 1));
  BMPSave options;
  options.target = EFormat::kIndexed1;
  Pixmap::TSL_SaveToFile2 save(Path("fast.bmp").c_str(), &options, &reducer);
  ASSERT_EQ(save.Run(&page, nullptr), kRCOK);
  EXPECT_TRUE(page.IsEmpty());
  Pixmap::Pixdata loaded;
  Pixmap::LoadFromFile load(Path("fast.bmp").c_str(), 0xFFFFFFFF, nullptr);
  ASSERT_EQ(load.Run(&loaded, nullptr), kRCOK);
  EXPECT_EQ(loaded.format, EFormat::kIndexed1);
  EXPECT_EQ(Rows(&loaded), (std::vector<uint8_t>{0x50, 0x50, 0x50, 0x50}));
  EXPECT_EQ(loaded.palette[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(save.Run(&page, nullptr), kIDMI);
}

TEST_F(LoadSave, CloneAndRectangles) {
  Pixmap::Pixdata image;
  // 1-bit, 16 x 2: row 0 is 0b00010110 0b10000000, row 1 all set.
  ASSERT_EQ(MakeImage(&image, 16, 2, EFormat::kGray1, {0x16, 0x80, 0xFF, 0xFF}), kRCOK);
  Pixmap::Clone clone;
  EXPECT_EQ(clone.Run(&image, nullptr), kBADA);
  Pixmap::Pixdata copy;
  clone.output = &copy;
  ASSERT_EQ(clone.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(Rows(&copy), Rows(&image));
  EXPECT_EQ(copy.width, 16);
  Pixmap::Pixdata empty;
  ASSERT_EQ(clone.Run(&empty, nullptr), kRCOK);
  EXPECT_TRUE(copy.IsEmpty());

  uint8_t pixels[2][4] = {};
  CoreBitmap rect;
  rect.pixels = &pixels[0][0];
  rect.width = 8;
  rect.height = 2;
  rect.bytes_per_line = 4;
  rect.format = EFormat::kGray1;
  Pixmap::GetRect get(&rect, 3, 0);
  ASSERT_EQ(get.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(pixels[0][0], 0xB4);  // source pixels 3..10
  EXPECT_EQ(pixels[1][0], 0xFF);
  Pixmap::GetRect outside(&rect, 9, 0);
  EXPECT_EQ(outside.Run(&image, nullptr), kBADA);
  rect.format = EFormat::kGray8;
  EXPECT_EQ(get.Run(&image, nullptr), kBADA);
  EXPECT_EQ(get.Run(&empty, nullptr), kIDMI);
}

}  // namespace
}  // namespace glib
