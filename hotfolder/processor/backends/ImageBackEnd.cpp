// The image back-end: GDI+ loads the image and each frame becomes one page of one job on the
// engine printer, drawn at its physical size.
#include "hotfolder/processor/backends/ImageBackEnd.h"

#include <algorithm>
#include <mutex>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/engine/EngineLink.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

constexpr double kMmPerInch = 25.4;

// GDI+, the image codecs and the printer DCs, started once per process and kept until it ends.
bool StartGdiPlus(TProcessor& processor) {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    glib::BindImageFormats();
    static glib::GdiPlusInit gdiplus;
    started = gdiplus.Startup();
    spooler::InstallPrinterDcProvider();
  });
  if (started)
    processor.Log().LogDebug(0, u"GDI+ started");
  return started;
}

String StatusText(GpStatus status) {
  return u"GDI+ status " + vcl::IntToStr(status);
}

// Closes what a print opened, in every case.
struct PrintResources {
  HANDLE printer = nullptr;
  GpImage* image = nullptr;
  HDC dc = nullptr;
  GpGraphics* graphics = nullptr;
  bool in_page = false, in_job = false;
  ~PrintResources() {
    if (graphics)
      GdipDeleteGraphics(graphics);
    if (in_page)
      EndPage(dc);
    // A job that failed half-way is dropped, not finished: no partial output is written.
    if (in_job)
      AbortDoc(dc);
    if (dc)
      DeleteDC(dc);
    if (image)
      GdipDisposeImage(image);
    if (printer)
      ClosePrinter(printer);
  }
};

}  // namespace

FrameSize ImageFrameSizeMM(GpImage* image) {
  UINT width = 0, height = 0;
  if (GdipGetImageWidth(image, &width) != Ok || GdipGetImageHeight(image, &height) != Ok ||
      width == 0 || height == 0) {
    return {210, 297};
  }
  REAL dpi_x = 0, dpi_y = 0;
  if (GdipGetImageHorizontalResolution(image, &dpi_x) != Ok || !(dpi_x > 0))
    dpi_x = 96;
  if (GdipGetImageVerticalResolution(image, &dpi_y) != Ok || !(dpi_y > 0))
    dpi_y = dpi_x;
  return {width / dpi_x * kMmPerInch, height / dpi_y * kMmPerInch};
}

bool PrintImageWithGdiPlus(TProcessor& processor, TEngineLink& engine, const String& path) {
  TProcessorLog& log = processor.Log();
  const String& printer_name = processor.PrinterName();
  PrintResources r;
  if (!OpenPrinterW(printer_name.c_str(), &r.printer, nullptr)) {
    log.LogDebug(0, u"\"GDI+\" print  -  can't open " + printer_name);
    log.LogError(u"Can't open " + printer_name);
    return false;
  }
  if (processor.TerminatedByWatch() || processor.Terminating())
    return false;
  if (!StartGdiPlus(processor)) {
    processor.AppendFailure(u"Error printing: " + path + u" - GDI+ did not start - ");
    return false;
  }
  GpStatus status = GdipLoadImageFromFile(path.c_str(), &r.image);
  if (status != Ok) {
    r.image = nullptr;
    processor.AppendFailure(u"Error printing: " + path + u" - " + StatusText(status) + u" - ");
    return false;
  }
  log.LogDebug(0, u"\"GDI+\" print - file opened");
  String file = win::FileNameOf(path);
  size_t dot = file.rfind(u'.');
  const bool gif = dot != String::npos && vcl::SameText(file.substr(dot), u".gif");
  const GUID& dimension = gif ? FrameDimensionTime : FrameDimensionPage;
  UINT frames = 0;
  if (GdipImageGetFrameCount(r.image, &dimension, &frames) != Ok)
    frames = 0;
  if (frames == 0) {
    // Its own line does not count as an error; the document's "Not Converted" line does.
    log.LogWarning(path + u" - no image(s) found.");
    return false;
  }

  TProcessor::Rule& rule = processor.CurrentRule();
  const int32_t dpi = rule.quality_x > 0 ? rule.quality_x : 300;
  double width = 2.0 / dpi * kMmPerInch, height = width;
  for (UINT frame = 0; frame < frames; ++frame) {
    if (frames > 1 && GdipImageSelectActiveFrame(r.image, &dimension, frame) != Ok)
      continue;
    FrameSize size = ImageFrameSizeMM(r.image);
    width = std::max(width, size.width_mm);
    height = std::max(height, size.height_mm);
  }
  rule.page_width = width;
  rule.page_height = height;
  rule.orientation = 0;
  engine.SetPageParams(path);

  r.dc = CreateDCW(nullptr, printer_name.c_str(), nullptr, nullptr);
  if (!r.dc) {
    log.LogDebug(0, u"\"GDI+\" print - hDC not created");
    return false;
  }
  if (processor.TerminatedByWatch())
    return false;
  DOCINFOW doc{sizeof(DOCINFOW), file.c_str(), nullptr, nullptr, 0};
  if (StartDocW(r.dc, &doc) <= 0) {
    processor.AppendFailure(u"Error printing: " + path + u" - StartDoc failed - ");
    return false;
  }
  r.in_job = true;
  log.LogDebug(0, u"\"GDI+\" print - Graphics created");
  log.LogDebug(0, u"\"GDI+\" print started");
  for (UINT frame = 0; frame < frames; ++frame) {
    if (frames > 1 && GdipImageSelectActiveFrame(r.image, &dimension, frame) != Ok) {
      processor.AppendFailure(u"Error printing: " + path + u" - frame " + vcl::IntToStr(frame + 1) +
                              u" cannot be selected - ");
      return false;
    }
    FrameSize size = ImageFrameSizeMM(r.image);
    if (processor.TerminatedByWatch() || processor.Terminating())
      return false;
    if (StartPage(r.dc) <= 0) {
      processor.AppendFailure(u"Error printing: " + path + u" - StartPage failed - ");
      return false;
    }
    r.in_page = true;
    status = GdipCreateFromHDC(r.dc, &r.graphics);
    if (status == Ok)
      status = GdipSetPageUnit(r.graphics, UnitMillimeter);
    if (status == Ok) {
      status = GdipDrawImageRect(r.graphics, r.image, 0, 0, static_cast<REAL>(size.width_mm),
                                 static_cast<REAL>(size.height_mm));
    }
    if (r.graphics) {
      GdipDeleteGraphics(r.graphics);
      r.graphics = nullptr;
    }
    if (status != Ok) {
      processor.AppendFailure(u"Error printing: " + path + u" - " + StatusText(status) + u" - ");
      return false;
    }
    r.in_page = false;
    if (EndPage(r.dc) <= 0) {
      processor.AppendFailure(u"Error printing: " + path + u" - EndPage failed - ");
      return false;
    }
  }
  r.in_job = false;
  if (EndDoc(r.dc) <= 0) {
    processor.AppendFailure(u"Error printing: " + path + u" - EndDoc failed - ");
    return false;
  }
  log.LogDebug(0, u"\"GDI+\"  file printed");
  return true;
}

}  // namespace sg
