// The print road end to end: each test starts its own spooler on a fresh root with tslport,
// tslprn as the driver "Tessaline" and the fake engine as "tslcore". The test prints like an
// application through a printer DC; the fake engine checks the driver's calls, logs them and
// writes every page it reassembles, which Pillow compares with what was printed.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/DriverEntry.h"
#include "driver/DriverPDev.h"
#include "driver/JobContextLink.h"
#include "driver/JobSetup.h"
#include "driver/shared/DevMode.h"
#include "driver/shared/JobContext.h"
#include "driver/shared/Records.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "tests/support/Printers.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using tsl::testing::ReadFile;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

using tsl::testing::Lines;

// The log lines of the fake engine without their process id.
std::vector<std::string> Calls(const std::string& log) {
  std::vector<std::string> calls;
  for (const std::string& line : Lines(log)) {
    size_t space = line.find(' ');
    if (space != std::string::npos)
      calls.push_back(line.substr(space + 1));
  }
  return calls;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A test page: distinct gradients per page, as top-down 24-bit rows (blue first).
std::vector<uint8_t> PagePixels(int page, int width, int height, int* stride) {
  *stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> bits(size_t(*stride) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bits.data() + size_t(y) * *stride + size_t(x) * 3;
      p[0] = static_cast<uint8_t>((x ^ y) + page * 70);
      p[1] = static_cast<uint8_t>(y + page * 30);
      p[2] = static_cast<uint8_t>(x + page * 50);
    }
  return bits;
}

// Draws the test page `page` over the whole width x height page of `dc`; its pixels.
std::vector<uint8_t> DrawPagePixels(HDC dc, int page, int width, int height, int* stride) {
  std::vector<uint8_t> bits = PagePixels(page, width, height, stride);
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  EXPECT_EQ(StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, bits.data(), &bmi,
                          DIB_RGB_COLORS, SRCCOPY),
            height);
  return bits;
}

// The same pixels as packed RGB rows, the form Pillow hands out.
std::string Rgb(const std::vector<uint8_t>& bits, int width, int height, int stride) {
  std::string rgb;
  rgb.reserve(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = bits.data() + size_t(y) * stride + size_t(x) * 3;
      rgb.push_back(static_cast<char>(p[2]));
      rgb.push_back(static_cast<char>(p[1]));
      rgb.push_back(static_cast<char>(p[0]));
    }
  return rgb;
}

// The name of a call without its arguments.
std::string Verb(const std::string& call) {
  return call.substr(0, call.find(' '));
}

// The page record words of a JobStartPage log line.
std::vector<uint32_t> RecordOf(const std::string& call) {
  size_t end = call.find(" section");
  if (end == std::string::npos)
    end = call.find(" nosection");
  std::vector<uint8_t> bytes = FromHex(call.substr(end - 56, 56));
  std::vector<uint32_t> words(7);
  std::memcpy(words.data(), bytes.data(), 28);
  return words;
}

// How a job ended that its engine failed: the job's status and status text once it failed, and
// how long that took.
struct FailedJob {
  DWORD state = 0;
  std::string status;
  std::chrono::steady_clock::duration waited{};
};

