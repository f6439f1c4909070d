// Reading ExtGState dictionaries.
#include "pdf/core/resources/ExtGState.h"

#include <cstring>
#include <string_view>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"

namespace pdf {
namespace {

// Turns one graphics-state dictionary into a record of typed values, and supplies the name
// comparisons that find such records. Read walks the entries, converts each known one, mostly
// through Real and Whole, and marks it in the set mask. The mask tells a line width of 1 that the
// dictionary gave from the default of 1.
float Real(const SPDFObject* v) {
  if (v == nullptr || v->type < kObjInt || v->type > kObjReal)
    RaisePDFError(25, "number expected");
  return GetRealObj(v);
}

// Unlike Real, this sets no lower bound on the type, so types ordered before kObjInt also reach
// GetNumberObj.
int32_t Whole(const SPDFObject* v) {
  if (v == nullptr || v->type > kObjReal)
    RaisePDFErrorNum(25, 0);
  return GetNumberObj(v);
}

}  // namespace

// A null text gives an empty name of length 0 whatever length was passed, so the two fields agree.
SExtGState::SExtGState(const char* text, size_t length)
    : name(DupString(text != nullptr ? text : "", text != nullptr ? length : 0)),
      name_length(static_cast<int32_t>(text != nullptr ? length : 0)) {}

SExtGState::~SExtGState() {
  PDFFree(name);
}

void SExtGState::Read(const SDictObj* dict,
                      SPDFObject* (*resolve)(void*, SPDFObject*),
                      void* context) {
  // A key that occurs twice keeps its last value. The caller must pass a non-null dict.
  for (SDictEntry* e : dict->entries) {
    const std::string_view key(e->key, e->key_length);
    SPDFObject* v = resolve != nullptr ? resolve(context, e->value) : e->value;
    if (key == "LW") {
      line_width = Real(v);
      // Set after the conversion, so when Real raises, this bit is not added and entries read
      // earlier keep theirs.
      set |= kLineWidth;
    } else if (key == "LC") {
      line_cap = Whole(v);
      set |= kLineCap;
    } else if (key == "LJ") {
      line_join = Whole(v);
      set |= kLineJoin;
    } else if (key == "ML") {
      miter_limit = Real(v);
      set |= kMiterLimit;
    } else if (key == "D") {
      TreatDashPattern(v, &dash);
      set |= kDash;
    } else if (key == "CA") {
      stroke_alpha = Real(v);
      set |= kStrokeAlpha;
    } else if (key == "ca") {
      fill_alpha = Real(v);
      set |= kFillAlpha;
    } else if (key == "SA") {
      if (v == nullptr || v->type > kObjReal)
        RaisePDFErrorNum(25, 0);
      // A boolean is taken as it is; a number is true unless it converts to 0.
      stroke_adjust =
          v->type == kObjBool ? static_cast<const SBoolObj*>(v)->value : GetNumberObj(v) != 0;
      set |= kStrokeAdjust;
    }
  }
}

int CompareExtGStateNames(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SExtGState*>(item);
  const auto* b = static_cast<const SExtGState*>(key);
  return CompareCountedBytes(a->name, size_t(a->name_length), b->name, size_t(b->name_length));
}

int CompareExtGStateNameKey(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SExtGState*>(item);
  const auto* k = static_cast<const SNameKey*>(key);
  return CompareCountedBytes(a->name, size_t(a->name_length), k->text, k->length);
}

}  // namespace pdf
