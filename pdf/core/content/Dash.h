// A dash pattern as the graphics state keeps it: the dash array's numbers in twentieths of a
// unit (exact, not rounded), and the phase in units.
#pragma once

#include <cstdint>

#include "pdf/core/runtime/Memory.h"

namespace pdf {

class SPDFObject;
class SArrayObj;

struct SDashRec {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  SDashRec() = default;
  ~SDashRec() { Free(); }
  SDashRec(const SDashRec&) = delete;
  SDashRec& operator=(const SDashRec&) = delete;

  // The values from the items: each number times 20; an array of zeros alone is a solid line (no
  // values). Items that are no number raise 25 "number expected".
  void Recompute();
  void Assign(const SDashRec& other);
  void Free();

  SArrayObj* items = nullptr;  // the dash array, counted
  float phase = 0;
  int32_t count = 0;
  float* values = nullptr;
  int32_t scratch = 0;  // the output device's pen width
};

// [array phase]: 25 "TGraphicsState::TreatDashPattern" unless the value is an array whose
// first item is an array.
void TreatDashPattern(const SPDFObject* value, SDashRec* dash);

}  // namespace pdf
