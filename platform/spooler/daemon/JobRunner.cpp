// The job runner: feeds a job through the port monitor and, for EMF jobs, through the
// driver's graphics hooks, playing each page band by band into the driver's surface.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/gdi/GdiExt.h"
#include "platform/spooler/Ddi.h"
#include "platform/spooler/Module.h"
#include "platform/spooler/daemon/Daemon.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

constexpr off_t kMaxSpoolFile = off_t(1) << 30;
// A driver that never ends its bands is stopped after this many.
constexpr int kMaxBands = 100000;

// Opens the spool file at `path` for reading: a regular file of the spooler's own, never
// followed through a link nor waited on (a pipe put in its place). The descriptor, or -1 with
// `why` saying in words why the job cannot print from it.
int OpenSpoolFile(const std::string& path, struct stat* st, std::u16string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    *why = error == ENOENT ? u"the spool file of the job is missing"
                           : u"the spool file of the job cannot be read: " +
                                 win::Utf8ToUtf16(win::StatusText(win::Win32FromErrno(error)));
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != geteuid()) {
    close(fd);
    *why = u"the spool file of the job is not a file of the spooler's own";
    return -1;
  }
  return fd;
}

// The bytes of a spool file: mapped where the system allows it (a page of 300 dpi colour is
// tens of megabytes, and the job runner only reads them), else read into memory left
// uninitialised before. The spool file is the spooler's own and complete when its job runs.
class SpoolBytes {
 public:
  SpoolBytes() = default;
  SpoolBytes(const SpoolBytes&) = delete;
  SpoolBytes& operator=(const SpoolBytes&) = delete;
  ~SpoolBytes() {
    if (map_)
      munmap(map_, size_);
  }
  const uint8_t* data() const { return map_ ? static_cast<const uint8_t*>(map_) : owned_.get(); }
  size_t size() const { return size_; }

  // Reads the spool file at `path`; on failure `why` says in words why the job cannot print.
  DWORD Read(const std::string& path, std::u16string* why) {
    struct stat st;
    int fd = OpenSpoolFile(path, &st, why);
    if (fd < 0)
      return ERROR_INVALID_DATA;
    if (st.st_size > kMaxSpoolFile) {
      close(fd);
      *why = u"the spool file of the job is larger than the spooler reads";
      return ERROR_INVALID_DATA;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
      void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        map_ = map;
        close(fd);
        return ERROR_SUCCESS;
      }
    }
    owned_.reset(new (std::nothrow) uint8_t[std::max<size_t>(size_, 1)]);
    if (!owned_) {
      close(fd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    size_t done = 0;
    while (done < size_) {
      ssize_t n = read(fd, owned_.get() + done, size_ - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        close(fd);
        return ERROR_INVALID_DATA;
      }
      done += static_cast<size_t>(n);
    }
    close(fd);
    return ERROR_SUCCESS;
  }

 private:
  void* map_ = nullptr;
  std::unique_ptr<uint8_t[]> owned_;
  size_t size_ = 0;
};

class Port : public PortWriter {
 public:
  Port(const MONITOR2* monitor, HANDLE handle, RunObserver* observer)
      : monitor_(monitor), handle_(handle), observer_(observer) {}
  BOOL Write(const void* data, DWORD cb, DWORD* written) override {
    *written = 0;
    if (observer_->Cancelled())
      return FALSE;
    const BYTE* p = static_cast<const BYTE*>(data);
    while (*written < cb) {
      DWORD n = 0;
      if (!monitor_->pfnWritePort(handle_, const_cast<BYTE*>(p + *written), cb - *written, &n) ||
          n == 0)
        return FALSE;
      *written += n;
    }
    bytes_ += cb;
    return TRUE;
  }
  uint32_t bytes() const { return bytes_; }
  void FailureReason(const std::u16string& reason) override { observer_->FailureReason(reason); }

 private:
  const MONITOR2* monitor_;
  HANDLE handle_;
  RunObserver* observer_;
  uint32_t bytes_ = 0;
};

struct Pdev {
  DHPDEV dhpdev = nullptr;
  HDEV hdev = nullptr;
  HSURF surface = nullptr;
  GDIINFO gdiinfo{};
  DEVINFO devinfo{};
};

class DriverRun {
 public:
  DriverRun(const RunRequest& request, Port* port, RunObserver* observer)
      : request_(request), port_(port), observer_(observer) {}
  ~DriverRun() {
    if (module_)
      FreePlugin(module_);
  }

