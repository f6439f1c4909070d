// pdftool content IN.pdf PAGE [--password PW]: the page's content, one instruction a line as
// the library reads it; an inline image shows as BI with its dictionary, ID with the byte
// count of its data, and EI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "tools/pdftool/ReadCommon.h"
#include "tools/pdftool/Subcommands.h"

namespace pdftool {

int Content(int argc, char** argv) {
  std::string in, password;
  int page = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--password" && i + 1 < argc)
      password = Cp1252(argv[++i]);
    else if (in.empty() && a.rfind("--", 0) != 0)
      in = a;
    else if (page == 0 && a.rfind("--", 0) != 0)
      page = std::atoi(a.c_str());
    else
      return -1;
  }
  if (in.empty() || page < 1)
    return -1;
  return WithLoadedPage(in, page, password, "content", [&](pdf::TPDFDoc*, pdf::TPage* loaded) {
    pdf::TInstruction instruction;
    std::vector<char> line(1 << 16);
    while (loaded->ReadInstruction(&instruction)) {
      const std::string op = instruction.entry->text;
      if (op == "ID") {
        std::printf("ID %u\n",
                    loaded->inline_data() != nullptr ? loaded->inline_data()->length : 0);
        continue;
      }
      size_t n = instruction.Format(line.data(), line.size());
      while (n == 0 && line.size() < (size_t{1} << 30)) {
        line.resize(line.size() * 4);
        n = instruction.Format(line.data(), line.size());
      }
      // The line end as LF alone.
      if (n >= 2)
        n -= 2;
      std::fwrite(line.data(), 1, n, stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  });
}

}  // namespace pdftool
