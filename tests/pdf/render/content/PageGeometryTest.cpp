// The page's pixel size and the place of its content against pdftoppm (to within the pixel
// the two rasterisers may differ by at an edge): boxes with fractional
// sides and origins away from zero, crop boxes, the four rotations, several resolutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;

struct Bounds {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
};

// The bounding box of the dark pixels.
Bounds DarkBounds(const Image& im) {
  Bounds b{im.width, im.height, -1, -1};
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      if (im.At(x, y)[0] < 128) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

class PageGeometry : public rendertest::LibraryTest {};

TEST_F(PageGeometry, SizeAndPlacementMatchPoppler) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  struct Box {
    const char* entries;
    double x1, y1;  // where the marks are put from
  };
  const Box boxes[] = {
      {"/MediaBox [0 0 612 792]", 0, 0},
      {"/MediaBox [0 0 595.276 841.89]", 0, 0},
      {"/MediaBox [30.5 40.25 300.7 400.3]", 30.5, 40.25},
      {"/MediaBox [0 0 612 792] /CropBox [50.3 60.7 400.2 500.9]", 50.3, 60.7},
      {"/MediaBox [-20.4 -30.6 250.2 333.3]", -20.4, -30.6},
  };
  tsl::testing::TempDir dir;
  int n = 0;
  for (const Box& box : boxes)
    for (int rotate : {0, 90, 180, 270}) {
      // A filled L near the box's lower left corner: its place and its turn show in the centre
      // of its dark pixels.
      const double x = box.x1 + 20, y = box.y1 + 30;
      char content[256];
      std::snprintf(
          content, sizeof(content),
          "0 g %.2f %.2f m %.2f %.2f l %.2f %.2f l %.2f %.2f l %.2f %.2f l %.2f %.2f l h f\n", x, y,
          x + 60, y, x + 60, y + 8, x + 8, y + 8, x + 8, y + 100, x, y + 100);
      const std::string entries = std::string(box.entries) + " /Rotate " + std::to_string(rotate);
      const std::string pdf = rendertest::OnePage(content, "<<>>", entries);
      const std::string path = dir.File("page" + std::to_string(n++) + ".pdf");
      tsl::testing::WriteFile(path, pdf);
      for (int dpi : {72, 100, 150}) {
        SCOPED_TRACE(entries + " at " + std::to_string(dpi) + " dpi");
        int ret = 0, result = 0;
        const Image ours = rendertest::RenderWithLibrary(pdf, 1, float(dpi), &ret, &result);
        const Image theirs = rendertest::RenderWithPoppler(path, 1, dpi);
        ASSERT_GT(theirs.width, 0);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        if (ours.width != theirs.width || ours.height != theirs.height)
          continue;
        // The renderers differ by a pixel at an edge in which pixels a fill touches; a page
        // matrix off by a pixel or more moves the whole mark past that.
        const Bounds a = DarkBounds(ours), b = DarkBounds(theirs);
        ASSERT_GE(b.x1, b.x0);
        EXPECT_NEAR(a.x0, b.x0, 1);
        EXPECT_NEAR(a.y0, b.y0, 1);
        EXPECT_NEAR(a.x1, b.x1, 1);
        EXPECT_NEAR(a.y1, b.y1, 1);
      }
    }
}

}  // namespace