  DWORD Run(const SpoolDocument& doc) {
    module_ = LoadPlugin(DriversFolder(), request_.driver_path);
    if (!module_)
      return GetLastError();
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(PluginSymbol(module_, "DrvEnableDriver"));
    if (!enable)
      return ERROR_PROC_NOT_FOUND;
    std::memset(&data_, 0, sizeof(data_));
    if (!enable(DDI_DRIVER_VERSION_NT5_01, sizeof(data_), &data_) ||
        data_.iDriverVersion < DDI_DRIVER_VERSION_NT4 ||
        data_.iDriverVersion > DDI_DRIVER_VERSION_NT5_01 || data_.c > 1000 ||
        (data_.c && !data_.pdrvfn))
      return ERROR_UNKNOWN_PRINTER_DRIVER;
    for (ULONG i = 0; i < data_.c; ++i)
      if (data_.pdrvfn[i].iFunc < kTable)
        fn_[data_.pdrvfn[i].iFunc] = data_.pdrvfn[i].pfn;
    for (ULONG index : {INDEX_DrvEnablePDEV, INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV,
                        INDEX_DrvEnableSurface, INDEX_DrvDisableSurface, INDEX_DrvStartDoc,
                        INDEX_DrvEndDoc, INDEX_DrvStartPage, INDEX_DrvSendPage})
      if (!fn_[index])
        return ERROR_UNKNOWN_PRINTER_DRIVER;

    std::vector<uint8_t> devmode = request_.printer_devmode;
    int current = -1;
    Pdev pdev;
    if (!EnablePdev(devmode, &pdev) || !CompleteAndSurface(&pdev))
      return Fail(&pdev, DriverError(), false);
    if (!StartDoc(pdev))
      return Fail(&pdev, DriverError(), true);
    uint32_t printed = 0;
    for (const SpoolPage& page : doc.pages) {
      if (observer_->Cancelled())
        return Fail(&pdev, ERROR_PRINT_CANCELLED, true);
      if (page.devmode != current && page.devmode >= 0) {
        Pdev next;
        if (!EnablePdev(doc.devmodes[page.devmode], &next))
          return Fail(&pdev, DriverError(), true);
        if (fn_[INDEX_DrvResetPDEV])
          reinterpret_cast<PFN_DrvResetPDEV>(fn_[INDEX_DrvResetPDEV])(pdev.dhpdev, next.dhpdev);
        if (!CompleteAndSurface(&next)) {
          DWORD error = DriverError();
          Disable(&next);
          return Fail(&pdev, error, true);
        }
        Disable(&pdev);
        pdev = next;
        current = page.devmode;
        if (!StartDoc(pdev))
          return Fail(&pdev, DriverError(), true);
      }
      if (!PrintPage(pdev, page))
        return Fail(&pdev, observer_->Cancelled() ? ERROR_PRINT_CANCELLED : DriverError(), true);
      observer_->PagePrinted(++printed, port_->bytes());
    }
    SURFOBJ* so = EngLockSurface(pdev.surface);
    BeforeHook();
    bool ended = Noted(reinterpret_cast<PFN_DrvEndDoc>(fn_[INDEX_DrvEndDoc])(so, 0));
    EngUnlockSurface(so);
    Disable(&pdev);
    return ended ? ERROR_SUCCESS : DriverError();
  }

 private:
  static constexpr ULONG kTable = 100;

  // The job fails with the code the driver set when its hook failed, so that the job's status
  // says why; the thread's last error is cleared before each hook so that a code left from
  // earlier work is not taken for the driver's. A hook failing without a code, or a failure
  // outside the driver, reports ERROR_GEN_FAILURE.
  static void BeforeHook() { SetLastError(ERROR_SUCCESS); }
  bool Noted(bool ok) {
    if (!ok && driver_error_ == ERROR_SUCCESS)
      driver_error_ = GetLastError();
    return ok;
  }
  DWORD DriverError() const {
    return driver_error_ != ERROR_SUCCESS ? driver_error_ : ERROR_GEN_FAILURE;
  }

  bool EnablePdev(const std::vector<uint8_t>& devmode, Pdev* pdev) {
    std::vector<uint8_t> copy = devmode;
    std::u16string device = request_.printer;
    BeforeHook();
    pdev->dhpdev = reinterpret_cast<PFN_DrvEnablePDEV>(fn_[INDEX_DrvEnablePDEV])(
        copy.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(copy.data()), nullptr, 0, nullptr,
        sizeof(GDIINFO), reinterpret_cast<ULONG*>(&pdev->gdiinfo), sizeof(DEVINFO), &pdev->devinfo,
        nullptr, device.data(), static_cast<PortWriter*>(port_));
    return Noted(pdev->dhpdev != nullptr);
  }

