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
#include "pdf/render/fontfile/TrueTypeBuilder.h"
#include "pdf/render/fontfile/Type1Program.h"
#include "platform/gdi/Gdi.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so callers assert that the
// result is not empty before using it.
std::vector<uint8_t> Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory DC with the font of the given face selected; the font and DC are released at the
// end of the scope.
class SelectedFont {
 public:
  // GDI picks a substitute when no face has the requested name, so a valid font handle does not
  // prove a match. Tests that depend on the exact face check it through GetFontData. The negative
  // height asks for an em of 20 pixels instead of a cell height.
  explicit SelectedFont(const std::string& face) {
    LOGFONTA lf = {};
    lf.lfHeight = -20;
    // The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name
    // keeps its terminating zero even when it is cut.
    std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    font_ = CreateFontIndirectA(&lf);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, font_);
  }
  // The DC goes first because GDI does not delete a font that is still selected into one.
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
  // The box is ordered xMin, yMin, xMax, yMax, so entries 2 and 3 are the maxima.
  builder.xMax = program.bbox[2];
  builder.yMax = program.bbox[3];
  // The program's own encoding, by code, as the font object hands it over.
  pdf::TCharInfoList own;
  // Each record is moved into the list under its code, and the code also serves as its Unicode
  // value.
  for (const auto& [code, name] : program.encoding) {
    auto r = std::make_unique<pdf::SCharInfo>();
    r->name = name;
    r->Unicode = code;
    own.AddAlternate(code, std::move(r));
  }
  builder.program_encoding = &own;
  // The glyphs come from the parsed Type 1 program in the last argument, so there is no raw font
  // data to pass.
  const std::vector<uint8_t>& font = builder.Build(nullptr, 0, &program);
  DWORD count = 0;
  // Fonts added from memory are visible to this process only and cannot be found by enumeration,
  // so the test has to select the face by name.
  HANDLE added =
      AddFontMemResourceEx(font.data(), static_cast<DWORD>(font.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(count, 1u);
  // The name has 38 characters, so GDI is asked for its first 31,
  // "QAZWSX+DingbatsWithAVeryLongNam". A table tag of 0 makes GetFontData report the size of the
  // whole file, which would differ if a substitute face had been chosen.
  SelectedFont selected(builder.font_name.substr(0, 31));
  // The selected face is the registered file itself.
  EXPECT_EQ(GetFontData(selected.dc(), 0, 0, nullptr, 0), font.size());
  EXPECT_GT(font.size(), 30000u);  // every glyph of the program is there
  RemoveFontMemResourceEx(added);
}

TEST(FontRegistration, InstalledTrueTypeFromHmtxAndCmap) {
  SelectedFont selected("DejaVu Sans");
  // With no buffer GetFontData returns the table's length, or GDI_ERROR when the font lacks the
  // table. The tag is stored with its first letter in the lowest byte.
  ASSERT_NE(GetFontData(selected.dc(), 0x70616D63 /* "cmap" */, 0, nullptr, 0), GDI_ERROR);
  pdf::TOpenTypeBuilder builder("installed");
  // The builder reads through this DC, so `selected` has to stay alive until ReadInstalled is
  // done.
  builder.InitForInstalled(selected.dc());
  pdf::TGlyphTable table;
  pdf::TCharInfoList list;
  builder.ReadInstalled(&table, &list);
  EXPECT_TRUE(table.filled);
  const pdf::SCharInfo* a = table.Find('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->W, 1401);  // DejaVu Sans "A" in units of 2048 per em
  EXPECT_GT(table.Count(), 3000);
}

TEST(FontRegistration, InstalledCffGivesGlyphNames) {
  SelectedFont selected("Nimbus Sans");
  // Requiring a "CFF " table, whose tag ends in a blank, makes sure the selected face has the
  // glyph names this test is about.
  ASSERT_NE(GetFontData(selected.dc(), 0x20464643 /* "CFF " */, 0, nullptr, 0), GDI_ERROR);
  pdf::TOpenTypeBuilder builder("installed");
  builder.InitForInstalled(selected.dc());
  pdf::TGlyphTable table;
  pdf::TCharInfoList list;
  builder.ReadInstalled(&table, &list);
  const pdf::SCharInfo* a = table.Find('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "A");
  EXPECT_GT(a->W, 0);
}

}  // namespace

namespace {

// Draws `text` with the face into a white 32-bit canvas; the pixels.
std::vector<uint32_t> Draw(const std::string& face, const char* text) {
  constexpr int kW = 160, kH = 60;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kW;
  // A negative height makes the bitmap top-down, so pixel (x, y) is at y * kW + x, as Unmatched
  // assumes.
  info.bmiHeader.biHeight = -kH;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Sets each of the 38400 bytes to 0xFF, which is white; 32-bit rows need no padding, so this
  // covers the canvas exactly.
  std::memset(bits, 0xFF, size_t{4} * kW * kH);
  LOGFONTA lf = {};
  lf.lfHeight = -40;
  std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ old_font = SelectObject(dc, font);
  TextOutA(dc, 4, 4, text, static_cast<int>(std::strlen(text)));
  const auto* p = static_cast<const uint32_t*>(bits);
  // The pixel memory belongs to the bitmap and goes away with it, so it is copied out before the
  // clean-up.
  std::vector<uint32_t> pixels(p, p + static_cast<size_t>(kW) * kH);
  // The original font and bitmap are selected back first, because GDI objects should not be
  // deleted while a DC still holds them.
  SelectObject(dc, old_font);
  DeleteObject(font);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  return pixels;
}

// Both images must have the same size, since `b` is indexed up to the length of `a`. The mask
// drops the top byte, which carries no colour in these bitmaps.
int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF) ? 1 : 0;
  return n;
}

// Counts whatever is not pure white, so the faint edge pixels of smoothed text are included.
// Unmatched is stricter and looks at dark pixels only.
int Inked(const std::vector<uint32_t>& a) {
  int n = 0;
  for (uint32_t p : a)
    n += (p & 0xFFFFFF) != 0xFFFFFF ? 1 : 0;
  return n;
}

// Dark pixels of `a` with no dark pixel of `b` within one pixel.
int Unmatched(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // These must equal the canvas size in Draw, because the vectors carry no dimensions of their
  // own.
  constexpr int kW = 160, kH = 60;
  // Judges by the green byte alone: a grey of 127 is dark, 128 is not.
  auto dark = [](uint32_t p) { return ((p >> 8) & 0xFF) < 128; };
  int n = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!dark(a[static_cast<size_t>(y) * kW + static_cast<size_t>(x)]))
        continue;
      bool found = false;
      // Searches the 3 by 3 neighbourhood and stops at the first dark pixel.
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int yy = y + dy, xx = x + dx;
          // The range checks come first, so `b` is not read outside the canvas for pixels on its
          // border.
          found = yy >= 0 && yy < kH && xx >= 0 && xx < kW &&
                  dark(b[static_cast<size_t>(yy) * kW + static_cast<size_t>(xx)]);
        }
      }
      n += found ? 0 : 1;
    }
  }
  return n;
}

