// The drawing layer: StretchDIBits HALFTONE of a 24-bit A4 page from 300 to 150 dpi, and a
// 1:1 playback of a recorded page into bands. Pillow reduces the same page with its box
// filter in the same run; the time ratio is printed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchmarkRuns.h"
#include "platform/gdi/Gdi.h"

extern char** environ;

namespace {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

// A page with detail everywhere, so that no shortcut applies.
const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    const size_t stride = (kWidth * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> bits(stride * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &bits[y * stride + 3 * static_cast<size_t>(x)];
        p[0] = static_cast<uint8_t>(x * 7 + y);
        p[1] = static_cast<uint8_t>((x ^ y) * 3);
        p[2] = static_cast<uint8_t>(y * 5 - x);
      }
    return bits;
  }();
  return page;
}

BITMAPINFO PageInfo() {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  Canvas(int w, int h, int bpp) {
    BITMAPINFO info{};
    info.bmiHeader = {
        sizeof(BITMAPINFOHEADER), w, -h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

void BM_HalftoneA4(benchmark::State& state) {
  const auto& page = Page();
  const BITMAPINFO info = PageInfo();
  Canvas out(kWidth / 2, kHeight / 2, 24);
  SetStretchBltMode(out.dc, HALFTONE);
  for (auto _ : state)
    StretchDIBits(out.dc, 0, 0, kWidth / 2, kHeight / 2, 0, 0, kWidth, kHeight, page.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
}
BENCHMARK(BM_HalftoneA4)->Unit(benchmark::kMillisecond);

// A recorded page (text-free: shapes, an image and a clip) played 1:1 into 256-row bands.
void BM_BandPlayback(benchmark::State& state) {
  HDC screen = GetDC(nullptr);
  const RECT frame{0, 0, 21000, 29700};
  HDC rec = CreateEnhMetaFileW(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  SetMapMode(rec, MM_ANISOTROPIC);
  SetWindowExtEx(rec, kWidth, kHeight, nullptr);
  SetViewportExtEx(rec, 794, 1123, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(40, 90, 200));
  HGDIOBJ old = SelectObject(rec, brush);
  for (int i = 0; i < 40; ++i)
    Ellipse(rec, 60 * i, 80 * i, 60 * i + 400, 80 * i + 300);
  const BITMAPINFO info = PageInfo();
  StretchDIBits(rec, 200, 200, 1200, 1700, 0, 0, kWidth, kHeight, Page().data(), &info,
                DIB_RGB_COLORS, SRCCOPY);
  SelectObject(rec, old);
  DeleteObject(brush);
  HENHMETAFILE mf = CloseEnhMetaFile(rec);
  Canvas band(kWidth, 256, 24);
  for (auto _ : state) {
    for (int top = 0; top < kHeight; top += 256) {
      SetViewportOrgEx(band.dc, 0, -top, nullptr);
      const RECT rect{0, 0, kWidth, kHeight};
      PlayEnhMetaFile(band.dc, mf, &rect);
    }
  }
  DeleteEnhMetaFile(mf);
}
BENCHMARK(BM_BandPlayback)->Unit(benchmark::kMillisecond);

// Pillow's box reduction of the same page, timed inside Python (without start-up).
double PillowSeconds() {
  const auto& page = Page();
  char path[] = "/tmp/gdi_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return 0;
  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  (void)!write(fd, header.data(), header.size());
  const size_t stride = (kWidth * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> row(size_t{kWidth} * 3);
  for (size_t y = 0; y < kHeight; ++y) {
    for (size_t x = 0; x < kWidth; ++x) {
      row[3 * x] = page[y * stride + 3 * x + 2];
      row[3 * x + 1] = page[y * stride + 3 * x + 1];
      row[3 * x + 2] = page[y * stride + 3 * x];
    }
    (void)!write(fd, row.data(), row.size());
  }
  close(fd);
  const std::string script =
      "import sys, time\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
      "best = 1e9\nfor _ in range(5):\n  t = time.perf_counter()\n"
      "  im.resize((im.width // 2, im.height // 2), Image.BOX)\n"
      "  best = min(best, time.perf_counter() - t)\nprint(best)\n";
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const char* argv[] = {"/usr/bin/python3", "-c", script.c_str(), path, nullptr};
  pid_t pid;
  double seconds = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
    close(pipe_fds[1]);
    char buffer[64] = {};
    (void)!read(pipe_fds[0], buffer, sizeof(buffer) - 1);
    int status;
    waitpid(pid, &status, 0);
    seconds = std::atof(buffer);
  } else {
    close(pipe_fds[1]);
  }
  close(pipe_fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  unlink(path);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tsl::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_HalftoneA4");  // in its unit, ms
  const double pillow = PillowSeconds() * 1000;
  if (ours > 0 && pillow > 0)
    std::printf("HALFTONE A4 300->150 dpi: %.1f ms, Pillow BOX %.1f ms, ratio %.2f\n", ours, pillow,
                ours / pillow);
  benchmark::Shutdown();
  return 0;
}
