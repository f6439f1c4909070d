// A printer driver that logs every hook to $TSL_DUMMY_LOG: a 200x300 page at 72 dpi drawn in
// bands of 100 rows (TSL_DUMMY_PAGE="WIDTH HEIGHT DPI BAND" sets another, for benchmarks), each
// band's checksum logged and written to the port; and its interface half: document events (a
// document named "Refused" is refused), a 220-byte device mode whose dialog turns the page to
// landscape on OK, and one capability. A hook named in the file "$TSL_DUMMY_LOG.fail" as
// "HOOK CODE" (say "DrvStartPage 21") fails with CODE as its last error (0: it sets none). A
// document named "Stalls" waits at DrvStartDoc until "$TSL_DUMMY_LOG.release" exists (at most
// two minutes), as a driver does whose job waits for a conversion engine that does not answer.
// A document named "Interrupted" waits at DrvStartDoc, while "$TSL_DUMMY_LOG.hold" exists, until
// the spooler ends its job (the port then refuses a write), and fails then.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/rpc/Rpc.h"
#include "platform/spooler/Ddi.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Export.h"
#include "tests/platform/spooler/BandChecksum.h"
#include "tests/platform/spooler/DummyLog.h"

namespace {

struct PageGeometry {
  int width = 200, height = 300, dpi = 72, band = 100;
};

const PageGeometry& Page() {
  static const PageGeometry page = [] {
    PageGeometry g;
    const char* text = std::getenv("TSL_DUMMY_PAGE");
    PageGeometry read;
    if (text &&
        std::sscanf(text, "%d %d %d %d", &read.width, &read.height, &read.dpi, &read.band) == 4 &&
        read.width > 0 && read.width <= 20000 && read.height > 0 && read.height <= 20000 &&
        read.dpi > 0 && read.dpi <= 2400 && read.band > 0 && read.band <= read.height)
      g = read;
    return g;
  }();
  return page;
}

using dummy::Log;

// Whether `hook` is the one "$TSL_DUMMY_LOG.fail" makes fail; it then sets the code there as
// its last error. While the file names another hook, this one succeeds but leaves
// ERROR_MORE_DATA behind, as drivers may: a code that is no failure of theirs.
bool Fails(const char* hook) {
  const char* log = std::getenv("TSL_DUMMY_LOG");
  if (!log)
    return false;
  FILE* f = std::fopen((std::string(log) + ".fail").c_str(), "r");
  if (!f)
    return false;
  char name[64] = {};
  unsigned long code = 0;
  const bool read = std::fscanf(f, "%63s %lu", name, &code) == 2;
  std::fclose(f);
  if (read && std::strcmp(name, hook) == 0) {
    Log(std::string(hook) + " fails " + std::to_string(code));
    if (code)
      SetLastError(static_cast<DWORD>(code));
    return true;
  }
  SetLastError(ERROR_MORE_DATA);
  return false;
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
  if (Fails("DrvEnablePDEV"))
    return nullptr;
  auto* p = new Pdev;
  if (dm)
    std::memcpy(&p->orientation, reinterpret_cast<BYTE*>(dm) + 76, 2);
  p->printer = printer;
  if (cj_caps >= sizeof(GDIINFO)) {
    auto* gi = reinterpret_cast<GDIINFO*>(caps);
    std::memset(gi, 0, sizeof(*gi));
    gi->ulVersion = 0x5000;
    // Landscape (orientation 2) turns the page.
    gi->ulHorzRes = p->orientation == 2 ? Page().height : Page().width;
    gi->ulVertRes = p->orientation == 2 ? Page().width : Page().height;
    gi->ulLogPixelsX = gi->ulLogPixelsY = Page().dpi;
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
  HBITMAP bitmap = EngCreateBitmap(SIZEL{Page().width, Page().band}, Page().width * 4, BMF_32BPP,
                                   BMF_TOPDOWN, nullptr);
  HSURF s = reinterpret_cast<HSURF>(bitmap);
  EngAssociateSurface(s, P(d)->hdev, HOOK_PLGBLT);
  EngMarkBandingSurface(s);
  SURFOBJ* so = EngLockSurface(s);
  so->dhpdev = d;
  EngUnlockSurface(so);
  P(d)->surface = s;
  Log("DrvEnableSurface");
  if (Fails("DrvEnableSurface")) {
    EngDeleteSurface(s);
    P(d)->surface = nullptr;
    return nullptr;
  }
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
// Waits until "$TSL_DUMMY_LOG.release" exists, at most two minutes.
void WaitForRelease() {
  const char* log = std::getenv("TSL_DUMMY_LOG");
  if (!log)
    return;
  const std::string release = std::string(log) + ".release";
  for (int i = 0; i < 2400 && access(release.c_str(), F_OK) != 0; ++i)
    usleep(50000);
}

// Waits while "$TSL_DUMMY_LOG.hold" exists until the port refuses a write; false when it did.
bool HeldUntilEnded(SURFOBJ* so) {
  const char* log = std::getenv("TSL_DUMMY_LOG");
  if (!log)
    return true;
  const std::string hold = std::string(log) + ".hold";
  DWORD written = 0;
  for (int i = 0; i < 2400 && access(hold.c_str(), F_OK) == 0; ++i) {
    if (!EngWritePrinter(P(so)->printer, nullptr, 0, &written))
      return false;
    usleep(50000);
  }
  return true;
}

BOOL StartDoc(SURFOBJ* so, LPWSTR name, DWORD job) {
  const std::string document = win::Utf16ToUtf8(name);
  Log("DrvStartDoc " + document + " " + std::to_string(job) +
      " orientation=" + std::to_string(P(so)->orientation));
  if (document == "Stalls")
    WaitForRelease();
  if (document == "Interrupted" && !HeldUntilEnded(so)) {
    Log("DrvStartDoc ended " + std::to_string(job));
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  return !Fails("DrvStartDoc");
}
BOOL EndDoc(SURFOBJ*, FLONG flags) {
  Log("DrvEndDoc " + std::to_string(flags));
  return flags != 0 || !Fails("DrvEndDoc");
}
BOOL StartPage(SURFOBJ*) {
  Log("DrvStartPage");
  return !Fails("DrvStartPage");
}
BOOL SendPage(SURFOBJ*) {
  Log("DrvSendPage");
  return !Fails("DrvSendPage");
}
BOOL StartBanding(SURFOBJ* so, POINTL* origin) {
  P(so)->band_y = 0;
  *origin = {0, 0};
  EngEraseSurface(so, nullptr, 0xFFFFFF);
  Log("DrvStartBanding");
  return TRUE;
}
BOOL NextBand(SURFOBJ* so, POINTL* origin) {
  const uint32_t hash = tsl::testing::BandChecksum(static_cast<const uint8_t*>(so->pvScan0),
                                                   so->lDelta, Page().width, Page().band);
  char text[64];
  std::snprintf(text, sizeof(text), "DrvNextBand %d %08x", P(so)->band_y, hash);
  Log(text);
  if (Fails("DrvNextBand"))
    return FALSE;
  DWORD written = 0;
  EngWritePrinter(P(so)->printer, text, static_cast<DWORD>(std::strlen(text)), &written);
  P(so)->band_y += Page().band;
  if (P(so)->band_y >= Page().height) {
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

// ---- the printer-interface half ----

namespace {

// Inside an RPC call (the print host serving an application): " in <image> <pid> for <pid>",
// the host's image name and process id and the calling application's process id.
std::string Caller() {
  ULONG pid = 0;
  if (!I_RpcGetCurrentCallHandle() || I_RpcBindingInqLocalClientPID(nullptr, &pid) != RPC_S_OK)
    return {};
  char16_t image[64] = {};
  GetModuleBaseNameW(GetCurrentProcess(), nullptr, image, 64);
  return " in " + win::Utf16ToUtf8(image) + " " + std::to_string(GetCurrentProcessId()) + " for " +
         std::to_string(pid);
}

constexpr LONG kDevModeSize = 220;

LONG DocumentPropertiesRequest(DOCUMENTPROPERTYHEADER* header, bool ok) {
  Log("DrvDocumentPropertySheets mode=" + std::to_string(header->fMode) +
      " cbOut=" + std::to_string(header->cbOut) + Caller());
  if (header->fMode == 0)
    return kDevModeSize;
  if (header->pdmOut && ok) {
    if (header->cbOut < kDevModeSize)
      return -1;
    std::memset(header->pdmOut, 0, kDevModeSize);
    if (header->pdmIn)
      std::memcpy(header->pdmOut, header->pdmIn, kDevModeSize);
    const uint16_t size = kDevModeSize;
    std::memcpy(reinterpret_cast<BYTE*>(header->pdmOut) + 68, &size, 2);
    // What the dialog changes when the user presses OK.
    if (header->fMode & DM_IN_PROMPT) {
      const int16_t landscape = 2;
      std::memcpy(reinterpret_cast<BYTE*>(header->pdmOut) + 76, &landscape, 2);
    }
  }
  return 1;
}

// An empty dialog page: DLGTEMPLATE, no menu, class or title, no controls.
alignas(4) const WORD kPage[] = {0x0000, 0x4000, 0, 0, 0, 0, 0, 200, 100, 0, 0, 0};

INT_PTR PageProc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<PROPSHEETPAGEW*>(lparam)->lParam);
    return TRUE;
  }
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lparam)->code == PSN_APPLY) {
    auto* info = reinterpret_cast<PROPSHEETUI_INFO*>(GetWindowLongPtrW(page, DWLP_USER));
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_RESULT,
                          static_cast<LPARAM>(info->UserData), CPSUI_OK);
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    return TRUE;
  }
  return FALSE;
}

LONG Sheets(PROPSHEETUI_INFO* info, LPARAM lparam, const char* name) {
  if (!info)
    return DocumentPropertiesRequest(reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lparam), true);
  Log(std::string(name) + " reason=" + std::to_string(info->Reason));
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      PROPSHEETPAGEW psp{};
      psp.dwSize = sizeof(psp);
      psp.dwFlags = PSP_DLGINDIRECT;
      psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(kPage);
      psp.pfnDlgProc = PageProc;
      psp.lParam = reinterpret_cast<LPARAM>(info);
      info->UserData = static_cast<ULONG_PTR>(info->pfnComPropSheet(
          info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&psp), 0));
      return info->UserData ? 1 : -1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lparam);
      header->pTitle = const_cast<LPWSTR>(u"Dummy");
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* result = reinterpret_cast<SETRESULT_INFO*>(lparam);
      if (std::string(name) == "DrvDocumentPropertySheets")
        DocumentPropertiesRequest(reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit),
                                  result->Result == CPSUI_OK);
      info->Result = static_cast<ULONG_PTR>(result->Result);
      return 1;
    }
    default:
      return 1;
  }
}

}  // namespace

