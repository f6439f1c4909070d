// Form XObjects of a read page: the form's content wrapped in q, its Matrix as cm, and Q,
// ready to be read again at every Do, with the form's own resources (or its caller's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/geometry/Rect.h"
#include "pdf/core/images/XImage.h"

namespace pdf {

class SStreamObj;
class TInterpreter;
class TPage;
class TPageResources;
class TPDFDoc;

// Nesting of forms beyond which a form stays empty.
inline constexpr int kMaxFormDepth = 32;

// The forms being prepared, innermost first: a form met again stays empty.
struct SFormChain {
  int32_t number;
  int32_t generation;
  const SFormChain* outer;
};

class TXForm : public TXObject {
 public:
  TXForm(TPDFDoc* document, const char* name, size_t length);
  ~TXForm() override;

  // Reads BBox, FormType, Matrix (the identity when absent) and Resources, and prepares the
  // content. `caller` is the resource set that names the form; a form without Resources uses
  // it. A form already in `chain`, or nested deeper than kMaxFormDepth, stays empty.
  void Read(SStreamObj* stream, TPageResources* caller, int depth, const SFormChain* chain);
  // The prefix "q a b c d e f cm " with the six matrix numbers.
  static size_t FormatPrefix(const float matrix[6], char* out, size_t size);
  // Runs the form's content through the interpreter.
  void Paint(TInterpreter* interpreter);

  int32_t form_type() const { return form_type_; }
  const float* matrix() const { return matrix_; }
  const SPDFRect& bbox() const { return bbox_; }
  const uint8_t* content() const { return content_; }
  size_t content_length() const { return content_length_; }
  // The bytes the form's stream takes in the file, before its filters.
  uint64_t stored_length() const { return stored_length_; }
  bool empty() const { return content_ == nullptr; }
  TPage* page() const { return page_; }
  // The form's own resources, or its caller's.
  TPageResources* resources() const { return own_ != nullptr ? own_ : caller_; }

 private:
  void PrepareContent(const SStreamObj* stream);
  TPDFDoc* document_;
  int32_t form_type_ = 1;
  float matrix_[6] = {1, 0, 0, 1, 0, 0};
  SPDFRect bbox_;
  uint8_t* content_ = nullptr;
  size_t content_length_ = 0;
  uint64_t stored_length_ = 0;
  TPage* page_ = nullptr;
  TPageResources* own_ = nullptr;
  TPageResources* caller_ = nullptr;
};

}  // namespace pdf
