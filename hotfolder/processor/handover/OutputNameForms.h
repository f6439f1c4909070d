// The forms an input's name takes at the start of its outputs' names. The engine names an
// output after the printed document ("&[DocName(0)].&[ImageType]") made safe by the file name
// rule both share (platform/outputs/SafeName.h), and a name's bytes that are not UTF-8 reach it
// as U+FFFD.
#pragma once

#include <string>
#include <vector>

namespace sg {

// `name` itself, then each other form the engine may have made of it, without repeats.
std::vector<std::string> OutputNameForms(const std::string& name);

}  // namespace sg
