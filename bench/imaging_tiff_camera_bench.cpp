// Decode and development of a 12 MP synthetic DNG (4000 x 3000 CFA, 16-bit samples) per
// demosaic method, reported against the plain read of the same 16-bit samples as a grey TIFF
// ("vs_plain_read").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchmarkRuns.h"
#include "imaging/base/VMemStream.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/tiff/read/Reader.h"

namespace {

// Builds two in-memory TIFF files with identical samples, one tagged as a CFA DNG and one as plain
// grey, and times how long the reader takes to decode them. The grey decode is measured once and
// cached as the baseline, while the DNG is decoded once per demosaic method. Both files are built
// before any clock starts, so the figures cover decoding alone.
constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A little-endian TIFF of one strip of 16-bit samples; a CFA DNG or a grey image.
std::vector<uint8_t> MakeFile(bool dng) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  const uint32_t strip_at = 8;
  uint32_t seed = 1;
  for (uint32_t r = 0; r < kHeight; ++r) {
    for (uint32_t c = 0; c < kWidth; ++c) {
      seed = seed * 1664525 + 1013904223;
      // Checkerboard of 400 x 300 blocks plus a ramp and noise; the largest sum is 30000 + 3999 +
      // 1023 = 35022, so a sample fits 16 bits.
      const uint32_t base = ((r / 300 + c / 400) & 1 ? 30000 : 9000) + (r * 7 + c * 3) % 4000;
      Put16(&out, base + (seed >> 22));
    }
  }
  const uint32_t ifd = static_cast<uint32_t>(out.size());
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // TIFF wants directory entries in ascending tag order, so the DNG tags, all higher, can simply
  // be appended.
  std::vector<Entry> entries = {
      {256, 4, 1, kWidth}, {257, 4, 1, kHeight},           {258, 3, 1, 16},
      {259, 3, 1, 1},      {262, 3, 1, dng ? 32803u : 1u}, {273, 4, 1, strip_at},
      {277, 3, 1, 1},      {278, 4, 1, kHeight},           {279, 4, 1, kWidth * kHeight * 2}};
  if (dng) {
    entries.push_back({33421, 3, 2, 2 | 2 << 16});
    // Written low byte first this gives 0, 1, 1, 2: a red, green, green, blue 2 x 2 cell.
    entries.push_back({33422, 1, 4, 0x02010100});
    entries.push_back({50706, 1, 4, 0x00000401});
  }
  Put16(&out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    Put16(&out, e.tag);
    Put16(&out, e.type);
    Put32(&out, e.count);
    Put32(&out, e.value);
  }
  Put32(&out, 0);
  // Fills the directory offset left as zero in the header; it is known only after the strip, at 8
  // + 24000000 = 24000008.
  std::memcpy(out.data() + 4, &ifd, 4);
  return out;
}

double Decode(const std::vector<uint8_t>& file, int method) {
  std::vector<uint8_t> copy = file;
  VMemStream in(copy.data(), copy.size());
  glib::Libtiff::Reader reader(&in, nullptr, nullptr);
  tsl::bench::Require(reader.ReadAll(), "reading the DNG's tags");
  reader.rawEightBit = 0;
  reader.rawDemosaic = method;
  glib::MemoryBitmap bitmap;
  // Copying the file and reading its tags stay outside the measured span.
  const auto start = std::chrono::steady_clock::now();
  tsl::bench::Require(reader.DecodeImage(&bitmap, -1, -1).ok(), "DNG decode");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::vector<uint8_t>& Dng() {
  static const std::vector<uint8_t> file = MakeFile(true);
  return file;
}

double PlainSeconds() {
  static const double seconds = Decode(MakeFile(false), 0);
  return seconds;
}

void BM_DngDecode(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  tsl::bench::TimeRunsAgainst(
      state, "vs_plain_read", [&] { return Decode(Dng(), method); }, PlainSeconds);
}

BENCHMARK(BM_DngDecode)
    ->ArgName("method")
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
