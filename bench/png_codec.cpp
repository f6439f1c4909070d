// PNG speed on an A4 page at 300 dpi (2480 x 3508), RGB 24-bit and 8-bit indexed: our encoder
// and decoder against libpng at the same zlib level (6) and the same filter choice (Paeth on
// every row). Each pair reports our time over libpng's as the counter "ratio".
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchRun.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngWriter.h"

namespace {

// Two synthetic pages, RGB and indexed, are made once and shared by all measurements. The encode
// benchmark runs our writer and libpng on the same page in turn within each iteration, and the
// decode benchmark lets both readers work on one file that libpng wrote beforehand. Each side's
// seconds are summed separately, and the counters are worked out from the sums after the loop.
// Require checks the results along the way.
constexpr uint32_t kWidth = 2480;
constexpr uint32_t kHeight = 3508;
constexpr int kLevel = 6;

// Rows are packed without padding, and the noise starts from a fixed value, so every run gets the
// same page. With one channel the wave value serves as a palette index.
std::vector<uint8_t> MakePage(uint32_t channels) {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * channels);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint8_t* px = &p[(size_t{y} * kWidth + x) * channels];
      // The wave stays between 28 and 228, so the cast to a byte never wraps. The blue value below
      // is at most 7 + 199 = 206.
      px[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 61.0) * std::cos(y / 83.0));
      if (channels == 3) {
        px[1] = static_cast<uint8_t>(x * 255 / kWidth);
        px[2] = static_cast<uint8_t>(((noise >> 16) & 7) + y * 200 / kHeight);
      }
    }
  }
  return p;
}

// The first call builds both pages, whichever is asked for, so it has to happen outside the timed
// sections. Later calls only return a reference.
const std::vector<uint8_t>& Page(uint32_t channels) {
  static const std::vector<uint8_t> rgb = MakePage(3);
  static const std::vector<uint8_t> indexed = MakePage(1);
  return channels == 3 ? rgb : indexed;
}

