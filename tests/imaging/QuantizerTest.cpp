// The whole-image quantisers: exact palettes for few colours, the two-colour gray rule and its
// inversion, palette bounds, diffusion, alpha-aware statistics, progress cancel and node
// allocation failures.
#include "imaging/color/OctreeQuantizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <vector>

#include "imaging/base/system/Memory.h"

// Fails scalar no-throw allocations of octree node blocks on demand. The counter is off (-1)
// unless a test arms it; every other allocation is forwarded to the ordinary operator new.
namespace {
int g_blocks_before_failure = -1;
int g_failed_blocks = 0;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // A node block holds 2048 nodes of about a hundred bytes each.
  const bool node_block = size > size_t{2048} * 64 && size < size_t{2048} * 256;
  if (node_block && g_blocks_before_failure >= 0) {
    if (g_blocks_before_failure == 0) {
      ++g_failed_blocks;
      return nullptr;
    }
    --g_blocks_before_failure;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace glib {
namespace {

std::vector<uint8_t> Pixels24(const std::vector<uint32_t>& colors) {
  std::vector<uint8_t> out;
  for (uint32_t c : colors) {
    out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
  }
  return out;
}

// Many distinct colours: far more than one node block's worth of nodes at depth 8.
std::vector<uint8_t> Noise24(int width, int height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  uint32_t state = 12345;
  for (uint8_t& b : pixels) {
    state = state * 1103515245u + 12345u;
    b = uint8_t(state >> 16);
  }
  return pixels;
}

int32_t RunDither(DitherQuantizer& q,
                  const std::vector<uint8_t>& source,
                  int32_t width,
                  int32_t height,
                  uint32_t bits,
                  std::vector<uint8_t>& output,
                  uint32_t* palette,
                  uint32_t colors,
                  QuantizeProgressFn progress = nullptr) {
  uint8_t* out = output.data();
  QuantizeRequest request;
  request.source = source.data();
  request.width = width;
  request.height = height;
  request.bits = bits;
  request.output = &out;
  request.palette = palette;
  request.colors = colors;
  request.progress = progress;
  return q.Quantize(request);
}

TEST(OctreeQuantizer, FewTableColoursAreExactWithCellMapping) {
  // Width 5, aligned rows of 8 bytes on both sides.
  const uint32_t table_colors[5] = {0x102030, 0x808080, 0x818181, 0xFF0000, 0x00FF00};
  std::vector<uint32_t> table(256, 0);
  for (int i = 0; i < 5; ++i) {
    table[40 + i * 3] = table_colors[i];
  }
  const int width = 5, height = 3;
  std::vector<uint8_t> source(size_t{8} * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      source[y * 8 + x] = uint8_t(40 + ((x + y) % 5) * 3);
    }
  }
  std::vector<uint8_t> output(size_t{8} * height, 0xEE);
  uint32_t palette[256] = {};
  OctreeQuantizer q(8, false, false, false);
  ASSERT_EQ(q.Quantize(source.data(), width, height, true, table.data(), output.data(), palette,
                       256, true),
            5);
  std::set<uint32_t> entries(palette, palette + 5);
  for (uint32_t c : table_colors) {
    EXPECT_EQ(entries.count(0xFF000000u | c), 1u) << std::hex << c;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      EXPECT_EQ(palette[output[y * 8 + x]], 0xFF000000u | table[source[y * 8 + x]]);
    }
    EXPECT_EQ(output[y * 8 + 7], 0xEE);  // padding is not written
  }
}

TEST(Quantizers, TwoColourGrayRuleFollowsBlackFirst) {
  // Black and white pixels, one row of 3 with aligned output (one padding byte, 0).
  const std::vector<uint32_t> colors = {0x000000, 0xFFFFFF, 0x000000};
  const std::vector<uint8_t> rgb = Pixels24(colors);
  const uint32_t table[256] = {0xFF000000u, 0xFFFFFFFFu};
  const uint8_t indices[3] = {0, 1, 0};
  for (bool dither_quantizer : {false, true}) {
    for (bool black_first : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "dither quantizer " << dither_quantizer << ", black first " << black_first);
      std::vector<uint8_t> output(4, 0);
      uint32_t palette[256] = {};
      int32_t count;
      if (dither_quantizer) {
        DitherQuantizer q(0, false, true, true, nullptr, false);
        q.black_first = black_first;
        uint8_t* out = output.data();
        QuantizeRequest request;
        request.source = rgb.data();
        request.width = 3;
        request.height = 1;
        request.bits = 24;
        request.output = &out;
        request.palette = palette;
        request.colors = 2;
        request.output_aligned = true;
        count = q.Quantize(request);
      } else {
        OctreeQuantizer q(0, false, true, false);
        q.black_first = black_first;
        count = q.Quantize(indices, 3, 1, false, table, output.data(), palette, 2, true);
      }
      ASSERT_EQ(count, 2);
      EXPECT_EQ(palette[0], black_first ? 0xFF000000u : 0xFFFFFFFFu);
      EXPECT_EQ(palette[1], black_first ? 0xFFFFFFFFu : 0xFF000000u);
      const uint8_t black = black_first ? 0 : 1;
      EXPECT_EQ(output[0], black);
      EXPECT_EQ(output[1], 1 - black);
      EXPECT_EQ(output[2], black);
      // Only the inverting case flips the padding byte.
      EXPECT_EQ(output[3], black_first ? 0 : 1);
    }
  }
}

TEST(DitherQuantizer, PaletteStaysWithinTheColourCount) {
  const int width = 97, height = 61;
  const std::vector<uint8_t> rgb = Noise24(width, height);
  struct Case {
    uint32_t colors;
    bool dither;
    bool search;
  };
  for (const Case& c : {Case{16, false, true}, Case{16, true, true}, Case{2, false, false},
                        Case{256, true, false}, Case{1, true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << c.colors << " colours, dither " << c.dither << ", search " << c.search);
    DitherQuantizer q(0, c.dither, false, c.search, nullptr, false);
    std::vector<uint8_t> output(size_t(width) * height, 0xEE);
    uint32_t palette[256] = {};
    const int32_t count = RunDither(q, rgb, width, height, 24, output, palette, c.colors);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, int32_t(c.colors));
    for (uint8_t i : output) {
      ASSERT_LT(i, count);
    }
  }
}

TEST(DitherQuantizer, DiffusionKeepsTheMeanOfAGradient) {
  // A horizontal gray ramp over 64-bit pixels (high bytes carry the value) dithered to black
  // and white: each band of columns comes out with about its own share of white.
  const int width = 256, height = 64;
  std::vector<uint8_t> source(size_t(width) * height * 8, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &source[(size_t(y) * width + x) * 8];
      for (int k = 0; k < 3; ++k) {
        p[ptrdiff_t{2} * k] = 0x5A;  // low bytes are ignored
        p[2 * k + 1] = uint8_t(x);
      }
      p[7] = 0xFF;
    }
  }
  DitherQuantizer q(0, true, true, true, nullptr, false);
  q.black_first = true;
  std::vector<uint8_t> output(size_t(width) * height);
  uint32_t palette[256] = {};
  ASSERT_EQ(RunDither(q, source, width, height, 64, output, palette, 2), 2);
  ASSERT_EQ(palette[0], 0xFF000000u);
  for (int band = 0; band < width; band += 32) {
    double white = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = band; x < band + 32; ++x) {
        white += output[size_t(y) * width + x];
      }
    }
    const double expected = (band + 15.5) / 255.0;
    EXPECT_NEAR(white / (32.0 * height), expected, 0.03) << "band " << band;
  }
}

