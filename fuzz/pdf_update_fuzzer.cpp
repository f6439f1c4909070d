// The update path over a hostile source file: the input, written to a file of the scratch
// folder, is opened for update and, when that succeeds, a one-page update is built and saved
// into it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_folder.h"
#include "imaging/spool/CoreBitmap.h"
#include "pdf/core/api/PdfLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = tsl::fuzz::ScratchFile("in.pdf");
  const char* path = file.c_str();
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr)
    return 0;
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) == 0 && written) {
    uint8_t pixels[8 * 4] = {};
    for (size_t i = 0; i < sizeof(pixels); ++i)
      pixels[i] = static_cast<uint8_t>(i * 37);
    glib::CoreBitmap page;
    page.pixels = pixels;
    page.width = 8;
    page.height = 4;
    page.bytes_per_line = 8;
    page.format = glib::EFormat::kIndexed8;
    pdf::PDFInit();
    int err = 0, next = 0, root = 0, generation = 0;
    char msg[520];
    pdf::TPDFDoc* source =
        pdf::PDFOpenDocumentForUpdate(path, 0, &err, msg, nullptr, nullptr, nullptr, nullptr, &next,
                                      &root, &generation, 0, 0, 0, nullptr, 0);
    if (source != nullptr) {
      pdf::SWriterOptions options;
      options.name = path;
      options.page_count = 1;
      options.bits_per_pixel = 8;
      options.intent_colour = 1;
      options.intent_components = 3;
      pdf::TRawFile* writer = pdf::PDFCreateUpdateWriter(options, &err);
      pdf::TPDFDoc* update = nullptr;
      if (writer != nullptr && pdf::PDFWriterAddPage(writer, &err, &page, -1, -1, 72, 72))
        update = pdf::PDFWriterBuildUpdateDocument(source, writer, next, root, generation, &err);
      if (update != nullptr)
        pdf::PDFSaveIncrementalUpdate(source, update, &err, msg);
      pdf::PDFFreeWriter(writer);
      pdf::PDFCloseDocument(update);
      pdf::PDFCloseDocument(source);
    }
    pdf::PDFTerminate();
  }
  std::remove(path);
  return 0;
}
