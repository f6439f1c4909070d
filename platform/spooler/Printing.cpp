// The application side of printing: printer DCs whose pages are recorded as EMF and spooled as
// one job, the driver's document events around them, and DocumentProperties,
// DeviceCapabilities and PrinterProperties routed to the printer's driver in this process (or,
// for the print host's applications, the document events and the first two in splwow64).
#include <cstring>
#include <memory>

#include "platform/gdi/GdiExt.h"
#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/DriverInterface.h"
#include "platform/spooler/PrintHost.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/SpoolFile.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

// An open printer handle that is closed with its owner.
struct OwnedPrinter {
  HANDLE handle = nullptr;
  bool owned = false;
  ~OwnedPrinter() {
    if (owned && handle)
      ClosePrinter(handle);
  }
  bool Open(const std::u16string& name) {
    owned = OpenPrinterW(name.c_str(), &handle, nullptr) != FALSE;
    return owned;
  }
};

// One printer DC (or information context): the driver's PDEV for the device caps, and the job
// its pages are spooled to.
class PrinterDocument final : public gdi::PageSink,
                              public std::enable_shared_from_this<PrinterDocument> {
 public:
  ~PrinterDocument() override {
    if (in_doc_)
      Abort();
    if (driver_) {
      Event(dc_, DOCUMENTEVENT_DELETEDC, 0, nullptr);
      if (pdev_)
        reinterpret_cast<PFN_DrvDisablePDEV>(driver_->Hook(INDEX_DrvDisablePDEV))(pdev_);
    }
  }

  HDC Create(const std::u16string& device, const void* devmode, bool information) {
    device_ = device;
    if (!printer_.Open(device_))
      return nullptr;
    driver_ = DriverInterface::Load(printer_.handle);
    if (!driver_ || !driver_->EnableGraphics())
      return nullptr;
    if (UsePrintHost()) {
      host_ = HostDocument::Open(device_);
      if (!host_)
        return nullptr;
    }
    devmode_ = devmode ? CopyDevMode(devmode) : PrinterDevMode(printer_.handle);
    DOCEVENT_CREATEDCPRE pre{nullptr, device_.data(), DevMode(), information};
    if (Event(nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof(pre), &pre) == DOCUMENTEVENT_FAILURE) {
      SetLastError(ERROR_CANCELLED);
      return nullptr;
    }
    GDIINFO gdiinfo;
    pdev_ = EnablePdev(DevMode(), &gdiinfo);
    if (!pdev_) {
      SetLastError(ERROR_INVALID_PRINTER_COMMAND);
      return nullptr;
    }
    return gdi::CreatePrinterDc(shared_from_this(), static_cast<int>(gdiinfo.ulHorzRes),
                                static_cast<int>(gdiinfo.ulVertRes),
                                static_cast<int>(gdiinfo.ulLogPixelsX),
                                static_cast<int>(gdiinfo.ulLogPixelsY), information);
  }

  // Called once the DC exists: the driver sees it in CREATEDCPOST.
  void Created(HDC dc) {
    dc_ = dc;
    PDEVMODEW dm = DevMode();
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the device mode.
    Event(dc_, DOCUMENTEVENT_CREATEDCPOST, sizeof(dm), &dm);
  }

  bool StartDoc(const std::u16string& name) override {
    DOCINFOW info{sizeof(DOCINFOW), name.c_str(), nullptr, kDatatypeEmf, 0};
    DOCINFOW* pinfo = &info;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the document.
    if (Event(dc_, DOCUMENTEVENT_STARTDOC, sizeof(pinfo), &pinfo) == DOCUMENTEVENT_FAILURE) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    // The job carries the device mode this DC was created (or last reset) with.
    PRINTER_DEFAULTSW defaults{nullptr, DevMode(), 0};
    if (!ResetPrinterW(printer_.handle, &defaults))
      return false;
    DOC_INFO_1W doc{const_cast<LPWSTR>(name.c_str()), nullptr, const_cast<LPWSTR>(kDatatypeEmf)};
    job_ = StartDocPrinterW(printer_.handle, 1, reinterpret_cast<LPBYTE>(&doc));
    if (job_ == 0)
      return false;
    in_doc_ = true;
    if (!Write(SpoolHeader() + SpoolDocInfoRecord(name, kDatatypeEmf))) {
      Abort();
      return false;
    }
    DWORD job = job_;
    Event(dc_, DOCUMENTEVENT_STARTDOCPOST, sizeof(job), &job);
    return true;
  }

  bool Page(const std::string& emf) override {
    if (!in_doc_) {
      SetLastError(ERROR_SPL_NO_STARTDOC);
      return false;
    }
    std::string records;
    if (!pending_devmode_.empty()) {
      records = SpoolDevModeRecord(pending_devmode_.data(), pending_devmode_.size());
      pending_devmode_.clear();
    }
    // The page's EMF goes out as it is: a page of 300 dpi colour is tens of megabytes.
    records += SpoolPageRecordHeader(emf.size());
    return Write(records) && Write(emf) && EndPagePrinter(printer_.handle);
  }

  bool EndDoc() override {
    if (!in_doc_) {
      SetLastError(ERROR_SPL_NO_STARTDOC);
      return false;
    }
    Event(dc_, DOCUMENTEVENT_ENDDOC, 0, nullptr);
    in_doc_ = false;
    return EndDocPrinter(printer_.handle) != FALSE;
  }

  void Abort() override {
    if (!in_doc_)
      return;
    Event(dc_, DOCUMENTEVENT_ABORTDOC, 0, nullptr);
    in_doc_ = false;
    pending_devmode_.clear();
    AbortPrinter(printer_.handle);
  }

  // ResetDC: the new device mode applies from the next page on; the spooler's job runner
  // switches the driver's PDEV there, and this DC switches its own PDEV now so that device
  // caps and page size follow the new mode.
  bool Reset(const void* devmode, Geometry* geometry) override {
    std::vector<uint8_t> copy = CopyDevMode(devmode);
    if (copy.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    PDEVMODEW dm = reinterpret_cast<PDEVMODEW>(copy.data());
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the device mode.
    if (Event(dc_, DOCUMENTEVENT_RESETDCPRE, sizeof(dm), &dm) == DOCUMENTEVENT_FAILURE)
      return false;
    GDIINFO gdiinfo;
    DHPDEV pdev = EnablePdev(dm, &gdiinfo);
    if (pdev == nullptr) {
      SetLastError(ERROR_INVALID_PRINTER_COMMAND);
      return false;
    }
    reinterpret_cast<PFN_DrvDisablePDEV>(driver_->Hook(INDEX_DrvDisablePDEV))(pdev_);
    pdev_ = pdev;
    *geometry = {static_cast<int>(gdiinfo.ulHorzRes), static_cast<int>(gdiinfo.ulVertRes),
                 static_cast<int>(gdiinfo.ulLogPixelsX), static_cast<int>(gdiinfo.ulLogPixelsY)};
    devmode_ = copy;
    if (in_doc_)
      pending_devmode_ = copy;
    dm = DevMode();
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the device mode.
    Event(dc_, DOCUMENTEVENT_RESETDCPOST, sizeof(dm), &dm);
    return true;
  }

  int DocumentId() const override { return static_cast<int>(job_); }

 private:
  // The driver's document event, run in the print host when this application uses one.
  int Event(HDC dc, int event, ULONG cb_in, LPVOID in) {
    return host_ ? host_->Event(dc, event, cb_in, in)
                 : driver_->DocumentEvent(printer_.handle, dc, event, cb_in, in);
  }

  // A PDEV for the device mode with sane device caps; null otherwise (a PDEV with bad caps
  // is disabled again).
  DHPDEV EnablePdev(PDEVMODEW dm, GDIINFO* gdiinfo) {
    DEVINFO devinfo;
    std::memset(gdiinfo, 0, sizeof(*gdiinfo));
    std::memset(&devinfo, 0, sizeof(devinfo));
    auto enable = reinterpret_cast<PFN_DrvEnablePDEV>(driver_->Hook(INDEX_DrvEnablePDEV));
    DHPDEV pdev =
        enable(dm, nullptr, 0, nullptr, sizeof(GDIINFO), reinterpret_cast<ULONG*>(gdiinfo),
               sizeof(DEVINFO), &devinfo, nullptr, device_.data(), printer_.handle);
    if (!pdev)
      return nullptr;
    if (gdiinfo->ulHorzRes == 0 || gdiinfo->ulVertRes == 0 || gdiinfo->ulLogPixelsX == 0 ||
        gdiinfo->ulLogPixelsY == 0 || gdiinfo->ulHorzRes > 1000000 ||
        gdiinfo->ulVertRes > 1000000) {
      reinterpret_cast<PFN_DrvDisablePDEV>(driver_->Hook(INDEX_DrvDisablePDEV))(pdev);
      return nullptr;
    }
    return pdev;
  }
  PDEVMODEW DevMode() {
    return devmode_.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devmode_.data());
  }
  bool Write(const std::string& bytes) {
    DWORD written = 0;
    return WritePrinter(printer_.handle, const_cast<char*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()), &written) &&
           written == bytes.size();
  }

  std::u16string device_;
  OwnedPrinter printer_;
  std::unique_ptr<DriverInterface> driver_;
  std::unique_ptr<HostDocument> host_;
  std::vector<uint8_t> devmode_, pending_devmode_;
  DHPDEV pdev_ = nullptr;
  HDC dc_ = nullptr;
  DWORD job_ = 0;
  bool in_doc_ = false;
};

