// The resources of a read page or form that reading needs: its colour spaces and its image
// XObjects, read from the Resources dictionary when the set is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/runtime/Memory.h"

namespace pdf {

class IObjectTable;
class SPDFObject;
class TPDFDoc;

class TPageResources {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  TPageResources(TPDFDoc* document, IObjectTable* objects);
  ~TPageResources();
  TPageResources(const TPageResources&) = delete;
  TPageResources& operator=(const TPageResources&) = delete;

  // Reads the ColorSpace entries and the image XObjects of a Resources value (a dictionary
  // or a reference to one; null reads nothing). Errors of the colour spaces and images reach
  // the caller.
  void Load(SPDFObject* resources);

  TColorSpaceList* color_spaces() { return &spaces_; }
  uint32_t image_count() const { return image_count_; }
  TXImage* image(uint32_t i) const { return i < image_count_ ? images_[i] : nullptr; }
  // The image XObject of that resource name, or null.
  TXImage* FindImage(const char* name, size_t length) const;

 private:
  void AddImage(TXImage* image);

  TPDFDoc* document_;
  TColorSpaceList spaces_;
  TXImage** images_ = nullptr;
  uint32_t image_count_ = 0;
  uint32_t image_capacity_ = 0;
};

}  // namespace pdf
