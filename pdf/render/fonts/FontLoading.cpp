// Drawing a PDF font: its own program rebuilt and registered as a private font (or a
// standard font's substitute), else an installed face chosen by the font mapper.
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/BaseFonts.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fontfile/TrueTypeBuilder.h"
#include "pdf/render/fontfile/Type1Program.h"
#include "pdf/render/fonts/BuilderSetup.h"
#include "pdf/render/fonts/BuiltFontCache.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/CollectionFonts.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/EncodingTables.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/FontResources.h"
#include "pdf/render/fonts/StandardFonts.h"
#include "platform/gdi/Gdi.h"

namespace pdf {

void CopyDescriptorMetrics(const TFontDescriptor& d, SBuilderData* b) {
  b->average_width = static_cast<int>(d.avg_width);
  b->ascent = static_cast<int>(d.ascent);
  b->descent = static_cast<int>(d.descent);
  b->line_gap = static_cast<int>(d.leading);
  b->cap_height = static_cast<int>(d.cap_height);
  b->x_height = static_cast<int>(d.x_height);
  b->italic_angle = d.italic_angle;
  b->xMin = static_cast<int>(d.bbox[0]);
  b->yMin = static_cast<int>(d.bbox[1]);
  b->xMax = static_cast<int>(d.bbox[2]);
  b->yMax = static_cast<int>(d.bbox[3]);
}

void* RegisterBuiltFont(const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    return nullptr;
  DWORD count = 0;
  return AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
}

namespace {

void SetFaceName(LOGFONTA* lf, const std::string& name) {
  std::memset(lf->lfFaceName, 0, sizeof(lf->lfFaceName));
  std::memcpy(lf->lfFaceName, name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1));
}

// The embedded font program of FontFile kind k (0 FontFile, 1 FontFile2, 2 FontFile3); null
// when the font has none or it is empty.
const SStreamObj* EmbeddedProgram(const TFontDescriptor* descriptor, int k) {
  if (descriptor == nullptr || descriptor->font_file[k] == nullptr)
    return nullptr;
  const SStreamObj* file = descriptor->font_file[k];
  if (file->data == nullptr || file->data_length == 0)
    return nullptr;
  return file;
}

// The glyph list of a ToUnicode map for the builders; null without a map or an empty one.
TCharInfoList* ToUnicodeList(TCMap* to_unicode) {
  return to_unicode != nullptr && to_unicode->glyphs().GetCount() > 0 ? &to_unicode->glyphs()
                                                                      : nullptr;
}

// The names of the font's encoding that depart from StandardEncoding or that its Differences
// array gives, over those of `names` (the program's own encoding). A Differences name equal to
// StandardEncoding's still counts: over a program whose own encoding is not StandardEncoding
// (a symbolic font's is often all .notdef) it is the only way to reach the glyph.
void TakePdfEncodingNames(const TFont& font, SFontEncoding* names) {
  const TFontEncoding standard = TFontEncoding::Builtin(kStandardEncoding, "TFont");
  for (int c = 0; c < 256; ++c) {
    const char* pdf_name = font.encoding.GetNameOrNull(c);
    const char* std_name = standard.GetNameOrNull(c);
    if (pdf_name != nullptr && (font.differences_codes.test(static_cast<size_t>(c)) ||
                                std_name == nullptr || std::strcmp(pdf_name, std_name) != 0))
      names->names[static_cast<size_t>(c)] = pdf_name;
  }
}

// The font's encoding as the builders take it.
SFontEncoding BuilderEncoding(const TFontEncoding& encoding) {
  SFontEncoding out;
  for (int c = 0; c < 256; ++c) {
    if (const char* n = encoding.GetNameOrNull(c))
      out.names[static_cast<size_t>(c)] = n;
  }
  return out;
}

// What every builder is told about the font: metrics, names, widths and lists.
void SetBuilderMetrics(const TFont& font, SBuilderData* b) {
  b->style = (font.style_flags & 3) |
             (font.descriptor != nullptr && (font.descriptor->flags & 1) ? 0x40 : 0);
  // A CID font hands over its widths by CID; it has no widths table of its own.
  b->widths = font.composite != nullptr ? font.cid_widths : font.widths;
  b->font_name = font.FullName();
  b->family_name = font.has_info && !font.info.family.empty() ? font.info.family : font.name;
  if (font.has_info && font.info.weight_name != nullptr)
    b->weight = font.info.weight_name;
  if (const TFontDescriptor* d = font.descriptor.get()) {
    CopyDescriptorMetrics(*d, b);
    if (!d->char_set.empty())
      b->glyph_names = &d->char_set;
  }
  b->underline_position = -80;
  b->underline_thickness = 50;
}

// The private font goes under a face name of its own (PrivateFaceName), which its name
// table carries as family and full name.
std::string UseFaceName(const std::string& full_name, SBuilderData* b) {
  std::string face = PrivateFaceName(full_name);
  b->font_name = face;
  b->family_name = face;
  return face;
}

// What every program builder gets from the font before its own settings: metrics and names,
// the private face name, the PDF encoding and the ToUnicode list. The encoding lives here, so
// the set-up outlives the build.
struct SBuilderSetup {
  std::string face;
  SFontEncoding encoding;
  TCharInfoList* unicode_list = nullptr;
};

void SetUpBuilder(const TFont& font, SBuilderData* b, SBuilderSetup* setup) {
  SetBuilderMetrics(font, b);
  setup->face = UseFaceName(font.FullName(), b);
  setup->encoding = BuilderEncoding(font.encoding);
  b->encoding = &setup->encoding;
  setup->unicode_list = ToUnicodeList(font.to_unicode.get());
  b->code_list = setup->unicode_list;
}

// The cache entry of a rebuilt program, under the private face name.
SFontResource* NewBuiltResource(const TFont& font, const SBuilderSetup& setup, uint64_t digest) {
  SFontResource* r = NewFontResource(font.FullName(), font.descriptor.get(), nullptr, digest);
  r->face = setup.face;
  r->to_unicode = setup.unicode_list != nullptr ? 1 : 0;
  return r;
}

int32_t Finish(SFontResource* r, void* handle) {
  if (handle == nullptr)
    return 0;
  r->handle = handle;
  r->registered = 1;
  return 1;
}

// A cached build taken for this font: its records and its changes to the ToUnicode list are
// copied in and its bytes registered under the face name they carry.
int32_t UseBuiltFont(const std::shared_ptr<SBuiltFont>& built,
                     const SPdfWidths& widths,
                     SBuilderSetup* setup,
                     uint64_t digest,
                     const TFont& font,
                     SFontResource** resource) {
  setup->face = built->face;
  SFontResource* r = nullptr;
  try {
    r = NewBuiltResource(font, *setup, digest);
  } catch (...) {
    ReleaseBuiltFont(built.get());
    throw;
  }
  r->built = built;
  *resource = r;
  built->chars.CopyTo(&r->chars);
  PublishCharInfoList(r->chars, widths, false, &r->glyphs);
  if (setup->unicode_list != nullptr && built->has_codes) {
    setup->unicode_list->Clear();
    built->codes.CopyTo(setup->unicode_list);
  }
  return Finish(r, RegisterBuiltFont(built->bytes));
}

}  // namespace

