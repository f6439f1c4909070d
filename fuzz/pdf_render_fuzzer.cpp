// Hostile documents drawn: opened from memory, the first two pages rendered at 20 dpi through
// the page interpreter, the output device and the text drawer.
#include <cstddef>
#include <cstdint>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/WorkBudget.h"
#include "pdf/render/BindRenderServices.h"
#include "platform/gdi/Gdi.h"

namespace {

// Under the sanitizers every object the content reader makes costs a microsecond or more (an
// allocation with its fill, quarantine and stack trace: ten times its release cost), so a page
// that spends the default budget takes 10-20 s of processor time there. A tenth of the budget
// reaches every charge and refusal the default does, within the replay's bound per input.
constexpr uint64_t kFuzzPageWorkBudget = pdf::kDefaultPageWorkBudget / 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool bound =
      (pdf::BindRenderServices(), pdf::SetPageWorkBudget(kFuzzPageWorkBudget), true);
  (void)bound;
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  char msg[520] = {};
  pdf::TPDFDoc* doc = pdf::PDFOpenDocument(data, size, 0, &pages, &err, msg, nullptr, 1, 0, nullptr,
                                           nullptr, nullptr, 0);
  if (doc != nullptr) {
    for (int page = 1; page <= pages && page <= 2; ++page) {
      int e = 0;
      if (!pdf::PDFLoadPage(doc, page, &e, msg, 0, 0))
        continue;
      HDC screen = GetDC(nullptr);
      HDC dc = CreateCompatibleDC(screen);
      ReleaseDC(nullptr, screen);
      void* bits = nullptr;
      int bits_size = 0, result = 0;
      int dims[2] = {};
      pdf::PDFRenderPage(doc, page, dc, 0, nullptr, &bits, &bits_size, dims, nullptr, 20, 20,
                         &result);
      HGDIOBJ bitmap = bits != nullptr ? GetCurrentObject(dc, OBJ_BITMAP) : nullptr;
      DeleteDC(dc);
      if (bitmap != nullptr)
        DeleteObject(bitmap);
      pdf::PDFUnloadPage(doc, page, &e, msg);
    }
    pdf::PDFCloseDocument(doc);
  }
  pdf::PDFTerminate();
  return 0;
}
