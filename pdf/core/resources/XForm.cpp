// Preparing form XObjects for painting.
#include "pdf/core/resources/XForm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pdf/core/content/Page.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

TXForm::TXForm(TPDFDoc* document, const char* name, size_t length)
    : TXObject(name, length, kForm), document_(document) {}

TXForm::~TXForm() {
  delete page_;
  delete own_;
  PDFFree(content_);
}

size_t TXForm::FormatPrefix(const float m[6], char* out, size_t size) {
  // The fourth number keeps its historical format (a space flag, six decimals).
  const int n = std::snprintf(out, size, "q %.8f %.8f %.8f % 8f %.8f %.8f cm ", double(m[0]),
                              double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]));
  if (n < 0 || size_t(n) >= size)
    return 0;
  for (int i = 0; i < n; ++i)
    if (out[i] == ',')
      out[i] = '.';
  return size_t(n);
}

void TXForm::PrepareContent(const SStreamObj* stream) {
  char prefix[256];
  const size_t head = FormatPrefix(matrix_, prefix, sizeof(prefix));
  if (head == 0)
    RaisePDFError(75, "TXForm::PrepareContent");
  const size_t body = stream->data != nullptr ? stream->data_length : 0;
  auto* text = static_cast<uint8_t*>(PDFAlloc(head + body + 10));
  std::memcpy(text, prefix, head);
  if (body != 0)
    std::memcpy(text + head, stream->data, body);
  std::memcpy(text + head + body, " Q ", 4);
  content_ = text;
  content_length_ = head + body + 3;
  // The content page: not a page of the document (index -1), read like one.
  auto* node = new SPageTreeNode(-1, -1, nullptr);
  page_ = new TPage(document_, node, -1);
  ReleaseObject(node);
  auto* wrapped = new SStreamObj(content_, content_length_, -1, -1, nullptr, false, false);
  try {
    page_->SetContents(wrapped);
  } catch (...) {
    ReleaseObject(wrapped);
    throw;
  }
  ReleaseObject(wrapped);
}

void TXForm::Read(SStreamObj* stream, TPageResources* caller, int depth, const SFormChain* chain) {
  caller_ = caller;
  stored_length_ = uint64_t(std::max(stream->length, 0));
  for (const SFormChain* c = chain; c != nullptr; c = c->outer)
    if (stream->number > 0 && c->number == stream->number && c->generation == stream->generation)
      return;
  if (depth > kMaxFormDepth)
    return;
  SPDFObject* resources = nullptr;
  for (SDictEntry* e : stream->entries) {
    const std::string_view key(e->key, e->key_length);
    SPDFObject* v = caller->color_spaces()->Resolve(e->value);
    if (key == "BBox") {
      float r[4] = {0, 0, 0, 0};
      GetRealArrayChecked(r, 4, v, "TXFormList::AddXForm");
      bbox_.SetOrdered(r[0], r[1], r[2], r[3]);
    } else if (key == "FormType") {
      if (v == nullptr || v->type > kObjReal)
        RaisePDFErrorNum(25, 0);
      form_type_ = GetNumberObj(v);
    } else if (key == "Matrix") {
      // At most six numbers; a shorter array keeps the identity's values.
      GetRealArrayChecked(matrix_, 6, v, "TXFormList::AddXForm");
    } else if (key == "Resources") {
      resources = v;
    }
  }
  PrepareContent(stream);
  if (resources == nullptr)
    return;
  if (resources->type != kObjDict)
    RaisePDFError(25, "TXForm::SetResources");
  own_ = new TPageResources(caller->document(), caller->objects());
  const SFormChain self{stream->number, stream->generation, chain};
  own_->Load(resources, depth + 1, &self);
}

void TXForm::Paint(TInterpreter* interpreter) {
  if (page_ != nullptr)
    page_->Run(interpreter);
}

}  // namespace pdf