class print_road : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() + "/fake-engine.log";
    setenv("TSL_FAKE_ENGINE_LOG", log_.c_str(), 1);
    setenv("TSL_SESSION_ID", "5", 1);
    setenv("TSL_INTERACTIVE", "1", 1);
    pid_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(pid_, 0) << "spoolsv did not start";

    std::string engine_dir = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(engine_dir);
    fs::create_symlink(Bin("fake_engine"), engine_dir + "/tslcore");
    ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("tslprn.so")));
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin("tslport.so"), u"TSL Port Monitor",
                                             u"tslport.so"));
    ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"TSL", u"Tessaline"));
    spooler::InstallPrinterDcProvider();
  }

  void TearDown() override {
    if (pid_ > 0) {
      tsl::testing::StopSpoolerProcess(pid_);
    }
    for (pid_t pid : EnginePids())
      kill(pid, SIGKILL);
    // A copied engine is this test's own; the fixture's link leads to the shared fake engine,
    // whose other runs belong to other tests (those of this test are ended above).
    const std::string engine = root_.path() + "/spool/drivers/x64/3/tslcore";
    if (!fs::is_symlink(engine))
      for (int pid : tsl::testing::ProcessesRunning(engine))
        kill(pid, SIGKILL);
  }

  std::vector<pid_t> EnginePids() {
    std::vector<pid_t> pids;
    for (const std::string& line : Lines(fs::exists(log_) ? ReadFile(log_) : ""))
      if (line.find(" start ") != std::string::npos)
        pids.push_back(std::atoi(line.c_str()));
    return pids;
  }

  void Control(const std::string& line) {
    std::ofstream(root_.path() + "/fake-engine.control", std::ios::app) << line << "\n";
  }

  // Prints one page to an engine that `control` makes fail when the page ends, and follows the
  // job until it fails; 60 s bounds a job that never does.
  FailedJob PrintToAFailingEngine(const std::string& control);

  // A device mode with public fields only: `fields` and the values given.
  static std::vector<uint8_t> DevMode(DWORD fields,
                                      SHORT orientation,
                                      SHORT paper_size,
                                      SHORT width,
                                      SHORT length) {
    std::vector<uint8_t> dm(sizeof(DEVMODEW), 0);
    auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
    d->dmSize = sizeof(DEVMODEW);
    d->dmSpecVersion = 0x401;
    d->dmFields = fields;
    d->dmOrientation = orientation;
    d->dmPaperSize = paper_size;
    d->dmPaperWidth = width;
    d->dmPaperLength = length;
    return dm;
  }

  // Puts the real engine and its macro script where the driver starts the engine, and makes
  // the folders "out" and "tmp" under the root.
  void UseRealEngine() {
    std::string engine_dir = root_.path() + "/spool/drivers/x64/3";
    fs::remove(engine_dir + "/tslcore");
    fs::copy_file(Bin("tslcore"), engine_dir + "/tslcore");
    fs::copy_file(TSL_MACRO_SCRIPT, engine_dir + "/tsl.us");
    fs::create_directories(root_.path() + "/out");
    fs::create_directories(root_.path() + "/tmp");
  }

  // A whole device mode for the real engine: output to the file name `pattern` (overwritten),
  // temporary files in "tmp", no post-print step and no watermark; `format` sets the image
  // settings.
  std::vector<uint8_t> EngineDevMode(const std::string& pattern,
                                     const std::function<void(ImageSettings*)>& format) {
    std::vector<uint8_t> dm(sizeof(DEVMODEW) + kPrivateDevModeSize, 0);
    EXPECT_NE(InitDevMode(reinterpret_cast<DEVMODEW*>(dm.data()), sizeof(DEVMODEW), dm.size()),
              nullptr);
    PrivateDevMode part;
    std::memcpy(&part, dm.data() + sizeof(DEVMODEW), sizeof(part));
    format(&part.image);
    part.output.flags = kOutputOverwrite;
    std::u16string pattern16 = win::Utf8ToUtf16(pattern);
    std::u16string temp16 = win::Utf8ToUtf16(root_.path() + "/tmp");
    std::memset(part.output.path, 0, sizeof(part.output.path));
    std::memcpy(part.output.path, pattern16.data(), pattern16.size() * 2);
    std::memset(part.options.temp_path, 0, sizeof(part.options.temp_path));
    std::memcpy(part.options.temp_path, temp16.data(), temp16.size() * 2);
    part.options.flags = 0;
    part.post_print.mode = 0;
    part.watermark.mode = 0;
    std::memcpy(dm.data() + sizeof(DEVMODEW), &part, sizeof(part));
    return dm;
  }

  // Prints `pages` through a printer DC; page i is drawn by draw(dc, i). Returns the job id.
  template <typename Draw>
  int Print(int pages,
            const std::vector<uint8_t>& devmode,
            Draw draw,
            bool send_context = false,
            bool completes = true) {
    HDC dc = CreateDCW(nullptr, u"Tessaline", nullptr, devmode.empty() ? nullptr : devmode.data());
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc)
      return 0;
    DOCINFOW doc{sizeof(DOCINFOW), u"Road", nullptr, nullptr, 0};
    int job = StartDocW(dc, &doc);
    EXPECT_GT(job, 0) << GetLastError();
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
    if (send_context)
      SendJobContext(printer, static_cast<DWORD>(job));
    if (send_context) {
      char16_t value[9];
      JobContextValueName(static_cast<DWORD>(job), value);
      DWORD type = 0, needed = 0;
      std::vector<uint8_t> data(3000);
      EXPECT_EQ(
          GetPrinterDataExW(printer, u"JobContexts", value, &type, data.data(), 3000, &needed),
          ERROR_SUCCESS);
      EXPECT_EQ(needed, kStoredJobContextSize);
    }
    for (int i = 0; i < pages; ++i) {
      EXPECT_GT(StartPage(dc), 0);
      draw(dc, i);
      EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    if (completes) {
      EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 60000))
          << QueueState(printer)
          << (fs::exists(log_) ? ReadFile(log_).substr(0, 3000) : "no engine log");
    } else {
      // Polls for the job's close; 30 s is the bound on a job that never closes.
      for (int i = 0; i < 1500 && Count("JobClose") == 0; ++i)
        usleep(20000);
    }
    ClosePrinter(printer);
    DeleteDC(dc);
    return job;
  }

  // The status texts of the jobs left in the queue, for failure messages.
  static std::string QueueState(HANDLE printer) {
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer, 0, 100, 2, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    if (!needed || !EnumJobsW(printer, 0, 100, 2, buffer.data(), needed, &needed, &returned))
      return "no jobs\n";
    std::string state;
    for (DWORD i = 0; i < returned; ++i) {
      const auto& job = reinterpret_cast<const JOB_INFO_2W*>(buffer.data())[i];
      state += "job " + std::to_string(job.JobId) + ": " +
               (job.pStatus ? win::Utf16ToUtf8(job.pStatus) : std::string("-")) + "\n";
    }
    return state;
  }

  size_t Count(const std::string& verb) {
    size_t n = 0;
    for (const std::string& call : EngineCalls())
      n += Verb(call) == verb;
    return n;
  }

  std::vector<std::string> EngineCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : Calls(fs::exists(log_) ? ReadFile(log_) : ""))
      if (call.rfind("start", 0) != 0 && call.rfind("ready", 0) != 0 && call.rfind("exit", 0) != 0)
        calls.push_back(call);
    return calls;
  }

  // The settings block of the first JobCreate.
  std::vector<uint8_t> Settings() {
    for (const std::string& call : EngineCalls())
      if (call.rfind("JobCreate ", 0) == 0) {
        std::vector<std::string> words;
        size_t start = 0;
        while (start < call.size()) {
          size_t end = call.find(' ', start);
          words.push_back(call.substr(start, end - start));
          if (end == std::string::npos)
            break;
          start = end + 1;
        }
        return words.size() > 3 ? FromHex(words[3]) : std::vector<uint8_t>();
      }
    return {};
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string log_;
  pid_t pid_ = -1;
};

