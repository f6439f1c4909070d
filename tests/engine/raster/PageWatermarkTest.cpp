#include "engine/raster/PageWatermark.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "imaging/pixmap/LoadSave.h"
#include "platform/gdi/Gdi.h"
#include "platform/win/CodePage.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

constexpr int kW = 600, kH = 400;
const Color48 kWhite{{65535, 65535, 65535}};

// A page of 24-bit rows with a pattern, so that unchanged pixels are recognisable.
std::vector<uint8_t> PageRows() {
  std::vector<uint8_t> rows(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        rows[(static_cast<size_t>(y) * kW + x) * 3 + c] = static_cast<uint8_t>(x * 3 + y + c * 40);
  return rows;
}

WatermarkBlock TextBlock(const char16_t* text, int angle, int transparency, bool framed) {
  WatermarkBlock b{};
  b.type = kWatermarkText;
  b.text.layout = kEmbossStamp;
  b.text.angle = angle;
  std::u16string t(text);
  std::memcpy(b.text.text, t.data(), t.size() * 2);
  std::u16string face(u"Arial");
  std::memcpy(b.text.face, face.data(), face.size() * 2);
  b.text.size = 36;
  b.text.style = framed ? 8 : 0;
  b.text.color = 0x000000FF;  // red
  b.text.transparency = static_cast<DWORD>(transparency);
  b.text.bk_color = 0xFFFFFF;
  b.text.bk_transparency = 100;
  return b;
}

WatermarkBlock PictureBlock(const std::u16string& file, int hpos, int vpos, int mx, int my) {
  WatermarkBlock b{};
  b.type = kWatermarkPicture;
  b.picture.pos_x = hpos;
  b.picture.pos_y = vpos;
  b.picture.margin_x = mx;
  b.picture.margin_y = my;
  std::memcpy(b.picture.filename, file.data(), std::min<size_t>(file.size(), 259) * 2);
  return b;
}

class PageWatermarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gdiplus_.Startup());
    glib::BindImageFormats();
  }
  std::u16string Path(const std::string& name) { return win::Utf8ToUtf16(dir_.File(name)); }

  // Blends every page row through BlendRow; rows outside the watermark stay as they are.
  std::vector<uint8_t> BlendAll(PageWatermark& mark, const std::vector<uint8_t>& page) {
    std::vector<uint8_t> out(page);
    for (int y = mark.first_row(); y <= mark.last_row(); ++y) {
      uint8_t* row = nullptr;
      EXPECT_EQ(mark.BlendRow(&page[static_cast<size_t>(y) * kW * 3], &row, y - mark.first_row()),
                0u);
      std::memcpy(&out[static_cast<size_t>(y) * kW * 3], row, size_t{kW} * 3);
    }
    return out;
  }

  glib::GdiPlusInit gdiplus_;
  tsl::testing::TempDir dir_;
};

TEST_F(PageWatermarkTest, FramedRotatedTextChangesOnlyItsRectangle) {
  const WatermarkBlock block = TextBlock(u"DRAFT", 45, 50, true);
  PageWatermark mark;
  ASSERT_EQ(mark.Prepare(kW, kH, 300, 300, &block, kWhite, true), 0u);
  // A rotated canvas is about as high as it is wide, centred on the page.
  const int w = mark.last_column() - mark.first_column() + 1;
  const int h = mark.last_row() - mark.first_row() + 1;
  EXPECT_GT(w, 50);
  const int within = w / 5;
  EXPECT_NEAR(w, h, within);
  // Its centre, in whole pixels, is the page's.
  const int centre_x = mark.first_column() + w / 2, centre_y = mark.first_row() + h / 2;
  const int page_centre_x = kW / 2, page_centre_y = kH / 2;
  EXPECT_NEAR(centre_x, page_centre_x, 1);
  EXPECT_NEAR(centre_y, page_centre_y, 1);
  EXPECT_EQ(mark.blend_mode(), 0);  // the canvas has alpha

  const std::vector<uint8_t> page = PageRows();
  const std::vector<uint8_t> out = BlendAll(mark, page);
  size_t changed = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
      const bool inside = x >= mark.first_column() && x <= mark.last_column() &&
                          y >= mark.first_row() && y <= mark.last_row();
      const bool same = std::memcmp(&page[i], &out[i], 3) == 0;
      if (!inside) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 500u);
  // The frame changes the canvas edge; the transparent background inside the frame's top right
  // corner, away from the clockwise-rotated text, leaves the page visible.
  const size_t edge =
      (static_cast<size_t>(mark.first_row()) * kW + mark.first_column() + w / 2) * 3;
  EXPECT_NE(std::memcmp(&page[edge], &out[edge], 3), 0);
  const size_t inside =
      (static_cast<size_t>(mark.first_row() + 25) * kW + mark.last_column() - 25) * 3;
  EXPECT_EQ(std::memcmp(&page[inside], &out[inside], 3), 0);
}

