// Runs our decoder (through pdftool jbig2) and jbig2dec on the same stream and compares the
// PBM files they write.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/pdf/render/Jbig2TestEncoder.h"

namespace jbig2test {

Bytes Concat(std::initializer_list<Bytes> parts);

// A page information segment (number 1) of a page w x h.
Bytes Page(uint32_t w, uint32_t h, int default_pixel = 0, int op = 0);

// Decodes with both and compares; `what` names the case in failures. `reference` receives
// jbig2dec's PBM file.
void ExpectSameAsReference(const Bytes& page,
                           const Bytes& globals,
                           const std::string& what,
                           Bytes* reference = nullptr);

// The black pixels of a raw PBM file.
size_t BlackPixels(const Bytes& pbm);

}  // namespace jbig2test
