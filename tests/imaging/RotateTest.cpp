// Mirror and rotation: the spooled operations, the in-memory engine, the span renderer and
// the pattern fills. Sub-byte pixel types are judged by a small Python model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/base/system/CpuLevel.h"
#include "imaging/base/system/Memory.h"
#include "imaging/pixmap/Mirror.h"
#include "imaging/pixmap/Rotate.h"
#include "imaging/rotate/FillPattern.h"
#include "imaging/rotate/RasterOps.h"
#include "imaging/rotate/Rotate.h"
#include "imaging/rotate/SpanRotator.h"
#include "platform/win/CodePage.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using Pixmap::Pixdata;
using testing::MakeImage;
using testing::Rows;

// Pixel i of a 3-byte-per-pixel test image is (i, i, i) + 1.
std::vector<uint8_t> Labelled(int count) {
  // Labels start at 1, which keeps them apart from black background pixels. They are cast to a
  // byte, so they stay distinct for up to 255 pixels.
  std::vector<uint8_t> rows;
  for (int i = 0; i < count; ++i) {
    rows.insert(rows.end(), 3, static_cast<uint8_t>(i + 1));
  }
  return rows;
}

std::vector<uint8_t> Labels(const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> labels;
  // Takes the first byte of every three, which is right for packed RGB24 rows; padding at a row's
  // end would shift all later labels.
  for (size_t i = 0; i < rows.size(); i += 3) {
    labels.push_back(rows[i]);
  }
  return labels;
}

TEST(Mirror, MovesPixelsAndRows) {
  struct Case {
    // h reverses the pixels within each row, v the order of the rows. Both together equal a half
    // turn, so 1 2 / 3 4 becomes 4 3 / 2 1.
    bool h, v;
    int w, ht;
    std::vector<uint8_t> expected;  // labels of the result
  };
  const Case cases[] = {
      {true, false, 3, 1, {3, 2, 1}},
      {false, true, 1, 3, {3, 2, 1}},
      {true, true, 2, 2, {4, 3, 2, 1}},
      {true, true, 3, 3, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    Pixdata image;
    ASSERT_TRUE(MakeImage(&image, c.w, c.ht, EFormat::kRgb24, Labelled(c.w * c.ht)).ok());
    Pixmap::Mirror mirror(c.h, c.v);
    ASSERT_TRUE(image.Apply(&mirror, nullptr).ok());
    EXPECT_EQ(Labels(Rows(&image)), c.expected) << c.w << "x" << c.ht;
  }
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 2, 1, EFormat::kRgb24, Labelled(2)).ok());
  Pixmap::Mirror neither(false, false);
  // A mirror with neither direction set is a bad argument, not a silent copy.
  EXPECT_EQ(neither.Run(&image, nullptr), kBADA);
}