TEST_F(PageWatermarkTest, ApplyMatchesTheRowBlendOutsideTheMark) {
  const WatermarkBlock block = TextBlock(u"DRAFT", 0, 50, true);
  glib::Lmcore::Image page;
  std::vector<uint8_t> rows = PageRows();
  VMemStream stream(rows.data(), rows.size());
  glib::CoreBitmap header;
  header.width = kW;
  header.height = kH;
  header.format = glib::EFormat::kRgb24;
  ASSERT_TRUE(page.ImportRows(header, stream).ok());
  PageWatermark placed, whole;
  ASSERT_EQ(placed.Prepare(kW, kH, 300, 300, &block, kWhite, true), 0u);
  ASSERT_EQ(whole.Prepare(kW, kH, 300, 300, &block, kWhite, false), 0u);
  ASSERT_EQ(whole.Apply(&page), 0u);
  EXPECT_EQ(page.format, glib::EFormat::kRgb24);  // the page keeps its format
  const std::vector<uint8_t> out = glib::testing::Rows(&page);
  ASSERT_EQ(out.size(), static_cast<size_t>(kW) * kH * 3);
  const std::vector<uint8_t> original = PageRows();
  size_t changed = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
      const bool inside = x >= placed.first_column() && x <= placed.last_column() &&
                          y >= placed.first_row() && y <= placed.last_row();
      const bool same = std::memcmp(&original[i], &out[i], 3) == 0;
      if (!inside) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 100u);
}

TEST_F(PageWatermarkTest, FailuresAndNothingToDraw) {
  PageWatermark mark;
  WatermarkBlock text = TextBlock(u"DRAFT", 0, 0, false);
  text.text.margin_x = kW / 2;  // no usable width
  EXPECT_EQ(mark.Prepare(kW, kH, 300, 300, &text, kWhite, true), kWatermarkNothingToDraw);
  EXPECT_EQ(mark.last_row(), -1);

  const WatermarkBlock missing = PictureBlock(Path("absent.bmp"), 0, 0, 0, 0);
  EXPECT_EQ(mark.Prepare(kW, kH, 300, 300, &missing, kWhite, true), kWatermarkFileMissing);

  tsl::testing::WriteFile(dir_.File("junk.bmp"), "not an image at all");
  const WatermarkBlock junk = PictureBlock(Path("junk.bmp"), 0, 0, 0, 0);
  EXPECT_EQ(mark.Prepare(kW, kH, 300, 300, &junk, kWhite, true), kWatermarkUnreadable);
  tsl::testing::WriteFile(dir_.File("junk.emf"), "not a metafile");
  const WatermarkBlock junk_emf = PictureBlock(Path("junk.emf"), 0, 0, 0, 0);
  EXPECT_EQ(mark.Prepare(kW, kH, 300, 300, &junk_emf, kWhite, true), kWatermarkUnreadable);
}

// An EMF picture of 2 x 1 inches (192 x 96 pixels at 96 dpi): a black rectangle.
std::u16string RecordEmf(const std::u16string& path) {
  const RECT frame{0, 0, 5080, 2540};
  HDC dc = CreateEnhMetaFileW(nullptr, path.c_str(), &frame, nullptr);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 0, 0, 192, 96);
  DeleteEnhMetaFile(CloseEnhMetaFile(dc));
  return path;
}

