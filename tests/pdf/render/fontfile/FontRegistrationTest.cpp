// Built fonts registered with the platform's GDI, and installed fonts read back through
// GetFontData.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fontfile/Type1Program.h"
#include "platform/gdi/Gdi.h"

namespace {

std::vector<uint8_t> Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory DC with the font of the given face selected; the font and DC are released at the
// end of the scope.
class SelectedFont {
 public:
  explicit SelectedFont(const std::string& face) {
    LOGFONTA lf = {};
    lf.lfHeight = -20;
    std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    font_ = CreateFontIndirectA(&lf);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, font_);
  }
  ~SelectedFont() {
    DeleteDC(dc_);
    DeleteObject(font_);
  }
  HDC dc() const { return dc_; }

 private:
  HFONT font_ = nullptr;
  HDC dc_ = nullptr;
};

TEST(FontRegistration, ConvertedType1IsSelectedByItsFullName) {
  const std::vector<uint8_t> source = Slurp("/usr/share/fonts/type1/urw-base35/D050000L.t1");
  ASSERT_FALSE(source.empty());
  pdf::SType1Program program;
  pdf::ReadType1Program(source.data(), source.size(), &program);
  pdf::TOpenTypeBuilder builder("F1");
  // A name longer than the 31 characters a face name holds.
  builder.font_name = "QAZWSX+DingbatsWithAVeryLongNameIndeed";
  builder.family_name = "DingbatsLong";
  builder.xMax = program.bbox[2];
  builder.yMax = program.bbox[3];
  // The program's own encoding, by code, as the font object hands it over.
  pdf::TCharInfoList own;
  for (const auto& [code, name] : program.encoding) {
    auto r = std::make_unique<pdf::SCharInfo>();
    r->name = name;
    r->Unicode = code;
    own.AddAlternate(code, std::move(r));
  }
  builder.program_encoding = &own;
  const std::vector<uint8_t>& font = builder.Build(nullptr, 0, &program);
  DWORD count = 0;
  HANDLE added =
      AddFontMemResourceEx(font.data(), static_cast<DWORD>(font.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(count, 1u);
  SelectedFont selected(builder.font_name.substr(0, 31));
  // The selected face is the registered file itself.
  EXPECT_EQ(GetFontData(selected.dc(), 0, 0, nullptr, 0), font.size());
  EXPECT_GT(font.size(), 30000u);  // every glyph of the program is there
  RemoveFontMemResourceEx(added);
}

TEST(FontRegistration, InstalledTrueTypeFromHmtxAndCmap) {
  SelectedFont selected("DejaVu Sans");
  ASSERT_NE(GetFontData(selected.dc(), 0x70616D63 /* "cmap" */, 0, nullptr, 0), GDI_ERROR);
  pdf::TOpenTypeBuilder builder("installed");
  builder.InitForInstalled(selected.dc());
  pdf::TGlyphTable table;
  pdf::TCharInfoList list;
  builder.ReadInstalled(&table, &list);
  EXPECT_TRUE(table.filled);
  const auto a = table.entries().find('A');
  ASSERT_NE(a, table.entries().end());
  EXPECT_EQ(a->second.W, 1401);  // DejaVu Sans "A" in units of 2048 per em
  EXPECT_GT(table.entries().size(), 3000u);
}

TEST(FontRegistration, InstalledCffGivesGlyphNames) {
  SelectedFont selected("Nimbus Sans");
  ASSERT_NE(GetFontData(selected.dc(), 0x20464643 /* "CFF " */, 0, nullptr, 0), GDI_ERROR);
  pdf::TOpenTypeBuilder builder("installed");
  builder.InitForInstalled(selected.dc());
  pdf::TGlyphTable table;
  pdf::TCharInfoList list;
  builder.ReadInstalled(&table, &list);
  const auto a = table.entries().find('A');
  ASSERT_NE(a, table.entries().end());
  EXPECT_EQ(a->second.name, "A");
  EXPECT_GT(a->second.W, 0);
}

}  // namespace
