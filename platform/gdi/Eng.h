// The graphics-engine services a printer driver calls, and the records the driver and the
// spooler exchange with the engine: surfaces, palettes, clip and colour-translation objects,
// the device description (GDIINFO, DEVINFO) and the driver's function table. Layouts are the
// 64-bit ones; the static_asserts hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gdi/Gdi.h"

using FLONG = ULONG;
using FIX = LONG;     // 28.4 fixed point
using LDECI4 = LONG;  // four decimal places
using PFN = void (*)();
using HSURF = struct HSURF__*;
using DHSURF = struct DHSURF__*;
using DHPDEV = struct DHPDEV__*;
using HDEV = struct HDEV__*;

struct POINTFIX {
  FIX x, y;
};
static_assert(sizeof(POINTFIX) == 8);

struct SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  void* pvBits;
  void* pvScan0;  // the first (top) scan line
  LONG lDelta;    // bytes from one scan line to the next below it; negative for bottom-up
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
};
static_assert(offsetof(SURFOBJ, sizlBitmap) == 32);
static_assert(offsetof(SURFOBJ, pvBits) == 48);
static_assert(offsetof(SURFOBJ, lDelta) == 64);
static_assert(offsetof(SURFOBJ, iType) == 76);
static_assert(sizeof(SURFOBJ) == 80);

struct CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
};
static_assert(sizeof(CLIPOBJ) == 24);

struct ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
};

struct XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
};
static_assert(offsetof(XLATEOBJ, pulXlate) == 16);
static_assert(sizeof(XLATEOBJ) == 24);

struct COLORADJUSTMENT {
  WORD caSize, caFlags, caIlluminantIndex, caRedGamma, caGreenGamma, caBlueGamma;
  WORD caReferenceBlack, caReferenceWhite;
  SHORT caContrast, caBrightness, caColorfulness, caRedGreenTint;
};
static_assert(sizeof(COLORADJUSTMENT) == 24);

struct CIECHROMA {
  LDECI4 x, y, Y;
};
struct COLORINFO {
  CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
  LDECI4 RedGamma, GreenGamma, BlueGamma;
  LDECI4 MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye, YellowInMagentaDye, CyanInYellowDye,
      MagentaInYellowDye;
};
static_assert(sizeof(COLORINFO) == 120);

struct GDIINFO {
  ULONG ulVersion, ulTechnology, ulHorzSize, ulVertSize, ulHorzRes, ulVertRes, cBitsPixel, cPlanes,
      ulNumColors, flRaster, ulLogPixelsX, ulLogPixelsY, flTextCaps, ulDACRed, ulDACGreen,
      ulDACBlue, ulAspectX, ulAspectY, ulAspectXY;
  LONG xStyleStep, yStyleStep, denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI, ulPrimaryOrder, ulHTPatternSize, ulHTOutputFormat, flHTFlags, ulVRefresh,
      ulBltAlignment, ulPanningHorzRes, ulPanningVertRes, xPanningAlignment, yPanningAlignment,
      cxHTPat, cyHTPat;
  BYTE* pHTPatA;
  BYTE* pHTPatB;
  BYTE* pHTPatC;
  ULONG flShadeBlend, ulPhysicalPixelCharacteristics, ulPhysicalPixelGamma;
};
static_assert(offsetof(GDIINFO, ptlPhysOffset) == 88);
static_assert(offsetof(GDIINFO, ciDevice) == 108);
static_assert(offsetof(GDIINFO, ulDevicePelsDPI) == 228);
static_assert(offsetof(GDIINFO, pHTPatA) == 280);
static_assert(sizeof(GDIINFO) == 320);

struct DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
};
static_assert(offsetof(DEVINFO, cFonts) == 280);
static_assert(offsetof(DEVINFO, hpalDefault) == 296);
static_assert(sizeof(DEVINFO) == 312);

struct DRVFN {
  ULONG iFunc;
  PFN pfn;
};
static_assert(sizeof(DRVFN) == 16);

struct DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
};
static_assert(sizeof(DRVENABLEDATA) == 16);

// Bitmap formats, surface types and bitmap flags.
inline constexpr ULONG BMF_1BPP = 1, BMF_4BPP = 2, BMF_8BPP = 3, BMF_16BPP = 4, BMF_24BPP = 5,
                       BMF_32BPP = 6;
inline constexpr FLONG BMF_TOPDOWN = 0x1, BMF_NOZEROINIT = 0x2, BMF_DONTCACHE = 0x4,
                       BMF_USERMEM = 0x8;
inline constexpr USHORT STYPE_BITMAP = 0, STYPE_DEVICE = 1, STYPE_DEVBITMAP = 3;

// Palettes.
inline constexpr ULONG PAL_INDEXED = 0x1, PAL_BITFIELDS = 0x2, PAL_RGB = 0x4, PAL_BGR = 0x8,
                       PAL_CMYK = 0x10;

// Drawing calls a driver hooks on its surface.
inline constexpr FLONG HOOK_BITBLT = 0x1, HOOK_STRETCHBLT = 0x2, HOOK_PLGBLT = 0x4,
                       HOOK_TEXTOUT = 0x8, HOOK_PAINT = 0x10, HOOK_STROKEPATH = 0x20,
                       HOOK_FILLPATH = 0x40, HOOK_STROKEANDFILLPATH = 0x80, HOOK_LINETO = 0x100,
                       HOOK_COPYBITS = 0x400;