TEST_F(print_road, ThreePagesArriveAsPrinted) {
  constexpr int kWidth = 1654, kHeight = 2339;  // A4 at 200 dpi
  std::vector<std::string> inputs;
  int job = Print(3, {}, [&](HDC dc, int page) {
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), kWidth);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), kHeight);
    int stride = 0;
    const std::vector<uint8_t> bits = DrawPagePixels(dc, page, kWidth, kHeight, &stride);
    std::string path = root_.path() + "/in" + std::to_string(page + 1) + ".rgb";
    std::ofstream(path, std::ios::binary) << Rgb(bits, kWidth, kHeight, stride);
    inputs.push_back(path);
  });
  ASSERT_GT(job, 0);
  std::string log = ReadFile(log_);
  EXPECT_EQ(log.find("violation"), std::string::npos) << log.substr(0, 4000);

  std::vector<std::string> verbs;
  for (const std::string& call : EngineCalls())
    verbs.push_back(Verb(call));
  std::vector<std::string> expected = {"EngineAddRef", "EngineGetProcessId", "JobCreate"};
  for (int page = 0; page < 3; ++page)
    for (const char* verb : {"JobStartPage", "JobAddStripe", "JobEndPage"})
      expected.emplace_back(verb);
  for (const char* verb : {"JobReportResult", "JobClose", "EngineRelease"})
    expected.emplace_back(verb);
  EXPECT_EQ(verbs, expected);

  const LONG stride = (1654 * 24 + 31) / 32 * 4;
  int page = 0;
  for (const std::string& call : EngineCalls()) {
    if (Verb(call) == "JobStartPage") {
      std::vector<uint8_t> record =
          FromHex(call.substr(call.rfind(' ', call.rfind(' ') - 1) + 1, 56));
      ASSERT_EQ(record.size(), 28u);
      uint32_t words[7];
      std::memcpy(words, record.data(), 28);
      EXPECT_EQ(words[0], 1654u);
      EXPECT_EQ(words[1], 2339u);
      EXPECT_EQ(words[4], uint32_t(stride));
      EXPECT_EQ(words[5], uint32_t(stride) * 2339);
      EXPECT_EQ(words[6], 1u);
      // The band surface travels once, read-only, with the first page.
      EXPECT_EQ(call.find(" section") != std::string::npos, page == 0) << call;
      ++page;
    }
    if (Verb(call) == "JobAddStripe") {
      EXPECT_EQ(call.substr(call.rfind(' ') + 1), std::to_string(stride * 2339));
    }
    if (Verb(call) == "JobReportResult") {
      EXPECT_EQ(call.substr(call.rfind(' ') + 1), "00000000");
    }
  }

  // The settings block carries the device mode's settings at their offsets.
  std::vector<uint8_t> settings = Settings();
  ASSERT_EQ(settings.size(), sizeof(JobSettings));
  JobSettings s;
  std::memcpy(&s, settings.data(), sizeof(s));
  DEVMODEW* defaults = nullptr;
  std::vector<uint8_t> fresh(sizeof(DEVMODEW) + kPrivateDevModeSize, 0);
  defaults = InitDevMode(reinterpret_cast<DEVMODEW*>(fresh.data()), sizeof(DEVMODEW), fresh.size());
  ASSERT_NE(defaults, nullptr);
  PrivateDevMode part;
  std::memcpy(&part, fresh.data() + sizeof(DEVMODEW), sizeof(part));
  EXPECT_EQ(s.format, part.image.format);
  FormatBlock block = FormatBlockOf(part.image.format);
  EXPECT_EQ(
      0, std::memcmp(s.format_block, reinterpret_cast<const uint8_t*>(&part.image) + block.offset,
                     block.length));
  EXPECT_EQ(0, std::memcmp(&s.adjust, &part.adjust, sizeof(s.adjust)));
  EXPECT_EQ(s.watermark_mode, part.watermark.mode);
  EXPECT_EQ(0, std::memcmp(&s.output, &part.output, sizeof(s.output)));
  EXPECT_EQ(0, std::memcmp(&s.post_print, &part.post_print, sizeof(s.post_print)));
  EXPECT_EQ(0, std::memcmp(&s.options, &part.options, sizeof(s.options)));
  EXPECT_EQ(std::u16string(s.document), u"Road");
  EXPECT_EQ(std::u16string(s.printer), u"Tessaline");
  EXPECT_EQ(s.job_id, uint32_t(job));
  EXPECT_EQ(s.copies, 1u);
  EXPECT_EQ(s.engine_depth, 24u);
  EXPECT_EQ(s.x_resolution, 200u);
  EXPECT_EQ(s.y_resolution, 200u);
  // Converted for the job's owner.
  EXPECT_TRUE(SameAccount(s.job_context.server_user,
                          win::Utf8ToUtf16(win::CurrentIdentity().account).c_str()))
      << win::Utf16ToUtf8(s.job_context.server_user);

  // The reassembled pages equal the printed ones.
  std::string script =
      "import sys\nfrom PIL import Image\n"
      "for i in range(3):\n"
      "  im = Image.open(sys.argv[1] + '/job1-page%d.png' % (i + 1)).convert('RGB')\n"
      "  want = open(sys.argv[1] + '/in%d.rgb' % (i + 1), 'rb').read()\n"
      "  print(im.size[0], im.size[1], im.tobytes() == want)\n";
  tsl::testing::ProgramResult result =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, root_.path()});
  EXPECT_EQ(result.out, "1654 2339 True\n1654 2339 True\n1654 2339 True\n") << result.out;
}

