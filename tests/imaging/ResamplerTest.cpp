// The resampler: smooth routines against the pure-Python reference of their formulas, the
// fixed-point 32-bit routines against their arithmetic, the dispatch, nearest pixel, filters
// and errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/base/system/Memory.h"
#include "imaging/resample/Resampler.h"
#include "imaging/resample/SmoothRgba32.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

// Turns each pair of hex digits into one byte, so "0aff" gives {0x0A, 0xFF}. An empty string gives
// an empty vector, and a last digit without a partner is dropped by the halved size. A pair that
// does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

using tsl::testing::RandomBytes;

// Restores the processor level after a test changes it.
class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(int level) { Resampler::SetProcessorLevel(level); }
  // Runs on every way out of the scope, also when a failed ASSERT returns from the test early, so
  // a forced level cannot leak into the next test. It sets -1, not the level that was in force
  // before.
  ~ScopedSimdLevel() { Resampler::SetProcessorLevel(-1); }
};

TEST(Resampler, SmoothRoutinesEqualTheReference) {
  const char* source_dir = std::getenv("TSL_SOURCE_DIR");
  // A std::string built from a null pointer is undefined, so the variable has to be checked before
  // the script path is put together.
  ASSERT_NE(source_dir, nullptr);
  const auto r =
      tsl::testing::RunProgram({tsl::testing::OraclePython(),
                                std::string(source_dir) + "/tests/imaging/resample_reference.py"});
  // The script's error output goes into the failure message; without it a Python exception would
  // show up only as a wrong exit code.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream in(r.out);
  std::string word;
  int cases = 0;
  // Each case is the word "case", ten numbers, then three pairs of a tag and a hex string: source,
  // palette, expected result. Checking the first word stops the test as soon as the reader and the
  // script are out of step, before wrong fields are used as sizes.
  while (in >> word) {
    ASSERT_EQ(word, "case");
    uint32_t bits = 0;
    int32_t sw = 0, sh = 0, dw = 0, dh = 0, x = 0, y = 0, rw = 0, rh = 0, out_bits = 0;
    in >> bits >> sw >> sh >> dw >> dh >> x >> y >> rw >> rh >> out_bits;
    std::string tag, src_hex, pal_hex, exp_hex;
    in >> tag >> src_hex >> tag >> pal_hex >> tag >> exp_hex;
    const std::vector<uint8_t> src = FromHex(src_hex);
    std::vector<uint32_t> palette(256);
    // A lone "-" stands for a case without palette and leaves all 256 entries 0. Otherwise the
    // text must hold at least 2048 digits, because 1024 bytes (256 entries of 4) are copied
    // whatever its length.
    if (pal_hex != "-") {
      std::memcpy(palette.data(), FromHex(pal_hex).data(), 1024);
    }
    const std::vector<uint8_t> expected = FromHex(exp_hex);
    // The 0xCD filling makes bytes the routine did not write show up as differences. The 16 spare
    // bytes are cut off again before the comparison.
    std::vector<uint8_t> out(expected.size() + 16, 0xCD);
    // The generic routines; the 32-bit processor routines have tests of their own.
    Resampler resampler(nullptr, nullptr, 1, out_bits >= 48 ? -1 : out_bits);
    resampler.no_cpu_routines = 1;
    ASSERT_EQ(resampler.Resample(src.data(), sw, sh, bits, palette.data(), false, out.data(), dw,
                                 dh, false, x, y, rw, rh),
              kRCOK);
    out.resize(expected.size());
    EXPECT_EQ(out, expected) << "case " << cases << ": " << bits << " bits " << sw << "x" << sh
                             << " -> " << dw << "x" << dh;
    ++cases;
  }
  // Without a lower bound a script that prints nothing and exits with 0 would pass, since the loop
  // would compare no case at all.
  EXPECT_GE(cases, 17);
}

