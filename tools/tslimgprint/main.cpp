// tslimgprint: prints image files the way an application prints them with GDI+: each frame of
// each file is one page whose paper is the frame's physical size (its pixels at its resolution,
// 96 dpi when the file has none), with the frame drawn over the whole page.
//
//   tslimgprint [--printer NAME] [--wait] FILE...
//
// The printer is NAME, else the default printer. All files go into one job; with --wait the
// program returns once the job has left the queue. Exit codes: 0 printed (or queued), 1 a
// failure, 2 bad usage.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/kernel/Clock.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/JobWait.h"
#include "tools/cli/PageDevMode.h"
#include "tools/cli/Progress.h"

namespace {

constexpr DWORD kWaitMs = 600000;

const char kUsage[] =
    "usage: tslimgprint [--printer NAME] [--wait] [--quiet] FILE...\n"
    "\n"
    "Prints every frame of every FILE as one page of one job, on the printer NAME (else the\n"
    "default printer). With --wait it returns once the job has left the queue, showing on a\n"
    "terminal the pages printed so far. It prints \"job N\" with the job's number.\n";

// The system error of the last failed call that ErrorText described, and a line on what to do,
// for the hint after the message.
DWORD g_system_error = 0;
std::string g_hint;

int Fail(const std::string& what) {
  cli::FailText({}, what);
  if (!g_hint.empty())
    cli::Hint(g_hint);
  else if (g_system_error != 0)
    cli::SystemHint(g_system_error);
  return cli::kFailed;
}

std::string ErrorText(const std::string& what, DWORD error) {
  g_system_error = error;
  return what + ": " + cli::SystemText(error) + " (" + std::to_string(error) + ")";
}

// The job: its printer DC is made with the first page's device mode. Each page whose device
// mode differs from the page before (and the first) gets it with ResetDC, so that every page
// carries its paper into the spooled job whatever device mode the job itself starts with.
class Document {
 public:
  Document(std::u16string printer, std::u16string title)
      : printer_(std::move(printer)), title_(std::move(title)) {}
  ~Document() {
    if (dc_) {
      if (started_)
        AbortDoc(dc_);
      DeleteDC(dc_);
    }
  }
  // Starts a page with `devmode`; an error text on failure.
  std::string StartPageWith(const std::vector<uint8_t>& devmode) {
    if (!dc_) {
      dc_ = CreateDCW(nullptr, printer_.c_str(), nullptr, devmode.data());
      if (!dc_)
        return ErrorText("CreateDC", GetLastError());
      DOCINFOW doc{sizeof(DOCINFOW), title_.c_str(), nullptr, nullptr, 0};
      job_ = StartDocW(dc_, &doc);
      if (job_ <= 0)
        return ErrorText("StartDoc", GetLastError());
      started_ = true;
    }
    if (devmode != current_ &&
        ResetDCW(dc_, reinterpret_cast<const DEVMODEW*>(devmode.data())) != dc_)
      return ErrorText("ResetDC", GetLastError());
    current_ = devmode;
    if (StartPage(dc_) <= 0)
      return ErrorText("StartPage", GetLastError());
    return {};
  }
  // Ends the job; an error text on failure.
  std::string End() {
    if (!started_)
      return "nothing to print";
    started_ = false;
    if (EndDoc(dc_) <= 0)
      return ErrorText("EndDoc", GetLastError());
    return {};
  }
  HDC dc() const { return dc_; }
  int job() const { return job_; }