// The same road into the real engine: tslcore writes each page as a 24-bit BMP, which
// ImageMagick finds equal to the page printed.
TEST_F(print_road, RealEngineWritesThePagesAsPrinted) {
  constexpr int kWidth = 1654, kHeight = 2339;  // A4 at 200 dpi
  UseRealEngine();
  const std::string engine_dir = root_.path() + "/spool/drivers/x64/3";
  const std::string out = root_.path() + "/out";
  std::vector<uint8_t> dm = EngineDevMode(out + "/page&[PageNo].bmp", [](ImageSettings* image) {
    image->format = kFormatBmp;
    image->bmp.bpp = 24;
    image->bmp.flags = 0;
  });

  Print(3, dm, [&](HDC dc, int page) {
    int stride = 0;
    const std::vector<uint8_t> bits = DrawPagePixels(dc, page, kWidth, kHeight, &stride);
    std::ofstream(root_.path() + "/in" + std::to_string(page + 1) + ".ppm", std::ios::binary)
        << "P6\n"
        << kWidth << " " << kHeight << "\n255\n"
        << Rgb(bits, kWidth, kHeight, stride);
  });
  std::vector<int> engines = tsl::testing::ProcessesRunning(engine_dir + "/tslcore");
  for (int pid : engines)
    kill(pid, SIGTERM);
  EXPECT_EQ(engines.size(), 1u);

  for (int page = 1; page <= 3; ++page) {
    std::string written = out + "/page" + std::to_string(page) + ".bmp";
    ASSERT_TRUE(fs::exists(written)) << written;
    tsl::testing::ProgramResult id = tsl::testing::RunProgram(
        {tsl::testing::OracleTool("identify"), "-format", "%m %wx%h", written});
    EXPECT_EQ(id.out, "BMP3 1654x2339") << id.err;
    std::string header = ReadFile(written).substr(0, 30);
    ASSERT_EQ(header.size(), 30u);
    EXPECT_EQ(uint8_t(header[28]) | uint8_t(header[29]) << 8, 24) << "bits per pixel";
    tsl::testing::ProgramResult cmp = tsl::testing::RunProgram(
        {tsl::testing::OracleTool("compare"), "-metric", "AE",
         root_.path() + "/in" + std::to_string(page) + ".ppm", written, "null:"});
    EXPECT_EQ(cmp.exit_code, 0) << written << ": " << cmp.err;
    EXPECT_EQ(cmp.err, "0") << written;
  }
}