TEST(Mirror, OutputImageLeavesTheSourceAlone) {
  Pixdata image;
  Pixdata out;
  ASSERT_TRUE(MakeImage(&image, 3, 1, EFormat::kRgb24, Labelled(3)).ok());
  Pixmap::Mirror mirror(true, false);
  // With output set, the result and its dimensions go to that image and the source keeps its rows;
  // without it the source itself is changed.
  mirror.output = &out;
  ASSERT_TRUE(mirror.Run(&image, nullptr).ok());
  EXPECT_EQ(Labels(Rows(&image)), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Labels(Rows(&out)), (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(out.width, 3);
}

TEST(Mirror, PaddedRowsMirrorOnlyTheirPixels) {
  Pixdata image;
  // Two RGB24 pixels in rows of 8 bytes; the two padding bytes stay in place.
  ASSERT_TRUE(MakeImage(&image, 2, 1, EFormat::kRgb24, {1, 1, 1, 2, 2, 2, 0xAA, 0xBB}).ok());
  // Two pixels take 6 bytes. Setting the row length to 8 makes the last two padding, so a mirror
  // that reversed whole rows would bring 0xBB to the front.
  image.bytes_per_line = 8;
  Pixmap::Mirror mirror(true, false);
  ASSERT_TRUE(mirror.Run(&image, nullptr).ok());
  EXPECT_EQ(Rows(&image), (std::vector<uint8_t>{2, 2, 2, 1, 1, 1, 0xAA, 0xBB}));
}

// Random packed rows whose padding bits are 0.
std::vector<uint8_t> RandomRows(int w, int h, uint32_t bits, uint32_t seed) {
  // Rounds up to whole bytes: 13 pixels of 1 bit take 2 bytes.
  const size_t row = (size_t(w) * bits + 7) / 8;
  std::vector<uint8_t> rows = tsl::testing::RandomBytes(row * h, seed);
  // Bits in use in the last byte of a row. For 13 pixels of 1 bit that is 5, and the mask 0xFF <<
  // 3 = 0xF8 clears the other three. The Python model packs into zeroed rows, so random padding
  // carried along by a vertical mirror would count as a difference.
  const uint32_t used = (w * bits) % 8;
  if (used != 0) {
    for (int y = 0; y < h; ++y) {
      rows[row * y + row - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
    }
  }
  return rows;
}

// Lower-case digits, because the result is compared as text with what Python's hex() prints.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The Python model: for each input line "w h bits op hex" unpacks the pixels, turns or mirrors
// them, packs them again and prints the hex of the result.
const char* kModel = R"(
import sys
for line in sys.stdin:
    w, h, bits, op, hexdata = line.split()
    w, h, bits = int(w), int(h), int(bits)
    data = bytes.fromhex(hexdata)
    rb = (w * bits + 7) // 8
    def px(r, x):
        bit = x * bits
        return (r[bit // 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)
    img = [[px(data[y * rb:(y + 1) * rb], x) for x in range(w)] for y in range(h)]
    if op == 'h': img = [r[::-1] for r in img]
    elif op == 'v': img = img[::-1]
    elif op == '180': img = [r[::-1] for r in img[::-1]]
    elif op == '90': img = [[img[h - 1 - x][y] for x in range(h)] for y in range(w)]
    elif op == '270': img = [[img[x][w - 1 - y] for x in range(h)] for y in range(w)]
    out = bytearray()
    for r in img:
        row = bytearray((len(r) * bits + 7) // 8)
        for x, v in enumerate(r):
            bit = x * bits
            row[bit // 8] |= v << (8 - bits - bit % 8)
        out += row
    print(out.hex())
)";

TEST(RotateMirror, SubBytePixelsMatchThePythonModel) {
  struct Type {
    uint32_t bits;
    EFormat format;
  };
  const Type types[] = {
      {1, EFormat::kGray1}, {2, EFormat::kGray2}, {4, EFormat::kIndexed4}, {8, EFormat::kIndexed8}};
  // 13 and 7 pixels leave partly filled last bytes below 8 bits, one column makes each row a
  // single pixel, and 70 pixels of 1 bit spread over 9 bytes.
  const int sizes[][2] = {{13, 5}, {7, 3}, {1, 4}, {70, 9}};
  const char* ops[] = {"h", "v", "180", "90", "270"};
  // One input line, one result and one name are added per case in the same order, so index i means
  // the same case in all of them and line i of the model's answer belongs to it.
  std::string input;
  std::vector<std::string> ours;
  std::vector<std::string> names;
  uint32_t seed = 1;
  for (const Type& t : types) {
    for (const auto& size : sizes) {
      const int w = size[0];
      const int h = size[1];
      // A new seed for each type and size; the five operations on it share the same source rows.
      const std::vector<uint8_t> source = RandomRows(w, h, t.bits, seed++);
      for (const char* op : ops) {
        Pixdata image;
        ASSERT_TRUE(MakeImage(&image, w, h, t.format, source).ok());
        ERetcode result;
        const std::string name = op;
        if (name == "h" || name == "v") {
          Pixmap::Mirror mirror(name == "h", name == "v");
          result = image.Apply(&mirror, nullptr);
        } else {
          // The operation name doubles as the angle, so "270" becomes 270.0f.
          Pixmap::Rotate rotate(std::stof(name), false, Color48{});
          result = image.Apply(&rotate, nullptr);
        }
        ASSERT_TRUE(result.ok()) << op;
        const bool turned = name == "90" || name == "270";
        // A quarter turn swaps the sides: 13 x 5 becomes 5 x 13.
        EXPECT_EQ(image.width, turned ? h : w);
        EXPECT_EQ(image.height, turned ? w : h);
        input += std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(t.bits) + " " +
                 op + " " + Hex(source) + "\n";
        ours.push_back(Hex(Rows(&image)));
        names.push_back(std::to_string(t.bits) + " bits " + std::to_string(w) + "x" +
                        std::to_string(h) + " " + op);
      }
    }
  }
  // All cases go to a single Python process, which avoids starting the interpreter once per case.
  const auto model = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", kModel}, input);
  ASSERT_EQ(model.exit_code, 0) << model.err;
  size_t at = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const size_t end = model.out.find('\n', at);
    // A missing line end means the model printed fewer lines than there are cases. It has to stop
    // the test, since npos would make the next start position meaningless.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(ours[i], model.out.substr(at, end - at)) << names[i];
    at = end + 1;
  }
}

TEST(Rotate, RightAnglesOfASmallImage) {
  // a b c / d e f
  const std::vector<uint8_t> source = Labelled(6);
  // stored is the value expected in rotate.angle after the run: the angle brought into 0..360,
  // with its fraction kept. So -90 turns into 270 and 360 into 0.
  struct Case {
    float angle;
    std::vector<uint8_t> labels;
    float stored;
  };
  const Case cases[] = {
      {90.0f, {4, 1, 5, 2, 6, 3}, 90.0f},   {270.0f, {3, 6, 2, 5, 1, 4}, 270.0f},
      {-90.0f, {3, 6, 2, 5, 1, 4}, 270.0f}, {450.0f, {4, 1, 5, 2, 6, 3}, 90.0f},
      {90.5f, {4, 1, 5, 2, 6, 3}, 90.5f},   {180.0f, {6, 5, 4, 3, 2, 1}, 180.0f},
      {360.0f, {1, 2, 3, 4, 5, 6}, 0.0f},   {0.7f, {1, 2, 3, 4, 5, 6}, 0.7f},
  };
  for (const Case& c : cases) {
    Pixdata image;
    Pixdata previous;
    ASSERT_TRUE(MakeImage(&image, 3, 2, EFormat::kRgb24, source).ok());
    Pixmap::Rotate rotate(c.angle, true, Color48{});
    ASSERT_TRUE(image.Apply(&rotate, &previous).ok()) << c.angle;
    EXPECT_EQ(Labels(Rows(&image)), c.labels) << c.angle;
    EXPECT_FLOAT_EQ(rotate.angle, c.stored);
    // The fraction is cut off, so 90.5 counts as a quarter turn here, just as 0.7 counts as no
    // turn in the table above.
    const int whole = static_cast<int>(c.stored);
    if (whole == 90 || whole == 270) {
      EXPECT_EQ(image.width, 2);
      EXPECT_EQ(image.height, 3);
      // The second argument of Apply receives the picture as it was before the operation.
      EXPECT_EQ(Labels(Rows(&previous)), Labels(source));
    }
  }
}

// A Pixdata whose header promises more rows than its spool file holds.
void MakeTruncated(Pixdata* image, const std::string& folder) {
  const std::u16string wide = win::Utf8ToUtf16(folder);
  // Has to come before the image is made, so that its spool file is created in the folder whose
  // files are counted later.
  image->SetSpoolFolder(wide.c_str());
  ASSERT_TRUE(MakeImage(image, 4, 2, EFormat::kRgb24, Labelled(8)).ok());
  // Two rows are stored but the header now says five, so reading the third row comes up short.
  image->height = 5;
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  // Counts regular files at any depth, so files in subfolders are included and the folders
  // themselves are not.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    n += entry.is_regular_file() ? 1 : 0;
  }
  return n;
}

TEST(RotateMirror, ShortReadsFailAndLeaveTheImage) {
  tsl::testing::TempDir dir;
  // Operations 0 and 1 are the horizontal and vertical mirror, 2 the quarter turn and 3 a free
  // angle, so each kind of operation meets the short read.
  for (int op = 0; op < 4; ++op) {
    Pixdata image;
    MakeTruncated(&image, dir.path());
    // Counted once the image has its own spool file; any file beyond this number afterwards is a
    // leftover of the failed operation.
    const size_t files = FilesIn(dir.path());
    ERetcode result;
    if (op < 2) {
      Pixmap::Mirror mirror(op == 0, op == 1);
      result = image.Apply(&mirror, nullptr);
    } else {
      Pixmap::Rotate rotate(op == 2 ? 90.0f : 30.0f, false, Color48{});
      result = image.Apply(&rotate, nullptr);
    }
    EXPECT_EQ(result, kRERR) << op;
    // The eight stored pixels and the width must be as before, so a failed operation may not swap
    // in a half-written result or its dimensions.
    EXPECT_EQ(Labels(Rows(&image)), Labels(Labelled(8)));
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(FilesIn(dir.path()), files) << "the temporary file is deleted";
  }
}

TEST(Rotate, FreeAnglesSizeAndFill) {
  // 100 x 100 RGBA32, opaque gray, at 45 degrees: 141 x 141 with transparent corners.
  Pixdata image;
  ASSERT_TRUE(
      MakeImage(&image, 100, 100, EFormat::kRgba32, std::vector<uint8_t>(40000, 0x80)).ok());
  Pixmap::Rotate rotate(45.0f, true, Color48{{0xFFFF, 0x8000, 0x0000}});
  ASSERT_TRUE(image.Apply(&rotate, nullptr).ok());
  // 100 * (cos 45 + sin 45) = 141.42, which gives 141.
  EXPECT_EQ(image.width, 141);
  EXPECT_EQ(image.height, 141);
  EXPECT_EQ(image.format, EFormat::kRgba32);
  const std::vector<uint8_t> rows = Rows(&image);
  // Red given first lands in byte 2; alpha 0.
  EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 4),
            (std::vector<uint8_t>{0x00, 0x80, 0xFF, 0x00}));
  // Pixel (70, 70) is the middle of the 141 x 141 result and lies well inside the turned picture,
  // so it keeps the source alpha of 0x80.
  const size_t centre = static_cast<size_t>(70 * 141 + 70) * 4;
  EXPECT_EQ(rows[centre + 3], 0x80);

  // 8-bit palette at 30 degrees becomes RGB24 of palette colours; 16-bit gray is refused.
  Pixdata indexed;
  ASSERT_TRUE(MakeImage(&indexed, 10, 6, EFormat::kIndexed8, std::vector<uint8_t>(60, 7)).ok());
  // The entry holds 0xAARRGGBB. RGB24 stores blue first and has no alpha, so the pixel reads 56 34
  // 12 and the 0xFF is dropped.
  indexed.palette[7] = 0xFF123456;
  Pixmap::Rotate turn30(30.0f, false, Color48{});
  ASSERT_TRUE(indexed.Apply(&turn30, nullptr).ok());
  EXPECT_EQ(indexed.format, EFormat::kRgb24);
  const std::vector<uint8_t> rgb = Rows(&indexed);
  const size_t mid = (size_t(indexed.height / 2) * indexed.width + indexed.width / 2) * 3;
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + mid, rgb.begin() + mid + 3),
            (std::vector<uint8_t>{0x56, 0x34, 0x12}));

  Pixdata gray16;
  ASSERT_TRUE(MakeImage(&gray16, 3, 2, EFormat::kGray16, std::vector<uint8_t>(12, 1)).ok());
  Pixmap::Rotate refused(30.0f, false, Color48{});
  EXPECT_EQ(gray16.Apply(&refused, nullptr), kUNSF);
  Pixmap::Rotate transposed(90.0f, false, Color48{});
  // The same 16-bit gray image is accepted at 90 degrees: a quarter turn moves whole pixels and
  // computes no colours.
  EXPECT_TRUE(gray16.Apply(&transposed, nullptr).ok());
  EXPECT_EQ(gray16.width, 2);
}