 private:
  std::u16string printer_, title_;
  HDC dc_ = nullptr;
  int job_ = 0;
  bool started_ = false;
  std::vector<uint8_t> current_;
};

// One frame on one page: the page takes the frame's physical size and the frame fills it,
// pixel for pixel when the printer's resolution is the frame's.
std::string PrintFrame(Document* document,
                       GpImage* image,
                       const std::vector<uint8_t>& printer_devmode) {
  UINT width = 0, height = 0;
  REAL dpi_x = 0, dpi_y = 0;
  GdipGetImageWidth(image, &width);
  GdipGetImageHeight(image, &height);
  GdipGetImageHorizontalResolution(image, &dpi_x);
  GdipGetImageVerticalResolution(image, &dpi_y);
  if (width == 0 || height == 0)
    return "empty frame";
  if (!(dpi_x > 0) || !(dpi_y > 0))
    dpi_x = dpi_y = 96;
  const double width_mm = width * 25.4 / dpi_x, height_mm = height * 25.4 / dpi_y;
  std::vector<uint8_t> devmode = cli::PageDevMode(printer_devmode, width_mm, height_mm);
  if (std::string error = document->StartPageWith(devmode); !error.empty())
    return error;
  HDC dc = document->dc();
  // The frame's size in the page's pixels.
  const double page_w = width * GetDeviceCaps(dc, LOGPIXELSX) / double(dpi_x);
  const double page_h = height * GetDeviceCaps(dc, LOGPIXELSY) / double(dpi_y);
  GpGraphics* graphics = nullptr;
  GpStatus status = GdipCreateFromHDC(dc, &graphics);
  if (status == Ok) {
    GdipSetPageUnit(graphics, UnitPixel);
    GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
    status = GdipDrawImageRect(graphics, image, 0, 0, static_cast<REAL>(std::lround(page_w)),
                               static_cast<REAL>(std::lround(page_h)));
    GdipDeleteGraphics(graphics);
  }
  if (status != Ok)
    return "drawing the frame failed (GDI+ status " + std::to_string(status) + ")";
  if (EndPage(dc) <= 0)
    return ErrorText("EndPage", GetLastError());
  return {};
}

std::string PrintFile(Document* document,
                      const std::string& file,
                      const std::vector<uint8_t>& devmode) {
  std::u16string path = win::Utf8ToUtf16(file);
  GpImage* image = nullptr;
  GpStatus status = GdipLoadImageFromFile(path.c_str(), &image);
  if (status != Ok) {
    g_hint = std::string("images are read from ") + cli::ReadFormats();
    return file + ": not an image this program reads (GDI+ status " + std::to_string(status) + ")";
  }
  UINT dimensions = 0, frames = 1;
  GUID dimension{};
  if (GdipImageGetFrameDimensionsCount(image, &dimensions) == Ok && dimensions > 0 &&
      GdipImageGetFrameDimensionsList(image, &dimension, 1) == Ok)
    GdipImageGetFrameCount(image, &dimension, &frames);
  std::string error;
  for (UINT frame = 0; frame < frames && error.empty(); ++frame) {
    if (frames > 1 && GdipImageSelectActiveFrame(image, &dimension, frame) != Ok)
      error = "frame " + std::to_string(frame + 1) + " cannot be selected";
    else
      error = PrintFrame(document, image, devmode);
  }
  GdipDisposeImage(image);
  return error.empty() ? error : file + ": " + error;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tslimgprint", kUsage, &argc, argv); done >= 0)
    return done;
  std::u16string printer;
  bool wait = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--printer" && i + 1 < argc)
      printer = win::Utf8ToUtf16(argv[++i]);
    else if (arg == "--wait")
      wait = true;
    else if (arg.rfind("--", 0) == 0)
      return cli::Usage("unknown option " + arg);
    else
      files.push_back(arg);
  }
  if (files.empty())
    return cli::Usage();
  // Every file is there before anything is asked of the printer.
  for (const std::string& file : files) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr)
      return cli::FailSystem(file, win::Win32FromErrno(errno));
    std::fclose(f);
  }
  if (printer.empty()) {
    char16_t name[256] = {};
    DWORD size = 256;
    if (!GetDefaultPrinterW(name, &size))
      return Fail(ErrorText("GetDefaultPrinter", GetLastError()));
    printer = name;
  }
  glib::BindImageFormats();
  glib::GdiPlusInit gdiplus;
  if (!gdiplus.Startup())
    return Fail("GDI+ did not start");
  spooler::InstallPrinterDcProvider();

  std::vector<uint8_t> devmode;
  if (!cli::PrinterDevMode(printer, &devmode))
    return Fail(ErrorText("printer \"" + win::Utf16ToUtf8(printer) + "\"", GetLastError()));
  std::u16string title = win::Utf8ToUtf16(files.size() == 1 ? files[0] : "Images");
  size_t slash = title.find_last_of(u'/');
  if (slash != std::u16string::npos)
    title = title.substr(slash + 1);
  Document document(printer, title);
  std::string error;
  for (const std::string& file : files) {
    error = PrintFile(&document, file, devmode);
    if (!error.empty())
      return Fail(error);  // the document aborts its job
  }
  cli::JobFollower follower;
  if (wait && !follower.Open(printer))
    return Fail(ErrorText("OpenPrinter", GetLastError()));
  error = document.End();
  if (!error.empty())
    return Fail(error);
  const int job = document.job();
  if (wait) {
    // The pages the engine has written so far, as the spooler counts them.
    cli::Progress progress("job " + std::to_string(job) + ": page");
    if (!follower.Wait(static_cast<DWORD>(job), kWaitMs, &progress, &error))
      return Fail(error);
  }
  std::printf("job %d\n", job);
  return 0;
}
