// PDF reading, our side of the PDF read row of scripts/bench: every file is opened, every page
// loaded and every instruction of its content read. The row runs this program and the
// reference reader (bench/pdf_read_reference.py, which parses every page's content into
// operators with pikepdf) as processes on the same files and checks that both count the same
// instructions.
// Usage: pdf_read FILE...   prints "instructions N"; exit 1 when a file fails, 2 on wrong use.
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/runtime/Exception.h"

namespace {

// The instructions read, or -1 when a file failed.
long long ReadAll(const std::vector<std::string>& files) {
  long long instructions = 0;
  pdf::PDFInit();
  for (const std::string& file : files) {
    const std::u16string wide(file.begin(), file.end());
    int pages = 0;
    unsigned err = 0;
    char msg[520] = {};
    float size = -1;
    pdf::TPDFDoc* doc = pdf::PDFOpenDocument(wide.c_str(), 0, 0, &pages, &err, msg, nullptr, 0, 0,
                                             &size, &size, nullptr, 0);
    if (doc == nullptr) {
      std::fprintf(stderr, "pdf_read: %s: error %u %s\n", file.c_str(), err, msg);
      instructions = -1;
      break;
    }
    for (int page = 1; page <= pages && instructions >= 0; ++page) {
      int load_err = 0;
      if (pdf::PDFLoadPage(doc, page, &load_err, msg, 0, 0) != 1) {
        std::fprintf(stderr, "pdf_read: %s page %d: error %d %s\n", file.c_str(), page, load_err,
                     msg);
        instructions = -1;
        break;
      }
      pdf::TInstruction instruction;
      try {
        pdf::TPage* loaded = doc->LoadedPage(page);
        while (loaded->ReadInstruction(&instruction))
          ++instructions;
      } catch (const pdf::TException& e) {
        std::fprintf(stderr, "pdf_read: %s page %d: %s\n", file.c_str(), page, e.GetMessage());
        instructions = -1;
      }
      pdf::PDFUnloadPage(doc, page, &load_err, msg);
    }
    pdf::PDFCloseDocument(doc);
    if (instructions < 0)
      break;
  }
  pdf::PDFTerminate();
  return instructions;
}

constexpr char kUsage[] =
    "usage: pdf_read FILE...\n"
    "Opens every file, loads every page and reads every content instruction; prints\n"
    "\"instructions N\". Exit codes: 0 done, 1 a file failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const std::string& file : files) {
    if (file == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (file.size() > 1 && file[0] == '-') {
      std::fprintf(stderr, "pdf_read: unknown option: %s\n%s", file.c_str(), kUsage);
      return 2;
    }
  }
  const long long instructions = ReadAll(files);
  if (instructions < 0)
    return 1;
  std::printf("instructions %lld\n", instructions);
  return 0;
}
