// The graphics hooks: the device record, the band surface in a shared mapping, and the job's
// pages handed to the engine band by band.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/DriverPDev.h"
#include "driver/shared/JobContext.h"
#include "driver/shared/Runtime.h"
#include "platform/kernel/Mapping.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/Ddi.h"
#include "platform/spooler/JobCreationMask.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"

namespace {

DriverPDev* PDev(SURFOBJ* surface) {
  return surface ? reinterpret_cast<DriverPDev*>(surface->dhpdev) : nullptr;
}

// The device mode's block length as its header gives it, 0 when it is not readable.
size_t DevModeLength(const DEVMODEW* dm) {
  WORD size = 0, extra = 0;
  std::memcpy(&size, reinterpret_cast<const BYTE*>(dm) + offsetof(DEVMODEW, dmSize), 2);
  std::memcpy(&extra, reinterpret_cast<const BYTE*>(dm) + offsetof(DEVMODEW, dmDriverExtra), 2);
  return size_t{size} + extra;
}

void DeleteBandSurface(DriverPDev* p) {
  if (p->band_bitmap)
    EngDeleteSurface(reinterpret_cast<HSURF>(p->band_bitmap));
  if (p->view)
    UnmapViewOfFile(p->view);
  if (p->mapping)
    CloseHandle(p->mapping);
  p->band_bitmap = nullptr;
  p->view = nullptr;
  p->mapping = nullptr;
  p->hand_over = nullptr;
}

// A hook that failed on the engine link fails with `code` when the engine said no. When the
// call failed on the link (the engine went away) it fails with the link's status instead, and
// when the engine did not answer in time with ERROR_TIMEOUT, the job being told why in words
// (the runner of a spooler shows them as the job's status): either way the job fails rather
// than passing for one its user cancelled.
BOOL EngineFailure(DriverPDev* p, DWORD code) {
  const char16_t* account = p->setup.settings.job_context.server_user;
  if (p->link.unanswered) {
    const std::u16string reason = EngineUnansweredReason(account, p->link.answer_seconds);
    EngSetJobFailureReason(p->printer, reason.c_str());
    code = ERROR_TIMEOUT;
  } else if (p->link.link_failure != RPC_S_OK) {
    code = p->link.link_failure;
    const std::u16string reason = EngineEndedReason(account, p->page_number);
    EngSetJobFailureReason(p->printer, reason.c_str());
  }
  SetLastError(code);
  return FALSE;
}

void EraseBand(SURFOBJ* surface, const DriverPDev& p) {
  RECTL all = {0, 0, p.band_width, p.band_rows};
  EngEraseSurface(surface, &all, 0xFFFFFF);
}

// JOB_INFO_2 of the job, through the given printer handle or, when the host's handle is not a
// printer handle, a handle opened on the device name.
bool ReadJobInfo(const DriverPDev& p, DWORD job_id, std::vector<BYTE>* buffer) {
  HANDLE printer = p.printer;
  HANDLE opened = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD needed = 0;
    GetJobW(printer, job_id, 2, nullptr, 0, &needed);
    if (needed >= sizeof(JOB_INFO_2W)) {
      buffer->assign(needed, 0);
      if (GetJobW(printer, job_id, 2, buffer->data(), needed, &needed)) {
        if (opened)
          ClosePrinter(opened);
        return true;
      }
    }
    if (attempt == 0 && GetLastError() == ERROR_INVALID_HANDLE && p.device_name[0] &&
        OpenPrinterW(p.device_name, &opened, nullptr))
      printer = opened;
    else
      break;
  }
  if (opened)
    ClosePrinter(opened);
  return false;
}

// Reads and deletes the job's stored context; true when one was taken into `context`.
bool TakeStoredJobContext(const char16_t* printer_name, DWORD job_id, JobContext* context) {
  HANDLE printer = nullptr;
  if (!printer_name || !OpenPrinterW(printer_name, &printer, nullptr))
    return false;
  char16_t value[9];
  JobContextValueName(job_id, value);
  BYTE data[kStoredJobContextSize];
  DWORD type = 0, needed = 0;
  DWORD status =
      GetPrinterDataExW(printer, u"JobContexts", value, &type, data, sizeof(data), &needed);
  ClosePrinter(printer);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
    return false;
  // Served once: the value goes whatever it holds.
  HANDLE client = RevertToPrinterSelf();
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  if (OpenPrinterW(printer_name, &printer, &admin)) {
    DeletePrinterDataExW(printer, u"JobContexts", value);
    ClosePrinter(printer);
  }
  if (client)
    ImpersonatePrinterClient(client);
  return status == ERROR_SUCCESS &&
         AcceptStoredJobContext(type, data, std::min<size_t>(needed, sizeof(data)), context);
}

