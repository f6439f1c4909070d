// The TIFF saver behind the registry: spooled pages written and appended, option handling,
// bilevel polarity, ink conversion, strips and the thumbnail directory.
#include "imaging/formats/tiff/TiffSaver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/formats/ImageData.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/tiff/write/Writer.h"
#include "platform/win/CodePage.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using glib::EFormat;
using glib::TIFSave;
using glib::Libtiff::Parser;

class TiffSaver : public ::testing::Test {
 protected:
  // Save goes through the general SaveToFile, which finds the TIFF saver by its registration, so
  // the savers are bound before each test.
  void SetUp() override { glib::BindTIFSavers(); }

  std::u16string Path(const std::string& name) { return win::Utf8ToUtf16(dir_.File(name)); }

  glib::ERetcode Save(const std::string& name, glib::Pixmap::Pixdata* image, TIFSave* options) {
    glib::Pixmap::SaveToFile save(Path(name).c_str(), options);
    return save.Run(image, nullptr);
  }

  // The file's structure, read back.
  struct Loaded {
    // The order of the members matters: the stream reads from bytes and the parser from the
    // stream, and destruction runs in reverse, parser first. The struct is built on the heap and
    // filled in place so that the address of the bytes does not change afterwards.
    std::string bytes;
    std::unique_ptr<VMemStream> stream;
    std::unique_ptr<Parser> parser;
  };
  std::unique_ptr<Loaded> Load(const std::string& name) {
    auto l = std::make_unique<Loaded>();
    l->bytes = tsl::testing::ReadFile(dir_.File(name));
    l->stream = std::make_unique<VMemStream>(l->bytes.data(), l->bytes.size());
    l->parser = std::make_unique<Parser>(l->stream.get());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a parse failure is
    // recorded and the test goes on.
    EXPECT_TRUE(l->parser->ReadAll());
    return l;
  }
  uint64_t Tag(const Loaded& l, int32_t ifd, uint16_t tag) {
    // A missing tag reads as 0xDEADBEEF, which none of the expected values equals, so absence
    // fails the comparison.
    return l.parser->GetItemU64Or(ifd, tag, 0, 0xDEADBEEF);
  }
  // The first strip's first bytes.
  std::string Strip(const Loaded& l, int32_t ifd, size_t n) {
    // Tag 273 is StripOffsets; its first value is a position from the start of the file, which
    // lets the stored bytes be compared directly.
    return l.bytes.substr(Tag(l, ifd, 273), n);
  }

  tsl::testing::TempDir dir_;
};

TEST_F(TiffSaver, AppendedJobIsOneFileOfThreePages) {
  TIFSave options;
  options.target = EFormat::kRgb24;
  options.compression = 5;
  const uint8_t b[3] = {0x11, 0x22, 0x33};
  for (int page = 0; page < 3; ++page) {
    glib::Pixmap::Pixdata image;
    // 8 x 4 pixels of 3 bytes, each page filled with its own value.
    std::vector<uint8_t> rows(size_t{8} * 4 * 3, b[page]);
    ASSERT_EQ(glib::testing::MakeImage(&image, 8, 4, EFormat::kRgb24, rows), glib::kRCOK);
    image.x_resolution = image.y_resolution = 200;
    options.append = 1;  // the file save clears it for the first page (no file yet)
    ASSERT_EQ(Save("job.tif", &image, &options), glib::kRCOK) << page;
  }
  auto l = Load("job.tif");
  EXPECT_EQ(l->parser->chain_length(), 3u);
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(Tag(*l, page, 256), 8u);
    EXPECT_EQ(Tag(*l, page, 259), 5u);
    // Predictor 2 (horizontal differencing) is expected with LZW although the options above do not
    // ask for it.
    EXPECT_EQ(Tag(*l, page, 317), 2u);
    float x = 0;
    ASSERT_TRUE(l->parser->GetItemFloat(page, 282, &x, 1, 0));
    EXPECT_EQ(x, 200.0f);
  }
  // The producer text goes to the first page only.
  EXPECT_NE(l->parser->FindItem(0, 305), nullptr);
  EXPECT_EQ(l->parser->FindItem(1, 305), nullptr);
}