TEST(Rotate, SmoothKeepsTheLastColumnAndRowUninterpolated) {
  // 2 x 2 source: every turned point falls in the last column or row or outside, so smooth
  // rotation copies source pixels.
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 2, 2, EFormat::kRgb24, Labelled(4)).ok());
  Pixmap::Rotate rotate(10.0f, true, Color48{});
  ASSERT_TRUE(image.Apply(&rotate, nullptr).ok());
  for (uint8_t label : Labels(Rows(&image))) {
    EXPECT_LE(label, 4);
  }
}

// ---- the in-memory engine -----------------------------------------------------------------

struct MemoryImage {
  CoreBitmap header;
  std::vector<uint8_t> pixels;
  MemoryImage(int w, int h, EFormat format, std::vector<uint8_t> data) : pixels(std::move(data)) {
    header.width = w;
    header.height = h;
    header.format = format;
    // The pixel data given to these images is packed without row padding, and the row length is
    // left at 0.
    header.bytes_per_line = 0;
    header.pixels = pixels.data();
  }
};

// Copies the pixels out, then frees the result's pages, which belong to the caller after a
// successful run. Clearing the pointer prevents a second free; width and height stay readable.
std::vector<uint8_t> Take(CoreBitmap& result) {
  std::vector<uint8_t> bytes(result.pixels, result.pixels + result.GetImageBytes());
  FreePages(result.pixels);
  result.pixels = nullptr;
  return bytes;
}