// A one-page PDF of `width` x `height` points (argv 2, 3) tiled with cells of 9.6 points in
// random colours, counted from the top left corner: at 150 and 300 dpi every cell edge lies on
// a pixel edge, so a page one pixel off differs along every edge.
constexpr char kCellPagePdf[] = R"(import random, sys
path, w, h = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
random.seed(7)
cell = 9.6
ops = ["1 0 0 1 0 %.4f cm" % h]
for row in range(int(h // cell) + 1):
    for col in range(int(w // cell) + 1):
        r, g, b = (random.randint(0, 255) / 255 for _ in range(3))
        ops.append("%.4f %.4f %.4f rg %.2f %.2f %.2f %.2f re f"
                   % (r, g, b, col * cell, -(row + 1) * cell, cell, cell))
content = "\n".join(ops).encode()
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents 4 0 R"
           b" /Resources << >> >>" % (w, h),
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
out, offsets = b"%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(path, "wb").write(out)
)";

// The lower PSNR in dB of the output PDF (argv 2) against the input (argv 1) over two
// regions of 400 x 400 pixels, the top left and the bottom right corner of the page, each
// drawn by pdftoppm without anti-aliasing at 4 times the print resolution (argv 3). At the
// print resolution itself pdftoppm interpolates a page image and blends every cell edge; from
// 4 times up it draws each printed pixel as a square, so a page placed exactly scores about
// 50 dB while one pixel off, or stretched by a third of a pixel over the page, scores below
// 33 dB.
constexpr char kPagePsnr[] = R"(import subprocess, sys, tempfile
import numpy as np
from PIL import Image
ref, out, dpi = sys.argv[1], sys.argv[2], 4 * int(sys.argv[3])
info = subprocess.run(["pdfinfo", ref], capture_output=True, text=True, check=True).stdout
w, h = (float(v) for v in next(l for l in info.splitlines()
                               if l.startswith("Page size:")).split()[2:5:2])
n = 400
def draw(pdf, x, y, prefix):
    subprocess.run(["pdftoppm", "-r", str(dpi), "-aa", "no", "-aaVector", "no", "-singlefile",
                    "-x", str(x), "-y", str(y), "-W", str(n), "-H", str(n), pdf, prefix],
                   check=True)
    with Image.open(prefix + ".ppm") as image:
        return np.asarray(image.convert("RGB")).astype(np.float64)
worst = 99.0
with tempfile.TemporaryDirectory() as tmp:
    for x, y in ((0, 0), (int(w / 72 * dpi) - n - 8, int(h / 72 * dpi) - n - 8)):
        a, b = draw(ref, x, y, tmp + "/in"), draw(out, x, y, tmp + "/out")
        mse = float(np.mean((a - b) ** 2))
        worst = min(worst, 99.0 if mse < 1e-9 else 10 * np.log10(255.0 * 255.0 / mse))
print(worst)
)";

// The first page's size in points as pdfinfo reports it; 0 x 0 when it reports none.
std::pair<double, double> PdfPageSize(const std::string& pdf) {
  tsl::testing::ProgramResult r =
      tsl::testing::RunProgram({tsl::testing::OracleTool("pdfinfo"), pdf});
  double w = 0, h = 0;
  const size_t at = r.out.find("Page size:");
  if (at != std::string::npos)
    std::sscanf(r.out.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

// PDF pages printed by tslpdfprint into the real engine's PDF output, A4 and Letter at two
// resolutions: each output page is the paper's exact size, and drawn by pdftoppm it matches
// the input drawn the same way.
TEST_F(print_road, PrintedPdfPagesKeepTheirPaperAndPlace) {
  UseRealEngine();
  const std::string engine_dir = root_.path() + "/spool/drivers/x64/3";
  struct Paper {
    const char* name;
    double width, height;  // points
  } papers[] = {{"a4", 210 / 25.4 * 72, 297 / 25.4 * 72}, {"letter", 612, 792}};
  for (const Paper& paper : papers) {
    const std::string input = root_.path() + "/" + paper.name + ".pdf";
    tsl::testing::ProgramResult made =
        tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", kCellPagePdf, input,
                                  std::to_string(paper.width), std::to_string(paper.height)});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (int dpi : {150, 300}) {
      const std::string name = std::string(paper.name) + "-" + std::to_string(dpi);
      SCOPED_TRACE(name);
      const std::string output = root_.path() + "/out/" + name + ".pdf";
      std::vector<uint8_t> dm = EngineDevMode(output, [](ImageSettings* image) {
        image->format = kFormatPdf;
        image->pdf.header.flags = 0;
        image->pdf.header.composition = 0;  // one page per file
        image->pdf.header.bpp = 24;
        image->pdf.compression = 7;  // Flate
      });
      auto* public_part = reinterpret_cast<DEVMODEW*>(dm.data());
      public_part->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
      public_part->dmPrintQuality = static_cast<SHORT>(dpi);
      public_part->dmYResolution = static_cast<SHORT>(dpi);
      // The user's own default device mode, which tslpdfprint starts from.
      HANDLE printer = nullptr;
      ASSERT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
      PRINTER_INFO_9W nine{public_part};
      EXPECT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&nine), 0)) << GetLastError();
      ClosePrinter(printer);

      tsl::testing::ChildProcess print(
          {Bin("tslpdfprint"), "--printer", "Tessaline", "--wait", input},
          root_.path() + "/print.out");
      // A bound on a hang only: the sanitized reader renders a 300 dpi page in seconds.
      ASSERT_TRUE(print.Wait(180000)) << "tslpdfprint did not end";
      ASSERT_EQ(print.code(), 0) << ReadFile(root_.path() + "/print.out");
      ASSERT_TRUE(fs::exists(output)) << ReadFile(root_.path() + "/print.out");

      auto [width, height] = PdfPageSize(output);
      EXPECT_NEAR(width, paper.width, 0.01);
      EXPECT_NEAR(height, paper.height, 0.01);
      tsl::testing::ProgramResult judged = tsl::testing::RunProgram(
          {tsl::testing::OraclePython(), "-c", kPagePsnr, input, output, std::to_string(dpi)});
      ASSERT_EQ(judged.exit_code, 0) << judged.err;
      EXPECT_GT(std::atof(judged.out.c_str()), 40.0) << "PSNR " << judged.out;
    }
  }
  for (int pid : tsl::testing::ProcessesRunning(engine_dir + "/tslcore"))
    kill(pid, SIGTERM);
}

