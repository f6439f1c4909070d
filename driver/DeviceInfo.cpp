// The device description the rendering driver gives GDI: page, resolution, colour
// information and the band formats.
#include <cstring>

#include "driver/DriverPDev.h"

namespace {

constexpr ULONG kGdiInfoVersion = 0x5005;
constexpr ULONG kHalftonePatternDefault = 17;
constexpr ULONG kHalftone4Bpp = 2;
constexpr ULONG kHalftoneSquarePel = 1;
constexpr ULONG kHalftoneCmyk = 5;
constexpr FLONG kCapsCmykColor = 0x04000000;

bool Cmyk(const DriverPDev& pdev) {
  return (FormatFlags(pdev.setup.settings) & kFormatCmyk) != 0;
}

}  // namespace

LONG BandStride(BYTE depth, LONG width) {
  int64_t bytes = (int64_t{depth} * width + 31) / 8;
  return static_cast<LONG>(bytes & ~int64_t{3});
}

LONG InitialBandRows(LONG height, LONG stride) {
  if (height <= 0 || stride <= 0)
    return 0;
  uint64_t total = uint64_t(height) * uint64_t(stride);
  uint64_t bands = (total + kMaxBandBytes - 1) / kMaxBandBytes;
  return static_cast<LONG>(uint64_t(height) / bands);
}

void FillGdiInfo(const DriverPDev& pdev, GDIINFO* info) {
  std::memset(info, 0, sizeof(*info));
  const JobSetup& s = pdev.setup;
  info->ulVersion = kGdiInfoVersion;
  info->ulTechnology = DT_RASPRINTER;
  info->ulHorzSize = static_cast<ULONG>(s.paper_width / 10);
  info->ulVertSize = static_cast<ULONG>(s.paper_height / 10);
  info->ulHorzRes = s.page.width;
  info->ulVertRes = s.page.height;
  info->szlPhysSize = {static_cast<LONG>(s.page.width), static_cast<LONG>(s.page.height)};
  info->ptlPhysOffset = {0, 0};
  info->cBitsPixel = pdev.surface_depth;
  info->cPlanes = 1;
  info->ulNumColors = 8;
  info->ulLogPixelsX = static_cast<ULONG>(s.dpi_x);
  info->ulLogPixelsY = static_cast<ULONG>(s.dpi_y);
  info->ulAspectX = 1000;
  info->ulAspectY = 1000;
  info->ulAspectXY = 1414;
  info->xStyleStep = 1;
  info->yStyleStep = 1;
  info->denStyleStep = 1;
  info->ulHTPatternSize = kHalftonePatternDefault;
  info->ulHTOutputFormat = kHalftone4Bpp;
  info->flHTFlags = Cmyk(pdev) ? kHalftoneCmyk : kHalftoneSquarePel;
  COLORINFO& c = info->ciDevice;
  c.Red = {6810, 3050, 0};
  c.Green = {2260, 6550, 0};
  c.Blue = {1810, 500, 0};
  c.Cyan = {2000, 2450, 0};
  c.Magenta = {5210, 2100, 0};
  c.Yellow = {4750, 5100, 0};
  c.AlignmentWhite = {3324, 3474, 10000};
  c.RedGamma = c.GreenGamma = c.BlueGamma = 10000;
  c.MagentaInCyanDye = 1422;
  c.YellowInCyanDye = 952;
  c.CyanInMagentaDye = 787;
  c.YellowInMagentaDye = 495;
  c.CyanInYellowDye = 324;
  c.MagentaInYellowDye = 248;
}

void FillDevInfo(const DriverPDev& pdev, DEVINFO* info) {
  std::memset(info, 0, sizeof(*info));
  info->iDitherFormat = BMF_24BPP;
  info->hpalDefault = pdev.palette;
  if (Cmyk(pdev))
    info->flGraphicsCaps = kCapsCmykColor;
}
