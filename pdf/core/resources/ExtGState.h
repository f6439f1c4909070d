// The graphics-state parameter dictionaries of a resource set: each ExtGState keeps the
// values it sets in its own record, for the interpreter's gs operator to apply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/content/Dash.h"
#include "pdf/core/runtime/Memory.h"

namespace pdf {

class SDictObj;
class IObjectTable;

struct SExtGState {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  SExtGState(const char* name, size_t length);
  ~SExtGState();
  SExtGState(const SExtGState&) = delete;
  SExtGState& operator=(const SExtGState&) = delete;

  // Reads LW, LC, LJ, ML, D, CA, ca and SA (other keys are ignored): 25 for values of the
  // wrong type. `resolve` loads referenced values (may be null).
  void Read(const SDictObj* dict, SPDFObject* (*resolve)(void*, SPDFObject*), void* context);

  // Which values the dictionary set.
  enum : uint32_t {
    kLineWidth = 0x01,
    kLineCap = 0x02,
    kLineJoin = 0x04,
    kMiterLimit = 0x08,
    kDash = 0x10,
    kStrokeAlpha = 0x20,
    kFillAlpha = 0x40,
    kStrokeAdjust = 0x80,
  };
  uint32_t set = 0;
  float line_width = 1;
  int32_t line_cap = 0;
  int32_t line_join = 0;
  float miter_limit = 10;
  SDashRec dash;
  float stroke_alpha = 1;
  float fill_alpha = 1;
  bool stroke_adjust = false;
  char* name = nullptr;
  int32_t name_length = 0;
};

// List callbacks of ExtGState records: two records by name, and a record against an
// SNameKey; -2 for a null item or key.
int CompareExtGStateNames(const void* item, const void* key, void* user_data);
int CompareExtGStateNameKey(const void* item, const void* key, void* user_data);

}  // namespace pdf