// A PDF page whose image is drawn from damaged data (its JBIG2 data end inside a segment) is
// printed as drawn, and tslpdfprint says on standard error what the page lacks.
TEST_F(print_road, PdfPageDrawnFromDamagedDataPrintsWithAWarning) {
  const std::string input = tsl::testing::TestDataPath("imaging/damaged/pdf-jbig2-truncated.pdf");
  const std::string said = root_.path() + "/print.out";
  // Both output streams into the file: the engine the print starts may inherit them.
  tsl::testing::ChildProcess print({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", Bin("tslpdfprint"),
                                    "--printer", "Tessaline", "--wait", input},
                                   said);
  ASSERT_TRUE(print.Wait(180000)) << "tslpdfprint did not end";
  const std::string out = ReadFile(said);
  EXPECT_EQ(print.code(), 0) << out;
  EXPECT_NE(out.find("tslpdfprint: " + input +
                     ": page 1 is printed as drawn, not whole: image 'Im1': its JBIG2 data end "
                     "inside a segment"),
            std::string::npos)
      << out;
  EXPECT_EQ(Count("JobEndPage"), 1u);
}

TEST_F(print_road, CancelledBandAbortsTheJobWithoutEndingThePage) {
  Control("TSL_FAKE_ENGINE_CANCEL_STRIPE=2");
  Print(
      3, {}, [](HDC dc, int) { Rectangle(dc, 100, 100, 800, 900); }, false, false);
  // Print returns once the job is closed; the engine's release follows the close, and a
  // loaded machine can hold it back past the first look (30 s bounds a release that never
  // comes).
  for (int i = 0; i < 1500 && Count("EngineRelease") == 0; ++i)
    usleep(20000);
  EXPECT_EQ(Count("JobStartPage"), 2u);
  EXPECT_EQ(Count("JobAddStripe"), 2u);
  EXPECT_EQ(Count("JobEndPage"), 1u);  // page 1 only: the cancelled page is never ended
  std::vector<std::string> calls = EngineCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3].substr(calls[calls.size() - 3].rfind(' ') + 1), "01000061");
  EXPECT_EQ(Verb(calls[calls.size() - 2]), "JobClose");
  EXPECT_EQ(Verb(calls.back()), "EngineRelease");
  EXPECT_EQ(ReadFile(log_).find("violation"), std::string::npos) << ReadFile(log_);
}

FailedJob print_road::PrintToAFailingEngine(const std::string& control) {
  Control(control);
  FailedJob failed;
  HDC dc = CreateDCW(nullptr, u"Tessaline", nullptr, nullptr);
  EXPECT_NE(dc, nullptr) << GetLastError();
  if (!dc)
    return failed;
  DOCINFOW doc{sizeof(DOCINFOW), u"Failing", nullptr, nullptr, 0};
  const int job = StartDocW(dc, &doc);
  EXPECT_GT(job, 0) << GetLastError();
  EXPECT_GT(StartPage(dc), 0);
  Rectangle(dc, 100, 100, 800, 900);
  EXPECT_GT(EndPage(dc), 0);
  EXPECT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  HANDLE printer = nullptr;
  EXPECT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
  std::vector<BYTE> buffer(4096);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    DWORD needed = 0;
    if (!GetJobW(printer, static_cast<DWORD>(job), 1, buffer.data(),
                 static_cast<DWORD>(buffer.size()), &needed))
      break;  // gone: printed, or taken for cancelled
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    failed.state = info->Status;
    if (failed.state & JOB_STATUS_ERROR) {
      failed.status = info->pStatus ? win::Utf16ToUtf8(info->pStatus) : "";
      break;
    }
    usleep(50000);
  }
  failed.waited = std::chrono::steady_clock::now() - start;
  SetJobW(printer, static_cast<DWORD>(job), 0, nullptr, JOB_CONTROL_DELETE);
  ClosePrinter(printer);
  return failed;
}

