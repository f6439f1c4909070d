/*
 * Opens a PDF with the library and measures its pages in order, stopping at the first whose boxes
 * cannot be read. The library is started and ended within the call, so a return added after
 * PDFInit needs its own PDFTerminate.
 */
#include "hotfolder/processor/handover/PdfPages.h"

#include <cstdlib>

#include "pdf/core/api/PdfLibrary.h"
#include "platform/win/CodePage.h"

namespace sg {

bool InspectPdfPages(const std::string& pdf,
                     std::vector<office::PdfPageBox>* pages,
                     std::string* error) {
  pdf::PDFInit();
  const std::u16string path = win::Utf8ToUtf16(pdf);
  unsigned err = 0;
  char msg[520] = {};
  float unused = -1;
  int count = 0;
  pdf::TPDFDoc* doc = pdf::PDFOpenDocument(path.c_str(), 0, 0, &count, &err, msg, nullptr, 0, 0,
                                           &unused, &unused, nullptr, 0);
  if (!doc) {
    *error = (msg[0] ? std::string(msg) : std::string("not a PDF file")) + " (error " +
             std::to_string(err & 0x0FFFFFFFu) + ")";
    pdf::PDFTerminate();
    return false;
  }
  bool ok = true;
  for (int page = 1; page <= count; ++page) {
    int media[4] = {}, crop[4] = {};
    const int code = pdf::PDFGetPageBoxes(doc, page, media, crop, 0);
    if (code != 0) {
      *error = "page " + std::to_string(page) + " has no readable boxes (error " +
               std::to_string(code) + ")";
      ok = false;
      break;
    }
    // The corners may come in either order: a crop box of 612, 792, 0, 0 gives 612 by 792. Pages
    // are appended, so after a failure the list still holds those before the bad one.
    pages->push_back({static_cast<double>(std::abs(crop[2] - crop[0])),
                      static_cast<double>(std::abs(crop[3] - crop[1]))});
  }
  pdf::PDFCloseDocument(doc);
  pdf::PDFTerminate();
  return ok;
}

}  // namespace sg
