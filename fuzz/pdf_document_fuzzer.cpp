// A hostile document read from memory: opened (the first page's size asked for), its first
// pages loaded with their boxes, and every instruction of each read through an interpreter
// that does nothing.
#include <cstddef>
#include <cstdint>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/runtime/Exception.h"

namespace {

class NoOpInterpreter : public pdf::TInterpreter {
 public:
  void SetOutDev(HDC__*,
                 const pdf::SPDFRect&,
                 const pdf::SPDFRect&,
                 int32_t,
                 void**,
                 int*,
                 int*,
                 glib::ImageDataExchange*) override {}
  void ResetOutputDev() override {}
  void ResetGraphicsState() override {}
  void CallHandler(const pdf::SOperator*, pdf::TInstruction*) override {}
  void FreeLists() override {}
  int32_t RenderingIntent() const override { return 2; }
};

pdf::TInterpreter* MakeNoOp(pdf::TPDFDoc*) {
  return new NoOpInterpreter();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf::RegisterInterpreterFactory(&MakeNoOp);
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  char msg[520];
  float width = 0, height = 0;
  pdf::TPDFDoc* doc = pdf::PDFOpenDocument(data, size, 0, &pages, &err, msg, nullptr, 1, 0, &width,
                                           &height, nullptr, 0);
  if (doc != nullptr) {
    for (int page = 1; page <= pages && page <= 8; ++page) {
      int load_err = 0, media[4], crop[4];
      if (pdf::PDFLoadPage(doc, page, &load_err, msg, 0, 0) != 1)
        continue;
      pdf::PDFGetPageBoxes(doc, page, media, crop, 0);
      try {
        doc->LoadedPage(page)->Run(doc->interpreter());
      } catch (const pdf::TException&) {
        // Container errors other than the end of the data reach the caller.
      }
      pdf::PDFUnloadPage(doc, page, &load_err, msg);
    }
    pdf::PDFCloseDocument(doc);
  }
  pdf::PDFTerminate();
  return 0;
}
