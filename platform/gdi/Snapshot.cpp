// This system's own GDI calls: PNG snapshots and the call log of the test modes, DCs over
// driver bands, and printer DCs that hand each page to a sink as EMF.
#include <cairo.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace gdi {

std::shared_ptr<Dc> NewDc(DcKind kind);

class PageSinkHolder {
 public:
  std::shared_ptr<PageSink> sink;
  bool in_doc = false, in_page = false;
};

bool SnapshotPng(HGDIOBJ handle, const std::string& path) {
  std::shared_ptr<Object> object = Lookup(handle);
  Bitmap* bitmap = nullptr;
  if (object && object->kind() == Kind::kDc)
    bitmap = static_cast<Dc&>(*object).Target();
  else if (object && object->kind() == Kind::kBitmap)
    bitmap = static_cast<Bitmap*>(object.get());
  if (!bitmap)
    return false;
  cairo_surface_t* out =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap->width(), bitmap->height());
  cairo_surface_flush(bitmap->Surface());
  uint8_t* data = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < bitmap->height(); ++y)
    for (int x = 0; x < bitmap->width(); ++x) {
      const uint32_t v = bitmap->Read(x, y);
      std::memcpy(data + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x), &v, 4);
    }
  cairo_surface_mark_dirty(out);
  const bool ok = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  return ok;
}

namespace {
std::atomic<int> g_call_logs{0};
}  // namespace

bool SetCallLog(HDC hdc, std::function<void(const std::string&)> log) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return false;
  // Counted for good once set: a DC that had a log keeps the lookups on.
  if (log && !dc->call_log)
    ++g_call_logs;
  dc->call_log = std::move(log);
  return true;
}

bool AnyCallLog() {
  return g_call_logs.load(std::memory_order_relaxed) > 0;
}

void WriteCallLog(HDC hdc, const std::string& line) {
  auto dc = LookupDc(hdc);
  if (dc)
    dc->Log(line);
}

void AppendArg(std::string& out, long long v) {
  out += std::to_string(v);
}

void AppendArg(std::string& out, double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%g", v);
  out += buffer;
}

void AppendArg(std::string& out, const PointsArg& a) {
  out += '[';
  for (int i = 0; a.pts && i < a.count && i < 64; ++i) {
    if (i)
      out += ' ';
    out += std::to_string(a.pts[i].x) + "," + std::to_string(a.pts[i].y);
  }
  if (a.count > 64)
    out += " ...";
  out += ']';
}

void AppendArg(std::string& out, const XformArg& a) {
  if (!a.xform) {
    out += "null";
    return;
  }
  const XFORM& x = *a.xform;
  out += '[';
  for (float v : {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy}) {
    if (out.back() != '[')
      out += ' ';
    AppendArg(out, static_cast<double>(v));
  }
  out += ']';
}

void AppendArg(std::string& out, const RectArg& a) {
  if (!a.rect) {
    out += "null";
    return;
  }
  out += "[" + std::to_string(a.rect->left) + "," + std::to_string(a.rect->top) + "," +
         std::to_string(a.rect->right) + "," + std::to_string(a.rect->bottom) + "]";
}

void AppendArg(std::string& out, const TextArg& a) {
  out += '"';
  if (a.text)
    out += win::Utf16ToUtf8(std::u16string_view(a.text, std::min<UINT>(a.length, 4096)));
  out += '"';
}

void AppendArg(std::string& out, const ObjectArg& a) {
  static const char* const kNames[] = {"dc",     "bitmap",  "pen",         "brush",   "font",
                                       "region", "palette", "enhmetafile", "metafile"};
  std::shared_ptr<Object> o = Lookup(a.handle);
  out += o ? kNames[static_cast<int>(o->kind())] : "invalid";
}

