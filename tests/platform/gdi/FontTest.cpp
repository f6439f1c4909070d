// Font mapping, metrics, font data and private fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/gdi/GdiExt.h"
#include "tests/platform/gdi/GdiTestUtil.h"
#include "tests/support/Testing.h"

namespace {

HFONT MakeFont(const char* face, LONG height) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

TEST(GdiFont, AliasesSelectMetricCompatibleFaces) {
  Canvas c(4, 4);
  const std::pair<const char*, const char*> cases[] = {{"Arial", "Nimbus Sans"},
                                                       {"Times New Roman", "Nimbus Roman"},
                                                       {"Courier New", "Nimbus Mono PS"},
                                                       {"MS Shell Dlg", "DejaVu Sans"},
                                                       {"No Such Face", "DejaVu Sans"}};
  for (auto& k : cases) {
    HFONT f = MakeFont(k.first, -20);
    HGDIOBJ old = SelectObject(c.dc, f);
    char name[64];
    GetTextFaceA(c.dc, 64, name);
    EXPECT_STREQ(name, k.second) << k.first;
    SelectObject(c.dc, old);
    DeleteObject(f);
  }
}

TEST(GdiFont, MetricsFollowTheWinAscentAndHeightSign) {
  Canvas c(4, 4);
  HFONT em = MakeFont("DejaVu Sans", -2048), cell = MakeFont("DejaVu Sans", 100);
  HGDIOBJ old = SelectObject(c.dc, em);
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
  // At an em of 2048 pixels the metrics are the font units of DejaVu Sans.
  EXPECT_EQ(tm.tmAscent, 1901);
  EXPECT_EQ(tm.tmDescent, 483);
  EXPECT_EQ(tm.tmPitchAndFamily & 1, 1);  // variable pitch
  SIZE s;
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "AV", 2, &s));
  EXPECT_EQ(s.cx, 1401 + 1401);
  UINT size = GetOutlineTextMetricsA(c.dc, 0, nullptr);
  ASSERT_GT(size, sizeof(OUTLINETEXTMETRICA));
  std::string buffer(size, '\0');
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
  ASSERT_EQ(GetOutlineTextMetricsA(c.dc, size, otm), size);
  EXPECT_EQ(otm->otmEMSquare, 2048u);
  EXPECT_EQ(otm->otmPanoseNumber.bFamilyType, 2);
  EXPECT_STREQ(buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFamilyName), "DejaVu Sans");
  SelectObject(c.dc, cell);
  ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
  EXPECT_NEAR(tm.tmHeight, 100, 1);
  SelectObject(c.dc, old);
  DeleteObject(em);
  DeleteObject(cell);
}

TEST(GdiFont, FontDataReturnsTableBytes) {
  Canvas c(4, 4);
  HFONT f = MakeFont("DejaVu Sans", -12);
  HGDIOBJ old = SelectObject(c.dc, f);
  const std::string file =
      tsl::testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_EQ(GetFontData(c.dc, 0, 0, nullptr, 0), file.size());
  const DWORD name_tag = 'n' | ('a' << 8) | ('m' << 16) | ('e' << 24);
  const DWORD n = GetFontData(c.dc, name_tag, 0, nullptr, 0);
  ASSERT_NE(n, GDI_ERROR);
  std::string table(n, '\0');
  EXPECT_EQ(GetFontData(c.dc, name_tag, 0, table.data(), n), n);
  EXPECT_NE(file.find(table), std::string::npos);
  EXPECT_EQ(GetFontData(c.dc, 'z' | ('z' << 8) | ('z' << 16) | ('z' << 24), 0, nullptr, 0),
            GDI_ERROR);
  SelectObject(c.dc, old);
  DeleteObject(f);
}

TEST(GdiFont, MemoryFontIsFoundDrawnAndRemoved) {
  const std::string bytes =
      tsl::testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  EXPECT_EQ(AddFontMemResourceEx("junk", 4, nullptr, nullptr), nullptr);
  std::string truncated = bytes.substr(0, 300);
  EXPECT_EQ(AddFontMemResourceEx(truncated.data(), static_cast<DWORD>(truncated.size()), nullptr,
                                 nullptr),
            nullptr);
  DWORD count = 0;
  HANDLE h = AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(count, 1u);
  Canvas c(40, 20);
  HFONT f = MakeFont("DejaVu Sans Mono", -14);
  HGDIOBJ old = SelectObject(c.dc, f);
  EXPECT_EQ(GetFontData(c.dc, 0, 0, nullptr, 0), bytes.size());
  TextOutA(c.dc, 2, 2, "Mm", 2);
  EXPECT_NE(c.Pixels(), Canvas(40, 20).Pixels());
  EXPECT_TRUE(RemoveFontMemResourceEx(h));
  EXPECT_FALSE(RemoveFontMemResourceEx(h));
  SelectObject(c.dc, old);
  DeleteObject(f);
}

