// Times a whole print job: an application prints A4 pages at 300 dpi in 24 bits through a
// printer DC; the spooler plays them through tslprn's hooks into the band surface and the fake
// engine reassembles them. Reports pages per second and the ratio to copying the same page
// bytes once in memory, measured in the same run. Usage: print_job [pages] (default 10).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/SpoolerBenchSupport.h"
#include "driver/shared/Records.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

using tsl::bench::Bin;
using tsl::bench::StartSpooler;

bool Check(bool ok, const char* what) {
  return tsl::bench::Check("print_job", ok, what);
}

bool Install(const std::string& program, const std::string& root) {
  std::string engine_dir = root + "/spool/drivers/x64/3";
  fs::create_directories(engine_dir);
  fs::create_symlink(Bin(program, "fake_engine"), engine_dir + "/tslcore");
  std::u16string driver_path = win::Utf8ToUtf16(Bin(program, "tslprn.so"));
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<LPWSTR>(u"Tessaline");
  driver.pDriverPath = driver_path.data();
  if (!Check(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver), APD_COPY_ALL_FILES),
             "AddPrinterDriverEx"))
    return false;
  std::string system = root + "/system/tslport.so";
  fs::copy_file(Bin(program, "tslport.so"), system);
  fs::permissions(system, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  MONITOR_INFO_2W monitor{const_cast<LPWSTR>(u"TSL Port Monitor"), nullptr,
                          const_cast<LPWSTR>(u"tslport.so")};
  if (!Check(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)), "AddMonitor"))
    return false;
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(u"Tessaline");
  info.pPortName = const_cast<LPWSTR>(u"TSL");
  info.pDriverName = const_cast<LPWSTR>(u"Tessaline");
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!Check(printer != nullptr, "AddPrinter"))
    return false;
  // 300 dpi for every job of the printer.
  std::vector<uint8_t> dm(sizeof(DEVMODEW), 0);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  d->dmSize = sizeof(DEVMODEW);
  d->dmSpecVersion = 0x401;
  d->dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
  d->dmPrintQuality = 300;
  d->dmYResolution = 300;
  PRINTER_INFO_8W global{d};
  bool ok = Check(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&global), 0), "SetPrinter");
  ClosePrinter(printer);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  tsl::testing::ScopedMachineRoot root;
  std::string root_path = std::getenv("TSL_ROOT");
  setenv("TSL_SESSION_ID", "1", 0);
  setenv("TSL_INTERACTIVE", "1", 0);
  setenv("TSL_FAKE_ENGINE_PAGES", root_path.c_str(), 1);
  pid_t spooler = StartSpooler("print_job", argv[0]);
  if (spooler < 0 || !Install(argv[0], root_path)) {
    tsl::testing::StopSpoolerProcess(spooler);
    return 1;
  }
  spooler::InstallPrinterDcProvider();

  int stride = (kWidth * 3 + 3) & ~3;
  std::vector<uint8_t> bits(size_t(stride) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth * 3; ++x)
      bits[size_t(y) * stride + x] = static_cast<uint8_t>(x * 7 + y * 3);
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = kWidth;
  bmi.bmiHeader.biHeight = -kHeight;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;

  int status = 1;
  HANDLE printer = nullptr;
  HDC dc = CreateDCW(nullptr, u"Tessaline", nullptr, nullptr);
  if (Check(dc != nullptr, "CreateDC") &&
      Check(OpenPrinterW(u"Tessaline", &printer, nullptr), "OpenPrinter")) {
    const tsl::bench::JobTimes job = tsl::bench::TimeJob(dc, printer, pages, 120000, [&](int) {
      return StretchDIBits(dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, bits.data(), &bmi,
                           DIB_RGB_COLORS, SRCCOPY) == kHeight;
    });
    const double spooled = job.spooled, seconds = job.seconds;
    const bool ok = job.ok;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(root_path))
      if (entry.path().extension() == ".png")
        written.push_back(entry.path().string());
    if (!Check(ok && int(written.size()) == pages, "printing")) {
      std::error_code ec;
      if (fs::exists(root_path + "/fake-engine.log", ec))
        std::fprintf(
            stderr, "%s\n",
            tsl::testing::ReadFile(root_path + "/fake-engine.log").substr(0, 2000).c_str());
    } else {
      // The same page bytes copied once per page, as the floor of any print road.
      std::vector<uint8_t> target(bits.size());
      Clock::time_point copy_start = Clock::now();
      for (int i = 0; i < pages; ++i) {
        std::memcpy(target.data(), bits.data(), bits.size());
        asm volatile("" : : "r"(target.data()) : "memory");
      }
      double copy_seconds = std::chrono::duration<double>(Clock::now() - copy_start).count();
      std::printf("print_job: %d pages of %dx%d at 24 bits in %.3f s: %.2f pages/s\n", pages,
                  kWidth, kHeight, seconds, pages / seconds);
      std::printf("the application had spooled the job after %.3f s\n", spooled);
      std::printf("plain copy of the same bytes: %.2f pages/s; ratio %.1f\n", pages / copy_seconds,
                  seconds / copy_seconds);
      status = 0;
    }
  }
  tsl::bench::EndBench(printer, dc, spooler);
  return status;
}
