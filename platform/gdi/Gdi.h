// The GDI calls of the system: device contexts, bitmaps and DIB sections, pens, brushes,
// regions and clipping, paths, transforms and map modes, blits with raster operations,
// fonts and text, and enhanced metafiles. Drawing is done with Cairo inside the library.
#pragma once

#include <cstdint>

#include "platform/win/Types.h"

// Handles of GDI objects: distinct types as on Windows, all convertible to HGDIOBJ.
using HGDIOBJ = void*;
struct HDC__;
struct HBITMAP__;
struct HPEN__;
struct HBRUSH__;
struct HFONT__;
struct HRGN__;
struct HPALETTE__;
struct HENHMETAFILE__;
struct HMETAFILE__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HRGN = HRGN__*;
using HPALETTE = HPALETTE__*;
using HENHMETAFILE = HENHMETAFILE__*;
using HMETAFILE = HMETAFILE__*;
using HWND = struct HWND__*;
using LPARAM = LONG_PTR;
using WPARAM = UINT_PTR;
using HANDLE_FONT_MEM = HANDLE;

using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}
constexpr BYTE GetRValue(COLORREF c) {
  return static_cast<BYTE>(c);
}
constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>(c >> 8);
}
constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>(c >> 16);
}
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr DWORD GDI_ERROR = 0xFFFFFFFF;
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// Object types (GetObjectType).
inline constexpr DWORD OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_METADC = 4, OBJ_PAL = 5,
                       OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_REGION = 8, OBJ_METAFILE = 9,
                       OBJ_MEMDC = 10, OBJ_EXTPEN = 11, OBJ_ENHMETADC = 12, OBJ_ENHMETAFILE = 13;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3,
                     BLACK_BRUSH = 4, NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6,
                     BLACK_PEN = 7, NULL_PEN = 8, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11,
                     ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14,
                     DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16, DEFAULT_GUI_FONT = 17,
                     DC_BRUSH = 18, DC_PEN = 19;

// Map modes, graphics modes and world-transform modes.
inline constexpr int MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4,
                     MM_HIENGLISH = 5, MM_TWIPS = 6, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
inline constexpr int GM_COMPATIBLE = 1, GM_ADVANCED = 2;
inline constexpr DWORD MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3;

// Stretch modes, fill modes, background modes, ROP2 codes.
inline constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;
inline constexpr int ALTERNATE = 1, WINDING = 2;
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;
inline constexpr int R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13,
                     R2_WHITE = 16;

// Region combination.
inline constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;

// Ternary raster operations: the operation index in bits 16-23.
inline constexpr DWORD SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                       SRCINVERT = 0x00660046, SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008,
                       NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                       PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                       DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;

// Pens.
inline constexpr DWORD PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4,
                       PS_NULL = 5, PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_ALTERNATE = 8,
                       PS_STYLE_MASK = 0xF, PS_ENDCAP_ROUND = 0, PS_ENDCAP_SQUARE = 0x100,
                       PS_ENDCAP_FLAT = 0x200, PS_ENDCAP_MASK = 0xF00, PS_JOIN_ROUND = 0,
                       PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000,
                       PS_COSMETIC = 0, PS_GEOMETRIC = 0x10000, PS_TYPE_MASK = 0xF0000;

// Brushes.
inline constexpr UINT BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1, BS_HATCHED = 2, BS_PATTERN = 3,
                      BS_DIBPATTERN = 5, BS_DIBPATTERNPT = 6;
inline constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3,
                     HS_CROSS = 4, HS_DIAGCROSS = 5;

// DIBs.
inline constexpr UINT DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;
inline constexpr DWORD BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

// Device capabilities.
inline constexpr int DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8,
                     VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMBRUSHES = 16, NUMPENS = 18,
                     NUMFONTS = 22, NUMCOLORS = 24, RASTERCAPS = 38, ASPECTX = 40, ASPECTY = 42,
                     ASPECTXY = 44, LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104,
                     NUMRESERVED = 106, COLORRES = 108, PHYSICALWIDTH = 110, PHYSICALHEIGHT = 111,
                     PHYSICALOFFSETX = 112, PHYSICALOFFSETY = 113, SCALINGFACTORX = 114,
                     SCALINGFACTORY = 115;