TEST(GdiFont, FontsAddedAndRemovedChangeWhatALogFontSelects) {
  // The same LOGFONT asked again: a private font registered in between takes over, and the
  // system face returns once it is removed. The private copy has trailing bytes, so that the
  // font data tells the two apart.
  const std::string file =
      tsl::testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  const std::string bytes = file + std::string(64, '\0');
  Canvas c(40, 20);
  HFONT f = MakeFont("DejaVu Sans Mono", -14);
  HGDIOBJ old = SelectObject(c.dc, f);
  EXPECT_EQ(GetFontData(c.dc, 0, 0, nullptr, 0), file.size());
  HANDLE h = AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetFontData(c.dc, 0, 0, nullptr, 0), bytes.size());
  EXPECT_TRUE(RemoveFontMemResourceEx(h));
  EXPECT_EQ(GetFontData(c.dc, 0, 0, nullptr, 0), file.size());
  SelectObject(c.dc, old);
  DeleteObject(f);
}

TEST(GdiFont, RemovedMemoryFontsFreeTheirFaces) {
  const std::string bytes =
      tsl::testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  auto add = [&] {
    return AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr);
  };
  // The first registration loads the system's faces too.
  ASSERT_TRUE(RemoveFontMemResourceEx(add()));
  const size_t before = gdi::LoadedFaceCountForTesting();
  for (int i = 0; i < 20; ++i) {
    HANDLE h = add();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gdi::LoadedFaceCountForTesting(), before + 1);
    EXPECT_TRUE(RemoveFontMemResourceEx(h));
  }
  EXPECT_EQ(gdi::LoadedFaceCountForTesting(), before);
  // A font drawn with and removed while selected: the DC draws on in another face.
  HANDLE h = add();
  Canvas c(40, 20);
  HFONT f = MakeFont("DejaVu Sans Mono", -14);
  HGDIOBJ old = SelectObject(c.dc, f);
  TextOutA(c.dc, 2, 2, "Mm", 2);
  EXPECT_TRUE(RemoveFontMemResourceEx(h));
  Canvas fresh(40, 20);
  SelectObject(fresh.dc, f);
  EXPECT_TRUE(TextOutA(fresh.dc, 2, 2, "Mm", 2));
  EXPECT_NE(fresh.Pixels(), Canvas(40, 20).Pixels());
  SelectObject(fresh.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(c.dc, old);
  DeleteObject(f);
}

TEST(GdiFont, InkOutsideTheTextCellReachesTheBitmap) {
  // A combining accent has no advance: its whole ink lies outside its empty text cell. A
  // 24-bit bitmap is drawn through a copy, which must take in every pixel drawn.
  Canvas c(120, 100, 24);
  HFONT f = MakeFont("DejaVu Sans", -80);
  HGDIOBJ old = SelectObject(c.dc, f);
  SetTextAlign(c.dc, TA_BASELINE | TA_LEFT);
  SetBkMode(c.dc, TRANSPARENT);
  const WCHAR accent[1] = {0x0301};
  ASSERT_TRUE(TextOutW(c.dc, 80, 80, accent, 1));
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.bits);
  int dark = 0, left = 120;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (bytes[y * c.width * 3 + x * 3] < 128) {
        ++dark;
        left = std::min(left, x);
      }
  EXPECT_GT(dark, 60);
  EXPECT_LT(left, 70);
  SelectObject(c.dc, old);
  DeleteObject(f);
}

