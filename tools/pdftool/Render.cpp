// pdftool render IN.pdf OUT [--first N] [--count N] [--dpi X[,Y]] [--thumbnail]
// [--password PW] [--times] [--fonts] [--budget STEPS]: pages drawn through the format registry's
// PDF front end (LoadPDFImageData, or LoadPDFImageThumbnail for the first page) and saved by OUT's
// extension (the range in one opening of the document, each page saved and freed as it is done);
// "%d" in OUT numbers one file per page from 1, else all pages go into OUT. --times prints each
// page's render time, --fonts each font a page uses, as loaded or mapped to an installed face;
// --budget sets the work one page may ask for (pdf::SetPageWorkBudget). A page drawn with
// failing operators skipped is kept with a warning on stderr; a range past the last page draws
// the pages that exist and says how many there are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/formats/pdf/Pdf.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/FilterManager.h"
#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/WorkBudget.h"
#include "pdf/core/document/Document.h"
#include "pdf/render/content/ContentInterpreter.h"
#include "pdf/render/content/OutputDev.h"
#include "pdf/render/text/TextDrawer.h"
#include "platform/gdi/Gdi.h"
#include "platform/win/CodePage.h"
#include "tools/cli/Cli.h"
#include "tools/cli/ImageInput.h"
#include "tools/pdftool/ReadCommon.h"
#include "tools/pdftool/Subcommands.h"

