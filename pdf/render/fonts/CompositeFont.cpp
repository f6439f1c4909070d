// Type 0 fonts: the descendant CIDFont's values, CID widths and the CIDSet map, read into the
// drawing font in the order text output relies on.
#include "pdf/render/fonts/CompositeFont.h"

#include <algorithm>
#include <string_view>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {
namespace {

bool IsName(const SPDFObject* v) {
  return v != nullptr && (v->type == kObjName || v->type == kObjKeyword);
}

// The text of a name, keyword name or string; 25 (number 0) for any other value.
std::string Text(const SPDFObject* v) {
  if (v == nullptr || (v->type != kObjName && v->type != kObjKeyword && v->type != kObjString &&
                       v->type != kObjHexString))
    RaisePDFErrorNum(25, 0);
  const auto* s = static_cast<const SStringObj*>(v);
  return std::string(reinterpret_cast<const char*>(s->data), s->length);
}

const SDictObj* FirstDescendant(const SDictObj* dict) {
  const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("DescendantFonts", 0)));
  if (v == nullptr || v->type != kObjArray)
    return nullptr;
  const auto* array = static_cast<const SArrayObj*>(v);
  if (array->Count() == 0)
    return nullptr;
  const SPDFObject* first = FontValue(array->items[0]);
  return first != nullptr && first->type == kObjDict ? static_cast<const SDictObj*>(first)
                                                     : nullptr;
}

// An entry by its key's text (keys no keyword id names, such as UseCMap, included).
const SPDFObject* EntryByText(const SDictObj* dict, std::string_view key) {
  for (const SDictEntry* e : dict->entries)
    if (std::string_view(e->key, e->key_length) == key)
      return FontValue(e->value);
  return nullptr;
}

// The encoding CMap of a Type 0 font: a predefined CMap by name, or an embedded CMap stream
// with its UseCMap base and WMode. An encoding that cannot be read leaves the text undrawn
// (the font still advances); its error code is kept for the font listing.
void ReadEncodingCMap(const SPDFObject* value, SCompositeFont* holder) {
  try {
    if (value != nullptr && value->type == kObjStream) {
      const auto* stream = static_cast<const SStreamObj*>(value);
      auto map = std::make_shared<TCMap>();
      map->Parse(stream->data, stream->data != nullptr ? stream->data_length : 0,
                 &FindPredefinedCMap);
      // A base named in the stream's dictionary (a base given as a stream is not read).
      const SPDFObject* base = EntryByText(stream, "UseCMap");
      if (IsName(base))
        map->SetBase(FindPredefinedCMap(Text(base), 1));
      if (const SPDFObject* wmode = EntryByText(stream, "WMode"))
        map->set_wmode(GetNumberObj(wmode));
      holder->cmap = std::move(map);
    } else if (IsName(value) || (value != nullptr && value->type == kObjString)) {
      holder->cmap = FindPredefinedCMap(Text(value));
    }
  } catch (const TException& e) {
    holder->cmap = nullptr;
    holder->cmap_error = e.code();
  }
  holder->vertical = holder->cmap != nullptr && holder->cmap->wmode() == 1;
}

// DW2 and W2 of the descendant; values that are no numbers leave the defaults.
void ReadVerticalMetrics(const SDictObj* d, SCompositeFont* holder) {
  const SPDFObject* dw2 = FontValue(d->FindEntry(LookupKeyword("DW2", 0)));
  if (dw2 != nullptr && dw2->type == kObjArray &&
      static_cast<const SArrayObj*>(dw2)->Count() == 2) {
    const auto* a = static_cast<const SArrayObj*>(dw2);
    const SPDFObject* origin = FontValue(a->items[0]);
    const SPDFObject* advance = FontValue(a->items[1]);
    auto number = [](const SPDFObject* v) {
      return v != nullptr && (v->type == kObjInt || v->type == kObjInt64 || v->type == kObjReal);
    };
    if (number(origin) && number(advance)) {
      holder->vertical_origin = GetRealObj(origin);
      holder->vertical_advance = GetRealObj(advance);
    }
  }
  const SPDFObject* w2 = FontValue(d->FindEntry(LookupKeyword("W2", 0)));
  if (w2 != nullptr && w2->type == kObjArray) {
    try {
      holder->vertical_metrics.ReadW2(static_cast<const SArrayObj*>(w2));
    } catch (const TException&) {
      holder->vertical_metrics = SVerticalMetrics();
    }
  }
}

}  // namespace

std::vector<uint16_t> ReadCIDToGIDMap(const SPDFObject* value) {
  std::vector<uint16_t> map;
  if (value == nullptr || value->type != kObjStream)
    return map;
  const auto* stream = static_cast<const SStreamObj*>(value);
  if (stream->data == nullptr)
    return map;
  const size_t entries = std::min<size_t>(stream->data_length / 2, 0x10000);
  map.resize(entries);
  for (size_t i = 0; i < entries; ++i)
    map[i] = static_cast<uint16_t>(stream->data[2 * i] << 8 | stream->data[2 * i + 1]);
  return map;
}