// Text turned by its escapement or by a world transform, in MM_TEXT or in a mapping whose y
// grows upwards, lands on the same pixels as the escapement alone in MM_TEXT draws it: the
// mapping keeps text upright and the world transform turns the glyphs with their baseline.
// A glyph turned the other way round or mirrored leaves most of its ink elsewhere.
TEST(GdiFont, TurnedTextIsTheSameInEveryMappingAndWorld) {
  enum Way { kEscapementYUp, kWorldYDown, kWorldYUp };
  constexpr int kSide = 120;
  // "Fg" turned by `tenths` degrees counter-clockwise about the device point (60, 60).
  auto draw = [&](int tenths, int way, bool reference) {
    Canvas c(kSide, kSide);
    const bool world = !reference && way != kEscapementYUp;
    const bool y_up = !reference && way != kWorldYDown;
    LOGFONTA lf{};
    lf.lfHeight = -36;
    lf.lfEscapement = lf.lfOrientation = world ? 0 : tenths;
    lf.lfQuality = ANTIALIASED_QUALITY;
    std::strncpy(lf.lfFaceName, "DejaVu Serif", LF_FACESIZE - 1);
    HFONT f = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(c.dc, f);
    if (y_up) {
      SetMapMode(c.dc, MM_ANISOTROPIC);
      SetWindowExtEx(c.dc, 1, 1, nullptr);
      SetViewportExtEx(c.dc, 1, -1, nullptr);
      SetViewportOrgEx(c.dc, 0, kSide, nullptr);
    }
    const double a = tenths * M_PI / 1800.0;
    const float cs = float(std::cos(a)), sn = float(std::sin(a));
    int x = 60, y = y_up ? kSide - 60 : 60;
    if (world) {
      SetGraphicsMode(c.dc, GM_ADVANCED);
      // Counter-clockwise on the page: y-down logical space turns the other way round.
      const XFORM turn = y_up ? XFORM{cs, sn, -sn, cs, float(x), float(y)}
                              : XFORM{cs, -sn, sn, cs, float(x), float(y)};
      EXPECT_TRUE(SetWorldTransform(c.dc, &turn));
      x = y = 0;
    }
    SetTextAlign(c.dc, TA_BASELINE | TA_LEFT);
    SetBkMode(c.dc, TRANSPARENT);
    EXPECT_TRUE(TextOutA(c.dc, x, y, "Fg", 2));
    SelectObject(c.dc, old);
    DeleteObject(f);
    return c.Pixels();
  };
  for (const int tenths : {0, 300, 900, 1800, 2700}) {
    const std::vector<uint32_t> expected = draw(tenths, 0, true);
    int ink = 0;
    for (uint32_t p : expected)
      ink += (p & 0xFF) < 128;
    ASSERT_GT(ink, 200) << tenths;
    for (const int way : {kEscapementYUp, kWorldYDown, kWorldYUp}) {
      SCOPED_TRACE(testing::Message() << tenths << " tenths, way " << way);
      const std::vector<uint32_t> got = draw(tenths, way, false);
      int differ = 0;
      for (size_t i = 0; i < got.size(); ++i)
        differ += std::abs(int(got[i] & 0xFF) - int(expected[i] & 0xFF)) > 64;
      EXPECT_LE(differ, ink / 50);
    }
  }
}

TEST(GdiFont, AntialiasedGlyphsKeepFractionalOrigins) {
  // A world transform moves the origin by a fraction of a pixel; the ink must move with it,
  // along the line and across it, instead of jumping to the nearest whole pixel.
  struct Case {
    float dx, dy;
  };
  const Case cases[] = {{0.25f, 0}, {0.5f, 0},  {0.75f, 0},  {0, 0.25f},
                        {0, 0.5f},  {0, 0.75f}, {0.4f, 0.6f}};
  LOGFONTA lf{};
  lf.lfHeight = -30;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strncpy(lf.lfFaceName, "DejaVu Sans", LF_FACESIZE - 1);
  HFONT f = CreateFontIndirectA(&lf);
  ASSERT_NE(f, nullptr);
  // The ink's centroid, in device pixels, of "H" drawn with its origin moved by (dx, dy).
  auto centroid = [&](float dx, float dy) {
    Canvas c(60, 60);
    SetGraphicsMode(c.dc, GM_ADVANCED);
    const XFORM shift{1, 0, 0, 1, dx, dy};
    EXPECT_TRUE(SetWorldTransform(c.dc, &shift));
    HGDIOBJ old = SelectObject(c.dc, f);
    SetTextAlign(c.dc, TA_BASELINE | TA_LEFT);
    SetBkMode(c.dc, TRANSPARENT);
    EXPECT_TRUE(TextOutW(c.dc, 15, 40, u"H", 1));
    SelectObject(c.dc, old);
    double ink = 0, x = 0, y = 0;
    for (int j = 0; j < c.height; ++j)
      for (int i = 0; i < c.width; ++i) {
        const double v = 255 - static_cast<double>(c.At(i, j) & 0xFF);
        ink += v;
        x += v * i;
        y += v * j;
      }
    EXPECT_GT(ink, 255 * 40.0);
    return std::pair<double, double>{x / ink, y / ink};
  };
  const auto base = centroid(0, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << k.dx << ", " << k.dy);
    const auto moved = centroid(k.dx, k.dy);
    EXPECT_NEAR(moved.first - base.first, k.dx, 0.05);
    EXPECT_NEAR(moved.second - base.second, k.dy, 0.05);
  }
  DeleteObject(f);
}