TEST(FreeRotate, RightAnglesAndNormalisation) {
  MemoryImage source(3, 2, EFormat::kRgb24, Labelled(6));
  struct Case {
    double angle;
    std::vector<uint8_t> labels;
  };
  // The angle is cut to whole degrees and brought into one turn: 90.9 acts as 90, 720 as 0 and -90
  // as 270.
  const Case cases[] = {{90.0, {4, 1, 5, 2, 6, 3}},  {90.9, {4, 1, 5, 2, 6, 3}},
                        {270.0, {3, 6, 2, 5, 1, 4}}, {720.0, {1, 2, 3, 4, 5, 6}},
                        {180.0, {6, 5, 4, 3, 2, 1}}, {-90.0, {3, 6, 2, 5, 1, 4}}};
  for (const Case& c : cases) {
    Rotate engine(0, nullptr, nullptr, nullptr);
    CoreBitmap result;
    ASSERT_TRUE(engine.Run(&source.header, &result, c.angle, Color64{}).ok()) << c.angle;
    EXPECT_EQ(result.format, EFormat::kRgb24);
    EXPECT_EQ(Labels(Take(result)), c.labels) << c.angle;
  }
  CoreBitmap result;
  Rotate engine(0, nullptr, nullptr, nullptr);
  // A width of 0 is refused as a bad argument before the angle matters.
  MemoryImage empty(0, 2, EFormat::kRgb24, {});
  EXPECT_EQ(engine.Run(&empty.header, &result, 30.0, Color64{}), kBADA);
  // A 30-degree turn is refused for 16-bit gray, as with the spooled rotation.
  MemoryImage gray16(1, 1, EFormat::kGray16, {1, 2});
  EXPECT_EQ(engine.Run(&gray16.header, &result, 30.0, Color64{}), kUNSF);
}