TEST_F(TiffSaver, SeparatedCmykWithoutProfileInvertsRgb) {
  glib::Pixmap::Pixdata image;
  // 0xAARRGGBB words: (R 10, G 20, B 30, A 255) in memory order B, G, R, A.
  std::vector<uint8_t> rows = {30, 20, 10, 255, 30, 20, 10, 255};
  ASSERT_EQ(glib::testing::MakeImage(&image, 2, 1, EFormat::kRgba32, rows), glib::kRCOK);
  TIFSave options;
  // A 32-bit target together with alpha_mode 5 is what selects separated output, seen below as
  // photometric 5.
  options.target = EFormat::kRgba32;
  options.alpha_mode = 5;
  options.compression = 1;
  ASSERT_EQ(Save("cmyk.tif", &image, &options), glib::kRCOK);
  auto l = Load("cmyk.tif");
  EXPECT_EQ(Tag(*l, 0, 262), 5u);
  // The values start at 9 so that an entry the parser did not fill cannot pass for the expected
  // one.
  uint32_t range[2] = {9, 9};
  ASSERT_TRUE(l->parser->GetItemU32(0, 336, range, 2, 0));
  EXPECT_EQ(range[1], 255u);
  // Each ink is 255 minus its colour: 255 - 10 = 0xF5, 255 - 20 = 0xEB, 255 - 30 = 0xE1, and black
  // is 0. The explicit length keeps the final zero byte, which would otherwise end the string.
  EXPECT_EQ(Strip(*l, 0, 4), std::string("\xF5\xEB\xE1\x00", 4));
}

TEST_F(TiffSaver, BilevelPolarityAndStripRows) {
  struct Case {
    int32_t choice;
    uint32_t photometric;
    // Choice 1 writes WhiteIsZero (0), so the bits are inverted and 0xF0 becomes 0x0F. Choices 2
    // and 0 write BlackIsZero (1) and keep the bits.
    uint8_t first_byte;  // of a row whose pixels are palette index 1 (white) then 0
  } cases[] = {{1, 0, 0x0F}, {2, 1, 0xF0}, {0, 1, 0xF0}};
  for (const Case& c : cases) {
    glib::Pixmap::Pixdata image;
    std::vector<uint8_t> rows(100, 0xF0);
    ASSERT_EQ(glib::testing::MakeImage(&image, 8, 100, EFormat::kGray1, rows), glib::kRCOK);
    image.palette[0] = 0xFF000000;
    image.palette[1] = 0xFFFFFFFF;
    TIFSave options;
    options.target = EFormat::kGray1;
    options.compression = 1;
    options.bilevel_photometric = c.choice;
    // More rows than the page has: RowsPerStrip is cut to the height, 100.
    options.rows_per_strip = 5000;
    ASSERT_EQ(Save("bw.tif", &image, &options), glib::kRCOK);
    auto l = Load("bw.tif");
    EXPECT_EQ(Tag(*l, 0, 262), c.photometric) << c.choice;
    EXPECT_EQ(Tag(*l, 0, 278), 100u);
    EXPECT_EQ(static_cast<uint8_t>(Strip(*l, 0, 1)[0]), c.first_byte) << c.choice;
  }
}

TEST_F(TiffSaver, Group4PageWithGreyLzwThumbnail) {
  glib::Pixmap::Pixdata image;
  std::vector<uint8_t> rows(size_t{64} * 48 * 3);
  // The values run through 0, 40 up to 240. The period 7 does not divide by 3, so the channels of
  // a pixel differ and the page has varied colours to reduce to one bit.
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<uint8_t>(i % 7 * 40);
  ASSERT_EQ(glib::testing::MakeImage(&image, 64, 48, EFormat::kRgb24, rows), glib::kRCOK);
  TIFSave options;
  options.target = EFormat::kRgb24;
  // Group 4 codes bilevel data only, so the page comes out at 1 bit per sample in spite of the RGB
  // target. The thumbnail is a directory of its own with LZW.
  options.compression = 4;
  options.thumbnail = 1;
  options.rows_per_strip = 1;
  ASSERT_EQ(Save("g4.tif", &image, &options), glib::kRCOK);
  auto l = Load("g4.tif");
  ASSERT_EQ(l->parser->chain_length(), 2u);
  EXPECT_EQ(Tag(*l, 0, 258), 1u);
  EXPECT_EQ(Tag(*l, 0, 259), 4u);
  EXPECT_EQ(Tag(*l, 0, 278), 1u);
  EXPECT_EQ(Tag(*l, 1, 254), 1u);
  EXPECT_EQ(Tag(*l, 1, 259), 5u);
  // The width sets the scale: 132 / 64 = 2.0625 gives a height of 99, within 100. A page smaller
  // than the box is thus enlarged.
  EXPECT_EQ(Tag(*l, 1, 256), 132u);  // fitted into the 132 x 100 box
}

