// The page boxes of a PDF, read with the PDF library: the Office stand-ins measure a converted
// document by them, and the output proof counts an output's pages.
#pragma once

#include <string>
#include <vector>

#include "platform/office/Office.h"

namespace sg {

// Reads the pages' crop boxes, turned by their rotation, in points.
bool InspectPdfPages(const std::string& pdf,
                     std::vector<office::PdfPageBox>* pages,
                     std::string* error);

}  // namespace sg