// Anti-aliased text drawn at (x, y) + a quarter pixel in `face`, in `color`, over `background`;
// `clip_rect`, when given, goes to ExtTextOut with ETO_CLIPPED. The canvas's raw bytes.
struct Drawn {
  std::string bytes;
  long ink = 0;  // the summed darkness of the first channel
};
Drawn DrawAntialiased(int bpp,
                      const char* face,
                      LONG weight,
                      COLORREF color,
                      COLORREF background,
                      const RECT* clip_rect,
                      const RECT* region) {
  Canvas c(64, 48, bpp);
  HBRUSH b = CreateSolidBrush(background);
  const RECT all{0, 0, c.width, c.height};
  FillRect(c.dc, &all, b);
  DeleteObject(b);
  if (region)
    IntersectClipRect(c.dc, region->left, region->top, region->right, region->bottom);
  SetGraphicsMode(c.dc, GM_ADVANCED);
  const XFORM shift{1, 0, 0, 1, 0.25f, 0.25f};
  SetWorldTransform(c.dc, &shift);
  LOGFONTA lf{};
  lf.lfHeight = -28;
  lf.lfWeight = weight;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  HFONT f = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(c.dc, f);
  SetTextAlign(c.dc, TA_BASELINE | TA_LEFT);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, color);
  EXPECT_TRUE(ExtTextOutA(c.dc, 6, 36, clip_rect ? ETO_CLIPPED : 0, clip_rect, "Hag", 3, nullptr));
  SelectObject(c.dc, old);
  DeleteObject(f);
  Drawn d;
  const size_t size = size_t(c.width) * c.height * (bpp / 8);
  d.bytes.assign(reinterpret_cast<const char*>(c.bits), size);
  for (size_t i = 0; i < size; i += bpp / 8)
    d.ink += 255 - static_cast<uint8_t>(d.bytes[i]);
  return d;
}

TEST(GdiFont, StoredGlyphMasksCompositeAsDrawnThroughTheClip) {
  // Glyph masks are composited straight into the bitmap unless the call clips itself; both
  // ways give the same pixels, on 32-bit bitmaps and on 24-bit ones (drawn through a copy),
  // over a background and in a colour with every channel partly covered.
  const RECT whole{0, 0, 64, 48}, left{0, 0, 25, 48};
  for (int bpp : {32, 24}) {
    SCOPED_TRACE(testing::Message() << bpp << " bits");
    const COLORREF color = RGB(200, 30, 90), background = RGB(20, 140, 230);
    const Drawn plain =
        DrawAntialiased(bpp, "DejaVu Sans", FW_NORMAL, color, background, nullptr, nullptr);
    const Drawn clipped =
        DrawAntialiased(bpp, "DejaVu Sans", FW_NORMAL, color, background, &whole, nullptr);
    const Drawn blank =
        DrawAntialiased(bpp, "DejaVu Sans", FW_NORMAL, background, background, nullptr, nullptr);
    EXPECT_NE(plain.bytes, blank.bytes);
    EXPECT_EQ(plain.bytes, clipped.bytes);
    // A clip region of the DC's: the left part as drawn whole, nothing to its right.
    const Drawn half =
        DrawAntialiased(bpp, "DejaVu Sans", FW_NORMAL, color, background, nullptr, &left);
    const size_t px = size_t(bpp / 8);
    int differ_left = 0, differ_right = 0;
    for (size_t i = 0; i < half.bytes.size(); ++i) {
      if (i % px == 3)
        continue;  // the unused byte of a 32-bit pixel
      const bool in_left = (i / px) % 64 < 25;
      if (in_left && half.bytes[i] != plain.bytes[i])
        ++differ_left;
      if (!in_left && half.bytes[i] != blank.bytes[i])
        ++differ_right;
    }
    EXPECT_EQ(differ_left, 0);
    EXPECT_EQ(differ_right, 0);
  }
}

TEST(GdiFont, StoredGlyphMasksBelongToTheirFace) {
  // The same glyphs at the same size and place in two faces of one family (same glyph
  // numbers): each face draws its own shapes, whichever was drawn first.
  const Drawn regular_first = DrawAntialiased(32, "DejaVu Sans", FW_NORMAL, RGB(0, 0, 0),
                                              RGB(255, 255, 255), nullptr, nullptr);
  const Drawn bold = DrawAntialiased(32, "DejaVu Sans", FW_BOLD, RGB(0, 0, 0), RGB(255, 255, 255),
                                     nullptr, nullptr);
  const Drawn regular = DrawAntialiased(32, "DejaVu Sans", FW_NORMAL, RGB(0, 0, 0),
                                        RGB(255, 255, 255), nullptr, nullptr);
  EXPECT_EQ(regular.bytes, regular_first.bytes);
  EXPECT_GT(bold.ink, regular.ink * 5 / 4);
}

