// The "PDF" files the office tests' stand-in converters write: a "%PDF-1.4" line, then one
// "WxH" line for each page.
#pragma once

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/office/Office.h"

namespace office {

// The page boxes of such a file, for SetPdfInspector; a file with no box lines has no pages,
// and one without the first line is not a PDF.
inline bool ReadBoxes(const std::string& pdf, std::vector<PdfPageBox>* pages, std::string* error) {
  std::ifstream in(pdf);
  std::string line;
  if (!std::getline(in, line) || line != "%PDF-1.4") {
    *error = "not a PDF";
    return false;
  }
  const std::regex box("([0-9.]+)x([0-9.]+)");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, box))
      pages->push_back({std::stod(m[1]), std::stod(m[2])});
  return true;
}

}  // namespace office
