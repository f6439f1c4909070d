// imgtool watermark end to end, judged by Pillow: pixels outside the watermark's rectangle are
// the input page's; an opaque picture lands exactly where alignment and margins put it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::OraclePython;
using tsl::testing::RunProgram;

// Runs the watermark command as a separate process and lets Python measure the file it wrote. The
// fixture puts a patterned page and picture into a temporary folder; Run then produces the output
// page and hands back the rectangle the tool printed. The tests pass a rectangle, either the
// printed one or one worked out by hand, to kCompare, which reads the output file and so has to
// come after Run.
class WatermarkOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neighbouring pixels differ in both pictures: red steps by 3 across the page and by 7 across
    // the mark. A result shifted by one pixel therefore no longer compares equal.
    const auto r = RunProgram(
        {OraclePython(), "-c",
         "import sys; from PIL import Image; im = Image.new('RGB', (800, 600)); "
         "im.putdata([((x * 3) % 256, (y * 2) % 256, (x + y) % 256) "
         "for y in range(600) for x in range(800)]); im.save(sys.argv[1]); "
         "p = Image.new('RGB', (120, 50)); "
         "p.putdata([((x * 7) % 256, 255 - y, 90) for y in range(50) for x in range(120)]); "
         "p.save(sys.argv[2])",
         page_, picture_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Runs imgtool and returns the watermark's rectangle (x0 y0 x1 y1, inclusive).
  std::string Run(std::vector<std::string> args) {
    // The fixed arguments go in front, so callers give only the options that follow the output
    // path.
    args.insert(args.begin(), {tsl::testing::BuiltFile("imgtool"), "watermark", page_, out_});
    const auto r = RunProgram(args);
    // A fatal assertion cannot be used in a function that returns a value, so a failed run still
    // returns a string, with the unread numbers left empty.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    std::string code, x0, y0, x1, y1;
    in >> code >> x0 >> y0 >> x1 >> y1;
    EXPECT_EQ(code, "00000000");
    return x0 + " " + y0 + " " + x1 + " " + y1;
  }
  // Must stay ahead of the paths below, whose initialisers call it.
  tsl::testing::TempDir dir_;
  std::string page_ = dir_.File("page.bmp"), picture_ = dir_.File("mark.bmp");
  std::string out_ = dir_.File("out.bmp");
};

// Prints "outside-equal inside-changed" for the rectangle given as argv[3..6].
constexpr const char* kCompare =
    "import sys; from PIL import Image; a = Image.open(sys.argv[1]).convert('RGB'); "
    "b = Image.open(sys.argv[2]).convert('RGB'); x0, y0, x1, y1 = map(int, sys.argv[3:7]); "
    "pa, pb = a.load(), b.load(); w, h = a.size; "
    "inside = lambda x, y: x0 <= x <= x1 and y0 <= y <= y1; "
    "outside_equal = all(pa[x, y] == pb[x, y] for y in range(h) for x in range(w) "
    "if not inside(x, y)); "
    "changed = sum(pa[x, y] != pb[x, y] for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)); "
    "print(b.size == a.size and outside_equal, changed)";

TEST_F(WatermarkOracle, FramedRotatedTextChangesOnlyItsRectangle) {
  const std::string rect = Run({"--text", "DRAFT", "--font", "Arial", "--size", "48", "--angle",
                                "45", "--frame", "--transparency", "50"});
  std::istringstream in(rect);
  int x0, y0, x1, y1;
  in >> x0 >> y0 >> x1 >> y1;
  // Centred on the page, in whole pixels.
  const int centre_x = (x0 + x1) / 2, centre_y = (y0 + y1) / 2;
  // Integer division can lose half a pixel: a span of 300 to 499 gives 399, hence the tolerance of
  // 1.
  EXPECT_NEAR(centre_x, 400, 1);
  EXPECT_NEAR(centre_y, 300, 1);
  const auto r = RunProgram({OraclePython(), "-c", kCompare, page_, out_, std::to_string(x0),
                             std::to_string(y0), std::to_string(x1), std::to_string(y1)});
  std::istringstream result(r.out);
  std::string equal;
  long changed = 0;
  result >> equal >> changed;
  EXPECT_EQ(equal, "True") << r.err;
  // Without a lower bound, a run that drew nothing would pass the comparison above.
  EXPECT_GT(changed, 1000);
}

TEST_F(WatermarkOracle, OpaquePicturesLandByAlignmentAndMargins) {
  // Alignment -1 measures the margin from the left or top edge and 1 from the right or bottom,
  // giving 650 and 530. With 0 the margins play no part: (800 - 120) / 2 = 340 and (600 - 50) / 2
  // = 275.
  struct Case {
    const char *h, *v;
    int x0, y0;
  };
  // 120 x 50 picture, margins 30 and 20 on an 800 x 600 page.
  for (const Case c : {Case{"-1", "-1", 30, 20}, Case{"1", "1", 800 - 120 - 30, 600 - 50 - 20},
                       Case{"0", "0", 340, 275}}) {
    const std::string rect =
        Run({"--picture", picture_, "--align", c.h, c.v, "--margins", "30", "20"});
    EXPECT_EQ(rect, std::to_string(c.x0) + " " + std::to_string(c.y0) + " " +
                        std::to_string(c.x0 + 119) + " " + std::to_string(c.y0 + 49));
    // The rectangle is inclusive but crop excludes its right and lower bounds, hence the + 1
    // there. The picture follows the four coordinates and so arrives as argv[7].
    const auto r = RunProgram(
        {OraclePython(), "-c",
         std::string(kCompare) + "; m = Image.open(sys.argv[7]).convert('RGB'); "
                                 "print(b.crop((x0, y0, x1 + 1, y1 + 1)).tobytes() == m.tobytes())",
         page_, out_, std::to_string(c.x0), std::to_string(c.y0), std::to_string(c.x0 + 119),
         std::to_string(c.y0 + 49), picture_});
    // Two lines come back: the first starts with the result for the pixels outside, the second
    // tells whether the cropped area equals the picture.
    EXPECT_EQ(r.out.substr(0, 4), "True") << r.out << r.err;
    EXPECT_NE(r.out.find("\nTrue"), std::string::npos) << r.out;
  }
}

TEST_F(WatermarkOracle, MissingAndUnreadablePictures) {
  auto r = RunProgram({tsl::testing::BuiltFile("imgtool"), "watermark", page_, out_, "--picture",
                       dir_.File("no.bmp")});
  EXPECT_EQ(r.out.substr(0, 8), "E1010010");
  tsl::testing::WriteFile(dir_.File("bad.png"), "this is not an image");
  r = RunProgram({tsl::testing::BuiltFile("imgtool"), "watermark", page_, out_, "--picture",
                  dir_.File("bad.png")});
  EXPECT_EQ(r.out.substr(0, 8), "E1010002");
}

}  // namespace