inline constexpr int DT_PLOTTER = 0, DT_RASDISPLAY = 1, DT_RASPRINTER = 2, DT_METAFILE = 5;
inline constexpr int RC_BITBLT = 1, RC_STRETCHBLT = 0x800, RC_STRETCHDIB = 0x2000,
                     RC_DI_BITMAP = 0x80, RC_DIBTODEV = 0x200;

// Text alignment and ExtTextOut options.
inline constexpr UINT TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6,
                      TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;
inline constexpr UINT ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10;

// Fonts.
inline constexpr int LF_FACESIZE = 32, LF_FULLFACESIZE = 64;
inline constexpr LONG FW_DONTCARE = 0, FW_THIN = 100, FW_LIGHT = 300, FW_NORMAL = 400,
                      FW_MEDIUM = 500, FW_SEMIBOLD = 600, FW_BOLD = 700, FW_HEAVY = 900;
inline constexpr BYTE ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2,
                      SHIFTJIS_CHARSET = 128, HANGUL_CHARSET = 129, GB2312_CHARSET = 134,
                      CHINESEBIG5_CHARSET = 136, EASTEUROPE_CHARSET = 238, OEM_CHARSET = 255;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0, OUT_TT_PRECIS = 4, OUT_TT_ONLY_PRECIS = 7;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0, DRAFT_QUALITY = 1, PROOF_QUALITY = 2,
                      NONANTIALIASED_QUALITY = 3, ANTIALIASED_QUALITY = 4, CLEARTYPE_QUALITY = 5;
inline constexpr BYTE DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00, FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30,
                      FF_SCRIPT = 0x40, FF_DECORATIVE = 0x50;
// tmPitchAndFamily bits: bit 0 set means variable pitch, as GDI reports it.
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01, TMPF_VECTOR = 0x02, TMPF_TRUETYPE = 0x04,
                      TMPF_DEVICE = 0x08;
inline constexpr DWORD FR_PRIVATE = 0x10, FR_NOT_ENUM = 0x20;
inline constexpr DWORD TRUETYPE_FONTTYPE = 0x004;

struct XFORM {
  float eM11, eM12, eM21, eM22, eDx, eDy;
};
static_assert(sizeof(XFORM) == 24);

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1, bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType, bmWidth, bmHeight, bmWidthBytes;
  WORD bmPlanes, bmBitsPixel;
  LPVOID bmBits;
};
static_assert(sizeof(BITMAP) == 32);

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};
static_assert(sizeof(LOGPEN) == 16);

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

struct EXTLOGPEN {
  DWORD elpPenStyle, elpWidth;
  UINT elpBrushStyle;
  COLORREF elpColor;
  ULONG_PTR elpHatch;
  DWORD elpNumEntries;
  DWORD elpStyleEntry[1];
};

struct LOGFONTA {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60);

struct LOGFONTW {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92);