extern "C" TSL_EXPORT int
DrvDocumentEvent(HANDLE, HDC dc, int event, ULONG, LPVOID in, ULONG, LPVOID) {
  std::string line = "DrvDocumentEvent " + std::to_string(event);
  if (event == DOCUMENTEVENT_STARTDOCPOST)
    line += " job=" + std::to_string(*static_cast<DWORD*>(in));
  if (event == DOCUMENTEVENT_STARTDOC) {
    const DOCINFOW* info = *static_cast<DOCINFOW**>(in);
    std::string name = win::Utf16ToUtf8(info->lpszDocName);
    line += " " + name;
    Log(line + Caller());
    return name == "Refused" ? DOCUMENTEVENT_FAILURE : DOCUMENTEVENT_SUCCESS;
  }
  if (event == DOCUMENTEVENT_CREATEDCPOST || event == DOCUMENTEVENT_RESETDCPOST)
    line += dc ? " dc" : " nodc";
  Log(line + Caller());
  return DOCUMENTEVENT_SUCCESS;
}

extern "C" TSL_EXPORT LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  return Sheets(info, lparam, "DrvDocumentPropertySheets");
}

extern "C" TSL_EXPORT LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  return Sheets(info, lparam, "DrvDevicePropertySheets");
}

// Capability 18 (the number of copies) answers 99; the rest are not supported.
extern "C" TSL_EXPORT DWORD
DrvDeviceCapabilities(HANDLE, LPWSTR device, WORD capability, LPVOID, PDEVMODEW) {
  Log("DrvDeviceCapabilities " + win::Utf16ToUtf8(device) + " " + std::to_string(capability) +
      Caller());
  return capability == 18 ? 99 : 0xFFFFFFFF;
}