TEST(DitherQuantizer, TransparentImageWithAlphaAwareStatistics) {
  std::vector<uint8_t> rgba = {10, 20, 30, 127, 40, 50, 60, 0, 70, 80, 90, 5};
  DitherQuantizer q(0, true, false, true, nullptr, false);
  q.alpha_aware = true;
  std::vector<uint8_t> output(3, 0xEE);
  uint32_t palette[256];
  palette[0] = 0x12345678u;
  EXPECT_EQ(RunDither(q, rgba, 3, 1, 32, output, palette, 256), 1);
  EXPECT_EQ(palette[0], 0u);
  EXPECT_EQ(output, std::vector<uint8_t>(3, 0));

  // Alpha-aware statistics leave translucent colours out of the palette but map every pixel.
  rgba[3] = 200;
  DitherQuantizer q2(0, false, false, true, nullptr, false);
  q2.alpha_aware = true;
  EXPECT_EQ(RunDither(q2, rgba, 3, 1, 32, output, palette, 256), 1);
  EXPECT_EQ(palette[0], 0xFF1E140Au);
  EXPECT_EQ(output, std::vector<uint8_t>(3, 0));
}

TEST(DitherQuantizer, RefusesUnsupportedBitsAndBadArguments) {
  const std::vector<uint8_t> rgb = Pixels24({0x010203, 0x040506});
  std::vector<uint8_t> output(2);
  uint32_t palette[256];
  DitherQuantizer q(0, false, false, true, nullptr, false);
  for (uint32_t bits : {0u, 8u, 16u, 30u}) {
    EXPECT_EQ(RunDither(q, rgb, 2, 1, bits, output, palette, 256), -1) << bits;
  }
  EXPECT_EQ(RunDither(q, rgb, -2, 1, 24, output, palette, 256), -1);
}

struct ProgressLog {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  int answer_false_at = -1;
};