TEST(GdiFont, StoredGlyphMasksServeFontProgramsOfAnySize) {
  // A private font whose program is larger than the masks' store (trailing bytes) draws as
  // the same face from its file does.
  const std::string file =
      tsl::testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  const Drawn from_file = DrawAntialiased(32, "DejaVu Sans Mono", FW_NORMAL, RGB(0, 0, 0),
                                          RGB(255, 255, 255), nullptr, nullptr);
  const std::string bytes = file + std::string(size_t{9} << 20, '\0');
  HANDLE h = AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  const Drawn from_memory = DrawAntialiased(32, "DejaVu Sans Mono", FW_NORMAL, RGB(0, 0, 0),
                                            RGB(255, 255, 255), nullptr, nullptr);
  EXPECT_TRUE(RemoveFontMemResourceEx(h));
  EXPECT_GT(from_memory.ink, 255 * 40);
  EXPECT_EQ(from_memory.bytes, from_file.bytes);
}

int CollectFamily(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD, LPARAM param) {
  auto* seen = reinterpret_cast<std::set<std::pair<std::string, int>>*>(param);
  seen->insert({lf->lfFaceName, tm->tmCharSet});
  return 1;
}

TEST(GdiFont, EnumerationListsBundledFacesWithCharsets) {
  Canvas c(4, 4);
  LOGFONTA filter{};
  filter.lfCharSet = DEFAULT_CHARSET;
  std::set<std::pair<std::string, int>> seen;
  EnumFontFamiliesExA(c.dc, &filter, CollectFamily, reinterpret_cast<LPARAM>(&seen), 0);
  EXPECT_TRUE(seen.count({"Nimbus Sans", ANSI_CHARSET}));
  EXPECT_TRUE(seen.count({"DejaVu Sans", ANSI_CHARSET}));
  EXPECT_TRUE(seen.count({"DejaVu Sans", EASTEUROPE_CHARSET}));
  EXPECT_TRUE(seen.count({"Nimbus Roman", ANSI_CHARSET}));
}

TEST(GdiFont, BundledFacesReportTheirClassAndSymbolFacesTheSymbolCharset) {
  Canvas c(4, 4);
  const struct {
    const char* face;
    BYTE family;
    BYTE charset;
  } cases[] = {{"Nimbus Roman", FF_ROMAN, ANSI_CHARSET},
               {"Nimbus Sans", FF_SWISS, ANSI_CHARSET},
               {"Nimbus Mono PS", FF_MODERN, ANSI_CHARSET},
               {"Z003", FF_SCRIPT, ANSI_CHARSET},
               {"D050000L", FF_DECORATIVE, SYMBOL_CHARSET},
               {"Standard Symbols PS", FF_DECORATIVE, SYMBOL_CHARSET}};
  for (auto& k : cases) {
    HFONT f = MakeFont(k.face, -20);
    HGDIOBJ old = SelectObject(c.dc, f);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
    EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, k.family) << k.face;
    EXPECT_EQ(tm.tmCharSet, k.charset) << k.face;
    SelectObject(c.dc, old);
    DeleteObject(f);
  }
  EXPECT_EQ(gdi::SubstituteFaceName("Arial"), "Nimbus Sans");
  EXPECT_EQ(gdi::SubstituteFaceName("Lucida Console"), "DejaVu Sans Mono");
  EXPECT_EQ(gdi::SubstituteFaceName("Nimbus Sans"), "Nimbus Sans");
}

TEST(GdiFont, CharWidthsEqualSingleCharacterExtentsInTwips) {
  HDC dc = GetDC(nullptr);
  SetMapMode(dc, MM_TWIPS);
  HFONT f = MakeFont("Nimbus Roman", -400);
  HGDIOBJ old = SelectObject(dc, f);
  INT widths[95] = {};
  ASSERT_TRUE(GetCharWidth32W(dc, 32, 126, widths));
  for (int c = 32; c <= 126; ++c) {
    const char text = static_cast<char>(c);
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, &text, 1, &s));
    EXPECT_EQ(widths[c - 32], s.cx) << c;
  }
  EXPECT_GT(widths['W' - 32], widths['i' - 32]);
  SelectObject(dc, old);
  DeleteObject(f);
  ReleaseDC(nullptr, dc);
}

}  // namespace
