// A Type 0 font's CID font program registered as a private font whose cmap maps each CID to
// its glyph: a TrueType program through the CIDToGIDMap, a CID-keyed CFF program through its
// charset. Text output then draws every code by the CID its encoding CMap gives.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffTable.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fontfile/TrueTypeBuilder.h"
#include "pdf/render/fonts/BuilderSetup.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontResources.h"

namespace pdf {
namespace {

void SetMetrics(const TFont& font, SBuilderData* b) {
  b->style = (font.style_flags & 3) |
             (font.descriptor != nullptr && (font.descriptor->flags & 1) ? 0x40 : 0);
  b->widths = font.cid_widths;
  b->font_name = font.FullName();
  b->family_name = font.FullName();
  if (const TFontDescriptor* d = font.descriptor.get()) {
    CopyDescriptorMetrics(*d, b);
  }
}

// The highest CID a CID-keyed CFF program's charset holds (0 for a name-keyed program).
int HighestProgramCID(const std::string& name, const uint8_t* data, size_t length) {
  TOpenTypeBuilder probe(name);
  TCharInfoList charset;
  probe.charset_list = &charset;
  cff::TCFF_table table(&probe);
  table.SetFontBBox(data, length, true);
  int last = 0;
  if (!table.IsCIDKeyed())
    return last;
  for (int i = 0; i < charset.GetCount(); ++i)
    if (const SCharInfo* r = charset.GetItemOrNull(i))
      last = std::max(last, r->SID);
  return last;
}

// The CIDs a CFF program is asked for: every CID up to the highest its charset holds or the
// font's widths or ToUnicode map name, at least the first 256. Widths and ToUnicode alone
// would leave out the CIDs of DW's width in a file without a ToUnicode map: those of every
// ideograph.
TCharInfoList CIDCodeList(const TFont& font, int program_last) {
  int last = std::max(255, program_last);
  last = std::max(last, font.cid_widths.last);
  if (font.to_unicode != nullptr)
    last = std::max(last, font.to_unicode->glyphs().GetCount() - 1);
  last = std::min(last, 0xFFFE);
  TCharInfoList list;
  for (int cid = 0; cid <= last; ++cid) {
    auto r = std::make_unique<SCharInfo>();
    r->Unicode = cid;
    list.Append(std::move(r));
  }
  return list;
}

}  // namespace

int32_t TFont::CreateAndLoadCIDFont() {
  if (composite == nullptr || descriptor == nullptr)
    return 0;
  const SStreamObj* tt = descriptor->font_file[1];
  const SStreamObj* cff = descriptor->font_file[2];
  uint64_t digest = 0;
  if (tt != nullptr && tt->data != nullptr)
    digest = ProgramDigest(tt->data, tt->data_length);
  else if (cff != nullptr && cff->data != nullptr)
    digest = ProgramDigest(cff->data, cff->data_length);
  if (SFontResource* r = FindFontResource(FullName(), digest)) {
    resource = r;
    return r->handle != nullptr && r->cid_keyed != 0 ? 1 : 0;
  }
  const std::string face = PrivateFaceName(FullName());
  try {
    std::vector<uint8_t> out;
    if (composite->descendant_subtype == kCIDFontType2Id && tt != nullptr && tt->data != nullptr &&
        tt->data_length != 0) {
      TTrueTypeBuilder builder(name, tt->data, tt->data_length);
      SetMetrics(*this, &builder);
      builder.font_name = builder.family_name = face;
      builder.cid_font = true;
      builder.cid_to_gid = composite->cid_to_gid.empty() ? nullptr : &composite->cid_to_gid;
      TCharInfoList glyphs;
      out = builder.Build(&glyphs, nullptr);
    } else if (composite->descendant_subtype == kCIDFontType0Id && cff != nullptr &&
               cff->data != nullptr && cff->data_length != 0) {
      // A CID-keyed program's charset names glyphs by CID: asking for every CID as its own
      // code gives the cmap from CIDs to glyphs.
      TOpenTypeBuilder builder(name);
      SetMetrics(*this, &builder);
      builder.font_name = builder.family_name = face;
      TCharInfoList codes =
          CIDCodeList(*this, HighestProgramCID(name, cff->data, cff->data_length));
      builder.code_list = &codes;
      TCharInfoList charset;
      builder.charset_list = &charset;
      out = builder.Build(cff->data, cff->data_length, nullptr);
    } else {
      return 0;
    }
    void* handle = RegisterBuiltFont(out);
    resource = NewFontResource(FullName(), descriptor.get(), handle, digest);
    resource->face = face;
    resource->cid_keyed = 1;
    resource->registered = handle != nullptr ? 1 : 0;
    return handle != nullptr ? 1 : 0;
  } catch (const TException&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace pdf
