// Type 3 fonts: FontMatrix, glyph procedures compiled into pages, and their widths.
#include "pdf/render/fonts/Type3Font.h"

#include <cstdio>
#include <cstring>

#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fonts/FontMetrics.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {
namespace {

// Type 3 fonts whose Resources name Type 3 fonts again: past this depth their resources are
// not loaded, so a font naming itself ends.
constexpr int kMaxType3Nesting = 4;
// Counted per thread, so fonts being read on other threads do not use up this one's nesting.
thread_local int t_type3_depth = 0;

// The destructor lowers the count also when loading the resources raises; a count left high would
// keep later fonts of the thread from getting their resources.
struct DepthGuard {
  DepthGuard() { ++t_type3_depth; }
  ~DepthGuard() { --t_type3_depth; }
};

}  // namespace

SCharProc::~SCharProc() {
  delete page;
}

bool SCharProc::Draw(TInterpreter* interpreter) {
  // An entry without a page has nothing to draw; that counts as done, unlike the refused nested
  // draw below.
  if (page == nullptr)
    return true;
  if (drawing)
    return false;
  drawing = true;
  // Clears the flag on every way out, an exception from Run included; otherwise the glyph would be
  // refused from then on.
  struct Reset {
    bool* flag;
    ~Reset() { *flag = false; }
  } reset{&drawing};
  // The same page serves every draw of the glyph, so each one starts by rewinding it.
  page->Rewind();
  page->Run(interpreter);
  return true;
}

TFont_Type3::TFont_Type3(TPDFDoc* doc, const char* name_text, size_t name_length)
    : TFont(kFontType3, name_text, name_length), document(doc) {}

TFont_Type3::~TFont_Type3() {
  // Destroys the glyph pages before the resources page they draw with. Left to the member's own
  // destruction, they would go after it.
  char_procs.clear();
  delete resources_page;
}

SCharProc* TFont_Type3::FindCharProc(const char* glyph_name) const {
  if (glyph_name == nullptr)
    return nullptr;
  for (const auto& p : char_procs) {
    if (p->name == glyph_name)
      return p.get();
  }
  return nullptr;
}

// Builds the glyph's page from the font matrix and the stream's bytes. A value that is no stream
// leaves proc->page null, which Draw accepts.
void TFont_Type3::CompileCharProc(SCharProc* proc, const SPDFObject* value) {
  if (value == nullptr || value->type != kObjStream)
    return;
  const auto* stream = static_cast<const SStreamObj*>(value);
  char cm[256];
  const int n =
      std::snprintf(cm, sizeof(cm), " %.8f %.8f %.8f % 8f %.8f %.8f cm ",
                    static_cast<double>(font_matrix[0]), static_cast<double>(font_matrix[1]),
                    static_cast<double>(font_matrix[2]), static_cast<double>(font_matrix[3]),
                    static_cast<double>(font_matrix[4]), static_cast<double>(font_matrix[5]));
  // snprintf returns the length it wanted, which very large matrix values can push past the
  // buffer; the cut keeps the append inside cm.
  const size_t cm_length = n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof(cm) - 1) : 0;
  // snprintf writes the decimal separator of the current locale, while numbers in page content
  // need a point.
  CommaToPoint(cm, cm_length);
  proc->text = " q ";
  proc->text.append(cm, cm_length);
  if (stream->data != nullptr)
    proc->text.append(reinterpret_cast<const char*>(stream->data), stream->data_length);
  // The leading blank keeps the procedure's last operator apart from Q, and Q undoes the font
  // matrix for whatever is drawn next.
  proc->text += " Q ";
  auto* content = new SStreamObj(reinterpret_cast<const uint8_t*>(proc->text.data()),
                                 proc->text.size(), -1, -1, nullptr, true, true);
  auto* node = new SPageTreeNode(-1, -1, nullptr);
  auto* page = new TPage(document, node, -1);
  ReleaseObject(node);
  // proc->page is set only after success, so on failure the page must be deleted here; the
  // reference to content is dropped on both paths.
  try {
    page->SetContents(content);
  } catch (...) {
    ReleaseObject(content);
    delete page;
    throw;
  }
  ReleaseObject(content);
  proc->page = page;
}