extern "C" TSL_EXPORT BOOL DrvDriverEvent(DWORD event, DWORD level, LPBYTE info, LPARAM) {
  auto* driver = reinterpret_cast<DRIVER_INFO_3W*>(info);
  Log("DrvDriverEvent " + std::to_string(event) + " " + std::to_string(level) + " " +
      win::Utf16ToUtf8(driver->pName));
  return TRUE;
}

// Connection events also log how many connections the user has at that moment.
extern "C" TSL_EXPORT BOOL DrvPrinterEvent(LPWSTR printer, int event, DWORD, LPARAM) {
  std::string line = "DrvPrinterEvent " + win::Utf16ToUtf8(printer) + " " + std::to_string(event);
  if (event == PRINTER_EVENT_ADD_CONNECTION || event == PRINTER_EVENT_DELETE_CONNECTION) {
    DWORD needed = 0, returned = 0;
    std::vector<BYTE> buffer;
    if (!EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &returned) &&
        needed > 0) {
      buffer.resize(needed);
      EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer.data(), needed, &needed,
                    &returned);
    }
    line += " listed=" + std::to_string(returned);
  }
  Log(line);
  return TRUE;
}

extern "C" TSL_EXPORT BOOL DrvUpgradePrinter(DWORD level, LPBYTE info) {
  Log("DrvUpgradePrinter " + std::to_string(level) + " " +
      win::Utf16ToUtf8(reinterpret_cast<DRIVER_UPGRADE_INFO_1*>(info)->pPrinterName));
  return TRUE;
}

// Jobs on a device mode with orientation 3 are refused.
extern "C" TSL_EXPORT BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info) {
  int16_t orientation = 0;
  if (info->pDevMode)
    std::memcpy(&orientation, reinterpret_cast<BYTE*>(info->pDevMode) + 76, 2);
  if (orientation != 3)
    return TRUE;
  const char16_t reason[] = u"held by dummy";
  if (info->pszErrorStr && info->cchErrorStr >= sizeof(reason) / 2)
    std::memcpy(info->pszErrorStr, reason, sizeof(reason));
  info->cchNeeded = sizeof(reason) / 2;
  return FALSE;
}