// An engine that stops answering in the middle of a job (here a stopped process) fails that
// job within the machine's engine timeout, with the reason as the job's status, rather than
// holding the job and its runner for ever or passing for a cancelled job.
TEST_F(print_road, EngineThatStopsAnsweringFailsItsJobWithTheReason) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Tessaline", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD seconds = 2;
  ASSERT_EQ(RegSetValueExW(key, u"EngineTimeout", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&seconds), sizeof(seconds)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const FailedJob failed = PrintToAFailingEngine("TSL_FAKE_ENGINE_STOP_AT_END_PAGE=1");
  EXPECT_TRUE(failed.state & JOB_STATUS_ERROR) << failed.state;
  EXPECT_EQ(failed.status.rfind("the engine of ", 0), 0u) << failed.status;
  EXPECT_TRUE(failed.status.ends_with(" did not answer in 2 s")) << failed.status;
  EXPECT_LT(failed.waited, std::chrono::seconds(30));
  EXPECT_EQ(Count("JobEndPage"), 1u);
}

// An engine that dies in the middle of a job fails that job, with the page in words; it does not
// pass for cancelled, which would tell a waiting client that it printed.
TEST_F(print_road, EngineThatDiesFailsItsJob) {
  const FailedJob failed = PrintToAFailingEngine("TSL_FAKE_ENGINE_EXIT_AT_END_PAGE=1");
  EXPECT_TRUE(failed.state & JOB_STATUS_ERROR) << failed.state;
  EXPECT_EQ(failed.status.rfind("the engine of ", 0), 0u) << failed.status;
  EXPECT_TRUE(failed.status.ends_with(" ended during page 1")) << failed.status;
  EXPECT_EQ(Count("JobEndPage"), 1u);
}

// An engine that does not come up within the monitor's wait fails its job, saying so in words.
TEST_F(print_road, EngineThatDoesNotStartFailsItsJobWithTheReason) {
  const FailedJob failed = PrintToAFailingEngine("TSL_FAKE_ENGINE_START_DELAY_MS=120000");
  EXPECT_TRUE(failed.state & JOB_STATUS_ERROR) << failed.state;
  EXPECT_EQ(failed.status.rfind("the engine of ", 0), 0u) << failed.status;
  EXPECT_NE(failed.status.find(" could not be started: "), std::string::npos) << failed.status;
  EXPECT_EQ(Count("JobCreate"), 0u);
}

TEST_F(print_road, PageOverTheBandLimitArrivesInTwoEqualBands) {
  // 508 x 762 mm at 200 dpi: 4000 x 6000 pixels, 72 000 000 bytes at 24 bits.
  std::vector<uint8_t> dm =
      DevMode(DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH, 0, 256, 5080, 7620);
  // The paper comes with the DC alone: the job carries the DC's device mode to the spooler.
  Print(1, dm, [](HDC dc, int) {
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 4000);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 6000);
    Rectangle(dc, 10, 2990, 3990, 3010);
  });
  std::vector<std::string> stripes;
  for (const std::string& call : EngineCalls()) {
    if (Verb(call) == "JobStartPage") {
      // The paper in 1/10 mm rides beside the pixels.
      EXPECT_EQ(RecordOf(call),
                (std::vector<uint32_t>{4000, 6000, 5080, 7620, 12000, 36000000, 2}));
    }
    if (Verb(call) == "JobAddStripe")
      stripes.push_back(call.substr(call.rfind(' ') + 1));
  }
  EXPECT_EQ(stripes, (std::vector<std::string>{"36000000", "36000000"}));
  EXPECT_EQ(Count("JobEndPage"), 1u);
  EXPECT_EQ(ReadFile(log_).find("violation"), std::string::npos) << ReadFile(log_);
}

TEST_F(print_road, DeviceModeChangeBetweenPagesKeepsOneJob) {
  std::vector<uint8_t> landscape = DevMode(DM_ORIENTATION, DMORIENT_LANDSCAPE, 0, 0, 0);
  HDC dc = CreateDCW(nullptr, u"Tessaline", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"Turn", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_EQ(ResetDCW(dc, reinterpret_cast<DEVMODEW*>(landscape.data())), dc);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 60000));
  ClosePrinter(printer);
  DeleteDC(dc);
  EXPECT_EQ(Count("EngineAddRef"), 1u);
  EXPECT_EQ(Count("JobCreate"), 1u);
  EXPECT_EQ(Count("JobEndPage"), 2u);
  EXPECT_EQ(Count("JobClose"), 1u);
  std::vector<std::vector<uint32_t>> pages;
  for (const std::string& call : EngineCalls())
    if (Verb(call) == "JobStartPage")
      pages.push_back(RecordOf(call));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0][0], 1654u);
  EXPECT_EQ(pages[1][0], 2339u);  // the second page is landscape
  EXPECT_EQ(pages[0][2], 2100u);  // A4 in 1/10 mm, turned with the page
  EXPECT_EQ(pages[1][2], 2970u);
  EXPECT_EQ(pages[1][3], 2100u);
  EXPECT_EQ(ReadFile(log_).find("violation"), std::string::npos) << ReadFile(log_);
}

