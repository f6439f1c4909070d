// Times the spooler's job runner: an application prints A4 pages at 300 dpi through a printer
// DC to the dummy driver, whose bands the spooler renders by playing the pages' EMF. Reports
// pages per second and the ratio to playing the same EMF pages directly into an A4 bitmap in
// this process, measured in the same run. Usage: print_bench [pages] (default 10).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/SpoolerBenchSupport.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300, kBand = 256;  // A4 at 300 dpi

using tsl::bench::Bin;
using tsl::bench::StartSpooler;

bool Check(bool ok, const char* what) {
  return tsl::bench::Check("print_bench", ok, what);
}

bool Install(const std::string& program, const std::string& root) {
  std::string system = root + "/system/dummymon.so";
  fs::copy_file(Bin(program, "libtsl_spooler_dummy_monitor.so"), system);
  chmod(system.c_str(), 0644);
  MONITOR_INFO_2W monitor{const_cast<LPWSTR>(u"Dummy Monitor"), nullptr,
                          const_cast<LPWSTR>(u"dummymon.so")};
  if (!Check(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)), "AddMonitor"))
    return false;
  std::u16string driver_path = win::Utf8ToUtf16(Bin(program, "libtsl_spooler_dummy_driver.so"));
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<LPWSTR>(u"Dummy Driver");
  driver.pDriverPath = driver_path.data();
  if (!Check(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver), APD_COPY_ALL_FILES),
             "AddPrinterDriverEx"))
    return false;
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(u"Dummy");
  info.pPortName = const_cast<LPWSTR>(u"DUMMY:");
  info.pDriverName = const_cast<LPWSTR>(u"Dummy Driver");
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!Check(printer != nullptr, "AddPrinter"))
    return false;
  ClosePrinter(printer);
  return true;
}

// What every page holds: a photo-like image over the page, rules, boxes and lines of text.
void DrawPage(HDC dc, const std::vector<uint8_t>& bits, const BITMAPINFO& bmi, int page) {
  StretchDIBits(dc, 0, 0, kWidth, kHeight / 3, 0, 0, kWidth / 2, kHeight / 6, bits.data(), &bmi,
                DIB_RGB_COLORS, SRCCOPY);
  HBRUSH brush = CreateSolidBrush(RGB(40 * page % 255, 120, 200));
  HGDIOBJ old_brush = SelectObject(dc, brush);
  for (int i = 0; i < 20; ++i)
    Rectangle(dc, 100 + i * 110, kHeight / 3 + 100, 180 + i * 110, kHeight / 3 + 400);
  SelectObject(dc, old_brush);
  DeleteObject(brush);
  HFONT font = CreateFontW(-50, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
  HGDIOBJ old_font = SelectObject(dc, font);
  const std::u16string line = u"The quick brown fox jumps over the lazy dog, page " +
                              win::Utf8ToUtf16(std::to_string(page + 1)) + u".";
  for (int y = kHeight / 3 + 500; y < kHeight - 200; y += 80)
    TextOutW(dc, 150, y, line.c_str(), static_cast<int>(line.size()));
  SelectObject(dc, old_font);
  DeleteObject(font);
}

// The same pages recorded as EMF, to play directly. The printer DC is the reference device, as
// for the pages the spooler plays: the records are in its 300-dpi pixels and the frame maps them
// 1:1 onto the A4 page (a screen reference would scale every record by 300/96 on playback).
std::vector<HENHMETAFILE> RecordPages(HDC reference,
                                      int pages,
                                      const std::vector<uint8_t>& bits,
                                      const BITMAPINFO& bmi) {
  std::vector<HENHMETAFILE> emfs;
  // The frame in hundredths of a millimetre: A4.
  RECT frame{0, 0, kWidth * 2540 / kDpi, kHeight * 2540 / kDpi};
  for (int i = 0; i < pages; ++i) {
    HDC dc = CreateEnhMetaFileW(reference, nullptr, &frame, nullptr);
    DrawPage(dc, bits, bmi, i);
    emfs.push_back(CloseEnhMetaFile(dc));
  }
  return emfs;
}

// Plays each page into an A4 bitmap; the seconds it took.
double PlayDirectly(const std::vector<HENHMETAFILE>& emfs) {
  BITMAPINFO target{};
  target.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &target, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT page{0, 0, kWidth, kHeight};
  Clock::time_point start = Clock::now();
  for (HENHMETAFILE emf : emfs) {
    PatBlt(dc, 0, 0, kWidth, kHeight, WHITENESS);
    PlayEnhMetaFile(dc, emf, &page);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  tsl::testing::ScopedMachineRoot root;
  std::string root_path = std::getenv("TSL_ROOT");
  // The dummy driver's page, in this process and in the spooler it starts.
  const std::string geometry = std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
                               std::to_string(kDpi) + " " + std::to_string(kBand);
  setenv("TSL_DUMMY_PAGE", geometry.c_str(), 1);
  unsetenv("TSL_DUMMY_LOG");
  pid_t spooler = StartSpooler("print_bench", argv[0]);
  if (spooler < 0 || !Install(argv[0], root_path)) {
    tsl::testing::StopSpoolerProcess(spooler);
    return 1;
  }
  spooler::InstallPrinterDcProvider();

  // A half-size image, stretched over the top third of each page.
  const int image_w = kWidth / 2, image_h = kHeight / 6;
  int stride = (image_w * 3 + 3) & ~3;
  std::vector<uint8_t> bits(size_t(stride) * image_h);
  for (int y = 0; y < image_h; ++y)
    for (int x = 0; x < image_w * 3; ++x)
      bits[size_t(y) * stride + x] = static_cast<uint8_t>(x * 7 + y * 3);
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), image_w, -image_h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};

  int status = 1;
  HANDLE printer = nullptr;
  HDC dc = CreateDCW(nullptr, u"Dummy", nullptr, nullptr);
  if (Check(dc != nullptr, "CreateDC") &&
      Check(GetDeviceCaps(dc, HORZRES) == kWidth && GetDeviceCaps(dc, LOGPIXELSX) == kDpi,
            "the dummy driver's A4 page") &&
      Check(OpenPrinterW(u"Dummy", &printer, nullptr), "OpenPrinter")) {
    const tsl::bench::JobTimes job = tsl::bench::TimeJob(dc, printer, pages, 600000, [&](int i) {
      DrawPage(dc, bits, bmi, i);
      return true;
    });
    const double spooled = job.spooled, seconds = job.seconds;
    if (Check(job.ok, "printing")) {
      std::vector<HENHMETAFILE> emfs = RecordPages(dc, pages, bits, bmi);
      double direct = PlayDirectly(emfs);
      for (HENHMETAFILE emf : emfs)
        DeleteEnhMetaFile(emf);
      std::printf(
          "print_bench: %d A4 pages at %d dpi through the dummy driver in %.3f s: %.2f "
          "pages/s\n",
          pages, kDpi, seconds, pages / seconds);
      std::printf("the application had spooled the job after %.3f s\n", spooled);
      std::printf("the same EMF pages played directly: %.2f pages/s; ratio %.2f\n", pages / direct,
                  seconds / direct);
      status = 0;
    }
  }
  tsl::bench::EndBench(printer, dc, spooler);
  return status;
}
