// Loading and unloading the pages of a read document: a page's content streams are found
// through its Contents entry, decoded and handed to its page record.
#include <algorithm>
#include <cstring>

#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

void TPDFDoc::ReleaseLoadedPages() {
  if (loaded_ != nullptr)
    for (int32_t i = 0; i < page_count_; ++i)
      delete loaded_[i];
  PDFFree(loaded_);
  loaded_ = nullptr;
  if (interpreter_ != nullptr)
    interpreter_->FreeLists();
  delete interpreter_;
  interpreter_ = nullptr;
}

TPage* TPDFDoc::LoadedPage(int32_t page) const {
  if (loaded_ == nullptr || page < 1 || page > page_count_)
    return nullptr;
  return loaded_[page - 1];
}

TPage* TPDFDoc::LoadPage(int32_t page) {
  SPageTreeNode* node = page >= 1 ? const_cast<SPageTreeNode*>(PageNode(page - 1)) : nullptr;
  if (node == nullptr)
    RaisePDFErrorNum(84, page);
  current_page_ = page - 1;
  if (loaded_ == nullptr) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers to the pages.
    loaded_ = static_cast<TPage**>(PDFAlloc(sizeof(TPage*) * size_t(page_count_)));
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers to the pages.
    std::memset(loaded_, 0, sizeof(TPage*) * size_t(page_count_));
  }
  if (loaded_[page - 1] != nullptr)
    return loaded_[page - 1];
  auto* loaded = new TPage(this, node, page - 1);
  SPDFObject* contents = nullptr;
  // The content streams decode to no more than the page's budget can read.
  SParseLimits unused;
  struct ContentLimit {
    SParseLimits* limits;
    uint64_t kept;
    ~ContentLimit() { limits->decoded_bytes = kept; }
  } content_limit{in_ != nullptr ? &in_->limits : &unused, 0};
  content_limit.kept = content_limit.limits->decoded_bytes;
  const uint64_t budget = PageWorkBudget();
  if (budget < content_limit.kept / kContentBytesPerStep)
    content_limit.limits->decoded_bytes =
        std::min(content_limit.kept, std::max(budget * kContentBytesPerStep, kMinContentBytes));
  try {
    if (!node->IsBlank()) {
      // The parser leaves Contents unresolved in the page dictionary: read again for it.
      contents = ReadKeyValue(node->number, "Contents");
      int32_t generation = 0;
      const int32_t number = RefTarget(contents, &generation);
      if (number >= 0) {
        ReleaseObject(&contents);
        contents = LoadAt(number, generation);
      }
      if (contents != nullptr && contents->type == kObjArray) {
        // Each item a reference to a stream, loaded in its place.
        auto* items = static_cast<SArrayObj*>(contents);
        auto* streams = new SArrayObj(-1, -1, in_);
        try {
          for (uint32_t i = 0; i < items->Count(); ++i) {
            int32_t g = 0;
            const int32_t n = RefTarget(items->Item(i), &g);
            if (n < 0)
              RaisePDFError(25, "stream expected");
            streams->Append(LoadAt(n, g));
          }
        } catch (...) {
          ReleaseObject(streams);
          throw;
        }
        ReleaseObject(&contents);
        contents = streams;
      }
      content_limit.limits->decoded_bytes = content_limit.kept;
      if (contents != nullptr && contents->type != kObjNull)
        loaded->SetContents(contents);
      // The resources: colour spaces, images, forms, ExtGStates and fonts.
      if (node->attributes.resources != nullptr) {
        loaded->SetResources(new TPageResources(this, this));
        loaded->resources()->LoadNode(node);
      }
    }
  } catch (...) {
    ReleaseObject(contents);
    delete loaded;
    throw;
  }
  ReleaseObject(contents);
  loaded_[page - 1] = loaded;
  return loaded;
}

void TPDFDoc::UnloadPage(int32_t page) {
  if (page < 1 || page > page_count_)
    RaisePDFErrorNum(84, page);
  if (loaded_ != nullptr) {
    delete loaded_[page - 1];
    loaded_[page - 1] = nullptr;
  }
}

}  // namespace pdf