TEST_F(PageWatermarkTest, PicturesArePlacedByAlignmentAndMargins) {
  const std::u16string emf = RecordEmf(Path("mark.emf"));
  struct Case {
    int hpos, vpos, mx, my;
  };
  for (const Case c : {Case{-1, -1, 10, 20}, Case{1, 1, 10, 20}, Case{0, 0, 0, 0}}) {
    const WatermarkBlock block = PictureBlock(emf, c.hpos, c.vpos, c.mx, c.my);
    PageWatermark mark;
    ASSERT_EQ(mark.Prepare(kW, kH, 96, 96, &block, kWhite, true), 0u);
    const int w = mark.image().width, h = mark.image().height;
    EXPECT_NEAR(w, 192, 1);
    EXPECT_NEAR(h, 96, 1);
    const int x = c.hpos < 0 ? c.mx : c.hpos > 0 ? kW - w - c.mx : (kW - w) / 2;
    const int y = c.vpos < 0 ? c.my : c.vpos > 0 ? kH - h - c.my : (kH - h) / 2;
    EXPECT_EQ(mark.first_column(), x);
    EXPECT_EQ(mark.first_row(), y);
    EXPECT_EQ(mark.last_column(), x + w - 1);
    EXPECT_EQ(mark.last_row(), y + h - 1);
  }
}

TEST_F(PageWatermarkTest, WidePictureIsClippedAtTheMargins) {
  // A 96-dpi picture wider than the usable width, placed right: it starts at the margin.
  const RECT frame{0, 0, 25400, 2540};  // 10 x 1 inches = 960 x 96 pixels
  const std::u16string path = Path("wide.emf");
  HDC dc = CreateEnhMetaFileW(nullptr, path.c_str(), &frame, nullptr);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 0, 0, 960, 96);
  DeleteEnhMetaFile(CloseEnhMetaFile(dc));
  const WatermarkBlock block = PictureBlock(path, 1, 0, 30, 0);
  PageWatermark mark;
  ASSERT_EQ(mark.Prepare(kW, kH, 96, 96, &block, kWhite, true), 0u);
  // Fitted into the usable area first (540 wide), so it is placed right at the margin.
  EXPECT_EQ(mark.first_column(), 30);
  EXPECT_EQ(mark.last_column(), kW - 30 - 1);
}

TEST_F(PageWatermarkTest, TextBeyondTheUsableAreaIsClipped) {
  // Wider than the usable width and placed right: it starts at the left margin and ends at the
  // right one.
  WatermarkBlock wide = TextBlock(u"WWWWWWWWWWWW", 0, 0, false);
  wide.text.size = 72;
  wide.text.pos_x = 1;
  wide.text.margin_x = 20;
  wide.text.margin_y = 30;
  PageWatermark mark;
  ASSERT_EQ(mark.Prepare(kW, kH, 96, 96, &wide, kWhite, true), 0u);
  ASSERT_GT(mark.image().width, kW - 40);
  EXPECT_EQ(mark.first_column(), 20);
  EXPECT_EQ(mark.last_column(), kW - 20 - 1);
  EXPECT_EQ(mark.visible_width(), kW - 40);

  // Taller than the page, placed at the top: clipped at the bottom margin.
  WatermarkBlock tall = TextBlock(u"W", 0, 0, false);
  tall.text.size = 330;
  tall.text.pos_y = -1;
  tall.text.margin_y = 30;
  ASSERT_EQ(mark.Prepare(kW, kH, 96, 96, &tall, kWhite, true), 0u);
  ASSERT_GT(mark.image().height, kH);
  EXPECT_EQ(mark.first_row(), 30);
  EXPECT_EQ(mark.last_row(), kH - 30 - 1);
  EXPECT_EQ(mark.visible_height(), kH - 60);

  // Ending inside the bottom margin but on the page: drawn into the margin.
  WatermarkBlock low = TextBlock(u"W", 0, 0, false);
  low.text.size = 100;
  low.text.pos_y = -1;
  ASSERT_EQ(mark.Prepare(kW, kH, 96, 96, &low, kWhite, false), 0u);
  const int h = mark.image().height;
  ASSERT_LT(h, kH / 2);
  const int my = (kH - h + 2) / 2;  // the mark's last rows fall into the bottom margin
  low.text.margin_y = my;
  ASSERT_EQ(mark.Prepare(kW, kH, 96, 96, &low, kWhite, true), 0u);
  EXPECT_EQ(mark.first_row(), my);
  EXPECT_EQ(mark.last_row(), my + h - 1);
  EXPECT_GE(mark.last_row(), kH - my);
  EXPECT_EQ(mark.visible_height(), h);
}