TEST_F(TiffSaver, RejectsOtherOptionsAndTargets) {
  glib::Pixmap::Pixdata image;
  ASSERT_EQ(glib::testing::MakeImage(&image, 1, 1, EFormat::kGray8, {42}), glib::kRCOK);
  // The context is given nothing but the options, so these errors come from checks on them: first
  // the wrong type of options, then a pixel format the saver does not write.
  glib::PixmapSaveContext context;
  glib::BMPSave bmp;
  context.save = &bmp;
  EXPECT_EQ(glib::SaveTIFPixmapData(&context), glib::kBADA);
  TIFSave options;
  options.target = EFormat::kGray16;
  context.save = &options;
  EXPECT_EQ(glib::SaveTIFPixmapData(&context), glib::kUNSF);
}

// A small Exif block: Make in directory 0.
std::vector<uint8_t> ExifBlock() {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  glib::Libtiff::Writer writer(nullptr, &out, false, true, false, false, nullptr);
  EXPECT_TRUE(writer.Open());
  // Type 2 is ASCII, whose count includes the terminating zero: five letters and one more make 6.
  writer.SetItem(271, 2, "Maker", 6);
  EXPECT_TRUE(writer.AppendDirectory());
  EXPECT_TRUE(writer.WriteDirectory().ok());
  // The bytes are copied out because the buffer belongs to the stream, which ends with this
  // function.
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

void AddRgbPage(glib::ImageDataExchange* data, uint8_t value) {
  const int32_t w = 10;
  const int32_t h = 6;
  uint8_t* pixels = data->AllocPagePixels(w, h, 24, true);
  ASSERT_NE(pixels, nullptr);
  // A row of 10 pixels takes 30 bytes and is padded to 32, so the fill covers the padding too.
  std::memset(pixels, value, size_t{32} * h);
  data->pages.Push(new glib::IDEPage(w, h, pixels, nullptr, EFormat::kRgb24, 150, 150, true));
}

TEST_F(TiffSaver, ImageDataPagesWithExifOnTheFirstAndAThumbnail) {
  const std::vector<uint8_t> exif = ExifBlock();
  glib::ImageDataExchange data;
  data.lzwForbidden = 1;
  for (uint8_t v : {0x20, 0x80, 0xE0})
    AddRgbPage(&data, v);
  TIFSave options;
  options.target = EFormat::kRgb24;
  options.compression = 5;
  options.thumbnail = 1;
  options.append = 1;  // no file yet: written anew, with the thumbnail
  // The options point into exif and are used again for the append below, so the vector has to
  // outlive both saves.
  options.block1 = exif.data();
  options.block1_size = static_cast<uint32_t>(exif.size());
  const std::string path = dir_.File("pages.tif");
  ASSERT_EQ(glib::SaveTIFImageData(path.c_str(), &data, &options), glib::kRCOK);
  auto l = Load("pages.tif");
  // Three pages and one thumbnail, which comes last as directory 3.
  ASSERT_EQ(l->parser->chain_length(), 4u);
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(Tag(*l, page, 259), 32773u) << page;  // LZW forbidden: PackBits
    EXPECT_EQ(Tag(*l, page, 256), 10u);
  }
  EXPECT_NE(l->parser->FindItem(0, 271), nullptr);
  EXPECT_EQ(l->parser->FindItem(1, 271), nullptr);
  EXPECT_EQ(Tag(*l, 3, 254), 1u);
  // PackBits writes a run of n bytes as 1 - n: 1 - 30 = -29 is 0xE3, followed by the second page's
  // value 0x80. The two padding bytes of the row are not stored.
  EXPECT_EQ(Strip(*l, 1, 2), "\xE3\x80");  // one PackBits run of 30 bytes per row

  // Appending to the file adds pages and no second thumbnail.
  glib::ImageDataExchange more;
  AddRgbPage(&more, 0x40);
  ASSERT_EQ(glib::SaveTIFImageData(path.c_str(), &more, &options), glib::kRCOK);
  auto m = Load("pages.tif");
  // The new page follows the thumbnail as directory 4. It carries no Make entry although block1 is
  // still set, since the block goes only to the first page of the file.
  EXPECT_EQ(m->parser->chain_length(), 5u);
  EXPECT_EQ(m->parser->FindItem(4, 271), nullptr);

  options.target = EFormat::kGray16;
  std::string text;
  gen::basic_string<char> error;
  // From here the refusal has to give a message as well as the code.
  data.errorText = &error;
  EXPECT_EQ(glib::SaveTIFImageData(dir_.File("bad.tif").c_str(), &data, &options), glib::kUNSF);
  EXPECT_NE(std::string(error.c_str()).find("Unsupported destination pixel type"),
            std::string::npos);
}

}  // namespace
