// What the spooler's job runner calls in a printer driver (the DrvEnableDriver table and its
// function indices) and the engine calls it serves itself: EngWritePrinter, which sends a
// driver's output to the job's port, and EngSetJobFailureReason.
#pragma once

#include <string>

#include "platform/gdi/Eng.h"
#include "platform/spooler/WinSpool.h"

// The engine version the runner offers, and the oldest driver version it accepts.
inline constexpr ULONG DDI_DRIVER_VERSION_NT4 = 0x00020000;
inline constexpr ULONG DDI_DRIVER_VERSION_NT5 = 0x00030000;
inline constexpr ULONG DDI_DRIVER_VERSION_NT5_01 = 0x00030100;

inline constexpr ULONG INDEX_DrvEnablePDEV = 0, INDEX_DrvCompletePDEV = 1, INDEX_DrvDisablePDEV = 2,
                       INDEX_DrvEnableSurface = 3, INDEX_DrvDisableSurface = 4,
                       INDEX_DrvResetPDEV = 7, INDEX_DrvSendPage = 32, INDEX_DrvStartPage = 33,
                       INDEX_DrvEndDoc = 34, INDEX_DrvStartDoc = 35, INDEX_DrvStartBanding = 57,
                       INDEX_DrvNextBand = 58;

inline constexpr FLONG ED_ABORTDOC = 0x1;

using PFN_DrvEnableDriver = BOOL (*)(ULONG engine_version, ULONG cj, DRVENABLEDATA* data);
using PFN_DrvEnablePDEV = DHPDEV (*)(DEVMODEW* devmode,
                                     LPWSTR log_address,
                                     ULONG patterns,
                                     HSURF* pattern_surfaces,
                                     ULONG cj_caps,
                                     ULONG* gdiinfo,
                                     ULONG cj_devinfo,
                                     DEVINFO* devinfo,
                                     HDEV hdev,
                                     LPWSTR device_name,
                                     HANDLE driver);
using PFN_DrvCompletePDEV = void (*)(DHPDEV pdev, HDEV hdev);
using PFN_DrvDisablePDEV = void (*)(DHPDEV pdev);
using PFN_DrvEnableSurface = HSURF (*)(DHPDEV pdev);
using PFN_DrvDisableSurface = void (*)(DHPDEV pdev);
using PFN_DrvResetPDEV = BOOL (*)(DHPDEV old_pdev, DHPDEV new_pdev);
using PFN_DrvStartDoc = BOOL (*)(SURFOBJ* surface, LPWSTR doc_name, DWORD job_id);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ* surface, FLONG flags);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ* surface);
using PFN_DrvSendPage = BOOL (*)(SURFOBJ* surface);
using PFN_DrvStartBanding = BOOL (*)(SURFOBJ* surface, POINTL* origin);
using PFN_DrvNextBand = BOOL (*)(SURFOBJ* surface, POINTL* origin);

// DevQueryPrintEx: whether a job can print; the driver may explain a refusal.
struct DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;
  DWORD cchErrorStr;
  DWORD cchNeeded;
};
static_assert(sizeof(DEVQUERYPRINT_INFO) == 40);
using PFN_DevQueryPrintEx = BOOL (*)(DEVQUERYPRINT_INFO* info);

// Writes driver output to the port of the job whose printer handle the driver received in
// DrvEnablePDEV. FALSE when the port refuses or the job was cancelled.
BOOL EngWritePrinter(HANDLE printer, LPVOID data, DWORD cb, LPDWORD written);
// Gives the job of that printer handle the reason it fails, in words, as its status once the
// job has failed. FALSE (ERROR_INVALID_HANDLE) for a handle that is not a printing job's, as
// outside the spooler's job runner.
BOOL EngSetJobFailureReason(HANDLE printer, LPCWSTR reason);

namespace spooler {
// The runner's side of EngWritePrinter: the handle it passes to DrvEnablePDEV points at one
// of these. Each one is known while it lives, so that a handle from elsewhere is refused.
struct PortWriter {
  PortWriter();
  virtual ~PortWriter();
  PortWriter(const PortWriter&) = delete;
  PortWriter& operator=(const PortWriter&) = delete;
  virtual BOOL Write(const void* data, DWORD cb, DWORD* written) = 0;
  virtual void FailureReason(const std::u16string& reason) = 0;
};
}  // namespace spooler