  bool CompleteAndSurface(Pdev* pdev) {
    pdev->hdev = gdi::RegisterDevice(pdev->dhpdev, data_, pdev->devinfo.hpalDefault);
    if (!pdev->hdev)
      return false;
    reinterpret_cast<PFN_DrvCompletePDEV>(fn_[INDEX_DrvCompletePDEV])(pdev->dhpdev, pdev->hdev);
    BeforeHook();
    pdev->surface =
        reinterpret_cast<PFN_DrvEnableSurface>(fn_[INDEX_DrvEnableSurface])(pdev->dhpdev);
    return Noted(pdev->surface != nullptr);
  }

  bool StartDoc(const Pdev& pdev) {
    SURFOBJ* so = EngLockSurface(pdev.surface);
    if (!so)
      return false;
    std::u16string name = request_.document;
    BeforeHook();
    bool ok = Noted(reinterpret_cast<PFN_DrvStartDoc>(fn_[INDEX_DrvStartDoc])(so, name.data(),
                                                                              request_.job_id));
    EngUnlockSurface(so);
    return ok;
  }

  void Disable(Pdev* pdev) {
    if (pdev->surface)
      reinterpret_cast<PFN_DrvDisableSurface>(fn_[INDEX_DrvDisableSurface])(pdev->dhpdev);
    if (pdev->dhpdev)
      reinterpret_cast<PFN_DrvDisablePDEV>(fn_[INDEX_DrvDisablePDEV])(pdev->dhpdev);
    if (pdev->hdev)
      gdi::UnregisterDevice(pdev->hdev);
    *pdev = Pdev();
  }

  DWORD Fail(Pdev* pdev, DWORD status, bool started) {
    if (started && pdev->surface) {
      SURFOBJ* so = EngLockSurface(pdev->surface);
      reinterpret_cast<PFN_DrvEndDoc>(fn_[INDEX_DrvEndDoc])(so, ED_ABORTDOC);
      EngUnlockSurface(so);
    }
    Disable(pdev);
    return status;
  }

  // Plays the page's EMF into the surface, whose top-left pixel sits at `origin` of the page.
  bool Play(const Pdev& pdev, const SpoolPage& page, POINT origin) {
    int dpi_x = pdev.gdiinfo.ulLogPixelsX ? static_cast<int>(pdev.gdiinfo.ulLogPixelsX) : 300;
    int dpi_y = pdev.gdiinfo.ulLogPixelsY ? static_cast<int>(pdev.gdiinfo.ulLogPixelsY) : 300;
    HDC dc = gdi::CreateSurfaceDc(pdev.surface, dpi_x, dpi_y, origin);
    bool ok = dc != nullptr;
    if (dc) {
      RECT page_rect = {0, 0, static_cast<LONG>(pdev.gdiinfo.ulHorzRes),
                        static_cast<LONG>(pdev.gdiinfo.ulVertRes)};
      // Played from the spool file's bytes: every band reads the same page.
      ok = gdi::PlayEmf(dc, reinterpret_cast<const uint8_t*>(page.emf.data()), page.emf.size(),
                        &page_rect);
      DeleteDC(dc);
    }
    return ok;
  }

  bool PrintPage(const Pdev& pdev, const SpoolPage& page) {
    SURFOBJ* so = EngLockSurface(pdev.surface);
    if (!so)
      return false;
    BeforeHook();
    bool ok = Noted(reinterpret_cast<PFN_DrvStartPage>(fn_[INDEX_DrvStartPage])(so));
    if (ok && gdi::IsBandingSurface(pdev.surface) && fn_[INDEX_DrvStartBanding] &&
        fn_[INDEX_DrvNextBand]) {
      POINTL origin{0, 0};
      BeforeHook();
      ok = Noted(reinterpret_cast<PFN_DrvStartBanding>(fn_[INDEX_DrvStartBanding])(so, &origin));
      for (int band = 0; ok && !(origin.x == -1 && origin.y == -1); ++band) {
        if (band >= kMaxBands || observer_->Cancelled()) {
          ok = false;
          break;
        }
        if (!Play(pdev, page, POINT{origin.x, origin.y})) {
          ok = false;
          break;
        }
        BeforeHook();
        ok = Noted(reinterpret_cast<PFN_DrvNextBand>(fn_[INDEX_DrvNextBand])(so, &origin));
      }
    } else if (ok) {
      ok = Play(pdev, page, POINT{0, 0});
    }
    if (ok) {
      // A banding driver may end the page with its last band; its DrvSendPage then answers
      // FALSE without an error code, which is not a failure of the page.
      bool banded = gdi::IsBandingSurface(pdev.surface);
      BeforeHook();
      ok = Noted(reinterpret_cast<PFN_DrvSendPage>(fn_[INDEX_DrvSendPage])(so) ||
                 (banded && GetLastError() == ERROR_SUCCESS));
    }
    EngUnlockSurface(so);
    return ok;
  }