bool LogProgress(void* user, uint32_t phase, uint32_t percent) {
  auto* log = static_cast<ProgressLog*>(user);
  log->calls.emplace_back(phase, percent);
  return int(log->calls.size()) - 1 != log->answer_false_at;
}

TEST(DitherQuantizer, ProgressPhasesAndCancel) {
  // 400 x 400 pixels get two progress steps.
  const int width = 400, height = 400;
  const std::vector<uint8_t> rgb = Noise24(width, height);
  std::vector<uint8_t> output(size_t(width) * height);
  uint32_t palette[256];
  {
    ProgressLog log;
    DitherQuantizer q(0, false, false, true, &log, false);
    ASSERT_GT(RunDither(q, rgb, width, height, 24, output, palette, 16, &LogProgress), 0);
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0], std::make_pair(30u, 0u));
    EXPECT_EQ(log.calls[1], std::make_pair(30u, 15u));
    EXPECT_EQ(log.calls[2].first, 100u);
    EXPECT_EQ(log.calls[2].second, 30u);
  }
  for (int stop : {0, 1, 2}) {
    ProgressLog log;
    log.answer_false_at = stop;
    // With allocate-output the buffer is freed again and the pointer left alone.
    DitherQuantizer q(0, false, false, true, &log, true);
    uint8_t* out = nullptr;
    QuantizeRequest request;
    request.source = rgb.data();
    request.width = width;
    request.height = height;
    request.bits = 24;
    request.output = &out;
    request.palette = palette;
    request.colors = 16;
    request.progress = &LogProgress;
    EXPECT_EQ(q.Quantize(request), -1) << stop;
    EXPECT_EQ(out, nullptr);
  }
}

TEST(DitherQuantizer, AllocatesTheOutputOnRequest) {
  const std::vector<uint8_t> rgb = Pixels24({0x010203, 0xF0E0D0, 0x010203});
  uint32_t palette[256];
  DitherQuantizer q(0, false, false, true, nullptr, true);
  uint8_t* out = nullptr;
  QuantizeRequest request;
  request.source = rgb.data();
  request.width = 3;
  request.height = 1;
  request.bits = 24;
  request.output = &out;
  request.palette = palette;
  request.output_aligned = true;
  ASSERT_EQ(q.Quantize(request), 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], out[2]);
  EXPECT_NE(out[0], out[1]);
  EXPECT_EQ(out[3], 0);  // padding of the new buffer is zeroed
  MemDelete(out);
}

TEST(ProgressAdapter, ForwardsPercentAndRecordsCancel) {
  static bool answer;
  ProgressInfo info(100, nullptr, "Quantize...", nullptr);
  uint8_t cancelled = 0;
  QuantizeProgressRecord record{[](ProgressInfo*) { return answer; }, &info, &cancelled};
  answer = true;
  EXPECT_TRUE(QuantizeProgressAdapter(&record, 30, 12));
  EXPECT_EQ(info.current, 13);
  EXPECT_EQ(cancelled, 0);
  answer = false;
  EXPECT_FALSE(QuantizeProgressAdapter(&record, 100, 99));
  EXPECT_EQ(cancelled, 1);
}

TEST(Quantizers, NodeAllocationFailureReturnsMinusOne) {
  // The first block holds the root; the noise needs several more.
  const int width = 64, height = 64;
  const std::vector<uint8_t> rgb = Noise24(width, height);
  std::vector<uint8_t> indices(size_t(width) * height);
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = i * 0x010203u;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    indices[b] = uint8_t(b);
  }
  for (int blocks : {0, 1}) {
    SCOPED_TRACE(blocks);
    std::vector<uint8_t> output(size_t(width) * height);
    uint32_t palette[256];
    g_failed_blocks = 0;
    g_blocks_before_failure = blocks;
    DitherQuantizer dq(8, true, false, true, nullptr, false);
    const int32_t dither_result = RunDither(dq, rgb, width, height, 24, output, palette, 256);
    g_blocks_before_failure = blocks;
    OctreeQuantizer oq(8, false, false, true);
    // 256 table colours need one block only, so only the root's block can fail here.
    const int32_t octree_result = oq.Quantize(indices.data(), width, height, false, table.data(),
                                              output.data(), palette, 256, false);
    g_blocks_before_failure = -1;
    EXPECT_EQ(dither_result, -1);
    EXPECT_EQ(octree_result, blocks == 0 ? -1 : 256);
    EXPECT_EQ(g_failed_blocks, blocks == 0 ? 2 : 1);
  }
  // Without injected failures the same calls succeed.
  std::vector<uint8_t> output(size_t(width) * height);
  uint32_t palette[256];
  DitherQuantizer dq(8, true, false, true, nullptr, false);
  EXPECT_GT(RunDither(dq, rgb, width, height, 24, output, palette, 256), 1);
}

}  // namespace
}  // namespace glib