// The sample of the reducing routines, horizontal first (the level-3 form).
uint32_t SampleH(const uint8_t* img, uint32_t w, uint64_t px, uint64_t py, int b, bool one_row) {
  // Positions are 15-bit fixed point: the high bits are the column or row, the low 15 the
  // fraction, cut to a weight of 0..255. For px = 49152 the column is 1 and the weight 16384 >> 7
  // = 128, halfway to column 2.
  const uint64_t c = px >> 15;
  const uint64_t r = py >> 15;
  const uint32_t wx = (px & 32767) >> 7;
  const uint32_t wy = (py & 32767) >> 7;
  // Column c + 1 is read even when its weight is 0, so callers must keep c at or below w - 2;
  // beyond that the index runs into the next row.
  auto p = [&](uint64_t cc, uint64_t rr) { return uint32_t{img[(rr * w + cc) * 4 + b]}; };
  const uint64_t r2 = one_row ? r : r + 1;
  // Each pass drops its fraction before the next one starts, so blending vertically first could
  // give other bytes. The two weights add up to 256, which keeps every result within 0..255.
  const uint32_t top = (p(c, r) * (256 - wx) + p(c + 1, r) * wx) >> 8;
  const uint32_t bottom = (p(c, r2) * (256 - wx) + p(c + 1, r2) * wx) >> 8;
  return (bottom * wy + top * (256 - wy)) >> 8;
}

TEST(Resampler, Level3ReductionStepsBelowTwo) {
  // 200 x 200 -> 100 x 100: step (200 - 2) / 100 = 1.98, in 15-bit fixed point.
  const uint32_t w = 200;
  const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(w) * w * 4, 3);
  std::vector<uint8_t> out(size_t{100} * 100 * 4);
  ASSERT_EQ(
      ReduceRgba32Sse2(img.data(), w, w, out.data(), 100, 100, 0, nullptr, nullptr, 0, 0, w, w),
      kRCOK);
  const float fstep = 198.0f / 100.0f;
  // Whole part and fraction are converted apart: 1 << 15 = 32768 plus 0.98 * 32768 cut to 32112
  // gives a step of 64880. The cut has to match the routine, because an error of one unit grows
  // with k and j.
  const uint64_t step =
      (uint64_t{static_cast<uint32_t>(fstep)} << 15) +
      static_cast<uint32_t>((fstep - static_cast<float>(static_cast<uint32_t>(fstep))) * 32768.0f);
  for (uint32_t j = 0; j < 100; ++j) {
    for (uint32_t k = 0; k < 100; ++k) {
      const uint64_t x1 = k * step;
      const uint64_t y1 = j * step;
      // The second sample lies one whole pixel before the start of the next cell, so the two
      // samples of a cell are less than a pixel apart at a step below two. For k = 0 they are at 0
      // and 32112, for k = 99 at 6423120 and 6455232, both in column 196; column 197 is the
      // furthest one read.
      const uint64_t x2 = (k + 1) * step - 32768;
      const uint64_t y2 = (j + 1) * step - 32768;
      for (int b = 0; b < 4; ++b) {
        const uint32_t sum =
            SampleH(img.data(), w, x1, y1, b, false) + SampleH(img.data(), w, x2, y1, b, false) +
            SampleH(img.data(), w, x1, y2, b, false) + SampleH(img.data(), w, x2, y2, b, false);
        // Four bytes add up to at most 1020, so the shift by two brings the mean back into a byte,
        // rounded down.
        ASSERT_EQ(out[(j * 100 + k) * 4 + b], sum >> 2) << k << "," << j;
      }
    }
  }
  // The last source row and column are never read: changing them changes nothing.
  std::vector<uint8_t> edited = img;
  for (uint32_t i = 0; i < w; ++i) {
    edited[static_cast<size_t>((w - 1) * w + i) * 4] ^= 0xFF;
    edited[static_cast<size_t>(i * w + w - 1) * 4] ^= 0xFF;
  }
  std::vector<uint8_t> again(out.size());
  ASSERT_EQ(ReduceRgba32Sse2(edited.data(), w, w, again.data(), 100, 100, 0, nullptr, nullptr, 0, 0,
                             w, w),
            kRCOK);
  EXPECT_EQ(again, out);
}

