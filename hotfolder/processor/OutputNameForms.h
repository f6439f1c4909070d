// The forms an input's name takes at the start of its outputs' names. The engine names an
// output after the printed document ("&[DocName(0)].&[ImageType]"): its naming turns the
// characters a file name may not hold (control characters such as a line feed, and
// \ / : * ? " < > |) into "_", and a name's bytes that are not UTF-8 reach it as U+FFFD.
#pragma once

#include <string>
#include <vector>

namespace sg {

// `name` itself, then each other form the engine may have made of it, without repeats.
std::vector<std::string> OutputNameForms(const std::string& name);

}  // namespace sg
