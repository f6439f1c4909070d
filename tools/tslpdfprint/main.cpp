// tslpdfprint: prints a PDF file the way a PDF reader prints it: each page is rendered at the
// printer's resolution and printed on paper of the page's own size (its crop box, turned by
// its rotation).
//
//   tslpdfprint [--printer NAME] [--title TEXT] [--wait] FILE
//
// The printer is NAME, else the default printer; the job's title is TEXT, else the file's name.
// A file that does not open, or a page that cannot be rendered, prints nothing; a page drawn
// but not whole is printed with a warning on stderr that says what it lacks. With --wait
// the program returns once the job has left the queue. Exit codes: 0 printed, 1 a failure,
// 2 bad usage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/document/Document.h"
#include "pdf/render/BindRenderServices.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Clock.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/JobWait.h"
#include "tools/cli/PageDevMode.h"

namespace {

// The render results of a page that was drawn: whole, or not whole (failing operators skipped,
// damaged data drawn as far as they go).
constexpr int kRenderOk = 0x52434F4B;          // "RCOK"
constexpr int kRenderPageErrors = 0x50455252;  // "PERR"
constexpr DWORD kWaitMs = 600000;

const char kUsage[] =
    "usage: tslpdfprint [--printer NAME] [--title TEXT] [--wait] FILE\n"
    "\n"
    "Prints every page of the PDF FILE on the printer NAME (else the default printer), each\n"
    "rendered at the printer's resolution on paper of the page's size. The job is called TEXT\n"
    "(else the file's name). With --wait it returns once the job has left the queue. A file\n"
    "that does not open prints nothing. It prints \"job N\" with the job's number.\n";

std::string SystemFailure(const std::string& what) {
  DWORD error = GetLastError();
  return what + ": " + cli::SystemText(error) + " (" + std::to_string(error) + ")";
}

// The open document; closed, with the library's thread state, when the program ends.
class Pdf {
 public:
  ~Pdf() {
    if (doc_)
      pdf::PDFCloseDocument(doc_);
    if (started_)
      pdf::PDFTerminate();
  }
  // False with the library's message.
  bool Open(const std::string& file, std::string* error) {
    pdf::PDFInit();
    started_ = true;
    const std::u16string path = win::Utf8ToUtf16(file);
    unsigned err = 0;
    char msg[520] = {};
    float unused = -1;
    doc_ = pdf::PDFOpenDocument(path.c_str(), 0, 0, &pages_, &err, msg, nullptr, 0, 0, &unused,
                                &unused, nullptr, 0);
    if (!doc_) {
      *error = file + ": " + (msg[0] ? std::string(msg) : std::string("not a PDF file")) +
               " (error " + std::to_string(err & 0x0FFFFFFFu) + ")";
      return false;
    }
    if (pages_ <= 0) {
      *error = file + ": the document has no pages";
      return false;
    }
    return true;
  }
  pdf::TPDFDoc* doc() const { return doc_; }
  int pages() const { return pages_; }
  // The page's paper in millimetres: its crop box turned by its rotation. The rendered
  // bitmap covers it rounded up to whole pixels, so its size is not the paper's.
  std::string PaperSize(int page, double* width_mm, double* height_mm) const {
    float media[4] = {}, crop[4] = {};
    const int err = pdf::PDFGetExactPageBoxes(doc_, page, media, crop, 0);
    if (err != 0)
      return "page " + std::to_string(page) + " has no size (error " + std::to_string(err) + ")";
    *width_mm = std::fabs(double(crop[2]) - crop[0]) * 25.4 / 72;
    *height_mm = std::fabs(double(crop[3]) - crop[1]) * 25.4 / 72;
    return {};
  }

 private:
  pdf::TPDFDoc* doc_ = nullptr;
  int pages_ = 0;
  bool started_ = false;
};

// One rendered page: a DIB section in a memory DC, freed with it.
class RenderedPage {
 public:
  ~RenderedPage() {
    if (dc_)
      DeleteDC(dc_);
    if (bitmap_)
      DeleteObject(bitmap_);
  }
  std::string Render(pdf::TPDFDoc* doc, int page, float dpi) {
    char msg[520] = {};
    int err = 0;
    if (pdf::PDFLoadPage(doc, page, &err, msg, 0, 0) == 0)
      return "page " + std::to_string(page) + ": " + msg + " (error " + std::to_string(err) + ")";
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_)
      return SystemFailure("CreateCompatibleDC");
    void* bits = nullptr;
    int bits_size = 0, result = 0;
    int size[2] = {0, 0};
    const int code = pdf::PDFRenderPage(doc, page, dc_, 0, nullptr, &bits, &bits_size, size,
                                        nullptr, dpi, dpi, &result);
    bitmap_ = static_cast<HBITMAP>(GetCurrentObject(dc_, OBJ_BITMAP));
    pdf::PDFUnloadPage(doc, page, &err, msg);
    if (code != -2) {
      bitmap_ = nullptr;  // nothing of ours was made
      return "page " + std::to_string(page) + " was not rendered (error " + std::to_string(code) +
             ")";
    }
    if (result != kRenderOk && result != kRenderPageErrors) {
      bitmap_ = nullptr;
      const std::string& why = doc->render_message();
      return "page " + std::to_string(page) +
             " was not rendered: " + (why.empty() ? std::string("the drawing failed") : why);
    }
    if (result == kRenderPageErrors)
      warning_ = "page " + std::to_string(page) +
                 " is printed as drawn, not whole: " + doc->render_message();
    if (!bitmap_ || GetObjectW(bitmap_, sizeof section_, &section_) != sizeof section_ ||
        section_.dsBm.bmBits == nullptr || section_.dsBmih.biWidth <= 0 ||
        section_.dsBmih.biHeight == 0) {
      return "page " + std::to_string(page) + ": the rendered bitmap cannot be read";
    }
    return {};
  }
  // What a page drawn but not whole lacks; empty for a page drawn whole.
  const std::string& warning() const { return warning_; }
  int width() const { return section_.dsBmih.biWidth; }
  int height() const { return std::abs(section_.dsBmih.biHeight); }
  const void* bits() const { return section_.dsBm.bmBits; }
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&section_.dsBmih); }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  DIBSECTION section_{};
  std::string warning_;
};