TEST(FreeRotate, IndexedSourceBecomesRgba32) {
  MemoryImage source(20, 10, EFormat::kIndexed8, std::vector<uint8_t>(200, 3));
  // All pixels share one index, so the centre of the result has this colour however it is sampled.
  // Unlike the spooled rotation, which gives RGB24, the engine keeps the entry's alpha of 0x7F.
  source.header.palette[3] = 0x7F102030;
  Rotate engine(1, nullptr, nullptr, nullptr);
  CoreBitmap result;
  ASSERT_TRUE(engine.Run(&source.header, &result, 30.0, Color64{{0xFFFF, 0, 0, 0xFFFF}}).ok());
  EXPECT_EQ(result.format, EFormat::kRgba32);
  const int w = result.width;
  const int h = result.height;
  const std::vector<uint8_t> px = Take(result);
  // The corner shows the background with channel 0 in byte 2. Its alpha is 0 although the colour
  // was given with 0xFFFF there.
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
            (std::vector<uint8_t>{0, 0, 0xFF, 0}));
  const size_t mid = (size_t(h / 2) * w + w / 2) * 4;
  EXPECT_EQ(std::vector<uint8_t>(px.begin() + mid, px.begin() + mid + 4),
            (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x7F}));
}

std::vector<uint8_t> RandomRgba(int w, int h, uint32_t seed) {
  // The number sequence of mt19937 is fixed by the standard, so a seed gives the same picture on
  // every platform.
  std::mt19937 random(seed);
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (auto& b : px) {
    b = static_cast<uint8_t>(random() | 1);  // never 0, so painted pixels are seen
  }
  return px;
}