int32_t TFont::UseCachedResource(SFontResource* r) {
  resource = r;
  if (to_unicode != nullptr) {
    TCharInfoList& list = to_unicode->glyphs();
    for (int i = 0; i < list.GetCount(); ++i) {
      SCharInfo* c = list.GetItemOrNull(i);
      if (c == nullptr)
        continue;
      const SCharInfo* published = r->glyphs.Find(c->Unicode);
      if (published == nullptr)
        continue;
      c->W = published->W;
      c->Lsb = published->Lsb;
      if (c->SrcCodeLen == 0)
        c->SrcCodeLen = published->SrcCodeLen;
    }
  }
  return r->handle != nullptr ? 1 : 0;
}

bool TFont::UseStandardWidths() {
  if (!has_info || info.standard == nullptr)
    return false;
  std::shared_ptr<const SStdFontData> data = StandardFontData(info.standard);
  if (data == nullptr)
    return false;
  widths = StandardFontWidths(*data, encoding);
  first_char = 0;
  last_char = widths.last;
  standard_widths = 1;
  return true;
}

int32_t TFont::LoadStdFont() {
  if (SFontResource* r = FindFontResource(FullName(), 0))
    return UseCachedResource(r);
  try {
    std::shared_ptr<const SStdFontData> data = StandardFontData(info.standard);
    if (data == nullptr)
      return 0;
    void* handle = RegisterBuiltFont(data->program);
    if (handle == nullptr)
      return 0;
    resource = NewFontResource(FullName(), descriptor.get(), handle);
    resource->standard = 1;
    resource->registered = 1;
    return 1;
  } catch (const TException&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TFont::CreateAndLoadTrueType() {
  const SStreamObj* file = EmbeddedProgram(descriptor.get(), 1);
  if (file == nullptr)
    return 0;
  const uint64_t digest = ProgramDigest(file->data, file->data_length);
  if (SFontResource* r = FindFontResource(FullName(), digest))
    return UseCachedResource(r);
  try {
    TTrueTypeBuilder builder(name, file->data, file->data_length);
    SBuilderSetup setup;
    SetUpBuilder(*this, &builder, &setup);
    // Text output draws a rebuilt program by the PDF codes.
    builder.code_cmap = true;
    builder.symbolic = (descriptor->flags & 4) != 0 && (descriptor->flags & 32) == 0;
    resource = NewBuiltResource(*this, setup, digest);
    const std::vector<uint8_t>& out = builder.Build(&resource->chars, setup.unicode_list);
    PublishCharInfoList(resource->chars, builder.widths, true, &resource->glyphs);
    return Finish(resource, RegisterBuiltFont(out));
  } catch (const TException&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TFont::CreateAndLoadType1() {
  const SStreamObj* file = EmbeddedProgram(descriptor.get(), 0);
  if (file == nullptr)
    return 0;
  const uint64_t digest = ProgramDigest(file->data, file->data_length);
  if (SFontResource* r = FindFontResource(FullName(), digest))
    return UseCachedResource(r);
  try {
    TOpenTypeBuilder builder(name);
    SBuilderSetup setup;
    SetUpBuilder(*this, &builder, &setup);
    // A build of the same program from the same inputs in an earlier session is registered
    // again as it stands. The program's names per code follow from the program and the PDF
    // encoding (in the builder's), with the codes its Differences name.
    std::string key = "Type1";
    AppendBuilderKey(builder, &key);
    key += differences_codes.to_string();
    AppendKeyBytes(file->data, file->data_length, &key);
    if (std::shared_ptr<SBuiltFont> cached = TakeBuiltFont(key))
      return UseBuiltFont(cached, builder.widths, &setup, digest, *this, &resource);
    SType1Program program;
    ReadType1Program(file->data, file->data_length, &program);
    // The glyph each code draws: the PDF encoding where its Differences name one or where it
    // departs from StandardEncoding (a named encoding), else the program's own encoding
    // (StandardEncoding for a program that keeps it; an array's codes it names no glyph for
    // stay .notdef).
    SFontEncoding names;
    if (program.standard_encoding)
      MakeNamedEncoding("standard", &names);
    else
      for (const auto& [code, glyph] : program.encoding)
        if (code >= 0 && code < 256)
          names.names[static_cast<size_t>(code)] = glyph;
    TakePdfEncodingNames(*this, &names);
    TCharInfoList program_encoding;
    for (int c = 0; c < 256; ++c) {
      auto r = std::make_unique<SCharInfo>();
      r->name = names.names[static_cast<size_t>(c)];
      r->Unicode = c;
      program_encoding.AddAlternate(c, std::move(r));
    }
    builder.program_encoding = &program_encoding;
    builder.code_names = &names;
    const std::vector<uint8_t>& out = builder.Build(nullptr, 0, &program);
    resource = NewBuiltResource(*this, setup, digest);
    builder.PublishGlyphs(&resource->glyphs, &resource->chars, false);
    if (Finish(resource, RegisterBuiltFont(out)) == 0)
      return 0;
    auto built = std::make_shared<SBuiltFont>();
    built->key = std::move(key);
    built->bytes = out;
    built->face = setup.face;
    built->chars.Take(resource->chars);
    built->has_codes = setup.unicode_list != nullptr;
    if (built->has_codes)
      built->codes.Take(*setup.unicode_list);
    resource->built = built;
    StoreBuiltFont(built);
    return 1;
  } catch (const TException&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TFont::CreateAndLoadCFF() {
  const SStreamObj* file = EmbeddedProgram(descriptor.get(), 2);
  if (file == nullptr)
    return 0;
  // A FontFile3 holding a whole OpenType font is not read: the font is mapped.
  const SPDFObject* subtype = file->FindEntry(LookupKeyword("Subtype", 0));
  if (subtype != nullptr && (subtype->type == kObjName || subtype->type == kObjKeyword)) {
    const auto* s = static_cast<const SStringObj*>(subtype);
    if (std::string_view(reinterpret_cast<const char*>(s->data), s->length) == "OpenType")
      return 0;
  }
  const uint64_t digest = ProgramDigest(file->data, file->data_length);
  if (SFontResource* r = FindFontResource(FullName(), digest))
    return UseCachedResource(r);
  try {
    TOpenTypeBuilder builder(name);
    SBuilderSetup setup;
    SetUpBuilder(*this, &builder, &setup);
    TCharInfoList charset;
    builder.charset_list = &charset;
    // Text output draws the built font by PDF code.
    SFontEncoding overrides;
    TakePdfEncodingNames(*this, &overrides);
    builder.code_overrides = &overrides;
    const std::vector<uint8_t>& out = builder.Build(file->data, file->data_length, nullptr);
    resource = NewBuiltResource(*this, setup, digest);
    builder.PublishCFFGlyphs(&resource->glyphs, &resource->chars);
    return Finish(resource, RegisterBuiltFont(out));
  } catch (const TException&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void TFont::MapFont() {
  mapped_font.reset();
  mapped = 0;
  ComputeFlags();
  if (composite != nullptr) {
    composite->collection_charset = CollectionCharset(composite->registry, composite->ordering);
    if (composite->collection_charset != 0) {
      MapCollectionFont();
      return;
    }
  }
  int32_t ascent = 0, descent = 0, average = 0;
  const int32_t count = static_cast<int32_t>(widths.widths.size());
  const int32_t default_width =
      descriptor != nullptr ? static_cast<int32_t>(descriptor->missing_width) : 0;
  if (descriptor != nullptr) {
    ascent = static_cast<int32_t>(descriptor->ascent);
    descent = static_cast<int32_t>(descriptor->descent);
    average = static_cast<int32_t>(descriptor->avg_width);
    if (average == 0 && count > 0) {
      average = WeightedAverageWidth(count, widths.widths.data(), default_width);
      descriptor->avg_width = static_cast<float>(average);
    }
  } else if (count > 0) {
    average = WeightedAverageWidth(count, widths.widths.data(), default_width);
  }
  mapping_flags |= kMapMapped;
  TFontMapper* mapper = ThreadFontMapper();
  const std::string family = has_info && !info.family.empty() ? info.family : "Arial";
  mapped_font = mapper->Map(family, mapping_flags, ascent, descent, average, charset, &mapped);
  if (mapped == 0)
    RaisePDFError(68, "TFont::MapFont");
}

void TFont::MapCollectionFont() {
  // A face of another character set would draw none of the collection's glyphs: the face
  // comes from the collection, its glyphs by the Unicode value of each CID. Without such a
  // face nothing is mapped and the text drawer says so on the pages that show the font.
  SCompositeFont& c = *composite;
  c.collection_unicode = CollectionUnicode(c.ordering);
  if (c.collection_unicode == nullptr)
    return;
  const std::string& named = !c.base_font.empty() ? c.base_font : info.full_name;
  const bool sans = CollectionFontIsSans(named, (mapping_flags & kMapSerif) == 0);
  mapped_font = ThreadFontMapper()->MapCollection(c.collection_charset, sans, mapping_flags);
  if (mapped_font != nullptr) {
    mapping_flags |= kMapMapped;
    mapped = 1;
  }
}

void TFont::FillLogFont(int32_t height, LOGFONTA* lf) const {
  std::memset(lf, 0, sizeof(*lf));
  lf->lfHeight = height;
  lf->lfCharSet = DEFAULT_CHARSET;
  if (has_info && info.standard != nullptr) {
    lf->lfItalic = (info.flags & TFontInfo::kItalic) ? 1 : 0;
    lf->lfWeight = info.weight;
    lf->lfPitchAndFamily =
        info.base_font != nullptr ? static_cast<BYTE>(info.base_font->pitch_and_family) : 0;
    SetFaceName(lf, info.standard->face_name);
    return;
  }
  lf->lfPitchAndFamily = 1;
  lf->lfWeight = FW_NORMAL;
  if (resource != nullptr && !resource->face.empty())
    SetFaceName(lf, resource->face);
  else if (has_info)
    SetFaceName(lf, info.full_name);
}

}  // namespace pdf
