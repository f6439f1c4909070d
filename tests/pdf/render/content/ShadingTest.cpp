// Shadings and pattern colours: what the device does not draw fails the operator, so the page
// reports "PERR" and the rest of the page is still drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"

namespace {

using rendertest::Image;
using rendertest::OnePage;

constexpr int kRCOK = 0x52434F4B;
constexpr int kPERR = 0x50455252;

class Shading : public rendertest::LibraryTest {
 protected:
  static bool Is(const Image& im, int x, int y, int r, int g, int b) {
    const uint8_t* p = im.At(x, im.height - 1 - y);
    return p[0] == r && p[1] == g && p[2] == b;
  }
};

TEST_F(Shading, UndrawnPaintFailsTheOperatorAndThePageGoesOn) {
  const std::string resources =
      std::string("<< /Shading << /S 5 0 R >> /Pattern << /P 6 0 R >> /Font << /F 7 0 R >> >>");
  const std::vector<std::string> extra = {
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] "
      "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
      "<< /PatternType 1 >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  struct Case {
    const char* name;
    std::string content;
  };
  // Each case ends with a green square that must still be drawn; "B" with a pattern stroke
  // still fills its path.
  const Case cases[] = {
      {"sh", "/S sh"},
      {"pattern fill", "/Pattern cs /P scn 0 0 50 50 re f"},
      {"pattern stroke, solid fill", "/Pattern CS /P SCN 0 0 1 rg 10 10 30 30 re B"},
      {"pattern text", "/Pattern cs /P scn BT /F 20 Tf 10 10 Td (AB) Tj ET"},
      {"pattern text array", "/Pattern cs /P scn BT /F 20 Tf 10 10 Td [(AB) -100] TJ ET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ret = 0, result = 0;
    const Image image =
        rendertest::RenderWithLibrary(OnePage(c.content + " 0 1 0 rg 60 60 30 30 re f", resources,
                                              "/MediaBox [0 0 100 100]", extra),
                                      1, 72, &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, kPERR);
    ASSERT_EQ(image.width, 100);
    EXPECT_TRUE(Is(image, 75, 75, 0, 255, 0));
    if (std::string(c.name) == "pattern stroke, solid fill") {
      EXPECT_TRUE(Is(image, 25, 25, 0, 0, 255));
    }
  }
  // Invisible text in a pattern colour paints nothing and is no failure.
  int ret = 0, result = 0;
  rendertest::RenderWithLibrary(OnePage("/Pattern cs /P scn BT 3 Tr /F 20 Tf 10 10 Td (AB) Tj ET",
                                        resources, "/MediaBox [0 0 100 100]", extra),
                                1, 72, &ret, &result);
  EXPECT_EQ(result, kRCOK);
}

}  // namespace
