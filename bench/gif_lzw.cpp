// GIF LZW speed on an A4 page at 300 dpi (2480 x 3508) of 8-bit indices: our coder against
// giflib, encoding into memory and decoding from it. Each pair reports our time over giflib's
// as the counter "ratio".
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/BenchRun.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/GifLzw.h"

namespace {

constexpr uint32_t kWidth = 2480;
constexpr uint32_t kHeight = 3508;

const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> p(size_t{kWidth} * kHeight);
    uint32_t noise = 7;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        noise = noise * 1103515245u + 12345u;
        p[size_t{y} * kWidth + x] = static_cast<uint8_t>(
            (128 + 100 * std::sin(x / 61.0) * std::cos(y / 83.0)) + ((noise >> 16) & 3));
      }
    }
    return p;
  }();
  return page;
}

std::vector<uint8_t> OursEncode() {
  VMemStream out(nullptr, nullptr, nullptr, 1u << 23, 1u << 22);
  glib::LZWStream encoder(&out, Page().data(), kWidth, kHeight);
  tsl::bench::Require(encoder.Run(8), "our LZW encode");
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

class Sink : public glib::GifFrameDecoder {
 public:
  explicit Sink(VStream* in)
      : GifFrameDecoder(in, kWidth, kHeight, false), pixels(size_t{kWidth} * kHeight) {}
  std::vector<uint8_t> pixels;

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override {
    std::memcpy(pixels.data() + size_t{y} * kWidth, indices, count);
  }
};

void OursDecode(std::vector<uint8_t>& data) {
  VMemStream in(data.data(), data.size());
  Sink sink(&in);
  tsl::bench::Require(sink.Run(8), "our LZW decode");
  benchmark::DoNotOptimize(sink.pixels.data());
}

int Append(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

std::vector<uint8_t> GiflibEncode() {
  std::vector<uint8_t> out;
  out.reserve(1u << 23);
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Append, &error);
  tsl::bench::Require(gif != nullptr, "giflib EGifOpen");
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  tsl::bench::Require(EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
                          EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK,
                      "giflib header");
  for (uint32_t y = 0; y < kHeight; ++y) {
    tsl::bench::Require(
        EGifPutLine(gif, const_cast<GifPixelType*>(Page().data() + size_t{y} * kWidth), kWidth) ==
            GIF_OK,
        "giflib encode");
  }
  tsl::bench::Require(EGifCloseFile(gif, &error) == GIF_OK, "giflib close");
  GifFreeMapObject(map);
  return out;
}

struct Reader {
  const std::vector<uint8_t>* file;
  size_t pos;
};

int Read(GifFileType* gif, GifByteType* data, int length) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const size_t n = std::min<size_t>(length, r->file->size() - r->pos);
  std::memcpy(data, r->file->data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

void GiflibDecode(const std::vector<uint8_t>& file) {
  Reader r{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&r, Read, &error);
  tsl::bench::Require(gif != nullptr, "giflib DGifOpen");
  bool decoded = false;
  GifRecordType type;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
  while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK) {
      decoded = true;
      for (uint32_t y = 0; y < kHeight; ++y)
        decoded = decoded && DGifGetLine(gif, pixels.data() + size_t{y} * kWidth, kWidth) == GIF_OK;
      break;
    }
  }
  DGifCloseFile(gif, &error);
  tsl::bench::Require(decoded, "giflib decode");
  benchmark::DoNotOptimize(pixels.data());
}

// The LZW data of the only image in a GIF file: behind the code-size byte.
std::vector<uint8_t> LzwData(const std::vector<uint8_t>& file) {
  size_t pos = 13 + ((file[10] & 0x80) ? 3u << ((file[10] & 7) + 1) : 0);
  while (file[pos] != 0x2C)
    pos += 1;
  pos += 10;
  return std::vector<uint8_t>(file.begin() + static_cast<long>(pos) + 1, file.end());
}

void BM_Encode(benchmark::State& state) {
  (void)Page();  // made once, before anything is timed
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += tsl::bench::Seconds([] { benchmark::DoNotOptimize(OursEncode()); });
    theirs += tsl::bench::Seconds([] { benchmark::DoNotOptimize(GiflibEncode()); });
  }
  state.counters["ratio"] = ours / theirs;
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t> file = GiflibEncode();
  std::vector<uint8_t> data = LzwData(file);
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += tsl::bench::Seconds([&] { OursDecode(data); });
    theirs += tsl::bench::Seconds([&] { GiflibDecode(file); });
  }
  state.counters["ratio"] = ours / theirs;
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