HDC CreatePrinterDcFor(const std::string& device, const void* devmode, bool information) {
  auto document = std::make_shared<PrinterDocument>();
  // On success the DC shares ownership of the document and ends it in DeleteDC.
  HDC dc = document->Create(win::Utf8ToUtf16(device), devmode, information);
  if (dc)
    document->Created(dc);
  return dc;
}

// Opens `name` when no handle is given.
bool Resolve(HANDLE printer, LPCWSTR name, OwnedPrinter* owned) {
  if (printer) {
    owned->handle = printer;
    return true;
  }
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return owned->Open(name);
}

// The driver of the printer `printer` or `name` stands for (see Resolve), when it has the entry
// point `entry`; null with the last error set otherwise.
template <class Entry>
std::unique_ptr<DriverInterface> DriverWithEntry(HANDLE printer,
                                                 LPCWSTR name,
                                                 OwnedPrinter* owned,
                                                 Entry DriverInterface::*entry) {
  if (!Resolve(printer, name, owned))
    return nullptr;
  auto driver = DriverInterface::Load(owned->handle);
  if (!driver)
    return nullptr;
  if (!((*driver).*entry)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return driver;
}

}  // namespace

void InstallPrinterDcProvider() {
  gdi::SetPrinterDcProvider(CreatePrinterDcFor);
}

}  // namespace spooler

