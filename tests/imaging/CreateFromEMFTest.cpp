#include "imaging/pixmap/CreateFromEMF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "tests/imaging/ImageTestUtil.h"

namespace glib {
namespace {

// A metafile of w x h pixels whose left half is opaque red.
GpMetafile* RecordHalfRed(float w, float h) {
  GpMetafile* mf = nullptr;
  const GpRectF frame{0, 0, w, h};
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(
      GdipRecordMetafile(screen, EmfTypeEmfPlusDual, &frame, MetafileFrameUnitPixel, nullptr, &mf),
      Ok);
  GpGraphics* g = nullptr;
  EXPECT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(mf), &g), Ok);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFFFF0000, &brush);
  GdipFillRectangle(g, reinterpret_cast<GpBrush*>(brush), 0, 0, w / 2, h);
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDeleteGraphics(g);
  ReleaseDC(nullptr, screen);
  return mf;
}

struct Case {
  int height;
  bool row_by_row;
};

TEST(CreateFromEMFTest, RendersInOneCallOrRowByRow) {
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  for (const Case c : {Case{500, false}, Case{2000, true}}) {
    GpMetafile* mf = RecordHalfRed(100, static_cast<float>(c.height));
    Pixmap::Pixdata image;
    Pixmap::CreateFromEMF op(mf, 100, c.height, 96, 96, Color48::FromRGB8(255, 255, 255));
    std::vector<std::string> captions;
    op.SetProgress(
        [](ProgressInfo* info) {
          static_cast<std::vector<std::string>*>(info->user_data)->push_back(info->caption.c_str());
          return true;
        },
        &captions);
    ASSERT_TRUE(op.Run(&image, nullptr).ok()) << c.height;
    EXPECT_EQ(image.format, EFormat::kRgba32);
    EXPECT_EQ(image.width, 100);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(!captions.empty(), c.row_by_row);
    if (!captions.empty()) {
      EXPECT_EQ(captions[0], "create...");
    }
    const std::vector<uint8_t> rows = testing::Rows(&image);
    ASSERT_EQ(rows.size(), 100u * 4 * c.height);
    // Middle row: pixel 5 is red and opaque.
    const size_t mid = static_cast<size_t>(100u) * 4 * (c.height / 2);
    EXPECT_EQ(rows[mid + size_t{5} * 4 + 2], 255);
    EXPECT_EQ(rows[mid + size_t{5} * 4 + 0], 0);
    EXPECT_EQ(rows[mid + size_t{5} * 4 + 3], 255);
    GdipDisposeImage(reinterpret_cast<GpImage*>(mf));
  }
}

TEST(CreateFromEMFTest, ZeroSizeIsRefused) {
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  GpMetafile* mf = RecordHalfRed(10, 10);
  Pixmap::Pixdata image;
  Pixmap::CreateFromEMF op(mf, 0, 10, 96, 96, Color48{});
  EXPECT_EQ(op.Run(&image, nullptr), kBADA);
  GdipDisposeImage(reinterpret_cast<GpImage*>(mf));
}

}  // namespace
}  // namespace glib
