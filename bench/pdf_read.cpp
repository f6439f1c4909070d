// PDF reading: every file is opened, every page loaded and every instruction of its content
// read; the reference is qpdf --check on the same files, which tokenises every page's content
// too. Without arguments the files are made first with pikepdf and qpdf: 300 text-like pages
// of about 2500 instructions each (Flate content), and the same file with object streams.
// Prints both times (best of three) and their ratio; fails when either side fails.
// Usage: pdf_read [FILE...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/runtime/Exception.h"

namespace {

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

const char kMaker[] = R"(
import sys, zlib, random, pikepdf
random.seed(7)
pdf = pikepdf.new()
for p in range(300):
    pdf.add_blank_page(page_size=(612, 792))
    lines = [b"q 0.1 0 0 0.1 0 0 cm BT /F1 10 Tf 12 TL 72 720 Td"]
    for i in range(400):
        words = b" ".join(bytes(random.choice(b"abcdefghij") for _ in range(5)) for _ in range(6))
        lines.append(b"(" + words + b") Tj T* [(Ab) -250 (cd) 120.5 (ef)] TJ 0.5 g")
    lines.append(b"ET 1 0 0 RG 2 w 10 10 m 500 700 l S Q")
    data = b"\n".join(lines)
    stream = pikepdf.Stream(pdf, zlib.compress(data))
    stream.Filter = pikepdf.Name.FlateDecode
    pdf.pages[p].obj.Contents = pdf.make_indirect(stream)
pdf.save(sys.argv[1])
)";

// Ours: the instructions read, or -1 when a file failed.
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
    "usage: pdf_read [FILE...]\n"
    "Times opening every file, loading every page and reading every content instruction,\n"
    "against qpdf --check on the same files. Without files it makes two 300-page ones first.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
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
  std::string dir;
  if (files.empty()) {
    char temp[] = "/tmp/tsl-pdf-read-XXXXXX";
    if (mkdtemp(temp) == nullptr)
      return 1;
    dir = temp;
    FILE* maker = std::fopen((dir + "/make.py").c_str(), "w");
    const bool written = maker != nullptr && std::fputs(kMaker, maker) >= 0;
    if (maker != nullptr)
      std::fclose(maker);
    files = {dir + "/text.pdf", dir + "/text-objstm.pdf"};
    if (!written || !Run("/usr/bin/python3 " + dir + "/make.py " + files[0]) ||
        !Run("qpdf --object-streams=generate " + files[0] + " " + files[1])) {
      std::fprintf(stderr, "pdf_read: could not make the files\n");
      Run("rm -rf " + dir);
      return 1;
    }
  }
  double ours = 1e30, theirs = 1e30;
  long long instructions = 0;
  bool ok = true;
  for (int round = 0; round < 3 && ok; ++round) {
    auto start = std::chrono::steady_clock::now();
    instructions = ReadAll(files);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ok = instructions > 0;
    ours = t < ours ? t : ours;
    start = std::chrono::steady_clock::now();
    for (const std::string& file : files)
      ok = ok && Run("qpdf --check '" + file + "' > /dev/null");
    const double q =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    theirs = q < theirs ? q : theirs;
  }
  if (!dir.empty())
    Run("rm -rf " + dir);
  if (!ok) {
    std::fprintf(stderr, "pdf_read: a side failed\n");
    return 1;
  }
  std::printf("pdf_read: %zu files, %lld instructions\n", files.size(), instructions);
  std::printf("  ours (open, load, read)  %8.3f s\n", ours);
  std::printf("  qpdf --check             %8.3f s\n", theirs);
  std::printf("  ratio ours/ref           %8.2f\n", ours / theirs);
  return 0;
}