int32_t FDescendantSubtype(const SDictObj* dict) {
  const SDictObj* d = FirstDescendant(dict);
  if (d == nullptr)
    return -3;
  const SPDFObject* v = FontValue(d->FindEntry(LookupKeyword("Subtype", 0)));
  if (!IsName(v) && (v == nullptr || v->type != kObjString))
    return -3;
  const std::string subtype = Text(v);
  if (subtype == "CIDFontType0")
    return kCIDFontType0Id;
  if (subtype == "CIDFontType2")
    return kCIDFontType2Id;
  return -3;
}

void TFont::ReadComposite(const SDictObj* dict, const TFontEncoding& default_encoding) {
  composite = std::make_unique<SCompositeFont>();
  SCompositeFont& holder = *composite;
  holder.descendant_subtype = FDescendantSubtype(dict);
  const SPDFObject* base_font = FontValue(dict->FindEntry(LookupKeyword("BaseFont", 0)));
  const SPDFObject* encoding_value = FontValue(dict->FindEntry(LookupKeyword("Encoding", 0)));
  TreatToUnicode(FontValue(dict->FindEntry(LookupKeyword("ToUnicode", 0))));
  ReadEncodingCMap(encoding_value, &holder);

  // The descendant: BaseFont, CIDSystemInfo, DW, FontDescriptor and W.
  const SArrayObj* w = nullptr;
  if (const SDictObj* d = FirstDescendant(dict)) {
    const SPDFObject* v = FontValue(d->FindEntry(LookupKeyword("BaseFont", 0)));
    if (IsName(v) || (v != nullptr && v->type == kObjString))
      holder.base_font = Text(v);
    if (const SPDFObject* info = FontValue(d->FindEntry(LookupKeyword("CIDSystemInfo", 0)))) {
      if (info->type == kObjDict) {
        const auto* i = static_cast<const SDictObj*>(info);
        if (const SPDFObject* o = FontValue(i->FindEntry(LookupKeyword("Ordering", 0))))
          holder.ordering = Text(o);
        if (const SPDFObject* r = FontValue(i->FindEntry(LookupKeyword("Registry", 0))))
          holder.registry = Text(r);
        if (const SPDFObject* s = FontValue(i->FindEntry(LookupKeyword("Supplement", 0))))
          holder.supplement = GetNumberObj(s);
      }
    }
    if (const SPDFObject* dw = FontValue(d->FindEntry(LookupKeyword("DW", 0))))
      holder.dw = GetNumberObj(dw);
    ReadVerticalMetrics(d, &holder);
    holder.cid_to_gid = ReadCIDToGIDMap(FontValue(d->FindEntry(LookupKeyword("CIDToGIDMap", 0))));
    if (const SPDFObject* fd = FontValue(d->FindEntry(LookupKeyword("FontDescriptor", 0)))) {
      auto descriptor_read = std::make_unique<TFontDescriptor>();
      ReadFontDescriptor(fd, descriptor_read.get());
      descriptor = std::move(descriptor_read);
    }
    if (const SPDFObject* wv = FontValue(d->FindEntry(LookupKeyword("W", 0)))) {
      if (wv->type != kObjArray)
        RaisePDFError(25, "TFont::SetWidths");
      w = static_cast<const SArrayObj*>(wv);
    }
  }

  // CID widths, then the code list: the CIDSet's glyph list, else ToUnicode with widths.
  holder.code_widths.ReadW(w);
  const std::vector<int32_t>& by_cid = holder.code_widths.widths();
  cid_widths.first = 0;
  cid_widths.widths = by_cid;
  cid_widths.last = static_cast<int>(by_cid.size()) - 1;
  const SStreamObj* cid_set = descriptor != nullptr ? descriptor->cid_set : nullptr;
  if (cid_set != nullptr) {
    to_unicode = std::make_unique<TCMap>();
    holder.code_widths.MapCIDSet(cid_set->data, cid_set->data != nullptr ? cid_set->data_length : 0,
                                 holder.dw, to_unicode.get());
  } else if (to_unicode != nullptr) {
    holder.code_widths.MapIdentity(&to_unicode->glyphs());
  }

  // The drawing font's name: the Type 0 BaseFont's analysis under the descendant's full name.
  if (base_font != nullptr && (IsName(base_font) || base_font->type == kObjString)) {
    info.Parse(Text(base_font));
    has_info = true;
    if (!holder.base_font.empty())
      info.full_name = holder.base_font;
    info.AddResourcePrefix(name);
  }
  style_flags = has_info ? ((info.flags & TFontInfo::kBold) ? 1 : 0) |
                               ((info.flags & TFontInfo::kItalic) ? 2 : 0)
                         : 0;
  encoding = SetupFontEncoding(base_font, default_encoding, false, encoding_value);
}

}  // namespace pdf