// Driver function indices (DRVFN::iFunc) the engine calls.
inline constexpr ULONG INDEX_DrvStretchBlt = 20, INDEX_DrvPlgBlt = 70;

// Clip objects.
inline constexpr BYTE DC_TRIVIAL = 0, DC_RECT = 1, DC_COMPLEX = 3;
inline constexpr BYTE FC_RECT = 1, FC_RECT4 = 2, FC_COMPLEX = 3;
inline constexpr BYTE TC_RECTANGLES = 0;
inline constexpr ULONG CT_RECTANGLES = 0;
inline constexpr ULONG CD_RIGHTDOWN = 0, CD_LEFTDOWN = 1, CD_RIGHTUP = 2, CD_LEFTUP = 3, CD_ANY = 4;

// Colour translation objects.
inline constexpr FLONG XO_TRIVIAL = 0x1, XO_TABLE = 0x2, XO_TO_MONO = 0x4;

// The blit modes of EngStretchBlt and EngPlgBlt: those of SetStretchBltMode.

using PFN_DrvPlgBlt = BOOL (*)(SURFOBJ* target,
                               SURFOBJ* source,
                               SURFOBJ* mask,
                               CLIPOBJ* clip,
                               XLATEOBJ* xlate,
                               COLORADJUSTMENT* adjust,
                               POINTL* brush_origin,
                               POINTFIX* points,
                               RECTL* source_rect,
                               POINTL* mask_point,
                               ULONG mode);

// A bitmap surface. With `bits` the caller owns the memory and `delta` (bytes per scan line)
// describes it; otherwise the engine allocates zeroed memory (unless BMF_NOZEROINIT). Rows
// are top-down with BMF_TOPDOWN, else bottom-up. Null on a bad format or size.
HBITMAP EngCreateBitmap(SIZEL size, LONG delta, ULONG format, FLONG flags, void* bits);
// Marks a surface as one the engine draws band by band (see gdi::CreateSurfaceDc).
BOOL EngMarkBandingSurface(HSURF surface);
// Ties a surface to a device registered with gdi::RegisterDevice; `hooks` names the drawing
// calls the driver wants to receive (HOOK_PLGBLT sends parallelogram blits to DrvPlgBlt).
BOOL EngAssociateSurface(HSURF surface, HDEV device, FLONG hooks);
// Fills `rect` (null: the whole surface) with the colour index `color` of the surface's
// format (for 24 and 32 bits the pixel value itself, as the surface's palette lays it out).
BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color);
HPALETTE EngCreatePalette(ULONG mode,
                          ULONG count,
                          ULONG* colors,
                          FLONG red,
                          FLONG green,
                          FLONG blue);
BOOL EngDeletePalette(HPALETTE palette);
BOOL EngDeleteSurface(HSURF surface);
SURFOBJ* EngLockSurface(HSURF surface);
void EngUnlockSurface(SURFOBJ* surface);
// Stretches `source_rect` of `source` onto `dest_rect` of `dest` through `clip`. HALFTONE
// averages the covered source area; other modes take the nearest pixel. Masks are not
// supported (FALSE).
BOOL EngStretchBlt(SURFOBJ* dest,
                   SURFOBJ* source,
                   SURFOBJ* mask,
                   CLIPOBJ* clip,
                   XLATEOBJ* xlate,
                   COLORADJUSTMENT* adjust,
                   POINTL* halftone_origin,
                   RECTL* dest_rect,
                   RECTL* source_rect,
                   POINTL* mask_point,
                   ULONG mode);
// Maps `source_rect` onto the parallelogram of points[0] (top-left), points[1] (top-right)
// and points[2] (bottom-left), in 28.4 fixed point, through `clip` and `xlate`.
BOOL EngPlgBlt(SURFOBJ* dest,
               SURFOBJ* source,
               SURFOBJ* mask,
               CLIPOBJ* clip,
               XLATEOBJ* xlate,
               COLORADJUSTMENT* adjust,
               POINTL* brush_origin,
               POINTFIX* points,
               RECTL* source_rect,
               POINTL* mask_point,
               ULONG mode);

// Starts an enumeration of the clip rectangles; returns their count (0xFFFFFFFF when not
// counted).
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL all, ULONG type, ULONG direction, ULONG limit);
// Fills `out` (of `size` bytes) with the next rectangles; TRUE while more remain.
BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* out);
ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color);

namespace gdi {

// Registers a driver's device with the engine: its function table (copied) and the
// device's default palette. The spooler calls this after DrvEnablePDEV and passes the
// result to DrvCompletePDEV. Null on a bad table.
HDEV RegisterDevice(DHPDEV pdev, const DRVENABLEDATA& functions, HPALETTE palette);
void UnregisterDevice(HDEV device);

// True when the driver marked the surface with EngMarkBandingSurface.
bool IsBandingSurface(HSURF surface);

// A DC drawing into an engine surface (a driver's band): `origin` is the page position of
// the surface's top-left pixel. Drawing calls the driver hooked go to the driver.
HDC CreateSurfaceDc(HSURF surface, int dpi_x, int dpi_y, POINT origin);

// A clip object over rectangles (device pixels of the target surface), for callers of the
// Eng* blits that build their own clip. Released with DeleteClipObj.
CLIPOBJ* CreateClipObj(const RECTL* rects, ULONG count);
void DeleteClipObj(CLIPOBJ* clip);

// Test mode: every Eng* call on a surface is passed to `log` as one text line.
void SetEngCallLog(std::function<void(const std::string&)> log);

}  // namespace gdi