// The job on the printer: the DC is made with the printer's own device mode, and each page
// gets its paper through ResetDC.
class Job {
 public:
  Job(std::u16string printer, std::u16string title)
      : printer_(std::move(printer)), title_(std::move(title)) {}
  ~Job() {
    if (dc_) {
      if (started_)
        AbortDoc(dc_);
      DeleteDC(dc_);
    }
  }
  std::string Open(const std::vector<uint8_t>& devmode) {
    dc_ = CreateDCW(nullptr, printer_.c_str(), nullptr, devmode.data());
    if (!dc_)
      return SystemFailure("CreateDC");
    return {};
  }
  float Dpi() const { return static_cast<float>(GetDeviceCaps(dc_, LOGPIXELSX)); }
  std::string PrintPage(const RenderedPage& page, const std::vector<uint8_t>& devmode) {
    if (!started_) {
      DOCINFOW doc{sizeof(DOCINFOW), title_.c_str(), nullptr, nullptr, 0};
      job_ = StartDocW(dc_, &doc);
      if (job_ <= 0)
        return SystemFailure("StartDoc");
      started_ = true;
    }
    if (ResetDCW(dc_, reinterpret_cast<const DEVMODEW*>(devmode.data())) != dc_)
      return SystemFailure("ResetDC");
    if (StartPage(dc_) <= 0)
      return SystemFailure("StartPage");
    if (StretchDIBits(dc_, 0, 0, page.width(), page.height(), 0, 0, page.width(), page.height(),
                      page.bits(), page.info(), DIB_RGB_COLORS, SRCCOPY) == 0) {
      return SystemFailure("StretchDIBits");
    }
    if (EndPage(dc_) <= 0)
      return SystemFailure("EndPage");
    return {};
  }
  std::string End() {
    started_ = false;
    if (EndDoc(dc_) <= 0)
      return SystemFailure("EndDoc");
    return {};
  }
  int job() const { return job_; }

 private:
  std::u16string printer_, title_;
  HDC dc_ = nullptr;
  int job_ = 0;
  bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tslpdfprint", kUsage, &argc, argv); done >= 0)
    return done;
  std::u16string printer, title;
  bool wait = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--printer" && i + 1 < argc)
      printer = win::Utf8ToUtf16(argv[++i]);
    else if (arg == "--title" && i + 1 < argc)
      title = win::Utf8ToUtf16(argv[++i]);
    else if (arg == "--wait")
      wait = true;
    else if (arg.rfind("--", 0) == 0)
      return cli::Usage("unknown option " + arg);
    else if (file.empty())
      file = arg;
    else
      return cli::Usage("one file only");
  }
  if (file.empty())
    return cli::Usage();
  glib::BindImageFormats();
  pdf::BindRenderServices();
  std::string error;
  Pdf pdf;
  if (!pdf.Open(file, &error))
    return cli::FailText({}, error);
  if (printer.empty()) {
    char16_t name[256] = {};
    DWORD size = 256;
    if (!GetDefaultPrinterW(name, &size))
      return cli::FailText({}, SystemFailure("GetDefaultPrinter"));
    printer = name;
  }
  if (title.empty()) {
    title = win::Utf8ToUtf16(file);
    size_t slash = title.find_last_of(u'/');
    if (slash != std::u16string::npos)
      title = title.substr(slash + 1);
  }
  spooler::InstallPrinterDcProvider();
  std::vector<uint8_t> devmode;
  if (!cli::PrinterDevMode(printer, &devmode))
    return cli::FailText({}, SystemFailure("printer \"" + win::Utf16ToUtf8(printer) + "\""));
  Job job(printer, title);
  if (error = job.Open(devmode); !error.empty())
    return cli::FailText({}, error);
  const float dpi = job.Dpi() > 0 ? job.Dpi() : 300;
  for (int page = 1; page <= pdf.pages(); ++page) {
    double width_mm = 0, height_mm = 0;
    if (error = pdf.PaperSize(page, &width_mm, &height_mm); !error.empty())
      return cli::FailText({}, (file + ": ").append(error));
    RenderedPage rendered;
    if (error = rendered.Render(pdf.doc(), page, dpi); !error.empty())
      return cli::FailText({}, (file + ": ").append(error));  // the job is dropped: nothing prints
    if (!rendered.warning().empty())
      cli::Message(file, rendered.warning());
    if (error = job.PrintPage(rendered, cli::PageDevMode(devmode, width_mm, height_mm));
        !error.empty())
      return cli::FailText({}, error);
  }
  // Opened before the job ends, so that the job's end is seen however soon it comes.
  cli::JobFollower follower;
  if (wait && !follower.Open(printer))
    return cli::FailText({}, SystemFailure("OpenPrinter"));
  if (error = job.End(); !error.empty())
    return cli::FailText({}, error);
  if (wait && !follower.Wait(static_cast<DWORD>(job.job()), kWaitMs, nullptr, &error))
    return cli::FailText({}, error);
  std::printf("job %d\n", job.job());
  return 0;
}