  const RunRequest& request_;
  Port* port_;
  RunObserver* observer_;
  void* module_ = nullptr;
  DRVENABLEDATA data_{};
  PFN fn_[kTable] = {};
  DWORD driver_error_ = ERROR_SUCCESS;  // the code of the first driver hook that failed
};

// The driver's DevQueryPrintEx, when it has one: whether the job can print on the printer's
// current settings.
bool DriverAcceptsJob(const RunRequest& request, RunObserver* observer) {
  if (request.driver_path.empty())
    return true;
  void* module = LoadPlugin(DriversFolder(), request.driver_path);
  if (!module)
    return true;  // the job fails later with the load error
  bool accepted = true;
  if (auto query = reinterpret_cast<PFN_DevQueryPrintEx>(PluginSymbol(module, "DevQueryPrintEx"))) {
    std::vector<uint8_t> devmode = request.printer_devmode;
    char16_t error[256] = {};
    DEVQUERYPRINT_INFO info{};
    info.cbSize = sizeof(info);
    info.Level = 1;
    info.pDevMode = devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(devmode.data());
    info.pszErrorStr = error;
    info.cchErrorStr = 256;
    accepted = query(&info) != FALSE;
    if (!accepted) {
      error[255] = 0;
      observer->Held(error);
    }
  }
  FreePlugin(module);
  return accepted;
}

}  // namespace

std::u16string SpoolFileProblem(const std::string& path) {
  struct stat st;
  std::u16string why;
  const int fd = OpenSpoolFile(path, &st, &why);
  if (fd >= 0)
    close(fd);
  return why;
}

DWORD RunJob(const RunRequest& request, RunObserver* observer) {
  if (!DriverAcceptsJob(request, observer))
    return ERROR_INVALID_PRINTER_STATE;
  const MONITOR2* m = request.monitor;
  SpoolBytes bytes;
  std::u16string why;
  if (DWORD st = bytes.Read(request.spool_path, &why); st != ERROR_SUCCESS) {
    if (!why.empty())
      observer->FailureReason(why);
    return st;
  }
  SpoolDocument doc;
  bool raw = request.datatype == kDatatypeRaw;
  if (!raw) {
    if (DWORD st = ParseSpoolFile(bytes.data(), bytes.size(), &doc); st != ERROR_SUCCESS)
      return st;
    if (request.driver_path.empty())
      return ERROR_UNKNOWN_PRINTER_DRIVER;
  }
  std::u16string port_name = request.port, printer = request.printer;
  HANDLE port = nullptr;
  if (!m->pfnOpenPort(request.monitor_handle, port_name.data(), &port))
    return GetLastError() ? GetLastError() : ERROR_UNKNOWN_PORT;
  std::u16string document = request.document, datatype = request.datatype;
  DOC_INFO_1W info{document.data(), nullptr, datatype.data()};
  if (!m->pfnStartDocPort(port, printer.data(), request.job_id, 1,
                          reinterpret_cast<LPBYTE>(&info))) {
    DWORD st = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    m->pfnClosePort(port);
    return st;
  }
  Port writer(m, port, observer);
  DWORD result = ERROR_SUCCESS;
  if (raw) {
    DWORD written = 0;
    if (bytes.size() && !writer.Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written))
      result = observer->Cancelled() ? ERROR_PRINT_CANCELLED : ERROR_WRITE_FAULT;
    else
      observer->PagePrinted(0, writer.bytes());
  } else {
    DriverRun run(request, &writer, observer);
    result = run.Run(doc);
  }
  m->pfnEndDocPort(port);
  m->pfnClosePort(port);
  return result;
}

}  // namespace spooler