TEST_F(PageWatermarkTest, RowBlendModesOfAnOpaquePicture) {
  // A 4 x 1 picture (blue, green, red bytes): white (the key), black, red, white.
  std::vector<uint8_t> picture = {255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255};
  VMemStream rows(picture.data(), picture.size());
  glib::CoreBitmap header;
  header.width = 4;
  header.height = 1;
  header.format = glib::EFormat::kRgb24;
  glib::Pixmap::Pixdata image;
  ASSERT_TRUE(image.ImportRows(header, rows).ok());
  glib::BMPSave options;
  const std::u16string path = Path("mark.bmp");
  glib::Pixmap::SaveToFile save(path.c_str(), &options);
  ASSERT_TRUE(save.Run(&image, nullptr).ok());

  // Page row: white, white, gray, gray.
  const uint8_t page[12] = {255, 255, 255, 255, 255, 255, 128, 128, 128, 128, 128, 128};
  struct Case {
    BYTE emboss;
    int mode;
    uint8_t want[12];
  };
  const Case cases[] = {
      // Stamp without alpha copies.
      {kEmbossStamp, 1, {255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255}},
      // Watermark: key pixels of the page take the picture, others the picture's inverse
      // unless the picture is the key there.
      {kEmbossWatermark, 3, {255, 255, 255, 0, 0, 0, 255, 255, 0, 128, 128, 128}},
      // Background: only key pixels of the page change.
      {kEmbossBackground, 4, {255, 255, 255, 0, 0, 0, 128, 128, 128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    WatermarkBlock block = PictureBlock(path, -1, -1, 0, 0);
    block.picture.layout = c.emboss;
    PageWatermark mark;
    ASSERT_EQ(mark.Prepare(4, 1, 96, 96, &block, kWhite, true), 0u);
    EXPECT_EQ(mark.blend_mode(), c.mode);
    uint8_t* out = nullptr;
    ASSERT_EQ(mark.BlendRow(page, &out, 0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(c.want, c.want + 12))
        << c.mode;
  }
}

TEST(PageWatermarkHelpersTest, SizesColoursAndPositions) {
  struct Rot {
    double angle;
    int w, h;
  };
  for (const Rot r : {Rot{0, 100, 50}, Rot{90, 50, 100}, Rot{180, 100, 50}, Rot{-90, 50, 100},
                      Rot{45, 106, 106}, Rot{135, 106, 106}, Rot{405, 106, 106}}) {
    int32_t w = 0, h = 0;
    RotatedSize(100, 50, r.angle, &w, &h);
    EXPECT_EQ(w, r.w) << r.angle;
    EXPECT_EQ(h, r.h) << r.angle;
  }
  EXPECT_EQ(ColorRefToArgb(0x00112233, 0x80), 0x80332211u);
  EXPECT_EQ(PositionSign(-1), -1);
  EXPECT_EQ(PositionSign(1), 1);
  EXPECT_EQ(PositionSign(7), 0);
  const uint8_t a[3] = {0, 0, 0}, b[3] = {255, 255, 255};
  EXPECT_EQ(ColourDistance2(a, b), 195075u);
}

}  // namespace
}  // namespace engine