TEST(Resampler, Level1ReductionStepsExactlyTwo) {
  const uint32_t w = 64;
  const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(w) * w * 4, 4);
  std::vector<uint8_t> out(size_t{32} * 32 * 4);
  ASSERT_EQ(ReduceRgba32Mmx(img.data(), w, w, out.data(), 32, 32, 0, nullptr, nullptr, 0, 0, w, w),
            kRCOK);
  // Whole-pixel samples: the truncated mean of each 2 x 2 block.
  for (uint32_t j = 0; j < 32; ++j) {
    for (uint32_t k = 0; k < 32; ++k) {
      for (int b = 0; b < 4; ++b) {
        auto p = [&](uint32_t c, uint32_t r) { return uint32_t{img[(r * w + c) * 4 + b]}; };
        const uint32_t sum =
            p(2 * k, 2 * j) + p(2 * k + 1, 2 * j) + p(2 * k, 2 * j + 1) + p(2 * k + 1, 2 * j + 1);
        // At a step of exactly two the positions have no fraction, so no weights are involved:
        // samples 1, 2, 3 and 5 add up to 11 and give 2.
        ASSERT_EQ(out[(j * 32 + k) * 4 + b], sum >> 2);
      }
    }
  }
  // Only horizontally (64 x 8 -> 32 x 16): two samples, shifted by one.
  std::vector<uint8_t> half(size_t{32} * 16 * 4);
  // Width is halved while height is doubled, which mixes both directions in one call. The source
  // height is passed as 8, so just the first 8 rows of the 64-row picture take part.
  ASSERT_EQ(ReduceRgba32Mmx(img.data(), w, 8, half.data(), 32, 16, 0, nullptr, nullptr, 0, 0, w, 8),
            kRCOK);
  // With four bytes per pixel, img[0] and img[4] are the first byte of columns 0 and 1 in row 0.
  // Two samples need a shift by one instead of two.
  const uint32_t first = (uint32_t{img[0]} + img[4]) >> 1;
  EXPECT_EQ(half[0], first);
}

TEST(Resampler, EnlargingFormsAgreeAndFollowTheirArithmetic) {
  const uint32_t w = 37;
  const uint32_t h = 23;
  const std::vector<uint8_t> img = RandomBytes(static_cast<size_t>(w) * h * 4, 5);
  std::vector<uint8_t> a(size_t{101} * 59 * 4);
  std::vector<uint8_t> b(a.size());
  ASSERT_EQ(EnlargeRgba32Mmx(img.data(), w, h, a.data(), 101, 59, 0, nullptr, nullptr, 0, 0, w, h),
            kRCOK);
  ASSERT_EQ(EnlargeRgba32Sse2(img.data(), w, h, b.data(), 101, 59, 0, nullptr, nullptr, 0, 0, w, h),
            kRCOK);
  EXPECT_EQ(a, b);
  // Pixel (7, 5) from its definition.
  const auto sx = static_cast<uint64_t>(36.0f / 101.0f * 32767.0f);
  const auto sy = static_cast<uint64_t>(22.0f / 59.0f * 32767.0f);
  for (int byte = 0; byte < 4; ++byte) {
    ASSERT_EQ(a[(5 * 101 + 7) * 4 + byte], SampleH(img.data(), w, 7 * sx, 5 * sy, byte, false));
  }
  // One source row: every destination row equals the first.
  std::vector<uint8_t> row(size_t{40} * 6 * 4);
  // The rectangle starts at row 3 and is one row high, so the routine has no second row of the
  // rectangle to blend with. The picture does have a row 4; using it would make the destination
  // rows differ.
  ASSERT_EQ(EnlargeRgba32Sse2(img.data(), w, h, row.data(), 40, 6, 0, nullptr, nullptr, 0, 3, w, 1),
            kRCOK);
  for (int r = 1; r < 6; ++r) {
    EXPECT_EQ(std::memcmp(row.data(), row.data() + static_cast<ptrdiff_t>(r) * 160, 160), 0);
  }
  uint8_t one[4];
  EXPECT_EQ(EnlargeRgba32Mmx(img.data(), w, h, nullptr, 1, 1, 0, nullptr, nullptr, 0, 0, w, h),
            kBADA);
  // A destination width of 0 must be refused before a step is computed, as the width is the
  // divisor.
  EXPECT_EQ(ReduceRgba32Sse2(img.data(), w, h, one, 0, 1, 0, nullptr, nullptr, 0, 0, w, h), kBADA);
}