namespace pdftool {
namespace {

std::unique_ptr<glib::ImageSave> SaveOptionsFor(uint32_t id) {
  switch (id) {
    case glib::kFormatBMP:
      return std::make_unique<glib::BMPSave>();
    case glib::kFormatPNG:
      return std::make_unique<glib::PNGSave>();
    case glib::kFormatTIF:
      return std::make_unique<glib::TIFSave>();
    case glib::kFormatJPG:
      return std::make_unique<glib::JPGSave>();
    case glib::kFormatTGA:
      return std::make_unique<glib::TGASave>();
    case glib::kFormatPCX:
      return std::make_unique<glib::PCXSave>();
    default:
      return nullptr;
  }
}

std::string PageName(const std::string& pattern, int page) {
  const size_t at = pattern.find("%d");
  if (at == std::string::npos)
    return pattern;
  return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

// The fonts of one page: the page drawn at a low resolution, then the text drawer's list.
void PrintFonts(const std::string& in, int page, const std::string& password) {
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  char msg[520] = {};
  // The library takes the password's Windows-1252 form, as the page loader gives it.
  pdf::TPDFDoc* doc = OpenDocumentFile(in, Cp1252(password), false, &pages, &err, msg);
  if (doc != nullptr) {
    int e = 0;
    if (pdf::PDFLoadPage(doc, page, &e, msg, 0, 0)) {
      HDC screen = GetDC(nullptr);
      HDC dc = CreateCompatibleDC(screen);
      ReleaseDC(nullptr, screen);
      void* bits = nullptr;
      int size[2] = {}, bits_size = 0, result = 0;
      pdf::PDFRenderPage(doc, page, dc, 0, nullptr, &bits, &bits_size, size, nullptr, 9, 9,
                         &result);
      HGDIOBJ bitmap = bits != nullptr ? GetCurrentObject(dc, OBJ_BITMAP) : nullptr;
      DeleteDC(dc);
      if (bitmap != nullptr)
        DeleteObject(bitmap);
      if (auto* interpreter = dynamic_cast<pdf::TContentInterpreter*>(doc->interpreter()))
        for (const std::string& line : interpreter->output()->text_drawer()->Describe())
          std::printf("page %d font %s\n", page, line.c_str());
      pdf::PDFUnloadPage(doc, page, &e, msg);
    }
    pdf::PDFCloseDocument(doc);
  }
  pdf::PDFTerminate();
}

// A page that was not drawn. The loader answers IERR for any page it could not draw, with
// the reason in its detail ("page N: why"): that reason is the message, which the code's text
// ("Internal error") would only obscure. Other codes, and IERR without a reason, keep their text.
void ReportPageFailure(const std::string& in,
                       long page,
                       glib::ERetcode rc,
                       const std::string& why) {
  if (rc != glib::kIERR || why.empty()) {
    cli::Fail(in + " page " + std::to_string(page), rc, why);
    return;
  }
  const std::string named = "page " + std::to_string(page) + ": ";
  cli::FailText(in, why.rfind(named, 0) == 0 ? why : named + why);
}

// A document the library refuses: its words on the structure at fault are the message.
int OpenFailure(const std::string& in, unsigned err, const char* msg) {
  if (err != 144 && msg[0] != 0)
    return cli::FailText(in, msg);
  return cli::Fail(in, err == 144 ? glib::kIPSW : glib::kIERR, msg);
}

// The range's last page from the document's page count, or the exit code when --first is past
// the end. Pages past the end are not asked for: the ones that exist are drawn and the count said.
int RangeEnd(const std::string& in, long first, long count, int pages, long* last) {
  if (first > pages)
    return cli::FailText(
        in, "has " + std::to_string(pages) + " page(s), none from page " + std::to_string(first));
  // A count beyond the pages is cut before the sum, which it could otherwise overflow.
  *last = count < 0 ? pages : first + std::min<long>(count, pages + 1L) - 1;
  if (*last > pages) {
    std::fprintf(stderr, "pdftool: %s has %d page(s); pages %ld to %d are drawn\n",
                 cli::Shown(in).c_str(), pages, first, pages);
    *last = pages;
  }
  return 0;
}

// A range drawn in one opening of the document: the loader tells of each page as it is
// done, and the page is reported, saved and freed then, so one page at a time is held.
struct SPageRun {
  const std::string* in = nullptr;
  const std::string* out = nullptr;
  glib::PDFLoad* load = nullptr;
  long first = 1, count = -1;
  glib::ImageDataExchange* data = nullptr;
  glib::ImageSave* options = nullptr;
  glib::FormatFunctions out_fn;
  gen::basic_string<char>* detail = nullptr;
  bool numbered = false, times = false;
  std::chrono::steady_clock::time_point start;
  int failures = 0;
  int told = 0;
  int exit = 0;  // the exit code of a failure that ends the run (opening, range, save)
};

// The opened document's page count checks and narrows the range before any page is drawn.
glib::ERetcode Opened(void* user, bool opened, int32_t pages, uint32_t error, const char* why) {
  auto* run = static_cast<SPageRun*>(user);
  if (!opened) {
    run->exit = OpenFailure(*run->in, error, why);
    return glib::kRCOK;
  }
  long last = 0;
  run->exit = RangeEnd(*run->in, run->first, run->count, pages, &last);
  if (run->exit != 0)
    return glib::kUSRA;
  run->load->pageCount = static_cast<int32_t>(last - run->first + 1);
  return glib::kRCOK;
}

glib::ERetcode PageDone(void* user, uint32_t page, glib::ERetcode rc, const char* why) {
  auto* run = static_cast<SPageRun*>(user);
  ++run->told;
  glib::OwnLoadedPages(run->data);
  const auto now = std::chrono::steady_clock::now();
  if (run->times)
    std::printf("page %u %.1f ms\n", page,
                std::chrono::duration<double, std::milli>(now - run->start).count());
  run->start = now;
  if (!rc.ok()) {
    ReportPageFailure(*run->in, page, rc, why);
    ++run->failures;
    return glib::kRCOK;
  }
  // A page drawn with skipped operators: kept, with a warning.
  if (why[0] != 0)
    std::fprintf(stderr, "pdftool: warning: %s %s\n", cli::Shown(*run->in).c_str(), why);
  if (!run->numbered)
    return glib::kRCOK;
  const std::string name = PageName(*run->out, static_cast<int>(page));
  const glib::ERetcode saved = run->out_fn.save_image_data(
      reinterpret_cast<const char16_t*>(name.c_str()), run->data, run->options);
  run->data->pages.Reserve(0);  // drops the page, saved or not
  if (!saved.ok()) {
    run->exit = cli::Fail(name, saved, run->detail->c_str());
    return saved;
  }
  return glib::kRCOK;
}

}  // namespace

int Render(int argc, char** argv) {
  std::vector<std::string> plain;
  long first = 1, count = -1;
  float x_dpi = 96, y_dpi = 96;
  bool thumbnail = false, times = false, fonts = false;
  std::string password;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--first" && i + 1 < argc) {
      first = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--dpi" && i + 1 < argc) {
      const int n = std::sscanf(argv[++i], "%f,%f", &x_dpi, &y_dpi);
      if (n == 1)
        y_dpi = x_dpi;
      if (n < 1 || !(x_dpi > 0) || !(y_dpi > 0) || x_dpi > 10000 || y_dpi > 10000)
        return -1;
    } else if (a == "--thumbnail") {
      thumbnail = true;
    } else if (a == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else if (a == "--budget" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long steps = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || steps == 0)
        return -1;
      pdf::SetPageWorkBudget(steps);
    } else if (a == "--times") {
      times = true;
    } else if (a == "--fonts") {
      fonts = true;
    } else if (!a.empty() && a[0] == '-') {
      return -1;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2 || first < 1 || count < -1)
    return -1;
  const std::string& out = plain[1];
  // The input is read from a stand-in when it is a pipe; messages name what the user gave.
  cli::ImageInput input;
  if (!input.Open(plain[0], out))
    return 1;
  const std::string& in = input.path();
  const glib::FilterFormatDesc* target = glib::FilterManager().FindByExtension(out.c_str());
  std::unique_ptr<glib::ImageSave> options =
      target != nullptr ? SaveOptionsFor(target->format_id) : nullptr;
  const glib::FormatFunctions out_fn =
      target != nullptr ? glib::BoundFunctions(target->format_id) : glib::FormatFunctions{};
  if (options == nullptr || out_fn.save_image_data == nullptr)
    return cli::Usage("no image format for " + out);
  options->target = glib::EFormat::kRgb24;