namespace spooler {

LONG LocalDocumentProperties(HWND window,
                             HANDLE printer,
                             LPWSTR device_name,
                             PDEVMODEW out,
                             PDEVMODEW in,
                             DWORD mode) {
  OwnedPrinter owned;
  auto driver = DriverWithEntry(printer, device_name, &owned, &DriverInterface::document_sheets);
  if (!driver)
    return -1;
  std::u16string name = device_name ? std::u16string(device_name) : std::u16string();
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof(header);
  header.hPrinter = owned.handle;
  header.pszPrinterName = name.empty() ? nullptr : name.data();
  header.pdmIn = (mode & DM_IN_BUFFER) ? in : nullptr;
  header.pdmOut = (mode & DM_OUT_BUFFER) ? out : nullptr;
  if (header.pdmOut) {
    // The output buffer is as large as the driver's answer to mode 0.
    DOCUMENTPROPERTYHEADER size_query = header;
    size_query.pdmIn = size_query.pdmOut = nullptr;
    size_query.fMode = 0;
    LONG size = driver->document_sheets(nullptr, reinterpret_cast<LPARAM>(&size_query));
    if (size <= 0)
      return size < 0 ? size : -1;
    header.cbOut = static_cast<DWORD>(size);
  }
  header.fMode = mode;
  if (!(mode & DM_IN_PROMPT))
    return driver->document_sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  DWORD result = CPSUI_CANCEL;
  LONG status = CommonPropertySheetUIW(window, driver->document_sheets,
                                       reinterpret_cast<LPARAM>(&header), &result);
  if (status < 0)
    return -1;
  return result == CPSUI_OK ? IDOK : IDCANCEL;
}

int LocalDeviceCapabilities(LPCWSTR device,
                            WORD capability,
                            LPWSTR output,
                            const DEVMODEW* devmode) {
  OwnedPrinter owned;
  auto driver = DriverWithEntry(nullptr, device, &owned, &DriverInterface::device_capabilities);
  if (!driver)
    return -1;
  std::u16string name(device);
  std::vector<uint8_t> dm = CopyDevMode(devmode);
  DWORD r =
      driver->device_capabilities(owned.handle, name.data(), capability, output,
                                  dm.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(dm.data()));
  return r == 0xFFFFFFFF ? -1 : static_cast<int>(r);
}

}  // namespace spooler

// In the print host's applications these calls run in the host, on the printer's name.
LONG DocumentPropertiesW(HWND window,
                         HANDLE printer,
                         LPWSTR device_name,
                         PDEVMODEW out,
                         PDEVMODEW in,
                         DWORD mode) {
  if (!spooler::UsePrintHost())
    return spooler::LocalDocumentProperties(window, printer, device_name, out, in, mode);
  std::u16string name;
  if (device_name) {
    name = device_name;
  } else if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  } else if (!spooler::PrinterName(printer, &name)) {
    return -1;
  }
  return spooler::HostDocumentProperties(name, out, in, mode);
}

int DeviceCapabilitiesW(LPCWSTR device,
                        LPCWSTR,
                        WORD capability,
                        LPWSTR output,
                        const DEVMODEW* devmode) {
  if (!spooler::UsePrintHost())
    return spooler::LocalDeviceCapabilities(device, capability, output, devmode);
  if (!device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return spooler::HostDeviceCapabilities(device, capability, output, devmode);
}

BOOL PrinterProperties(HWND window, HANDLE printer) {
  auto driver = spooler::DriverInterface::Load(printer);
  if (!driver)
    return FALSE;
  if (!driver->device_sheets) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  DWORD needed = 0;
  std::u16string name;
  GetPrinterW(printer, 4, nullptr, 0, &needed);
  std::vector<uint8_t> four(needed);
  if (needed >= sizeof(PRINTER_INFO_4W) && GetPrinterW(printer, 4, four.data(), needed, &needed))
    name = reinterpret_cast<PRINTER_INFO_4W*>(four.data())->pPrinterName;
  DEVICEPROPERTYHEADER header{sizeof(DEVICEPROPERTYHEADER), 0, printer, name.data()};
  DWORD result = CPSUI_CANCEL;
  return CommonPropertySheetUIW(window, driver->device_sheets, reinterpret_cast<LPARAM>(&header),
                                &result) >= 0;
}
