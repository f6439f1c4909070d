// Page thumbnails: the Thumb image of a page node decoded through the image reader and copied
// into a page bitmap of the image's own size.
#include "pdf/core/document/Thumbnail.h"

#include <cstring>
#include <vector>

#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"

namespace pdf {
namespace {

// Thumbnails are small pictures; a side beyond this is a damaged or hostile entry.
constexpr int32_t kMaxThumbnailSide = 4096;

const SPageTreeNode* ThumbnailNode(const TPDFDoc* doc, int32_t page) {
  if (doc == nullptr || page < 1 || page > doc->page_count())
    return nullptr;
  const SPageTreeNode* node = doc->PageNode(page - 1);
  return node != nullptr && !node->IsBlank() ? node : nullptr;
}

// The Thumb stream read as an image (its size, colour space and decoded samples).
class SThumbImage {
 public:
  SThumbImage(TPDFDoc* doc, int32_t page) : spaces_(doc), image_(doc, "Im0", 3) {
    const SPageTreeNode* node = ThumbnailNode(doc, page);
    if (node == nullptr || node->thumbnail == nullptr)
      RaisePDFErrorNum(33, page);
    SPDFObject* value = node->thumbnail;
    int32_t generation = 0;
    const int32_t number = RefTarget(value, &generation);
    if (number >= 0) {
      object_ = doc->LoadObject(number, generation);
    } else {
      object_ = value;
      object_->AddRef();
    }
    if (object_ == nullptr || object_->type != kObjStream)
      RaisePDFError(25, "TTrailer::FLoadPageThumb");
    image_.ReadStream(static_cast<SStreamObj*>(object_), &spaces_);
    if (image_.width() <= 0 || image_.height() <= 0 || image_.width() > kMaxThumbnailSide ||
        image_.height() > kMaxThumbnailSide)
      RaisePDFError(25, "TTrailer::FLoadPageThumb");
  }
  ~SThumbImage() { ReleaseObject(&object_); }
  SThumbImage(const SThumbImage&) = delete;
  SThumbImage& operator=(const SThumbImage&) = delete;

  TXImage& image() { return image_; }

 private:
  TColorSpaceList spaces_;
  TXImage image_;
  SPDFObject* object_ = nullptr;
};

}  // namespace

bool HasPageThumbnail(const TPDFDoc* doc, int32_t page) {
  const SPageTreeNode* node = ThumbnailNode(doc, page);
  return node != nullptr && node->thumbnail != nullptr && node->thumbnail->type != kObjNull;
}

void GetPageThumbnailSize(TPDFDoc* doc, int32_t page, int32_t* width, int32_t* height) {
  SThumbImage thumb(doc, page);
  *width = thumb.image().width();
  *height = thumb.image().height();
}

void DrawPageThumbnail(TPDFDoc* doc,
                       int32_t page,
                       HDC__* dc,
                       void** bits,
                       int* bits_size,
                       int size[2]) {
  if (dc == nullptr)
    RaisePDFError(39, "Page::Display");
  SThumbImage thumb(doc, page);
  TXImage& image = thumb.image();
  image.Convert(0);
  const int32_t width = image.width(), height = image.height();
  // The converted rows come packed; the bitmap's rows are padded to 4 bytes.
  const size_t packed = size_t(width) * 3;
  const size_t row = (packed + 3) & ~size_t(3);
  std::vector<uint8_t> rows(packed * size_t(height));
  image.ToBGR(rows.data());
  HBITMAP bitmap = nullptr;
  auto* pixels = static_cast<uint8_t*>(CreatePageBitmap(dc, width, height, &bitmap));
  if (pixels == nullptr)
    RaisePDFError(128, "TTrailer::FLoadPageThumb");
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(pixels + row * size_t(y), rows.data() + packed * size_t(y), packed);
  if (bits != nullptr)
    *bits = pixels;
  if (bits_size != nullptr)
    *bits_size = static_cast<int>(row * size_t(height));
  if (size != nullptr) {
    size[0] = width;
    size[1] = height;
  }
}

}  // namespace pdf