TEST_F(print_road, StoredJobContextIsReadAndDeletedAtStartDoc) {
  int job = Print(
      1, {}, [](HDC, int) {}, true);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
  char16_t value[9];
  JobContextValueName(static_cast<DWORD>(job), value);
  DWORD type = 0, needed = 0;
  BYTE data[3000];
  EXPECT_EQ(GetPrinterDataExW(printer, u"JobContexts", value, &type, data, 3000, &needed),
            ERROR_FILE_NOT_FOUND);
  ClosePrinter(printer);
  std::vector<uint8_t> settings = Settings();
  ASSERT_EQ(settings.size(), sizeof(JobSettings));
  JobSettings s;
  std::memcpy(&s, settings.data(), sizeof(s));
  JobContext sent;
  std::memset(&sent, 0, sizeof(sent));
  BuildJobContext(&sent, u"Tessaline");
  EXPECT_EQ(std::u16string(s.job_context.application), std::u16string(sent.application));
  EXPECT_EQ(std::u16string(s.job_context.user), std::u16string(sent.user));
  // Packed records: the fields are compared as copies, not bound by reference.
  EXPECT_EQ(DWORD{s.job_context.session_id}, DWORD{sent.session_id});
}

// The driver's spooler half on one device record of printer "Tessaline", enabled as the job
// runner enables it, up to the locked surface DrvStartDoc takes.
struct RenderingDevice {
  std::u16string device = u"Tessaline";
  DHPDEV pdev = nullptr;
  HDEV hdev = nullptr;
  HSURF surface = nullptr;
  SURFOBJ* so = nullptr;

  bool Enable(HANDLE printer) {
    DRVENABLEDATA data{};
    if (!EnableDriver(0x30100, sizeof(data), &data))
      return false;
    GDIINFO gdi;
    DEVINFO dev;
    pdev = DrvEnablePDEV(nullptr, nullptr, 0, nullptr, sizeof(gdi), reinterpret_cast<ULONG*>(&gdi),
                         sizeof(dev), &dev, nullptr, device.data(), printer);
    if (!pdev)
      return false;
    hdev = gdi::RegisterDevice(pdev, data, dev.hpalDefault);
    DrvCompletePDEV(pdev, hdev);
    surface = DrvEnableSurface(pdev);
    so = surface ? EngLockSurface(surface) : nullptr;
    return so != nullptr;
  }
  ~RenderingDevice() {
    if (so)
      EngUnlockSurface(so);
    if (surface)
      DrvDisableSurface(pdev);
    if (pdev)
      DrvDisablePDEV(pdev);
    if (hdev)
      gdi::UnregisterDevice(hdev);
  }
};

// The driver's spooler half run in this process (as the spooler's own user) against a job
// of a paused queue: an engine that never takes the use count fails StartDoc with
// RPC_S_SERVER_UNAVAILABLE once the wait bound has passed.
TEST_F(print_road, EngineRefusingTheUseCountFailsStartDocAfterTheBound) {
  Control("TSL_FAKE_ENGINE_REFUSE_ADDREF=1");
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Refused"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  {
    RenderingDevice rendering;
    ASSERT_TRUE(rendering.Enable(printer));
    // The bound leaves room for a second attempt even when one attempt (locating the engine,
    // binding, refusing) takes seconds on a loaded machine.
    SetEngineWaitBoundForTesting(6000);
    auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_FALSE(DrvStartDoc(rendering.so, rendering.device.data(), job));
    EXPECT_EQ(GetLastError(), 1722u);
    auto waited = std::chrono::steady_clock::now() - start;
    SetEngineWaitBoundForTesting(60000);
    EXPECT_GE(waited, std::chrono::milliseconds(6000));
    EXPECT_LT(waited, std::chrono::milliseconds(30000));
    EXPECT_GE(Count("EngineAddRef"), 2u);  // asked again after a second
    EXPECT_EQ(Count("JobCreate"), 0u);
  }
  EndDocPrinter(printer);
  ClosePrinter(printer);
}

// A job cancelled while StartDoc waits for an engine that never takes the use count ends the
// wait at the next attempt, not at the bound: the owner's next job does not wait it out.
TEST_F(print_road, CancelledJobStopsWaitingForItsEngine) {
  Control("TSL_FAKE_ENGINE_REFUSE_ADDREF=1");
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Cancelled"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  {
    RenderingDevice rendering;
    ASSERT_TRUE(rendering.Enable(printer));
    std::thread cancel([job] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      HANDLE other = nullptr;
      if (OpenPrinterW(u"Tessaline", &other, nullptr)) {
        SetJobW(other, job, 0, nullptr, JOB_CONTROL_CANCEL);
        ClosePrinter(other);
      }
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DrvStartDoc(rendering.so, rendering.device.data(), job));
    auto waited = std::chrono::steady_clock::now() - start;
    cancel.join();
    // The bound is 60 s; an attempt takes a second or a few on a loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(Count("JobCreate"), 0u);
  }
  AbortPrinter(printer);
  ClosePrinter(printer);
}

}  // namespace