// The order matters: the matrix comes before the procedures that embed it, and the encoding and
// Widths before the loop that gives each procedure its width. Call it once per font, since it
// appends to char_procs and sets resources_page anew.
void TFont_Type3::ReadType3(const SDictObj* dict, const TFontEncoding& default_encoding) {
  auto entry = [dict](const char* key) {
    return FontValue(dict->FindEntry(LookupKeyword(key, 0)));
  };
  // The matrix is read before the procedures are compiled, wherever the dictionary has it.
  if (const SPDFObject* m = entry("FontMatrix"))
    GetRealArrayChecked(font_matrix, 6, m, "TFont_Type3::TreatFontMatrix");
  if (const SPDFObject* b = entry("FontBBox"))
    GetRealArrayChecked(bbox, 4, b, "TFont_Type3::TreatFontBBox");
  // Resources of another type, or nested too deep, are passed over without an error and
  // resources_page stays null.
  if (const SPDFObject* r = entry("Resources");
      r != nullptr && r->type == kObjDict && t_type3_depth < kMaxType3Nesting) {
    DepthGuard guard;
    auto* node = new SPageTreeNode(-1, -1, nullptr);
    node->attributes.resources = const_cast<SPDFObject*>(r);
    // The node holds r beside the font's dictionary, so it needs a reference of its own.
    node->attributes.resources->AddRef();
    resources_page = new TPage(document, node, 0);
    ReleaseObject(node);
    auto* resources = new TPageResources(document, document);
    // Attached before loading, so the resources can be reached through resources_page even if Load
    // raises.
    resources_page->SetResources(resources);
    resources->Load(const_cast<SPDFObject*>(r));
  }
  if (const SPDFObject* procs = entry("CharProcs")) {
    if (procs->type != kObjDict)
      RaisePDFError(25, "TFont_Type3::TreatCharProcs");
    const auto* d = static_cast<const SDictObj*>(procs);
    char_procs.reserve(d->entries.size());
    for (SDictEntry* e : d->entries) {
      // Each procedure stays at one heap address, so the text its page was built from does not
      // move when the vector takes the pointer or grows.
      auto proc = std::make_unique<SCharProc>();
      proc->name.assign(e->key, e->key_length);
      proc->font = this;
      CompileCharProc(proc.get(), FontValue(e->value));
      char_procs.push_back(std::move(proc));
    }
  }
  const SPDFObject* encoding_value = entry("Encoding");
  if (const SPDFObject* v = entry("FirstChar"))
    first_char = GetNumberObj(v);
  if (const SPDFObject* v = entry("LastChar"))
    last_char = GetNumberObj(v);
  TreatToUnicode(entry("ToUnicode"));
  const SArrayObj* widths_array = nullptr;
  if (const SPDFObject* v = entry("Widths")) {
    if (v->type != kObjArray)
      RaisePDFError(25, "TFont::SetWidths");
    widths_array = static_cast<const SArrayObj*>(v);
  }
  encoding = SetupFontEncoding(nullptr, default_encoding, true, encoding_value);
  if (widths_array != nullptr)
    widths = BuildWidths(first_char, last_char, widths_array);
  // Each procedure's width: the Widths item at the code its name has in the encoding.
  for (const auto& p : char_procs) {
    const int32_t code = encoding.IndexOf(p->name.data(), p->name.size());
    // A first_char of -1 counts as no FirstChar; the procedure's width then stays 0.
    if (code < 0 || first_char == -1 || widths_array == nullptr)
      continue;
    // With FirstChar 32, a name at code 65 takes Widths item 33. The subtraction is done in 64
    // bits because FirstChar comes from the file and may be extreme; codes before it or past the
    // array keep width 0.
    const int64_t at = static_cast<int64_t>(code) - first_char;
    if (at < 0 || at >= static_cast<int64_t>(widths_array->Count()))
      continue;
    p->width = GetNumberObj(FontValue(widths_array->items[static_cast<uint32_t>(at)]));
  }
}

}  // namespace pdf
