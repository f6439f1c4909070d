// Bitmaps and Combine, the MQ decoder against the test encoder, integer coding.
#include <gtest/gtest.h>

#include "pdf/render/jbig2/JBIG2ArithDecoder.h"
#include "pdf/render/jbig2/JBIG2Bitmap.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"

namespace pdf {
namespace {

// Checks the JBIG2 bitmap operations against a simple pixel model and the arithmetic decoders
// against the test encoder. FromImage turns a test picture into a bitmap, so model and bitmap
// start from the same pixels. In the coding tests the encoder writes a sequence to bytes and the
// decoder reads it back; both sides adapt as they go, so values must be read in the order, and
// with the contexts, in which they were written.
std::unique_ptr<JBIG2Bitmap> FromImage(const jbig2test::Image& img) {
  auto b = std::make_unique<JBIG2Bitmap>(0, img.w, img.h);
  for (int32_t y = 0; y < img.h; ++y)
    for (int32_t x = 0; x < img.w; ++x)
      if (img.at(x, y))
        b->SetPixel(x, y);
  return b;
}

// Combine against a pixel-by-pixel model, for every operator at offsets that cut bytes; the
// wide pair takes the whole-word path between a row's edge bytes.
TEST(Jbig2Bitmap, CombineMatchesPixelModel) {
  struct Case {
    int32_t src_w, dst_w;
  };
  // Offsets of -5 and -4 cut the source at the left and top, and 28 leaves one column of the 29
  // wide target. At 40 the narrow source falls wholly outside, and nothing may change.
  for (const Case c : {Case{13, 29}, Case{150, 217}})
    for (int op = 0; op <= 5; ++op)
      for (int32_t ox : {-5, -1, 0, 3, 7, 9, 20, 28, 40})
        for (int32_t oy : {-4, 0, 5, 16}) {
          const jbig2test::Image src = jbig2test::MakePicture(c.src_w, 11, 7);
          const jbig2test::Image dst_img = jbig2test::MakePicture(c.dst_w, 17, 3);
          auto dst = FromImage(dst_img);
          dst->Combine(*FromImage(src), ox, oy, op);
          for (int32_t y = 0; y < dst_img.h; ++y)
            for (int32_t x = 0; x < dst_img.w; ++x) {
              const int d = dst_img.at(x, y);
              const bool inside = x >= ox && x < ox + src.w && y >= oy && y < oy + src.h;
              int want = d;
              if (inside) {
                const int s = src.at(x - ox, y - oy);
                // Operators 4 and 5 are both expected to copy the source.
                want = op == 0   ? (d | s)
                       : op == 1 ? (d & s)
                       : op == 2 ? (d ^ s)
                       : op == 3 ? !(d ^ s)
                                 : s;
              }
              ASSERT_EQ(dst->GetPixel(x, y), want) << "width " << c.dst_w << " op " << op << " at "
                                                   << ox << "," << oy << " pixel " << x << "," << y;
            }
          // Padding bits past the width stay 0.
          const int32_t last = (c.dst_w - 1) / 8;
          // For width 29 the last byte holds 29 - 24 = 5 pixels, so the mask is 0xFF >> 5 = 0x07.
          const uint8_t padding = uint8_t(0xFF >> (1 + (c.dst_w - 1) % 8));
          for (int32_t y = 0; y < dst_img.h; ++y)
            EXPECT_EQ(dst->row(y)[last] & padding, 0);
        }
}

TEST(Jbig2Bitmap, GrowFillsNewRowsAndExtractCopies) {
  JBIG2Bitmap b(0, 10, 2);
  b.SetPixel(9, 1);
  // The old rows are kept and rows 2 to 4 are filled with ones, but the spare byte after the data
  // stays 0.
  b.Grow(5, 1);
  EXPECT_EQ(b.height(), 5);
  EXPECT_EQ(b.GetPixel(9, 1), 1);
  EXPECT_EQ(b.GetPixel(0, 1), 0);
  EXPECT_EQ(b.GetPixel(3, 4), 1);
  EXPECT_EQ(b.data()[b.size()], 0);  // the spare byte
  // Column x of the part is column 8 + x of the source, so column 2 would be 10, past the last
  // column 9.
  auto part = b.Extract(8, 0, 4, 3);
  EXPECT_EQ(part->GetPixel(1, 1), 1);
  EXPECT_EQ(part->GetPixel(2, 1), 0);  // outside the source
  EXPECT_EQ(part->GetPixel(0, 2), 1);
}

// Decisions coded by the test encoder come back, in several contexts and skews.
TEST(Jbig2Arith, RoundTripsDecisions) {
  std::vector<int> bits;
  uint32_t r = 12345;
  for (int i = 0; i < 20000; ++i) {
    r = r * 1103515245u + 12345u;
    const int ctx = i % 3;
    // A one comes up about once in 2, 16 or 200 decisions, so the three contexts adapt to
    // different odds.
    const int skew = ctx == 0 ? 2 : ctx == 1 ? 16 : 200;
    bits.push_back(int((r >> 16) % uint32_t(skew) == 0));
  }
  jbig2test::MQEncoder e;
  std::vector<uint8_t> cx(3);
  for (size_t i = 0; i < bits.size(); ++i)
    e.Encode(&cx, i % 3, bits[i]);
  const jbig2test::Bytes coded = e.Finish();
  JBIG2ArithDecoder d;
  d.Start(coded.data(), coded.size());
  SJbig2Context dcx[3];
  for (size_t i = 0; i < bits.size(); ++i)
    ASSERT_EQ(d.Decode(&dcx[i % 3]), bits[i]) << i;
  EXPECT_EQ(d.overrun(), 0u);
}

TEST(Jbig2Arith, IntegersAndOutOfBand) {
  // Neighbours such as 3 and 4 or 339 and 340 lie on both sides of a limit where the integer code
  // changes its length.
  const int32_t values[] = {0,    1,    3,      4,  19, 20, 83,  84,    339,         340,
                            4435, 4436, 100000, -1, -3, -4, -20, -4436, -2000000000, 2000000000};
  jbig2test::MQEncoder e;
  jbig2test::IntEncoder ie;
  for (int32_t v : values)
    ie.Encode(&e, v);
  ie.EncodeOOB(&e);
  const jbig2test::Bytes coded = e.Finish();
  JBIG2ArithDecoder d;
  d.Start(coded.data(), coded.size());
  JBIG2IntDecoder id;
  for (int32_t v : values) {
    int32_t got = 0;
    ASSERT_TRUE(id.Decode(&d, &got));
    EXPECT_EQ(got, v);
  }
  int32_t got = 0;
  EXPECT_FALSE(id.Decode(&d, &got));
}

}  // namespace
}  // namespace pdf
