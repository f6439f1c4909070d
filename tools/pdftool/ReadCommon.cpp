/*
 * Carries a reading subcommand from a file name and password to a loaded page and back out.
 * WithLoadedPage is the main path: it stages the input, starts the library, opens the document
 * through OpenDocumentFile, loads the page and hands it to the caller's function. It then undoes
 * those steps in reverse order. Failures become one message and the exit code 1, library errors by
 * way of LibraryFailure.
 */
#include "tools/pdftool/ReadCommon.h"

#include <string>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/runtime/Exception.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "tools/cli/Cli.h"
#include "tools/cli/StagedInput.h"

namespace pdftool {

std::string Cp1252(const std::string& utf8) {
  const std::u16string wide = win::Utf8ToUtf16(utf8);
  if (wide.empty())
    return {};
  // One byte per UTF-16 unit is enough room, as Windows-1252 is a single-byte code page.
  std::string out(wide.size(), '\0');
  const int n = WideCharToMultiByte(1252, 0, reinterpret_cast<LPCWSTR>(wide.data()),
                                    static_cast<int>(wide.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  // A failed conversion returns 0 and so yields an empty string, which OpenDocumentFile passes on
  // as no password.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::u16string WidePath(const std::string& utf8) {
  return win::WidePath(utf8);
}

pdf::TPDFDoc* OpenDocumentFile(const std::string& in,
                               const std::string& password,
                               bool count_only,
                               int* pages,
                               unsigned* err,
                               char* msg,
                               float* width,
                               float* height) {
  const std::u16string path = WidePath(in);
  return pdf::PDFOpenDocument(path.c_str(), 0, 0, pages, err, msg, nullptr, 0, count_only ? 1 : 0,
                              width, height, password.empty() ? nullptr : password.data(),
                              static_cast<int>(password.size()));
}

// The constant result lets callers report and return in one statement.
int LibraryFailure(const std::string& subject,
                   const char* what,
                   long long code,
                   const char* message) {
  cli::Message(subject.empty() ? std::string(what) : subject + ": " + what, message,
               "error " + std::to_string(code));
  return 1;
}

int WithLoadedPage(const std::string& in,
                   int page,
                   const std::string& password,
                   const char* what,
                   const std::function<int(pdf::TPDFDoc*, pdf::TPage*)>& body) {
  // Declared before the document is opened, so the staged input outlives it.
  cli::StagedInput staged;
  if (!staged.Prepare(in))
    return 1;
  pdf::PDFInit();
  int pages = 0;
  unsigned err = 0;
  char msg[520] = {};
  float unused = -1;
  pdf::TPDFDoc* doc =
      OpenDocumentFile(staged.path(), password, false, &pages, &err, msg, &unused, &unused);
  if (doc == nullptr) {
    pdf::PDFTerminate();
    // The mask drops the top four bits: 0x10000044 is reported as 68.
    return LibraryFailure(in, "open", static_cast<int>(err & 0x0FFFFFFFu), msg);
  }
  int load_err = 0;
  int result = 0;
  // Checked only now because opening fills in the count.
  if (page < 1 || page > pages) {
    result = cli::FailText(in, "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                   ", no page " + std::to_string(page));
  } else if (pdf::PDFLoadPage(doc, page, &load_err, msg, 0, 0) == 0) {
    result = LibraryFailure(in + ": page " + std::to_string(page), "load", load_err, msg);
  } else {
    // Catching here, inside the open document, lets the unload and close below still run after a
    // library exception.
    try {
      result = body(doc, doc->LoadedPage(page));
    } catch (const pdf::TException& e) {
      result =
          LibraryFailure(in + ": page " + std::to_string(page), what, e.code(), e.GetMessage());
    }
    // Reached only after a successful load; its error outputs are ignored, so the body's result
    // stands.
    pdf::PDFUnloadPage(doc, page, &load_err, msg);
  }
  pdf::PDFCloseDocument(doc);
  pdf::PDFTerminate();
  return result;
}

}  // namespace pdftool