  glib::PDFLoad load;
  const std::u16string wide_password = win::Utf8ToUtf16(password);
  if (wide_password.size() > 65)
    return cli::Usage("the password is longer than 65 characters");
  std::memcpy(load.password, wide_password.data(), wide_password.size() * sizeof(char16_t));
  load.passwordLength = static_cast<uint32_t>(wide_password.size() * sizeof(char16_t));
  load.renderXDpi = x_dpi;
  load.renderYDpi = y_dpi;

  // The page count, for "every page from --first", when the pages are drawn one opening
  // each; the range in one opening is checked by the loader's opening.
  long last = first;
  if (!thumbnail && fonts) {
    pdf::PDFInit();
    int pages = 0;
    unsigned err = 0;
    char msg[520] = {};
    pdf::TPDFDoc* doc = OpenDocumentFile(in, Cp1252(password), true, &pages, &err, msg);
    pdf::PDFCloseDocument(doc);
    pdf::PDFTerminate();
    if (doc == nullptr)
      return OpenFailure(in, err, msg);
    if (const int exit = RangeEnd(in, first, count, pages, &last); exit != 0)
      return exit;
  }
  const bool numbered = out.find("%d") != std::string::npos;
  glib::ImageDataExchange all;
  gen::basic_string<char> detail;
  all.errorText = &detail;
  int failures = 0;
  // The range in one opening of the document, unless each page's fonts are listed (which
  // opens the document again between pages) or the thumbnail is asked for.
  if (!thumbnail && !fonts) {
    glib::ImageDataExchange one;
    one.errorText = &detail;
    SPageRun run;
    run.in = &in;
    run.out = &out;
    run.load = &load;
    run.first = first;
    run.count = count;
    run.data = numbered ? &one : &all;
    run.options = options.get();
    run.out_fn = out_fn;
    run.detail = &detail;
    run.numbered = numbered;
    run.times = times;
    run.start = std::chrono::steady_clock::now();
    load.firstPage = static_cast<uint32_t>(first - 1);
    load.pageCount = 0;  // set once the document's page count is known
    load.opened = &Opened;
    load.pageDone = &PageDone;
    load.pageDoneUser = &run;
    const glib::ERetcode rc = glib::LoadPDFImageData(in.c_str(), run.data, &load);
    glib::OwnLoadedPages(run.data);
    if (run.exit != 0)
      return run.exit;
    if (rc == glib::kIPSW || rc == glib::kUSRA)
      return cli::Fail(in, rc, detail.c_str());
    failures = run.failures;
    // The load ended before any page was tried (its opening was told of, or never came).
    if (!rc.ok() && run.told == 0) {
      ReportPageFailure(in, first, rc, detail.c_str());
      ++failures;
    }
    detail.Assign("");  // each page's words were said with the page
    last = first - 1;   // every page is done
  }
  for (long page = first; page <= last; ++page) {
    glib::ImageDataExchange one;
    one.errorText = &detail;
    glib::ImageDataExchange* data = numbered ? &one : &all;
    const uint32_t before = data->pages.Count();
    load.firstPage = static_cast<uint32_t>(page - 1);
    load.pageCount = 1;
    const auto start = std::chrono::steady_clock::now();
    const glib::ERetcode rc = thumbnail ? glib::LoadPDFImageThumbnail(in.c_str(), data, &load)
                                        : glib::LoadPDFImageData(in.c_str(), data, &load);
    // Each page's bitmap is freed with its record: one page's memory at a time.
    glib::OwnLoadedPages(data);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (times)
      std::printf("page %ld %.1f ms\n", page, ms);
    if (fonts)
      PrintFonts(in, static_cast<int>(page), password);
    if (rc == glib::kIPSW || rc == glib::kUSRA)
      return cli::Fail(in, rc, detail.c_str());
    if (!rc.ok() || data->pages.Count() == before) {
      ReportPageFailure(in, page, rc.ok() ? glib::kIERR : rc, detail.c_str());
      detail.Assign("");
      ++failures;
      continue;
    }
    // A page drawn with skipped operators: kept, with a warning.
    if (detail.GetLength() != 0) {
      std::fprintf(stderr, "pdftool: warning: %s %s\n", in.c_str(), detail.c_str());
      detail.Assign("");
    }
    if (numbered) {
      const std::string name = PageName(out, static_cast<int>(page));
      const glib::ERetcode saved = out_fn.save_image_data(
          reinterpret_cast<const char16_t*>(name.c_str()), data, options.get());
      if (!saved.ok())
        return cli::Fail(name, saved, detail.c_str());
    }
  }
  if (!numbered) {
    if (all.pages.Count() == 0)
      return 1;
    const glib::ERetcode saved =
        out_fn.save_image_data(reinterpret_cast<const char16_t*>(out.c_str()), &all, options.get());
    if (!saved.ok())
      return cli::Fail(out, saved, detail.c_str());
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace pdftool