TEST(Resampler, ThirtyTwoBitsTakeTheProcessorRoutineOfTheLevel) {
  const std::vector<uint8_t> img = RandomBytes(size_t{40} * 40 * 4, 6);
  // From 40 pixels, 20 leads to the reducing routines and 70 to the enlarging ones.
  for (const int dst : {20, 70}) {
    std::vector<uint8_t> expected(static_cast<size_t>(dst) * dst * 4);
    std::vector<uint8_t> out(expected.size());
    for (const int level : {0, 1, 3}) {
      // Declared inside the loop, so the level is set back after every round, before the next
      // round sets its own.
      ScopedSimdLevel scoped(level);
      Resampler resampler(nullptr, nullptr, 1, 32);
      ASSERT_EQ(
          resampler.Resample(img.data(), 40, 40, 32, nullptr, false, out.data(), dst, dst, false),
          kRCOK);
      // Level 0 has no direct routine to call here, so its result is compared with a second
      // resampler that has the processor routines switched off.
      if (level == 0) {
        Resampler generic(nullptr, nullptr, 1, 32);
        generic.no_cpu_routines = 1;
        std::vector<uint8_t> g(out.size());
        ASSERT_EQ(
            generic.Resample(img.data(), 40, 40, 32, nullptr, false, g.data(), dst, dst, false),
            kRCOK);
        EXPECT_EQ(out, g);
        continue;
      }
      // Mirrors the expected choice: the size picks reducing or enlarging, then level 3 picks the
      // Sse2 form and level 1 the Mmx form. Calling the routine directly on the whole 40 x 40
      // rectangle must give the same bytes as going through Resample.
      SmoothRgba32Fn fn = dst < 40 ? (level == 3 ? ReduceRgba32Sse2 : ReduceRgba32Mmx)
                                   : (level == 3 ? EnlargeRgba32Sse2 : EnlargeRgba32Mmx);
      ASSERT_EQ(
          fn(img.data(), 40, 40, expected.data(), dst, dst, 0, nullptr, nullptr, 0, 0, 40, 40),
          kRCOK);
      EXPECT_EQ(out, expected) << "level " << level << " to " << dst;
    }
  }
}

