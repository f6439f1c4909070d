// pdftool fonts IN.pdf PAGE [--password PW]: the font objects a page's Font resources became,
// one line each: resource name, Subtype kind, embedded, subset, ToUnicode, full name and how
// the font is drawn (its registered private font, or the installed face it was mapped to).
//
// pdftool fontmap NAME [--flags HEX] [--ascent N] [--descent N] [--avgwidth N]
//   [--widths FIRST:W,...] [--charset N] [--font-dir DIR]: runs the thread's font mapper as a
// font of that family and those metrics would, and prints the stage that found a face, the
// found value, the face, its charset and the LOGFONT fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/FontResources.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "tools/pdftool/ReadCommon.h"
#include "tools/pdftool/Subcommands.h"

namespace pdftool {
namespace {

// Indexed by font->kind, so the order must follow the kind values; PrintFont's bound of 8 is the
// length of this table and has to grow with it.
const char* const kKinds[] = {"Type0",    "Type1",   "MMType1",      "Type3",
                              "TrueType", "CIDFont", "CIDFontType0", "CIDFontType2"};

// Builds one tab-separated line from the loaded font object. The fields are worked out separately
// and each starts from a default, so a font without a descriptor, info or face still fills its
// columns.
void PrintFont(const pdf::SFontEntry& entry) {
  const auto* font = static_cast<const pdf::TFont*>(entry.font);
  if (font == nullptr) {
    std::printf("%s\t-\tno font object\n", entry.name);
    return;
  }
  std::string kind = font->kind >= 0 && font->kind < 8 ? kKinds[font->kind] : "?";
  // A composite font is named by its descendant instead of the table's entry. The test is two-way:
  // a subtype other than kCIDFontType0Id prints as Type0/CIDFontType2.
  if (font->composite != nullptr)
    kind = font->composite->descendant_subtype == pdf::kCIDFontType0Id ? "Type0/CIDFontType0"
                                                                       : "Type0/CIDFontType2";
  std::string program = "no";
  // The three slots are tried in order and the first one set names the program; without a
  // descriptor the answer stays "no".
  if (const pdf::TFontDescriptor* d = font->descriptor.get()) {
    if (d->font_file[0] != nullptr)
      program = "FontFile";
    else if (d->font_file[1] != nullptr)
      program = "FontFile2";
    else if (d->font_file[2] != nullptr)
      program = "FontFile3";
  }
  const bool subset = font->has_info && !font->info.subset_tag.empty();
  const bool unicode = font->to_unicode_given;
  std::string drawn = "none";
  // A mapped face takes precedence over the font's own resource, which counts only once it has a
  // handle. With neither, the column says "none".
  if (font->mapped_font != nullptr) {
    LOGFONTA lf;
    // The height passed here does not reach the output, since only the face name is read back.
    font->mapped_font->FillLogFont(-200, 0, &lf, font->GetFlags());
    drawn = std::string("mapped ") + lf.lfFaceName;
  } else if (font->resource != nullptr && font->resource->handle != nullptr) {
    drawn = font->resource->standard ? "standard" : "registered";
  }
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", entry.name, kind.c_str(), program.c_str(),
              subset ? "yes" : "no", unicode ? "yes" : "no", font->FullName().c_str(),
              drawn.c_str());
}

}  // namespace

// Answers -1 for a bad command line, before any document is touched. A trailing --password without
// a value fails the first test and is then rejected as an unknown option.
int Fonts(int argc, char** argv) {
  std::vector<std::string> plain;
  std::string password;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc)
      password = argv[++i];
    else if (argv[i][0] == '-')
      return -1;
    else
      plain.emplace_back(argv[i]);
  }
  if (plain.size() != 2)
    return -1;
  // Text that is not a number becomes 0, which WithLoadedPage refuses as a page that does not
  // exist.
  const int page = std::atoi(plain[1].c_str());
  return WithLoadedPage(plain[0], page, password, "fonts", [](pdf::TPDFDoc*, pdf::TPage* p) {
    pdf::TPageResources* resources = p != nullptr ? p->resources() : nullptr;
    // A page without resources prints nothing and still counts as success.
    if (resources == nullptr)
      return 0;
    const pdf::TFontList* fonts = resources->fonts();
    for (uint32_t i = 0; i < fonts->count(); ++i)
      PrintFont(*fonts->at(i));
    return 0;
  });
}

