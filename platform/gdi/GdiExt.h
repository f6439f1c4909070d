// Calls of this system's own around GDI: the hooks that later areas plug into (the printer-DC
// provider of the spooler client), DCs over driver surfaces, and the test modes (virtual
// screen size, call log, PNG snapshots).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <memory>

#include "platform/gdi/Gdi.h"

namespace gdi {

// Creates printer DCs (and information contexts) for CreateDC/CreateIC with a device name
// other than the display. Installed by the spooler client; without one those calls fail
// with ERROR_INVALID_PRINTER_NAME.
using PrinterDcProvider =
    std::function<HDC(const std::string& device, const void* devmode, bool information)>;
void SetPrinterDcProvider(PrinterDcProvider provider);

// Receives each finished page of a printer DC as EMF bytes.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual bool StartDoc(const std::u16string& name) = 0;
  virtual bool Page(const std::string& emf) = 0;
  virtual bool EndDoc() = 0;
  virtual void Abort() = 0;
  // The printable size in pixels and the resolution of a printer DC.
  struct Geometry {
    int width = 0, height = 0, dpi_x = 0, dpi_y = 0;
  };
  // ResetDC: a new device mode for the pages after this one. False refuses it. The sink may
  // give the DC a new geometry (orientation, paper, resolution) by filling `geometry`; left
  // as it came, the DC keeps its own.
  virtual bool Reset(const void* devmode, Geometry* geometry) {
    (void)devmode;
    (void)geometry;
    return false;
  }
  // What StartDoc returns once the document has started (the spooler's job id).
  virtual int DocumentId() const { return 1; }
};

// A printer DC: each page between StartPage and EndPage is recorded as EMF and handed to the
// sink. `width`, `height` are the printable size in pixels at `dpi`.
HDC CreatePrinterDc(std::shared_ptr<PageSink> sink,
                    int width,
                    int height,
                    int dpi_x,
                    int dpi_y,
                    bool information);

// CreateDIBSection (without a file mapping) with every byte of the bits `fill`: a bitmap that
// starts white is filled once, not zeroed first and filled again.
HBITMAP CreateFilledDIBSection(const BITMAPINFO* info, UINT usage, void** bits, uint8_t fill);

// A DC drawing into caller-owned 32-bit top-down pixels (a driver's band): `origin` is the
// page position of the band's top-left pixel, so page coordinates land in the band.
HDC CreateDeviceDc(void* bits,
                   int width,
                   int height,
                   ptrdiff_t stride,
                   int dpi_x,
                   int dpi_y,
                   POINT origin);

// The whole mapping of a DC from logical coordinates to device pixels (world transform,
// mapping mode, band origin): x' = m[0] x + m[2] y + m[4], y' = m[1] x + m[3] y + m[5].
bool GetDeviceTransform(HDC dc, double m[6]);
// The bounds of the DC's clip in device pixels, within its target. False for a DC without
// pixels (metafile and printer DCs).
bool GetDeviceClipBox(HDC dc, RECT* box);
// Composites premultiplied 32-bit pixels (alpha in the top byte, rows of `width` pixels, top
// row first) onto the DC's pixels: one to one at device pixel (x, y) when `corners` is null,
// else filtered onto the parallelogram whose corners dest[0] (first pixel's top-left),
// dest[1] (top-right) and dest[2] (bottom-left) are device coordinates. Through the DC's
// clip, scaled by `constant_alpha`. False for a DC without pixels.
bool BlendDeviceImage(HDC dc,
                      int x,
                      int y,
                      int width,
                      int height,
                      const uint32_t* pixels,
                      uint8_t constant_alpha,
                      const double (*corners)[2] = nullptr);
// Copies a device rectangle of the DC's pixels into `out` (width x height xRGB with the top
// byte 0xFF); pixels outside the target read as 0. False for a DC without pixels.
bool ReadDevicePixels(HDC dc, int x, int y, int width, int height, uint32_t* out);

// Starts a geometric pen's user-style pattern `offset` logical units into it (within one
// period), as a dash phase does: GDI itself always starts at the first dash. False for a
// handle that is no pen, or an offset that is negative or not finite.
bool SetPenDashOffset(HPEN pen, double offset);

// PlayEnhMetaFile for EMF bytes the caller holds: no metafile handle, so no copy of them.
bool PlayEmf(HDC hdc, const uint8_t* data, size_t size, const RECT* rect);

// The virtual screen of GetDC(NULL), for tests.
void SetScreenForTesting(int width, int height, int dpi);
// PathToRegion as the region of any shape is made, by rasterising the path's whole box: what a
// rectangle's region, made from its spans, must equal.
HRGN PathToRegionByAreaForTesting(HDC dc);

// Test mode: every GDI call on the DC is passed to `log` as one text line.
bool SetCallLog(HDC dc, std::function<void(const std::string&)> log);

// Writes the pixels of a DC's target (or of a bitmap) as a PNG file, for snapshots.
bool SnapshotPng(HGDIOBJ dc_or_bitmap, const std::string& path);

}  // namespace gdi

// Printer-DC document calls.
struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
};
int StartDocW(HDC dc, const DOCINFOW* info);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
int StartPage(HDC dc);
int EndPage(HDC dc);
// A printer DC's new device mode for the following pages; returns `dc`, or null when refused.
HDC ResetDCW(HDC dc, const void* devmode);

namespace gdi {
// Adds a folder of font files to the private font list (test fixtures).
void AddFontFolderForTesting(const std::string& dir);
// The FreeType faces loaded and not yet freed.
size_t LoadedFaceCountForTesting();
// The family CreateFont uses for a face name: the bundled stand-in of a name applications
// ask for ("Arial" gives "Nimbus Sans"), else the name itself.
std::string SubstituteFaceName(const std::string& name);
}  // namespace gdi