// Whether the job is no more, or is being deleted: a cancelled job stops waiting for its
// engine, so that the owner's next job need not wait out the bound.
bool JobGone(const DriverPDev& p, DWORD job_id) {
  std::vector<BYTE> info;
  return !ReadJobInfo(p, job_id, &info) ||
         (reinterpret_cast<const JOB_INFO_2W*>(info.data())->Status &
          (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
}

}  // namespace

DHPDEV DrvEnablePDEV(DEVMODEW* devmode,
                     LPWSTR,
                     ULONG,
                     HSURF*,
                     ULONG cj_caps,
                     ULONG* gdiinfo,
                     ULONG cj_devinfo,
                     DEVINFO* devinfo,
                     HDEV,
                     LPWSTR device_name,
                     HANDLE printer) {
  auto* p = new (std::nothrow) DriverPDev;
  if (!p)
    return nullptr;
  p->printer = printer;
  if (device_name) {
    size_t n = 0;
    for (; n + 1 < 260 && device_name[n]; ++n)
      p->device_name[n] = device_name[n];
  }
  DevModeHolder merged(nullptr, 0, 0);
  if (devmode) {
    DevModeHolder given(devmode, DevModeLength(devmode), 0);
    DevModeHolder::Merge(
        merged, given,
        DevModeHolder::kMergePublic | DevModeHolder::kMergeBody | DevModeHolder::kMergeJobBlock);
  }
  BuildJobSettings(merged, &p->setup);
  p->surface_depth = p->engine_depth = RenderingDepth(p->setup.settings);
  p->setup.settings.engine_depth = p->engine_depth;
  if (p->surface_depth == 24)
    p->palette = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  else if (p->setup.settings.color_mode == 2)
    p->palette = EngCreatePalette(PAL_CMYK, 0, nullptr, 0, 0, 0);
  // The records are written only as far as the caller's buffers reach.
  GDIINFO gi;
  FillGdiInfo(*p, &gi);
  if (gdiinfo)
    std::memcpy(gdiinfo, &gi, std::min<size_t>(cj_caps, sizeof(gi)));
  DEVINFO di;
  FillDevInfo(*p, &di);
  if (devinfo)
    std::memcpy(devinfo, &di, std::min<size_t>(cj_devinfo, sizeof(di)));
  return reinterpret_cast<DHPDEV>(p);
}

BOOL DrvResetPDEV(DHPDEV old_pdev, DHPDEV new_pdev) {
  auto* from = reinterpret_cast<DriverPDev*>(old_pdev);
  auto* to = reinterpret_cast<DriverPDev*>(new_pdev);
  to->link = from->link;
  from->link = JobEngineLink();
  return TRUE;
}

void DrvCompletePDEV(DHPDEV pdev, HDEV hdev) {
  reinterpret_cast<DriverPDev*>(pdev)->hdev = hdev;
}

void DrvDisablePDEV(DHPDEV pdev) {
  auto* p = reinterpret_cast<DriverPDev*>(pdev);
  if (!p)
    return;
  if (p->palette)
    EngDeletePalette(p->palette);
  p->link.Close();
  p->link.Release();
  delete p;
}

HSURF DrvEnableSurface(DHPDEV pdev) {
  auto* p = reinterpret_cast<DriverPDev*>(pdev);
  LONG width = static_cast<LONG>(p->setup.page.width);
  LONG height = static_cast<LONG>(p->setup.page.height);
  p->band_width = width;
  p->stride = BandStride(p->surface_depth, width);
  ULONG format = p->surface_depth == 32 ? BMF_32BPP : BMF_24BPP;
  for (LONG rows = InitialBandRows(height, p->stride); rows > 0; rows /= 2) {
    uint64_t bytes = uint64_t(p->stride) * uint64_t(rows);
    p->mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                           static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
    if (p->mapping)
      p->view = MapViewOfFile(p->mapping, FILE_MAP_WRITE, 0, 0, bytes);
    if (p->view)
      p->band_bitmap = EngCreateBitmap(SIZEL{width, rows}, p->stride, format, BMF_TOPDOWN, p->view);
    HSURF surface = reinterpret_cast<HSURF>(p->band_bitmap);
    if (p->band_bitmap && EngMarkBandingSurface(surface) &&
        EngAssociateSurface(surface, p->hdev, HOOK_PLGBLT)) {
      p->band_rows = rows;
      p->band_bytes = static_cast<LONG>(bytes);
      p->band_count = (height + rows - 1) / rows;
      p->hand_over = p->mapping;
      return surface;
    }
    DeleteBandSurface(p);
  }
  return nullptr;
}

void DrvDisableSurface(DHPDEV pdev) {
  DeleteBandSurface(reinterpret_cast<DriverPDev*>(pdev));
}

BOOL DrvStartDoc(SURFOBJ* surface, LPWSTR, DWORD job_id) {
  DriverPDev* p = PDev(surface);
  if (!p)
    return FALSE;
  p->end_status = 0;
  p->page_open = 0;
  if (p->link.binding)
    return TRUE;  // taken over from the previous device record: the job goes on
  std::vector<BYTE> buffer;
  if (!ReadJobInfo(*p, job_id, &buffer))
    return FALSE;
  const auto* job = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  JobSettings& settings = p->setup.settings;
  JobContext stored;
  if (TakeStoredJobContext(job->pPrinterName, job_id, &stored))
    settings.job_context = stored;
  else if (!GetHostFacts().in_spooler)
    BuildJobContext(&settings.job_context, job->pPrinterName);
  CompleteJobSettings(JobFacts{job->pDocument, job->pPrinterName, job->pUserName, job_id},
                      &settings);
  // The submitter's mask comes with the job; in the spooler, a job without one gets the private
  // mask, never the mask of the engine that writes its outputs.
  std::optional<uint32_t> mask =
      job->pParameters ? spooler::CreationMaskOfParameters(job->pParameters) : std::nullopt;
  if (!mask && GetHostFacts().in_spooler)
    mask = spooler::kUnknownCreationMask;
  SetJobCreationMask(&settings, mask);
  const JobContext& context = settings.job_context;
  p->page_number = 0;
  bool connected =
      ConnectJobEngine(&p->link, context.server_user, context.session_id, context.computer,
                       context.user, [p, job_id] { return JobGone(*p, job_id); });
  if (connected && !p->link.job)
    return p->link.Create(settings) ? TRUE : EngineFailure(p, GetLastError());
  if (!connected && !p->link.unanswered) {
    const std::u16string reason = EngineNotStartedReason(context.server_user, GetLastError());
    EngSetJobFailureReason(p->printer, reason.c_str());
  }
  return EngineFailure(p, RPC_S_SERVER_UNAVAILABLE);
}

BOOL DrvEndDoc(SURFOBJ* surface, FLONG flags) {
  DriverPDev* p = PDev(surface);
  if (!p)
    return FALSE;
  if (flags & 1)  // ED_ABORTDOC
    p->end_status = kJobCancelledByUser;
  p->link.ReportResult(p->end_status);
  BOOL closed = p->link.Close() ? TRUE : FALSE;
  p->link.Release();
  return closed;
}

BOOL DrvStartPage(SURFOBJ* surface) {
  DriverPDev* p = PDev(surface);
  if (!p)
    return FALSE;
  p->page_open = 1;
  ++p->page_number;
  return TRUE;
}

BOOL DrvSendPage(SURFOBJ* surface) {
  DriverPDev* p = PDev(surface);
  if (!p || !p->page_open)
    return FALSE;  // ended by the last band already
  p->page_open = 0;
  long ended = p->link.EndPage();
  return ended ? TRUE : EngineFailure(p, ERROR_PRINT_CANCELLED);
}

BOOL DrvStartBanding(SURFOBJ* surface, POINTL* origin) {
  DriverPDev* p = PDev(surface);
  if (!p || !origin)
    return FALSE;
  p->band_counter = 0;
  p->next_origin = {0, 0};
  *origin = {0, 0};
  EraseBand(surface, *p);
  PageRecord& record = p->setup.page;
  record.stride = static_cast<DWORD>(p->stride);
  record.band_bytes = static_cast<DWORD>(p->band_bytes);
  record.band_count = static_cast<DWORD>(p->band_count);
  HANDLE section = p->hand_over;
  p->hand_over = nullptr;
  return p->link.StartPage(record, section) ? TRUE : EngineFailure(p, GetLastError());
}

BOOL DrvNextBand(SURFOBJ* surface, POINTL* origin) {
  DriverPDev* p = PDev(surface);
  if (!p || !origin)
    return FALSE;
  if (p->next_origin.y < 0)
    return FALSE;  // the page has no band left
  ++p->band_counter;
  LONG top = p->next_origin.y;
  LONG remaining = static_cast<LONG>(p->setup.page.height) - top;
  bool last = remaining <= p->band_rows;
  LONG rows = last ? remaining : p->band_rows;
  p->next_origin = last ? POINTL{-1, -1} : POINTL{0, top + p->band_rows};
  *origin = p->next_origin;
  long added = p->link.AddStripe(static_cast<int32_t>(int64_t(rows) * p->stride));
  if (!added)
    p->page_open = 0;
  if (last) {
    if (!added || !p->page_open)
      return EngineFailure(p, ERROR_PRINT_CANCELLED);
    p->page_open = 0;
    long ended = p->link.EndPage();
    return ended ? TRUE : EngineFailure(p, ERROR_PRINT_CANCELLED);
  }
  EraseBand(surface, *p);
  return added ? TRUE : EngineFailure(p, ERROR_PRINT_CANCELLED);
}
