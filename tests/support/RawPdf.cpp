#include "tests/support/RawPdf.h"

#include <cstddef>
#include <cstdio>

namespace tsl::testing {

std::string RawPdf(const std::map<int, std::string>& objects) {
  std::string file = "%PDF-1.4\n";
  std::map<int, size_t> offsets;
  for (const auto& [number, body] : objects) {
    offsets[number] = file.size();
    file += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const int size = objects.rbegin()->first + 1;
  const size_t xref = file.size();
  file += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (int n = 1; n < size; ++n) {
    char row[21];
    std::snprintf(row, sizeof row, "%010zu 00000 %c \n", offsets.count(n) ? offsets[n] : 0,
                  offsets.count(n) ? 'n' : 'f');
    file += row;
  }
  file += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return file;
}

}  // namespace tsl::testing
