// A hostile document page by page: opened from memory (the first page's size asked for), each of
// its first pages that loads handed to the target and unloaded after, the document closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/api/PdfLibrary.h"

namespace tsl::fuzz {

// Calls visit(doc, page) for each of pages 1 to `most` that loads, between PDFInit and
// PDFTerminate.
template <typename Visit>
void VisitLoadedPages(const uint8_t* data, size_t size, int most, Visit&& visit) {
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  char msg[520];
  float width = 0, height = 0;
  pdf::TPDFDoc* doc = pdf::PDFOpenDocument(data, size, 0, &pages, &err, msg, nullptr, 1, 0, &width,
                                           &height, nullptr, 0);
  if (doc != nullptr) {
    for (int page = 1; page <= pages && page <= most; ++page) {
      int load_err = 0;
      if (pdf::PDFLoadPage(doc, page, &load_err, msg, 0, 0) != 1)
        continue;
      visit(doc, page);
      pdf::PDFUnloadPage(doc, page, &load_err, msg);
    }
    pdf::PDFCloseDocument(doc);
  }
  pdf::PDFTerminate();
}

}  // namespace tsl::fuzz