TEST(Resampler, NearestKeepsDepthAndPacksSubBytePixels) {
  // 4-bit, 5 pixels from x = 1: indices 1..5 of the row 0x01 0x23 0x45.
  const std::vector<uint8_t> src = {0x01, 0x23, 0x45};
  std::vector<uint32_t> palette(256);
  // Filled with ones so that the unused low nibble of the second byte shows whether it was really
  // cleared.
  std::vector<uint8_t> out(2, 0xFF);
  Resampler nearest(nullptr, nullptr, 0, -1);
  ASSERT_EQ(nearest.Resample(src.data(), 6, 1, 4, palette.data(), false, out.data(), 3, 1, false, 1,
                             0, 5, 1),
            kRCOK);
  // sx = 5/3: columns 0, 2, 4 of the rectangle; the odd width leaves the low nibble 0.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x13, 0x50}));
  // An unsupported depth gets a different code from each mode: 12 bits is kIERR for nearest pixel,
  // while 16 bits is kUNSF for the smooth mode.
  EXPECT_EQ(nearest.Resample(src.data(), 2, 1, 12, nullptr, false, out.data(), 1, 1, false), kIERR);
  Resampler smooth(nullptr, nullptr, 1, -1);
  EXPECT_EQ(smooth.Resample(src.data(), 1, 1, 16, nullptr, false, out.data(), 1, 1, false), kUNSF);
  // Smoothing mixes colours, not indices, so an indexed source without a palette is a bad
  // argument.
  EXPECT_EQ(smooth.Resample(src.data(), 6, 1, 4, nullptr, false, out.data(), 1, 1, false), kBADA);
  // An origin on the right edge leaves an empty rectangle.
  EXPECT_EQ(
      smooth.Resample(src.data(), 6, 1, 4, palette.data(), false, out.data(), 1, 1, false, 6, 0),
      kBADA);
  // For the same reason an indexed source comes out as RGBA32 even when no depth is asked for.
  EXPECT_EQ(smooth.GetOutputFormat(EFormat::kIndexed8), EFormat::kRgba32);
  EXPECT_EQ(smooth.GetOutputFormat(EFormat::kRgb48), EFormat::kRgb48);
  EXPECT_EQ(Resampler(nullptr, nullptr, 1, 17).GetOutputFormat(EFormat::kRgb24), EFormat::kRgba32);
  EXPECT_EQ(Resampler(nullptr, nullptr, 3, 24).GetOutputFormat(EFormat::kRgb24), EFormat::kRgba32);
}

TEST(Resampler, FiltersKeepWholePixelsAndClampOvershoot) {
  // Same-size filtering samples whole positions: the cubic and spline kernels give the source.
  const std::vector<uint8_t> img = RandomBytes(size_t{9} * 7 * 3, 8);
  for (const int mode : {2, 3, 4, 5}) {
    Resampler filter(nullptr, nullptr, mode, -1);
    std::vector<uint8_t> out(size_t{9} * 7 * 4);
    ASSERT_EQ(filter.Resample(img.data(), 9, 7, 24, nullptr, false, out.data(), 9, 7, false),
              kRCOK);
    for (size_t p = 0; p < 63; ++p) {
      // Source pixels take 3 bytes and results 4, hence the two strides; byte 0 of each of the 9 *
      // 7 = 63 pixels is compared. Mode 2 must be exact, the others may be off by one through
      // rounding.
      ASSERT_NEAR(out[p * 4], img[p * 3], mode == 2 ? 0 : 1) << mode << " pixel " << p;
      ASSERT_EQ(out[p * 4 + 3], 255);
    }
  }
  // A sharp edge overshoots with Lanczos; every byte stays within 0..255 and the window
  // position gives the source pixel (x + 1, y + 1) for the one-pixel filter.
  Resampler single(nullptr, nullptr, 9, -1);
  std::vector<uint8_t> out(size_t{4} * 3 * 4);
  ASSERT_EQ(single.Resample(img.data(), 9, 7, 24, nullptr, false, out.data(), 4, 3, false), kRCOK);
  const double sx = 9.0 / 4.0;
  const double sy = 7.0 / 3.0;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The step of 2.25 gives columns 1, 3, 5 and 7, and 7/3 down gives rows 1, 3 and 5. The
      // limits 8 and 6 are the last column and row of the source.
      const int cx = std::min(static_cast<int>(x * sx) + 1, 8);
      const int cy = std::min(static_cast<int>(y * sy) + 1, 6);
      ASSERT_EQ(out[static_cast<size_t>(y * 4 + x) * 4], img[static_cast<size_t>(cy * 9 + cx) * 3]);
    }
  }
  std::vector<uint8_t> edge(size_t{16} * 4 * 4);
  for (size_t i = 0; i < edge.size(); ++i) {
    // i / 4 is the pixel and % 16 its column, so columns 0 to 7 are 0 and 8 to 15 are 255 in all
    // four channels.
    edge[i] = (i / 4) % 16 < 8 ? 0 : 255;
  }
  Resampler lanczos(nullptr, nullptr, 6, -1);
  std::vector<uint8_t> up(size_t{40} * 4 * 4);
  ASSERT_EQ(lanczos.Resample(edge.data(), 16, 4, 32, nullptr, false, up.data(), 40, 4, false),
            kRCOK);
  std::vector<uint8_t> deep(8);
  EXPECT_EQ(lanczos.Resample(edge.data(), 2, 1, 48, nullptr, false, deep.data(), 1, 1, false),
            kUNSF);
}

