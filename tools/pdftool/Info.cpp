// pdftool info IN.pdf [--password PW] [--count-only]: the page count, the first page's size
// and, unless only the count is asked for, every page's media and crop box as the library
// reports them (turned by the page's rotation, truncated towards zero).
#include <cstdio>
#include <cstring>
#include <string>

#include "pdf/core/api/PdfLibrary.h"
#include "tools/cli/StagedInput.h"
#include "tools/pdftool/ReadCommon.h"
#include "tools/pdftool/Subcommands.h"

namespace pdftool {

int Info(int argc, char** argv) {
  std::string in, password;
  bool count_only = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--password" && i + 1 < argc)
      password = Cp1252(argv[++i]);
    else if (a == "--count-only")
      count_only = true;
    else if (in.empty() && a.rfind("--", 0) != 0)
      in = a;
    else
      return -1;
  }
  if (in.empty())
    return -1;
  cli::StagedInput staged;
  if (!staged.Prepare(in))
    return 1;
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  char msg[520] = {};
  float width = 0, height = 0;
  pdf::TPDFDoc* doc =
      OpenDocumentFile(staged.path(), password, count_only, &pages, &err, msg, &width, &height);
  if (doc == nullptr) {
    const int code = static_cast<int>(err & 0x0FFFFFFFu);
    pdf::PDFTerminate();
    return LibraryFailure(in, "open", code, msg);
  }
  std::printf("Pages: %d\n", pages);
  std::printf("First page size: %.2f x %.2f\n", width, height);
  int result = 0;
  for (int page = 1; !count_only && page <= pages; ++page) {
    int media[4] = {}, crop[4] = {};
    const int code = pdf::PDFGetPageBoxes(doc, page, media, crop, 0);
    if (code != 0) {
      result = LibraryFailure(in + ": page " + std::to_string(page), "boxes", code,
                              "the page's boxes cannot be read");
      break;
    }
    std::printf("Page %d MediaBox: %d %d %d %d CropBox: %d %d %d %d\n", page, media[0], media[1],
                media[2], media[3], crop[0], crop[1], crop[2], crop[3]);
  }
  pdf::PDFCloseDocument(doc);
  pdf::PDFTerminate();
  return result;
}

}  // namespace pdftool
