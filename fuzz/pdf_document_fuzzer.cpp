// A hostile document read from memory: opened (the first page's size asked for), its first
// pages loaded with their boxes and resources, every instruction of each read through an
// interpreter that does nothing, and every image (XObjects and inline images) converted.
#include <cstddef>
#include <cstdint>

#include "fuzz/pdf_loaded_pages.h"
#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/resources/PageResources.h"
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
  tsl::fuzz::VisitLoadedPages(data, size, 8, [](pdf::TPDFDoc* doc, int page) {
    int media[4], crop[4];
    pdf::PDFGetPageBoxes(doc, page, media, crop, 0);
    pdf::TPage* loaded = doc->LoadedPage(page);
    try {
      loaded->Run(doc->interpreter());
    } catch (const pdf::TException&) {
      // Container errors other than the end of the data reach the caller.
    }
    pdf::TPageResources* resources = loaded->resources();
    for (uint32_t i = 0; resources != nullptr && i < resources->image_count(); ++i) {
      try {
        resources->image(i)->Convert(2);
      } catch (const pdf::TException&) {
      }
    }
    // Inline images, read and converted as they come.
    try {
      loaded->Rewind();
      pdf::TInstruction instruction;
      while (loaded->ReadInstruction(&instruction)) {
        if (instruction.entry->text[0] != 'I' || instruction.entry->text[1] != 'D' ||
            loaded->inline_dict() == nullptr)
          continue;
        pdf::SInlineImage image(doc);
        try {
          image.ReadDictionary(loaded->inline_dict(),
                               resources != nullptr ? resources->color_spaces() : nullptr);
          const pdf::SStringObj* raw = loaded->inline_data();
          image.SetRawData(nullptr, raw != nullptr ? raw->data : nullptr,
                           raw != nullptr ? raw->length : 0);
          image.Convert(2);
        } catch (const pdf::TException&) {
        }
      }
    } catch (const pdf::TException&) {
    }
  });
  return 0;
}