// The family name must come first, followed by option and value pairs. Every -1 is returned before
// GeneralInit, so a bad command line leaves nothing to terminate.
int FontMap(int argc, char** argv) {
  if (argc < 1 || argv[0][0] == '-')
    return -1;
  const std::string name = argv[0];
  int32_t flags = 0, ascent = 0, descent = 0, average = 0, charset = 238;
  std::vector<int32_t> widths;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Each option takes a value, so a lone last word is refused before its name is looked at.
    if (i + 1 >= argc)
      return -1;
    const char* value = argv[++i];
    if (opt == "--flags") {
      // Read as hexadecimal with or without a 0x prefix: "20" gives 32.
      flags = static_cast<int32_t>(std::strtol(value, nullptr, 16));
    } else if (opt == "--ascent") {
      ascent = std::atoi(value);
    } else if (opt == "--descent") {
      descent = std::atoi(value);
    } else if (opt == "--avgwidth") {
      average = std::atoi(value);
    } else if (opt == "--charset") {
      charset = std::atoi(value);
    } else if (opt == "--font-dir") {
      // Takes effect during parsing, so the folder is added before the library starts and the
      // mapper is fetched.
      gdi::AddFontFolderForTesting(value);
    } else if (opt == "--widths") {
      // FIRST:W,W,...; the table starts at FIRST as a font's Widths do.
      const char* colon = std::strchr(value, ':');
      if (colon == nullptr)
        return -1;
      // Each turn reads one number and jumps past the next comma. "32:500,,600" gives 500, 0, 600,
      // because an empty item reads as 0; a trailing comma adds nothing.
      for (const char* p = colon + 1; *p != '\0';) {
        widths.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (p == nullptr)
          break;
        ++p;
      }
    } else {
      return -1;
    }
  }
  // An average given with --avgwidth wins over the widths. As 0 means "not given", --avgwidth 0
  // also falls back to the table.
  if (average == 0 && !widths.empty())
    average = pdf::WeightedAverageWidth(static_cast<int32_t>(widths.size()), widths.data(), 0);
  pdf::GeneralInit();
  int result = 0;
  // The mapped font lives inside this block, so it is destroyed before GeneralTerminate, also when
  // a library exception ends the block early.
  try {
    pdf::TFontMapper* mapper = pdf::ThreadFontMapper();
    int32_t found = 0;
    std::unique_ptr<pdf::TMappedFont> f =
        mapper->Map(name, flags, ascent, descent, average, charset, &found);
    static const char* const kStages[] = {"none", "name", "metrics", "fallback"};
    // last_stage() indexes kStages, so a new mapper stage needs its name there in the same
    // position. The line is printed before the result is tested and so appears for an unmapped
    // font too.
    std::printf("stage\t%s\nfound\t%d\n", kStages[mapper->last_stage()], found);
    if (f != nullptr) {
      LOGFONTA lf;
      f->FillLogFont(-200, 0, &lf, flags);
      std::printf("face\t%s\ncharset\t%d\nlfHeight\t%d\nlfWeight\t%d\nlfItalic\t%d\n",
                  lf.lfFaceName, static_cast<int>(lf.lfCharSet), static_cast<int>(lf.lfHeight),
                  static_cast<int>(lf.lfWeight), static_cast<int>(lf.lfItalic));
    } else {
      // Only sets the exit code; control still falls through to GeneralTerminate.
      std::fprintf(stderr, "pdftool: fontmap: error 68: Unmapped font\n");
      result = 1;
    }
  } catch (const pdf::TException& e) {
    result = LibraryFailure({}, "fontmap", e.code(), e.GetMessage());
  }
  pdf::GeneralTerminate();
  return result;
}

}  // namespace pdftool