struct TEXTMETRICA {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth,
      tmMaxCharWidth, tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  BYTE tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
static_assert(sizeof(TEXTMETRICA) == 56);

struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth,
      tmMaxCharWidth, tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
static_assert(sizeof(TEXTMETRICW) == 60);

struct PANOSE {
  BYTE bFamilyType, bSerifStyle, bWeight, bProportion, bContrast, bStrokeVariation, bArmStyle,
      bLetterform, bMidline, bXHeight;
};
static_assert(sizeof(PANOSE) == 10);

// The four name members hold byte offsets from the start of the structure to the names
// stored after it, as GDI fills them; add them to the structure's address to read a name.
struct OUTLINETEXTMETRICA {
  UINT otmSize;
  TEXTMETRICA otmTextMetrics;
  BYTE otmFiller;
  PANOSE otmPanoseNumber;
  UINT otmfsSelection, otmfsType;
  int otmsCharSlopeRise, otmsCharSlopeRun, otmItalicAngle;
  UINT otmEMSquare;
  int otmAscent, otmDescent;
  UINT otmLineGap, otmsCapEmHeight, otmsXHeight;
  RECT otmrcFontBox;
  int otmMacAscent, otmMacDescent;
  UINT otmMacLineGap, otmusMinimumPPEM;
  POINT otmptSubscriptSize, otmptSubscriptOffset, otmptSuperscriptSize, otmptSuperscriptOffset;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition, otmsUnderscoreSize, otmsUnderscorePosition;
  LPSTR otmpFamilyName, otmpFaceName, otmpStyleName, otmpFullName;
};
static_assert(offsetof(OUTLINETEXTMETRICA, otmPanoseNumber) == 61);
static_assert(offsetof(OUTLINETEXTMETRICA, otmfsSelection) == 72);
static_assert(offsetof(OUTLINETEXTMETRICA, otmpFamilyName) == 200);
static_assert(sizeof(OUTLINETEXTMETRICA) == 232);

struct ENUMLOGFONTEXA {
  LOGFONTA elfLogFont;
  BYTE elfFullName[LF_FULLFACESIZE];
  BYTE elfStyle[LF_FACESIZE];
  BYTE elfScript[LF_FACESIZE];
};
struct ENUMLOGFONTEXW {
  LOGFONTW elfLogFont;
  WCHAR elfFullName[LF_FULLFACESIZE];
  WCHAR elfStyle[LF_FACESIZE];
  WCHAR elfScript[LF_FACESIZE];
};
using FONTENUMPROCA = int (*)(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM);
using FONTENUMPROCW = int (*)(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM);

struct ABC {
  int abcA;
  UINT abcB;
  int abcC;
};

struct ENHMETAHEADER {
  DWORD iType, nSize;
  RECTL rclBounds, rclFrame;
  DWORD dSignature, nVersion, nBytes, nRecords;
  WORD nHandles, sReserved;
  DWORD nDescription, offDescription, nPalEntries;
  SIZEL szlDevice, szlMillimeters;
  DWORD cbPixelFormat, offPixelFormat, bOpenGL;
  SIZEL szlMicrometers;
};
static_assert(sizeof(ENHMETAHEADER) == 108);

// ---- objects -------------------------------------------------------------------------------

HGDIOBJ GetStockObject(int index);
// Selects a pen, brush, font, bitmap (memory DCs only) or region (as SelectClipRgn). Returns
// the previous object, or null (HGDI_ERROR for regions) on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fails (FALSE) for handles that are not in the table and for objects still selected into a
// DC; stock objects are accepted and stay alive.
BOOL DeleteObject(HGDIOBJ object);
DWORD GetObjectType(HGDIOBJ object);
int GetObjectA(HGDIOBJ object, int size, LPVOID out);
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// ---- device contexts -----------------------------------------------------------------------

// The screen: a virtual display (1920 x 1080 at 96 dpi unless the test mode changes it).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
// "DISPLAY" gives a screen DC; printer names go to the installed printer-DC provider.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const void* devmode);
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devmode);
HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const void* devmode);
HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devmode);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);

int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* old);
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* old);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
BOOL GetWindowExtEx(HDC dc, SIZE* out);
BOOL GetViewportExtEx(HDC dc, SIZE* out);
BOOL GetWindowOrgEx(HDC dc, POINT* out);
BOOL GetViewportOrgEx(HDC dc, POINT* out);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old);
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* old);
BOOL ScaleViewportExtEx(HDC dc, int xn, int xd, int yn, int yd, SIZE* old);
BOOL ScaleWindowExtEx(HDC dc, int xn, int xd, int yn, int yd, SIZE* old);
int SetGraphicsMode(HDC dc, int mode);
int GetGraphicsMode(HDC dc);
// Refused (FALSE) in GM_COMPATIBLE and for a singular transform.
BOOL SetWorldTransform(HDC dc, const XFORM* xform);
BOOL GetWorldTransform(HDC dc, XFORM* xform);
BOOL ModifyWorldTransform(HDC dc, const XFORM* xform, DWORD mode);
BOOL CombineTransform(XFORM* out, const XFORM* a, const XFORM* b);
BOOL LPtoDP(HDC dc, POINT* points, int count);
BOOL DPtoLP(HDC dc, POINT* points, int count);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
int SetROP2(HDC dc, int rop2);
int GetROP2(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old);
BOOL GetBrushOrgEx(HDC dc, POINT* out);
BOOL SetMiterLimit(HDC dc, float limit, float* old);
BOOL GetMiterLimit(HDC dc, float* out);
COLORREF SetDCBrushColor(HDC dc, COLORREF color);
COLORREF SetDCPenColor(HDC dc, COLORREF color);