TEST(FontRegistration, RebuiltTrueTypeDrawsLikeItsSource) {
  const std::vector<uint8_t> source = Slurp("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(source.empty());
  pdf::TTrueTypeBuilder builder("F2", source.data(), source.size());
  builder.font_name = "RTYUIO+DejaVuSansRebuilt";
  builder.family_name = "DejaVuSansRebuilt";
  pdf::TCharInfoList list;
  const std::vector<uint8_t>& font = builder.Build(&list, nullptr);
  DWORD count = 0;
  HANDLE added =
      AddFontMemResourceEx(font.data(), static_cast<DWORD>(font.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  const std::vector<uint32_t> ours = Draw(builder.font_name, "AgQ");
  const std::vector<uint32_t> theirs = Draw("DejaVu Sans", "AgQ");
  // Two blank canvases would also be equal, so the reference must show real text before the
  // comparison counts.
  EXPECT_GT(Inked(theirs), 100);
  // The rebuilt font is expected to give the very same pixels as its source, so no tolerance is
  // allowed, unlike in the Type 1 comparison.
  EXPECT_EQ(Differing(ours, theirs), 0);
  RemoveFontMemResourceEx(added);
}

TEST(FontRegistration, ConvertedType1DrawsLikeTheInstalledFace) {
  const std::vector<uint8_t> source =
      Slurp("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  ASSERT_FALSE(source.empty());
  pdf::SType1Program program;
  pdf::ReadType1Program(source.data(), source.size(), &program);
  pdf::TOpenTypeBuilder builder("F3");
  builder.font_name = "PLMOKN+NimbusSansConverted";
  builder.family_name = "NimbusSansConverted";
  builder.xMin = program.bbox[0];
  builder.yMin = program.bbox[1];
  builder.xMax = program.bbox[2];
  builder.yMax = program.bbox[3];
  // The installed face's Windows ascent and descent, so both baselines fall alike.
  builder.ascent = 1075;
  builder.descent = -299;
  // The PDF widths of codes 32 to 126, as the installed face gives them.
  {
    // This block reads the installed face with a separate builder and releases its font and DC
    // before the conversion starts.
    SelectedFont installed("Nimbus Sans");
    pdf::TOpenTypeBuilder reader("installed");
    reader.InitForInstalled(installed.dc());
    pdf::TGlyphTable table;
    pdf::TCharInfoList list;
    reader.ReadInstalled(&table, &list);
    builder.widths.first = 32;
    builder.widths.last = 126;
    for (int c = 32; c <= 126; ++c) {
      const pdf::SCharInfo* published = table.Find(c);
      // A code without a glyph still adds a 0, so the entry for code c stays at position c - 32
      // and the list reaches 95 entries.
      builder.widths.widths.push_back(published != nullptr ? published->W : 0);
    }
  }
  const std::vector<uint8_t>& font = builder.Build(nullptr, 0, &program);
  DWORD count = 0;
  HANDLE added =
      AddFontMemResourceEx(font.data(), static_cast<DWORD>(font.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  const std::vector<uint32_t> ours = Draw(builder.font_name, "AgQ");
  const std::vector<uint32_t> theirs = Draw("Nimbus Sans", "AgQ");
  // Rules out an empty drawing of the converted font before the shapes are compared.
  EXPECT_GT(Inked(ours), 100);
  // The two hinters may move an edge by a pixel; the shapes are the same.
  EXPECT_LT(Unmatched(ours, theirs), Inked(theirs) / 20);
  // Unmatched looks one way only. The check above finds extra ink in our drawing, this one finds
  // ink that is missing from it. The limit is a twentieth of the reference's inked pixels: with
  // 1000 of them, fewer than 50 may be unmatched.
  EXPECT_LT(Unmatched(theirs, ours), Inked(theirs) / 20);
  RemoveFontMemResourceEx(added);
}

}  // namespace
