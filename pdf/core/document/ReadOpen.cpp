// Opening a document for reading: from a file or a block of memory, the header found anywhere
// and made offset 0, the cross-reference chain, the decryptor and the page list; the boxes of
// its pages.
#include <sys/stat.h>

#include <cstring>

#include "pdf/core/content/Interpreter.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"

namespace pdf {

TPDFDoc* TPDFDoc::OpenForReading(const void* source,
                                 uint64_t size,
                                 bool from_memory,
                                 bool count_only,
                                 const char* password,
                                 int password_length) {
  if (source == nullptr)
    RaisePDFError(34, "TPDFDoc::Open");
  auto* doc = new TPDFDoc();
  try {
    doc->reading_ = true;
    if (from_memory) {
      // An empty block is no PDF file.
      if (size == 0)
        RaisePDFErrorNum(30, 0);
      doc->in_ = new TParser(static_cast<const uint8_t*>(source), size);
    } else {
      const auto* w = static_cast<const char16_t*>(source);
      uint32_t n = 0;
      while (w[n] != 0)
        ++n;
      doc->path_ = TargetPath(static_cast<const uint8_t*>(source), 2 * n + 2, true);
      // An empty file cannot be mapped; it is no PDF file rather than a system failure.
      struct stat info {};
      if (stat(doc->path_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        RaisePDFErrorNum(30, 0);
      doc->in_ = new TParser(doc->path_);
    }
    // References stay references until a reader asks for their objects.
    doc->in_->flags |= kParseNoLoad;
    doc->in_->object_table = doc;
    doc->RebaseAtHeader();
    doc->ReadStartXRefAndChain();
    doc->CreateDecryptor(password, password_length, false, false);
    doc->ReadPageTree(count_only);
    doc->interpreter_ = CreateInterpreter(doc);
  } catch (...) {
    delete doc;
    throw;
  }
  return doc;
}

void TPDFDoc::RebaseAtHeader() {
  const uint8_t* data = in_->Data();
  const uint64_t size = in_->DataSize();
  const void* found = size >= 5 ? memmem(data, size, "%PDF-", 5) : nullptr;
  if (found == nullptr)
    RaisePDFErrorNum(0, 0);
  // Whatever precedes the header (a mail or archive prefix) is outside the file: every offset
  // counts from the "%".
  const auto skip = static_cast<uint64_t>(static_cast<const uint8_t*>(found) - data);
  if (skip != 0)
    in_->SetRange(data + skip, size - skip);
  file_data_ = in_->Data();
  file_size_ = in_->DataSize();
}

const SPageTreeNode* TPDFDoc::PageNode(int32_t index) const {
  if (index < 0 || index >= page_count_ || pages_root_ == nullptr)
    return nullptr;
  // With count_only only the first page is kept.
  return pages_root_->Leaf(static_cast<uint32_t>(index));
}

void TPDFDoc::GetPageBoxes(int32_t page, SPDFRect* media_box, SPDFRect* crop_box) {
  const SPageTreeNode* node = page >= 1 ? PageNode(page - 1) : nullptr;
  if (node == nullptr)
    RaisePDFErrorNum(33, page);
  current_page_ = page - 1;
  const SPageAttributes& a = node->attributes;
  SPDFRect media;
  SPDFRect crop;
  if (node->IsBlank()) {
    // A kid that could not be read: a blank 10 x 10 page.
    media.SetOrdered(0, 0, 10, 10);
    crop = media;
  } else {
    if (a.has_media_box)
      media = a.media_box;
    if (a.has_crop_box && !a.crop_box.IsZero()) {
      crop = a.crop_box;
      if (a.has_media_box)
        crop.ClipTo(media);
    } else {
      crop = media;
    }
  }
  media.Rotate(a.rotate, false);
  crop.Rotate(a.rotate, false);
  *media_box = media;
  *crop_box = crop;
}

}  // namespace pdf