// ---- bitmaps -------------------------------------------------------------------------------

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Supports 1, 4, 8, 16, 24 and 32 bits, top-down (negative height) and bottom-up, BI_RGB and
// BI_BITFIELDS. Sizes are capped so that a section never exceeds 1 GiB.
HBITMAP CreateDIBSection(HDC dc,
                         const BITMAPINFO* info,
                         UINT usage,
                         void** bits,
                         HANDLE section,
                         DWORD offset);
int GetDIBits(HDC dc,
              HBITMAP bitmap,
              UINT start,
              UINT lines,
              void* bits,
              BITMAPINFO* info,
              UINT usage);
int SetDIBits(HDC dc,
              HBITMAP bitmap,
              UINT start,
              UINT lines,
              const void* bits,
              const BITMAPINFO* info,
              UINT usage);
// Completes pending drawing so that DIB section bits are current (drawing here is
// synchronous, so this only reports success).
BOOL GdiFlush();
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// ---- blits ---------------------------------------------------------------------------------

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest,
                int x,
                int y,
                int width,
                int height,
                HDC src,
                int sx,
                int sy,
                int swidth,
                int sheight,
                DWORD rop);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

inline constexpr BYTE AC_SRC_OVER = 0x00, AC_SRC_ALPHA = 0x01;
struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
static_assert(sizeof(BLENDFUNCTION) == 4);
// Blends a 32-bit source bitmap over the destination: AC_SRC_OVER, with the source's
// premultiplied alpha (AC_SRC_ALPHA) or opaque, times SourceConstantAlpha.
BOOL GdiAlphaBlend(HDC dest,
                   int x,
                   int y,
                   int width,
                   int height,
                   HDC src,
                   int sx,
                   int sy,
                   int swidth,
                   int sheight,
                   BLENDFUNCTION blend);
inline BOOL AlphaBlend(HDC dest,
                       int x,
                       int y,
                       int width,
                       int height,
                       HDC src,
                       int sx,
                       int sy,
                       int swidth,
                       int sheight,
                       BLENDFUNCTION blend) {
  return GdiAlphaBlend(dest, x, y, width, height, src, sx, sy, swidth, sheight, blend);
}
// Returns the number of scan lines drawn, 0 on failure.
int StretchDIBits(HDC dc,
                  int x,
                  int y,
                  int width,
                  int height,
                  int sx,
                  int sy,
                  int swidth,
                  int sheight,
                  const void* bits,
                  const BITMAPINFO* info,
                  UINT usage,
                  DWORD rop);
int SetDIBitsToDevice(HDC dc,
                      int x,
                      int y,
                      DWORD width,
                      DWORD height,
                      int sx,
                      int sy,
                      UINT start,
                      UINT lines,
                      const void* bits,
                      const BITMAPINFO* info,
                      UINT usage);
// Parallelogram blit: points[0] is the destination of the source's top-left corner,
// points[1] of its top-right and points[2] of its bottom-left. Masks are not supported.
BOOL PlgBlt(HDC dest,
            const POINT* points,
            HDC src,
            int sx,
            int sy,
            int width,
            int height,
            HBITMAP mask,
            int mx,
            int my);

// ---- pens, brushes, shapes -----------------------------------------------------------------

HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
HPEN ExtCreatePen(DWORD style,
                  DWORD width,
                  const LOGBRUSH* brush,
                  DWORD style_count,
                  const DWORD* styles);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HBRUSH CreatePatternBrush(HBITMAP bitmap);

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
BOOL GetCurrentPositionEx(HDC dc, POINT* out);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL PolyPolygon(HDC dc, const POINT* points, const INT* counts, int polygons);
BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines);
BOOL PolyBezier(HDC dc, const POINT* points, DWORD count);
BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count);

// ---- paths ---------------------------------------------------------------------------------

BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
BOOL CloseFigure(HDC dc);
BOOL FillPath(HDC dc);
BOOL StrokePath(HDC dc);
BOOL StrokeAndFillPath(HDC dc);
BOOL SelectClipPath(HDC dc, int mode);
HRGN PathToRegion(HDC dc);
BOOL FlattenPath(HDC dc);
BOOL WidenPath(HDC dc);