// Handed to the resampler as user data: Record appends each reported position to current, and
// refuse makes it ask for a stop.
struct Calls {
  std::vector<int32_t> current;
  bool refuse = false;
};

bool Record(ProgressInfo* info) {
  auto* calls = static_cast<Calls*>(info->user_data);
  calls->current.push_back(info->current);
  // False asks the resampler to stop. Calls with a negative position still get true, so a refusal
  // applies to the work steps.
  return !(calls->refuse && info->current >= 0);
}

TEST(Resampler, ProgressFramesTheWorkAndCancels) {
  const std::vector<uint8_t> img = RandomBytes(size_t{300} * 400 * 3, 9);
  std::vector<uint8_t> out(size_t{600} * 800 * 3);
  Calls calls;
  Resampler resampler(&calls, Record, 1, 24);
  ASSERT_EQ(
      resampler.Resample(img.data(), 300, 400, 24, nullptr, false, out.data(), 600, 800, false),
      kRCOK);
  // Checked first and fatally, because front() and back() on an empty vector are undefined.
  ASSERT_GE(calls.current.size(), 3u);
  EXPECT_EQ(calls.current.front(), kProgressStart);
  EXPECT_EQ(calls.current[1], 1);
  EXPECT_EQ(calls.current.back(), kProgressEnd);
  Calls refused;
  refused.refuse = true;
  Resampler cancelled(&refused, Record, 1, 24);
  EXPECT_EQ(
      cancelled.Resample(img.data(), 300, 400, 24, nullptr, false, out.data(), 600, 800, false),
      kUSRA);
  // After the refused step no further step is reported, but the end call still comes, so a caller
  // can close its progress display on cancelling too.
  EXPECT_EQ(refused.current, (std::vector<int32_t>{kProgressStart, 1, kProgressEnd}));
  // The same size is a plain copy without calls.
  Calls none;
  Resampler copy(&none, Record, 1, 24);
  ASSERT_EQ(copy.Resample(img.data(), 300, 400, 24, nullptr, false, out.data(), 300, 400, false),
            kRCOK);
  EXPECT_TRUE(none.current.empty());
  EXPECT_EQ(std::memcmp(out.data(), img.data(), img.size()), 0);
}

TEST(Resampler, ResampleNewAllocatesAndRefusesHugeResults) {
  const std::vector<uint8_t> img = RandomBytes(size_t{4} * 4 * 3, 10);
  Resampler resampler(nullptr, nullptr, 1, 32);
  uint8_t* out = nullptr;
  ASSERT_EQ(resampler.ResampleNew(&out, img.data(), 4, 4, 24, nullptr, true, 7, 7, true), kRCOK);
  ASSERT_NE(out, nullptr);
  // The caller owns the new buffer and has to give it back with FreePages.
  FreePages(out);
  // 70000 x 70000 pixels of 4 bytes are 19.6 billion bytes, far beyond a 32-bit size.
  EXPECT_EQ(resampler.ResampleNew(&out, img.data(), 4, 4, 24, nullptr, true, 70000, 70000, true),
            kOMEM);
  // The pointer still held the freed buffer from the call above, so this shows that a failed call
  // overwrites it with null.
  EXPECT_EQ(out, nullptr);
  // This form returns the buffer itself, so null is its sign of failure; here the 12-bit source is
  // the cause.
  EXPECT_EQ(resampler.ResampleAlloc(img.data(), 4, 4, 12, nullptr, true, 7, 7, true), nullptr);
}

}  // namespace
}  // namespace glib