// The span renderer against the turn computed per pixel in floating point.
TEST(SpanRotator, CoversTheTurnedPicture) {
  const int sizes[][2] = {{100, 100}, {100, 50}, {37, 5}, {3, 3}, {64, 7}};
  const float angles[] = {1.0f,   30.0f,  45.0f,  89.5f,  120.0f,
                          135.0f, 200.0f, 250.0f, 300.0f, 359.0f};
  for (const auto& size : sizes) {
    const int w = size[0];
    const int h = size[1];
    // The centre the rotation turns about, in whole pixels.
    const int half_w = w / 2;
    const int half_h = h / 2;
    MemoryImage source(w, h, EFormat::kRgba32, RandomRgba(w, h, 5));
    for (float angle : angles) {
      SpanRotator span;
      span.Init(source.pixels.data(), w, h);
      // The second argument is the background. With 0 here, an alpha of 0 marks a pixel the
      // renderer did not paint, because every source byte is odd.
      ASSERT_EQ(span.RenderNearest(angle, 0), SpanRotator::Outcome::kDone);
      const uint32_t rw = span.result_width();
      const uint32_t rh = span.result_height();
      // Copied so that the renderer's buffer can be freed at once, before checks that might end
      // the test.
      std::vector<uint8_t> spans(span.buffer(), span.buffer() + size_t(rw) * rh * 4);
      FreePages(span.buffer());
      int64_t fw = 0;
      int64_t fh = 0;
      raster::FreeRotateSize(raster::FoldAngle(angle), w, h, &fw, &fh);
      EXPECT_EQ(rw, fw) << w << "x" << h << " at " << angle;
      EXPECT_EQ(rh, fh) << w << "x" << h << " at " << angle;
      // The sign is reversed because the check goes backwards, from a result pixel to the source
      // point it came from.
      const double e = -double(angle) * M_PI / 180.0;
      // Every pixel whose source point lies a pixel or more inside the picture is painted
      // with the pixel at that point; along the edges fixed point and floating point may
      // round a point to either side.
      size_t holes = 0;
      size_t wrong = 0;
      for (uint32_t y = 0; y < rh; ++y) {
        for (uint32_t x = 0; x < rw; ++x) {
          // Both values are unsigned, so they are widened to signed before subtracting; left of
          // the centre the difference would otherwise wrap to a huge number.
          const double dx = double(int64_t(x) - int64_t(rw / 2));
          const double dy = double(int64_t(y) - int64_t(rh / 2));
          // Turns the offset from the result's centre back and adds the source's centre. For a 100
          // x 50 picture at 30 degrees, the offset (10, 0) lands at u = 8.66 + 50 = 58.66 and v =
          // -5 + 25 = 20.
          const double u = dx * std::cos(e) - dy * std::sin(e) + half_w;
          const double v = dy * std::cos(e) + dx * std::sin(e) + half_h;
          // Skips points outside the picture and in its outermost ring of pixels. In the 3 x 3
          // source this leaves just the centre pixel to check.
          if (u < 1.0 || v < 1.0 || u >= w - 1.0 || v >= h - 1.0) {
            continue;
          }
          const size_t i = (size_t(y) * rw + x) * 4;
          holes += spans[i + 3] == 0 ? 1 : 0;
          // The renderer floors the whole position (the per-pixel road truncates the offset).
          const size_t at = (size_t(std::floor(v)) * w + size_t(std::floor(u))) * 4;
          wrong += std::memcmp(&spans[i], &source.pixels[at], 4) != 0 ? 1 : 0;
        }
      }
      // Not a single unpainted pixel is tolerated inside the picture, as gaps between spans would
      // show up here.
      EXPECT_EQ(holes, 0u) << w << "x" << h << " at " << angle;
      // Some points near a pixel border may round to the neighbour. The allowance is a fortieth of
      // the result plus 2: 499 pixels for 141 x 141.
      EXPECT_LE(wrong, size_t(rw) * rh / 40 + 2) << w << "x" << h << " at " << angle;
    }
  }
}