HDC CreateDeviceDc(void* bits,
                   int width,
                   int height,
                   ptrdiff_t stride,
                   int dpi_x,
                   int dpi_y,
                   POINT origin) {
  if (!bits || width <= 0 || height <= 0 || stride < static_cast<ptrdiff_t>(width) * 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = NewDc(DcKind::kDevice);
  dc->device_bitmap = std::make_shared<Bitmap>();
  dc->device_bitmap->Wrap(width, height, 32, true, static_cast<uint8_t*>(bits),
                          static_cast<size_t>(stride));
  dc->width = width;
  dc->height = height;
  dc->dpi_x = dpi_x;
  dc->dpi_y = dpi_y;
  dc->technology = DT_RASPRINTER;
  // Page coordinates land in the band.
  dc->outer.e = -origin.x;
  dc->outer.f = -origin.y;
  return static_cast<HDC>(Insert(dc));
}

HDC CreatePrinterDc(std::shared_ptr<PageSink> sink,
                    int width,
                    int height,
                    int dpi_x,
                    int dpi_y,
                    bool information) {
  auto dc = NewDc(information ? DcKind::kInfo : DcKind::kEnhMetafile);
  dc->width = width;
  dc->height = height;
  dc->dpi_x = dpi_x;
  dc->dpi_y = dpi_y;
  dc->technology = DT_RASPRINTER;
  dc->printer = std::make_shared<PageSinkHolder>();
  dc->printer->sink = std::move(sink);
  return static_cast<HDC>(Insert(dc));
}

}  // namespace gdi

using namespace gdi;

int StartDocW(HDC hdc, const DOCINFOW* info) {
  auto dc = LookupDc(hdc);
  if (!dc || !dc->printer || dc->printer->in_doc || dc->dc_kind != DcKind::kEnhMetafile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::u16string name =
      info && info->lpszDocName ? std::u16string(info->lpszDocName) : std::u16string();
  if (!dc->printer->sink->StartDoc(name))
    return 0;
  dc->printer->in_doc = true;
  return dc->printer->sink->DocumentId();
}

HDC ResetDCW(HDC hdc, const void* devmode) {
  auto dc = LookupDc(hdc);
  if (!dc || !dc->printer || dc->printer->in_page || !devmode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PageSink::Geometry geometry{dc->width, dc->height, dc->dpi_x, dc->dpi_y};
  if (!dc->printer->sink->Reset(devmode, &geometry))
    return nullptr;
  if (geometry.width > 0 && geometry.height > 0 && geometry.dpi_x > 0 && geometry.dpi_y > 0) {
    dc->width = geometry.width;
    dc->height = geometry.height;
    dc->dpi_x = geometry.dpi_x;
    dc->dpi_y = geometry.dpi_y;
  }
  return hdc;
}

int StartPage(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc || !dc->printer || !dc->printer->in_doc || dc->printer->in_page) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  dc->recorder = std::make_shared<EmfRecorder>(dc.get());
  dc->printer->in_page = true;
  // The page starts with the DC's current objects, as a fresh metafile needs them.
  for (Object* o :
       {static_cast<Object*>(dc->st.pen.get()), static_cast<Object*>(dc->st.brush.get()),
        static_cast<Object*>(dc->st.font.get())})
    if (o)
      dc->recorder->SelectObject(*o);
  return 1;
}

int EndPage(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc || !dc->printer || !dc->printer->in_page || !dc->recorder) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const RECT frame{0, 0, static_cast<LONG>(dc->width * 2540.0 / dc->dpi_x),
                   static_cast<LONG>(dc->height * 2540.0 / dc->dpi_y)};
  std::string emf = dc->recorder->Finish(&frame, u"");
  dc->recorder.reset();
  dc->printer->in_page = false;
  return dc->printer->sink->Page(emf) ? 1 : 0;
}

int EndDoc(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc || !dc->printer || !dc->printer->in_doc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (dc->printer->in_page)
    EndPage(hdc);
  dc->printer->in_doc = false;
  return dc->printer->sink->EndDoc() ? 1 : 0;
}

int AbortDoc(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc || !dc->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  dc->recorder.reset();
  dc->printer->in_page = dc->printer->in_doc = false;
  dc->printer->sink->Abort();
  return 1;
}
