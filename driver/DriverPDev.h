// The rendering driver's per-device record and its hooks. GDI calls the hooks of one record
// on one thread at a time.
#pragma once

#include <cstdint>

#include "driver/EngineLink.h"
#include "driver/JobSetup.h"
#include "platform/gdi/Eng.h"

struct DriverPDev {
  HDEV hdev = nullptr;
  HANDLE printer = nullptr;
  char16_t device_name[260] = {};
  LONG band_width = 0;
  LONG band_rows = 0;
  LONG stride = 0;
  LONG band_bytes = 0;
  LONG band_counter = 0;
  POINTL next_origin = {0, 0};
  LONG band_count = 0;
  HANDLE mapping = nullptr;
  HANDLE hand_over = nullptr;  // the mapping until the engine has it
  void* view = nullptr;
  HBITMAP band_bitmap = nullptr;
  JobSetup setup{};
  JobEngineLink link;
  LONG page_open = 0;
  DWORD page_number = 0;  // of the page being printed, 1 for the first; 0 before the first
  DWORD end_status = 0;
  HPALETTE palette = nullptr;
  BYTE surface_depth = 24;
  BYTE engine_depth = 24;
};

// The code reported for an aborted document: cancelled by the user.
inline constexpr DWORD kJobCancelledByUser = 0x61000001;
// The largest band: bands of one page are equal and at most this many bytes.
inline constexpr uint64_t kMaxBandBytes = 0x4000000;

// Bytes per band row for a surface depth and a width in pixels.
LONG BandStride(BYTE depth, LONG width);
// Rows per band for a page: the fewest equal bands of at most kMaxBandBytes.
LONG InitialBandRows(LONG height, LONG stride);

// Fills the device description GDI asks for.
void FillGdiInfo(const DriverPDev& pdev, GDIINFO* info);
void FillDevInfo(const DriverPDev& pdev, DEVINFO* info);

DHPDEV DrvEnablePDEV(DEVMODEW* devmode,
                     LPWSTR log_address,
                     ULONG patterns,
                     HSURF* pattern_surfaces,
                     ULONG cj_caps,
                     ULONG* gdiinfo,
                     ULONG cj_devinfo,
                     DEVINFO* devinfo,
                     HDEV hdev,
                     LPWSTR device_name,
                     HANDLE printer);
BOOL DrvResetPDEV(DHPDEV old_pdev, DHPDEV new_pdev);
void DrvCompletePDEV(DHPDEV pdev, HDEV hdev);
void DrvDisablePDEV(DHPDEV pdev);
HSURF DrvEnableSurface(DHPDEV pdev);
void DrvDisableSurface(DHPDEV pdev);
BOOL DrvStartDoc(SURFOBJ* surface, LPWSTR document, DWORD job_id);
BOOL DrvEndDoc(SURFOBJ* surface, FLONG flags);
BOOL DrvStartPage(SURFOBJ* surface);
BOOL DrvSendPage(SURFOBJ* surface);
BOOL DrvStartBanding(SURFOBJ* surface, POINTL* origin);
BOOL DrvNextBand(SURFOBJ* surface, POINTL* origin);
BOOL DrvPlgBlt(SURFOBJ* target,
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

// The hook table DrvEnableDriver reports.
const DRVFN* DriverHooks(ULONG* count);