std::vector<uint8_t> OursEncode(uint32_t channels) {
  VMemStream out(nullptr, nullptr, nullptr, 1u << 24, 1u << 22);
  glib::PNGWriter writer(&out, kLevel);
  uint32_t palette[256];
  // A grey ramp with the top byte set: entry 128 is 0xFF808080. LibpngEncode uses the same greys,
  // so both files show the same picture.
  for (uint32_t i = 0; i < 256; ++i)
    palette[i] = 0xFF000000u | (i * 0x010101u);
  const glib::EFormat target = channels == 3 ? glib::EFormat::kRgb24 : glib::EFormat::kIndexed8;
  tsl::bench::Require(writer.WriteHeader(kWidth, kHeight, target, palette, 300, 300, false).ok(),
                      "our PNG header");
  std::vector<uint8_t> row(size_t{kWidth} * channels);
  for (uint32_t y = 0; y < kHeight; ++y) {
    // The writer gets a copy of the row, so the shared page stays unchanged for the next encode
    // whatever WriteRow does with its input. The copy counts in our time.
    std::memcpy(row.data(), Page(channels).data() + size_t{y} * row.size(), row.size());
    tsl::bench::Require(writer.WriteRow(row.data()).ok(), "our PNG row");
  }
  tsl::bench::Require(writer.Finish().ok(), "our PNG end");
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

// The write callback of libpng, which delivers the file in successive pieces. The pointer it
// fetches is the vector given to png_set_write_fn.
void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> LibpngEncode(uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(1u << 24);
  // Without handlers of our own, a libpng error prints a message and ends the process, so the
  // calls below need no checks.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  tsl::bench::Require(png != nullptr && info != nullptr, "libpng write set-up");
  png_set_write_fn(png, &out, Append, nullptr);
  png_set_compression_level(png, kLevel);
  // Set explicitly because libpng by default leaves palette images unfiltered.
  png_set_filter(png, 0, PNG_FILTER_PAETH);
  png_set_IHDR(png, info, kWidth, kHeight, 8,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (int i = 0; i < 256; ++i)
    palette[i] = {png_byte(i), png_byte(i), png_byte(i)};
  // A palette image needs its PLTE chunk, which has to be set before png_write_info writes the
  // chunks that precede the pixels.
  if (channels == 1)
    png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  for (uint32_t y = 0; y < kHeight; ++y) {
    png_write_row(png, Page(channels).data() + size_t{y} * kWidth * channels);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Each call starts with a new bitmap, just as LibpngDecode starts with a new pixel vector, so
// neither side reuses storage from an earlier iteration.
void OursDecode(std::vector<uint8_t>& file) {
  VMemStream in(file.data(), file.size());
  glib::PNGReader reader(&in, true);
  glib::MemoryBitmap bitmap;
  tsl::bench::Require(reader.LoadImage(&bitmap).ok(), "our PNG decode");
}

// The read position of one decode. The file is only borrowed and must outlive it.
struct Reader {
  const std::vector<uint8_t>* file;
  size_t pos;
};

void Read(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // pos never passes the end, because it advances only after this check, so the subtraction cannot
  // wrap.
  tsl::bench::Require(length <= r->file->size() - r->pos, "libpng read past the file");
  std::memcpy(data, r->file->data() + r->pos, length);
  r->pos += length;
}

void LibpngDecode(const std::vector<uint8_t>& file) {
  Reader r{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  tsl::bench::Require(png != nullptr && info != nullptr, "libpng read set-up");
  png_set_read_fn(png, &r, Read);
  png_read_info(png, info);
  // Sized for kHeight rows, so this accepts only pages of the height LibpngEncode writes. A row
  // has 7440 bytes for RGB and 2480 for indexed, whose palette indices are not expanded.
  std::vector<uint8_t> pixels(png_get_rowbytes(png, info) * kHeight);
  std::vector<png_bytep> rows(kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    rows[y] = pixels.data() + y * png_get_rowbytes(png, info);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void BM_Encode(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  (void)Page(channels);  // made once, before anything is timed
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping an encode whose result nobody reads.
    ours += tsl::bench::Seconds([&] { benchmark::DoNotOptimize(OursEncode(channels)); });
    theirs += tsl::bench::Seconds([&] { benchmark::DoNotOptimize(LibpngEncode(channels)); });
  }
  // A ratio of sums: 0.9 s against 0.6 s over three iterations gives 1.5, with 300 ms and 200 ms
  // per encode. The library's own time column covers both encoders together.
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
  state.counters["theirs_ms"] = theirs * 1e3 / static_cast<double>(state.iterations());
  // The sizes come from one more encode each, outside the timed loop.
  state.counters["bytes_ours"] = static_cast<double>(OursEncode(channels).size());
  state.counters["bytes_libpng"] = static_cast<double>(LibpngEncode(channels).size());
}

void BM_Decode(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  // Encoded before the loop, so that only decoding is timed.
  std::vector<uint8_t> file = LibpngEncode(channels);
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += tsl::bench::Seconds([&] { OursDecode(file); });
    theirs += tsl::bench::Seconds([&] { LibpngDecode(file); });
  }
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
  state.counters["theirs_ms"] = theirs * 1e3 / static_cast<double>(state.iterations());
}

// scripts/bench takes its medians over its own rounds, so one iteration per run serves it.
int Iterations() {
  // Only the presence of the variable matters, so even the value 0 selects one iteration. It is
  // read while the benchmarks are registered, before main runs.
  return std::getenv("TSL_BENCH_ONE_ITERATION") != nullptr ? 1 : 3;
}

// The argument is the channel count that the benchmark reads from state.range(0): 3 for RGB, 1 for
// indexed.
BENCHMARK(BM_Encode)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(Iterations());
BENCHMARK(BM_Decode)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(Iterations());

}  // namespace

BENCHMARK_MAIN();
