// The resources of a read page or form: its colour spaces, image and form XObjects,
// ExtGStates and fonts, read from the Resources dictionary when the set is loaded and found
// again by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/resources/ExtGState.h"
#include "pdf/core/resources/XForm.h"
#include "pdf/core/runtime/Memory.h"

namespace pdf {

class IObjectTable;
class SPDFObject;
class SPageTreeNode;
class TPDFDoc;

class TPageResources {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  TPageResources(TPDFDoc* document, IObjectTable* objects);
  ~TPageResources();
  TPageResources(const TPageResources&) = delete;
  TPageResources& operator=(const TPageResources&) = delete;

  // Reads the ColorSpace, ExtGState, Font and XObject entries of a Resources value (a
  // dictionary or a reference to one; null reads nothing). The first definition of a name
  // wins. Errors of the entries reach the caller. `depth` and `chain` bound nested forms.
  void Load(SPDFObject* resources, int depth = 0, const SFormChain* chain = nullptr);
  // Reads a page's resources: the node's Resources value into its four named lists
  // (SPageTreeNode::TreatNodeResources), then each list as Load reads a dictionary. The
  // objects read stay held by the set; the node's lists are emptied again.
  void LoadNode(SPageTreeNode* node);

  TPDFDoc* document() const { return document_; }
  IObjectTable* objects() const { return objects_; }
  TColorSpaceList* color_spaces() { return &spaces_; }
  TFontList* fonts() { return &fonts_; }
  uint32_t image_count() const { return images_.count; }
  TXImage* image(uint32_t i) const { return static_cast<TXImage*>(images_.At(i)); }
  uint32_t form_count() const { return forms_.count; }
  TXForm* form(uint32_t i) const { return static_cast<TXForm*>(forms_.At(i)); }
  uint32_t ext_gstate_count() const { return states_.count; }
  SExtGState* ext_gstate(uint32_t i) const { return static_cast<SExtGState*>(states_.At(i)); }
  // By resource name; null when not defined.
  TXImage* FindImage(const char* name, size_t length) const;
  TXForm* FindForm(const char* name, size_t length) const;
  SExtGState* FindExtGState(const char* name, size_t length) const;
  // The Font entry a Tf operand names; null when not defined.
  const SFontEntry* FindFont(const char* name, size_t length) const;
  // Whether the name is a PostScript XObject (Subtype PS): kept by name only, never drawn.
  bool FindPSObject(const char* name, size_t length) const;
  // An image XObject that could not be read fails only the operators that paint it: raises
  // the error its reading raised when the name is such an image, else returns.
  void RaiseImageFailure(const char* name, size_t length) const;

 private:
  // A growable array of owned items, deleted through `destroy`.
  struct SItems {
    void** items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    void Push(void* item);
    void* At(uint32_t i) const { return i < count ? items[i] : nullptr; }
  };
  void LoadXObjects(SPDFObject* value, int depth, const SFormChain* chain);
  void LoadExtGStates(SPDFObject* value);
  void LoadFonts(SPDFObject* value);

  TPDFDoc* document_;
  IObjectTable* objects_;
  TColorSpaceList spaces_;
  TFontList fonts_;
  SItems images_;
  SItems forms_;
  SItems states_;
  std::vector<std::string> ps_objects_;
  struct SFailedImage {
    std::string name;
    int code;
    std::string message;
  };
  std::vector<SFailedImage> failed_images_;
};

}  // namespace pdf
