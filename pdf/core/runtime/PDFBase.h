// Root of the objects a read document keeps by pointer without knowing their class (colour
// spaces here, fonts of the rendering library): a virtual destructor on the thread heap.
#pragma once

#include <cstddef>

#include "pdf/core/runtime/Memory.h"

namespace pdf {

class TPDFBase {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  TPDFBase() = default;
  virtual ~TPDFBase() = default;
  TPDFBase(const TPDFBase&) = delete;
  TPDFBase& operator=(const TPDFBase&) = delete;
};

}  // namespace pdf
