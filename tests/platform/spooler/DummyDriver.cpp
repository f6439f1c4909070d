// A printer driver that logs every hook to $TSL_DUMMY_LOG: a 200x300 page at 72 dpi drawn in
// bands of 100 rows, each band's checksum logged and written to the port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/spooler/Ddi.h"
#include "platform/win/CodePage.h"
#include "platform/win/Export.h"

namespace {

constexpr int kWidth = 200, kHeight = 300, kBand = 100;

void Log(const std::string& line) {
  const char* path = std::getenv("TSL_DUMMY_LOG");
  if (!path)
    return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

struct Pdev {
  int orientation = 0;
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HSURF surface = nullptr;
  int band_y = 0;
};

DHPDEV EnablePDEV(DEVMODEW* dm,
                  LPWSTR,
                  ULONG,
                  HSURF*,
                  ULONG cj_caps,
                  ULONG* caps,
                  ULONG cj_dev,
                  DEVINFO* dev,
                  HDEV,
                  LPWSTR,
                  HANDLE printer) {
  auto* p = new Pdev;
  if (dm)
    std::memcpy(&p->orientation, reinterpret_cast<BYTE*>(dm) + 76, 2);
  p->printer = printer;
  if (cj_caps >= sizeof(GDIINFO)) {
    auto* gi = reinterpret_cast<GDIINFO*>(caps);
    std::memset(gi, 0, sizeof(*gi));
    gi->ulVersion = 0x5000;
    gi->ulHorzRes = kWidth;
    gi->ulVertRes = kHeight;
    gi->ulLogPixelsX = gi->ulLogPixelsY = 72;
    gi->cBitsPixel = 32;
    gi->cPlanes = 1;
  }
  if (cj_dev >= sizeof(DEVINFO)) {
    std::memset(dev, 0, sizeof(*dev));
    dev->hpalDefault = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  }
  Log("DrvEnablePDEV orientation=" + std::to_string(p->orientation));
  return reinterpret_cast<DHPDEV>(p);
}
Pdev* P(DHPDEV d) {
  return reinterpret_cast<Pdev*>(d);
}
Pdev* P(SURFOBJ* so) {
  return reinterpret_cast<Pdev*>(so->dhpdev);
}
void CompletePDEV(DHPDEV d, HDEV hdev) {
  P(d)->hdev = hdev;
  Log("DrvCompletePDEV");
}
void DisablePDEV(DHPDEV d) {
  Log("DrvDisablePDEV orientation=" + std::to_string(P(d)->orientation));
  delete P(d);
}
HSURF EnableSurface(DHPDEV d) {
  HBITMAP bitmap =
      EngCreateBitmap(SIZEL{kWidth, kBand}, kWidth * 4, BMF_32BPP, BMF_TOPDOWN, nullptr);
  HSURF s = reinterpret_cast<HSURF>(bitmap);
  EngAssociateSurface(s, P(d)->hdev, HOOK_PLGBLT);
  EngMarkBandingSurface(s);
  SURFOBJ* so = EngLockSurface(s);
  so->dhpdev = d;
  EngUnlockSurface(so);
  P(d)->surface = s;
  Log("DrvEnableSurface");
  return s;
}
void DisableSurface(DHPDEV d) {
  Log("DrvDisableSurface");
  EngDeleteSurface(P(d)->surface);
}
BOOL ResetPDEV(DHPDEV old_pdev, DHPDEV new_pdev) {
  Log("DrvResetPDEV " + std::to_string(P(old_pdev)->orientation) + "->" +
      std::to_string(P(new_pdev)->orientation));
  return TRUE;
}
BOOL StartDoc(SURFOBJ* so, LPWSTR name, DWORD job) {
  Log("DrvStartDoc " + win::Utf16ToUtf8(name) + " " + std::to_string(job) +
      " orientation=" + std::to_string(P(so)->orientation));
  return TRUE;
}
BOOL EndDoc(SURFOBJ*, FLONG flags) {
  Log("DrvEndDoc " + std::to_string(flags));
  return TRUE;
}
BOOL StartPage(SURFOBJ*) {
  Log("DrvStartPage");
  return TRUE;
}
BOOL SendPage(SURFOBJ*) {
  Log("DrvSendPage");
  return TRUE;
}
BOOL StartBanding(SURFOBJ* so, POINTL* origin) {
  P(so)->band_y = 0;
  *origin = {0, 0};
  EngEraseSurface(so, nullptr, 0xFFFFFF);
  Log("DrvStartBanding");
  return TRUE;
}
BOOL NextBand(SURFOBJ* so, POINTL* origin) {
  // FNV-1a over the band's pixels (the low 24 bits of each).
  uint32_t hash = 2166136261u;
  for (int y = 0; y < kBand; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(so->pvScan0) + y * so->lDelta;
    for (int x = 0; x < kWidth * 4; ++x)
      if (x % 4 != 3)
        hash = (hash ^ row[x]) * 16777619u;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "DrvNextBand %d %08x", P(so)->band_y, hash);
  Log(text);
  DWORD written = 0;
  EngWritePrinter(P(so)->printer, text, static_cast<DWORD>(std::strlen(text)), &written);
  P(so)->band_y += kBand;
  if (P(so)->band_y >= kHeight) {
    *origin = {-1, -1};
  } else {
    *origin = {0, P(so)->band_y};
    EngEraseSurface(so, nullptr, 0xFFFFFF);
  }
  return TRUE;
}
BOOL PlgBlt(SURFOBJ* target,
            SURFOBJ* source,
            SURFOBJ* mask,
            CLIPOBJ* clip,
            XLATEOBJ* xlate,
            COLORADJUSTMENT* adjust,
            POINTL* brush,
            POINTFIX* points,
            RECTL* source_rect,
            POINTL* mask_point,
            ULONG mode) {
  Log("DrvPlgBlt");
  return EngPlgBlt(target, source, mask, clip, xlate, adjust, brush, points, source_rect,
                   mask_point, mode);
}

DRVFN g_functions[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(EnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(CompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(DisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(EnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(DisableSurface)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(ResetPDEV)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(StartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(EndDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(StartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(SendPage)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(StartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(NextBand)},
    {INDEX_DrvPlgBlt, reinterpret_cast<PFN>(PlgBlt)},
};

}  // namespace

extern "C" TSL_EXPORT BOOL DrvEnableDriver(ULONG version, ULONG cj, DRVENABLEDATA* data) {
  Log("DrvEnableDriver");
  if (cj < sizeof(DRVENABLEDATA))
    return FALSE;
  data->iDriverVersion = std::min<ULONG>(version, DDI_DRIVER_VERSION_NT5_01);
  data->c = sizeof(g_functions) / sizeof(g_functions[0]);
  data->pdrvfn = g_functions;
  return TRUE;
}
