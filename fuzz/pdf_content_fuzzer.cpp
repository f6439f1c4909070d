// Hostile content bytes as the content of a page of a fixed document: every instruction is
// read and formatted, and every inline image converted through the page's resources.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"

namespace {

// One page with a font, an ExtGState and a colour space named in its resources.
const char kDocument[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 "
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /ExtGState << /G0 << /LW 2 >> >> "
    "/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> >> >>\nendobj\n";

std::vector<uint8_t> MakeDocument() {
  std::vector<uint8_t> out(kDocument, kDocument + sizeof(kDocument) - 1);
  // Offsets of the three objects, then the table.
  size_t offsets[4] = {};
  for (int n = 1; n <= 3; ++n) {
    char header[16];
    const int length = std::snprintf(header, sizeof(header), "%d 0 obj", n);
    const auto* at =
        static_cast<const uint8_t*>(memmem(out.data(), out.size(), header, size_t(length)));
    offsets[n] = static_cast<size_t>(at - out.data());
  }
  char table[256];
  const int length = std::snprintf(
      table, sizeof(table),
      "xref\n0 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
      "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
      offsets[1], offsets[2], offsets[3], out.size());
  out.insert(out.end(), table, table + length);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> document = MakeDocument();
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  float unused = -1;
  pdf::TPDFDoc* doc = pdf::PDFOpenDocument(document.data(), document.size(), 0, &pages, &err,
                                           nullptr, nullptr, 1, 0, &unused, &unused, nullptr, 0);
  if (doc == nullptr)
    __builtin_trap();  // the fixed document must open
  try {
    pdf::TPage* page = doc->LoadPage(1);
    auto* stream = new pdf::SStreamObj(data, size, -1, -1, nullptr, true, true);
    try {
      page->SetContents(stream);
    } catch (...) {
      pdf::ReleaseObject(stream);
      throw;
    }
    pdf::ReleaseObject(stream);
    pdf::TInstruction instruction;
    char line[4096];
    while (page->ReadInstruction(&instruction)) {
      instruction.Format(line, sizeof(line));
      if (std::strcmp(instruction.entry->text, "ID") != 0 || page->inline_dict() == nullptr)
        continue;
      pdf::SInlineImage image(doc);
      try {
        image.ReadDictionary(page->inline_dict(), page->resources()->color_spaces());
        const pdf::SStringObj* raw = page->inline_data();
        image.SetRawData(nullptr, raw != nullptr ? raw->data : nullptr,
                         raw != nullptr ? raw->length : 0);
        image.Convert(2);
      } catch (const pdf::TException&) {
      }
    }
  } catch (const pdf::TException&) {
    // A bad content ends with an error number.
  }
  pdf::PDFCloseDocument(doc);
  pdf::PDFTerminate();
  return 0;
}