TEST(SpanRotator, SizesAndBackground) {
  MemoryImage square(100, 100, EFormat::kRgba32, RandomRgba(100, 100, 1));
  MemoryImage wide(100, 50, EFormat::kRgba32, RandomRgba(100, 50, 2));
  struct Case {
    MemoryImage* image;
    double angle;
    uint32_t flags;
    int rw, rh;
  };
  // At 120 degrees 100 x 50 needs 50 + 43.3 = 93.3 by 86.6 + 25 = 111.6, rounded to 93 x 112. Both
  // flag values must give the same size.
  const Case cases[] = {{&square, 45.0, 0, 141, 141},
                        {&square, 45.0, 1, 141, 141},
                        {&wide, 120.0, 0, 93, 112},
                        {&wide, 120.0, 1, 93, 112}};
  for (const Case& c : cases) {
    Rotate engine(c.flags, nullptr, nullptr, nullptr);
    CoreBitmap result;
    ASSERT_TRUE(
        engine.Run(&c.image->header, &result, c.angle, Color64{{0x1100, 0x2200, 0x3300, 0xFFFF}})
            .ok());
    EXPECT_EQ(result.width, c.rw);
    EXPECT_EQ(result.height, c.rh);
    const std::vector<uint8_t> px = Take(result);
    // Blue, green, red from channels 2, 1, 0 and alpha 0 in the corners.
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
              (std::vector<uint8_t>{0x33, 0x22, 0x11, 0}));
    // The last pixel is the opposite corner, so the background has to reach the end of the buffer
    // as well as its start.
    EXPECT_EQ(std::vector<uint8_t>(px.end() - 4, px.end()),
              (std::vector<uint8_t>{0x33, 0x22, 0x11, 0}));
  }
}

TEST(SpanRotator, SimdSmoothMatchesThePlainRoutine) {
  MemoryImage source(61, 43, EFormat::kRgba32, RandomRgba(61, 43, 9));
  for (float angle : {10.0f, 75.0f, 160.0f, 222.0f, 330.0f}) {
    SpanRotator plain;
    plain.Init(source.pixels.data(), 61, 43);
    ASSERT_EQ(plain.RenderSmooth(angle, 0), SpanRotator::Outcome::kDone);
    SpanRotator simd;
    simd.Init(source.pixels.data(), 61, 43);
    ASSERT_EQ(simd.RenderSmoothSimd(angle, 0), SpanRotator::Outcome::kDone);
    // The byte count below comes from the plain result and is used to index both buffers, so a
    // different size has to stop the test here.
    ASSERT_EQ(plain.result_width(), simd.result_width());
    const size_t n = size_t(plain.result_width()) * plain.result_height() * 4;
    size_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
      differ += plain.buffer()[i] != simd.buffer()[i] ? 1 : 0;
    }
    // Only span starts computed in single precision may differ in their last bits.
    EXPECT_LE(differ, n / 50) << angle;
    FreePages(plain.buffer());
    FreePages(simd.buffer());
  }
}