// ---- regions and clipping ------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode);
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int GetRgnBox(HRGN region, RECT* out);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
BOOL PaintRgn(HDC dc, HRGN region);
int SelectClipRgn(HDC dc, HRGN region);
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
// Copies the clip region (device coordinates) into `region`: 1 when there is one, 0 when
// the DC is not clipped, -1 on error.
int GetClipRgn(HDC dc, HRGN region);
int GetClipBox(HDC dc, RECT* out);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int OffsetClipRgn(HDC dc, int dx, int dy);

// ---- fonts and text ------------------------------------------------------------------------

HFONT CreateFontIndirectA(const LOGFONTA* font);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontA(int height,
                  int width,
                  int escapement,
                  int orientation,
                  int weight,
                  DWORD italic,
                  DWORD underline,
                  DWORD strikeout,
                  DWORD charset,
                  DWORD out_precision,
                  DWORD clip_precision,
                  DWORD quality,
                  DWORD pitch_and_family,
                  LPCSTR face);
HFONT CreateFontW(int height,
                  int width,
                  int escapement,
                  int orientation,
                  int weight,
                  DWORD italic,
                  DWORD underline,
                  DWORD strikeout,
                  DWORD charset,
                  DWORD out_precision,
                  DWORD clip_precision,
                  DWORD quality,
                  DWORD pitch_and_family,
                  LPCWSTR face);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* out);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* out);
// With a null buffer returns the size needed; the names follow the fixed part.
UINT GetOutlineTextMetricsA(HDC dc, UINT size, OUTLINETEXTMETRICA* out);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* out);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* out);
BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, INT* widths);
int GetTextFaceA(HDC dc, int size, LPSTR out);
int GetTextFaceW(HDC dc, int size, LPWSTR out);
// The bytes of one sfnt table (tag as its four characters read little-endian, as GDI takes
// it), or of the whole font file for tag 0. GDI_ERROR when the table is absent.
DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size);
int EnumFontFamiliesExA(HDC dc,
                        const LOGFONTA* filter,
                        FONTENUMPROCA proc,
                        LPARAM param,
                        DWORD flags);
int EnumFontFamiliesExW(HDC dc,
                        const LOGFONTW* filter,
                        FONTENUMPROCW proc,
                        LPARAM param,
                        DWORD flags);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);
BOOL ExtTextOutW(HDC dc,
                 int x,
                 int y,
                 UINT options,
                 const RECT* rect,
                 LPCWSTR text,
                 UINT length,
                 const INT* dx);
BOOL ExtTextOutA(HDC dc,
                 int x,
                 int y,
                 UINT options,
                 const RECT* rect,
                 LPCSTR text,
                 UINT length,
                 const INT* dx);

// Private fonts. A font from memory is registered for the whole process and found by the
// family name in its 'name' table; fonts FreeType rejects give null.
HANDLE AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* count);
BOOL RemoveFontMemResourceEx(HANDLE font);
int AddFontResourceExA(LPCSTR path, DWORD flags, void* reserved);
int AddFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);
BOOL RemoveFontResourceExA(LPCSTR path, DWORD flags, void* reserved);
BOOL RemoveFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);

// ---- enhanced metafiles --------------------------------------------------------------------

// Records into memory (file == null) or into a file written at CloseEnhMetaFile. `reference`
// gives the resolution (null: the screen); `frame` is in .01 mm (null: computed bounds).
HDC CreateEnhMetaFileW(HDC reference, LPCWSTR file, const RECT* frame, LPCWSTR description);
HDC CreateEnhMetaFileA(HDC reference, LPCSTR file, const RECT* frame, LPCSTR description);
HENHMETAFILE CloseEnhMetaFile(HDC dc);
HENHMETAFILE GetEnhMetaFileW(LPCWSTR file);
HENHMETAFILE GetEnhMetaFileA(LPCSTR file);
// Checks the header and every record's size before accepting the bytes.
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* data);
UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* out);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* out);
// Plays the records mapped from the header's frame into `rect` (logical units of `dc`).
// Stops with FALSE at the first malformed record.
BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect);
BOOL GdiComment(HDC dc, UINT size, const BYTE* data);

// Windows metafiles (placeable or standard): play only.
HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* data);
BOOL PlayMetaFile(HDC dc, HMETAFILE metafile);
BOOL DeleteMetaFile(HMETAFILE metafile);