TEST(SpanRotator, SmoothLeavesTheLastColumnAndRowToTheBackground) {
  // A one-row source has no second row to interpolate with.
  MemoryImage source(3, 1, EFormat::kRgba32, std::vector<uint8_t>(12, 0xEE));
  SpanRotator span;
  span.Init(source.pixels.data(), 3, 1);
  ASSERT_EQ(span.RenderSmooth(30.0f, 0), SpanRotator::Outcome::kDone);
  const size_t n = size_t(span.result_width()) * span.result_height() * 4;
  for (size_t i = 0; i < n; ++i) {
    // Every byte keeps the background 0 passed to RenderSmooth, so the smooth form paints nothing
    // of this source.
    EXPECT_EQ(span.buffer()[i], 0) << i;
  }
  FreePages(span.buffer());
  // The same source and angle with the nearest form, which needs no neighbouring row: at least one
  // 0xEE byte must appear.
  SpanRotator nearest;
  nearest.Init(source.pixels.data(), 3, 1);
  ASSERT_EQ(nearest.RenderNearest(30.0f, 0), SpanRotator::Outcome::kDone);
  EXPECT_NE(std::memchr(nearest.buffer(), 0xEE,
                        size_t(nearest.result_width()) * nearest.result_height() * 4),
            nullptr);
  FreePages(nearest.buffer());
}

TEST(SpanRotator, RefusesWhatItsFixedPointCannotHold) {
  // Too wide a source or result is refused before anything is allocated; the engine then
  // resamples per pixel.
  std::vector<uint8_t> row(size_t{70000} * 4, 0x40);
  SpanRotator span;
  // A single row is enough to pass the width limit with 70000 pixels while the test buffer stays
  // small.
  span.Init(row.data(), 70000, 1);
  EXPECT_EQ(span.RenderNearest(10.0f, 0), SpanRotator::Outcome::kTooWide);
  // 60000 x 30000 at 20 degrees would be 66642 wide (its rows are never read).
  span.Init(row.data(), 60000, 30000);
  // The source width of 60000 is smaller than the one refused above; it is the result, 60000 * cos
  // 20 + 30000 * sin 20 = 66642, that is too wide.
  EXPECT_EQ(span.RenderNearest(20.0f, 0), SpanRotator::Outcome::kTooWide);
}

TEST(FillPattern, AnyAlignmentAndLength) {
  alignas(16) uint8_t buffer[64];
  std::memset(buffer, 0xCC, sizeof(buffer));
  // Ten bytes are two whole patterns and half of a third. The pattern starts with its low byte at
  // the given address, not at the next multiple of four.
  FillPattern32(buffer + 3, 0x44332211, 10);
  EXPECT_EQ(std::vector<uint8_t>(buffer + 3, buffer + 13),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22}));
  // The bytes just before and just after the filled range must keep 0xCC, so neither an aligned
  // start nor a whole last word may spill over.
  EXPECT_EQ(buffer[2], 0xCC);
  EXPECT_EQ(buffer[13], 0xCC);
  // Shorter than one pattern: just its two low bytes are written.
  FillPattern32(buffer, 0x44332211, 2);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[1], 0x22);
  EXPECT_EQ(buffer[2], 0xCC);

  // The level is global to the process, so it is saved here and put back at the end. The checks in
  // between are EXPECTs, which do not return early, so the last line is reached even when one
  // fails.
  const int level = SimdLevel();
  SetSimdLevel(kSimdSse2);
  // 16384 is a whole number of patterns, while 16385 and 70001 leave one byte over. Together with
  // the offsets this covers uneven starts and ends.
  for (size_t count : {size_t{16384}, size_t{16385}, size_t{70001}}) {
    for (size_t offset : {0, 1, 6}) {
      // At least 10 bytes of 0xCC remain behind the filled range, and whole buffers are compared,
      // so an overrun by just one of the two forms shows too.
      std::vector<uint8_t> a(count + 16, 0xCC);
      std::vector<uint8_t> b(count + 16, 0xCC);
      FillPattern32(a.data() + offset, 0xA1B2C3D4, count);
      FillPattern32Fast(b.data() + offset, 0xA1B2C3D4, count);
      EXPECT_EQ(a, b) << count << " at " << offset;
      // Compares with a fixed value, since two forms with the same mistake would still be equal:
      // byte 5 is 5 % 4 = 1 in D4 C3 B2 A1, so 0xC3.
      EXPECT_EQ(b[offset + 5], 0xC3);
    }
  }
  SetSimdLevel(level);
}

}  // namespace
}  // namespace glib
