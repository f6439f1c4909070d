// The GDI+ flat API of this system: graphics on a DC, on an image or recording a metafile;
// pens, solid brushes with alpha, fonts and string formats; bitmaps from scan lines, files
// and streams (decoded by the codec provider the imaging library installs); metafiles
// recorded in memory or read from EMF/WMF files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/win/Guid.h"

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using GraphicsState = UINT;
struct IStream;
using HICON = struct HICON__*;

enum GpStatus {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

enum GpUnit {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6,
};

enum GpMatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

enum EmfType { EmfTypeEmfOnly = 3, EmfTypeEmfPlusOnly = 4, EmfTypeEmfPlusDual = 5 };

enum MetafileFrameUnit {
  MetafileFrameUnitPixel = 2,
  MetafileFrameUnitPoint = 3,
  MetafileFrameUnitInch = 4,
  MetafileFrameUnitDocument = 5,
  MetafileFrameUnitMillimeter = 6,
  MetafileFrameUnitGdi = 7,
};

enum MetafileType {
  MetafileTypeInvalid = 0,
  MetafileTypeWmf = 1,
  MetafileTypeWmfPlaceable = 2,
  MetafileTypeEmf = 3,
  MetafileTypeEmfPlusOnly = 4,
  MetafileTypeEmfPlusDual = 5,
};

inline constexpr INT FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2,
                     FontStyleBoldItalic = 3, FontStyleUnderline = 4, FontStyleStrikeout = 8;
inline constexpr INT StringFormatFlagsNoWrap = 0x1000,
                     StringFormatFlagsMeasureTrailingSpaces = 0x800;
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
inline constexpr INT InterpolationModeDefault = 0, InterpolationModeNearestNeighbor = 5,
                     InterpolationModeHighQualityBicubic = 7;
inline constexpr INT SmoothingModeDefault = 0, SmoothingModeNone = 3, SmoothingModeAntiAlias = 4;
inline constexpr INT TextRenderingHintSystemDefault = 0, TextRenderingHintSingleBitPerPixel = 2,
                     TextRenderingHintAntiAlias = 4;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808, PixelFormat32bppRGB = 0x00022009,
                             PixelFormat32bppARGB = 0x0026200A, PixelFormat32bppPARGB = 0x000E200B;

struct GpPointF {
  REAL X, Y;
};
struct GpRectF {
  REAL X, Y, Width, Height;
};
struct GpRect {
  INT X, Y, Width, Height;
};

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

// The EMF header as GDI+ reports it (the first 88 bytes of the EMF header record).
struct ENHMETAHEADER3 {
  DWORD iType, nSize;
  RECTL rclBounds, rclFrame;
  DWORD dSignature, nVersion, nBytes, nRecords;
  WORD nHandles, sReserved;
  DWORD nDescription, offDescription, nPalEntries;
  SIZEL szlDevice, szlMillimeters;
};
static_assert(sizeof(ENHMETAHEADER3) == 88);

struct MetafileHeader {
  MetafileType Type;
  UINT Size;
  UINT Version;
  UINT EmfPlusFlags;
  REAL DpiX, DpiY;
  INT X, Y, Width, Height;  // bounds in device pixels
  union {
    BYTE WmfHeader[18];
    ENHMETAHEADER3 EmfHeader;
  };
  INT EmfPlusHeaderSize;
  INT LogicalDpiX, LogicalDpiY;
};
static_assert(offsetof(MetafileHeader, EmfHeader) == 40);
static_assert(sizeof(MetafileHeader) == 140);

// Frame dimensions of multi-frame images. Constants in the header, not data exported by the
// library, so that a program can bind to this library lazily (only functions are bound late).
inline constexpr GUID FrameDimensionTime = {0x6aedbd6d,
                                            0x3fb5,
                                            0x418a,
                                            {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
inline constexpr GUID FrameDimensionResolution = {0x84236f7b,
                                                  0x3bd3,
                                                  0x428f,
                                                  {0x8d, 0xab, 0x4e, 0xa1, 0x43, 0x9c, 0xa3, 0x15}};
inline constexpr GUID FrameDimensionPage = {0x7462dc86,
                                            0x6180,
                                            0x4c7e,
                                            {0x8e, 0xe3, 0xf3, 0x33, 0xa7, 0xa4, 0x83, 0x8a}};
// The PNG and BMP encoders' class identifiers, for saving.
inline constexpr CLSID kBmpEncoderClsid = {0x557cf400,
                                           0x1a04,
                                           0x11d3,
                                           {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr CLSID kPngEncoderClsid = {0x557cf406,
                                           0x1a04,
                                           0x11d3,
                                           {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

class GpImage;
class GpBitmap;
class GpMetafile;
class GpGraphics;
class GpPen;
class GpBrush;
class GpSolidFill;
class GpFontFamily;
class GpFont;
class GpStringFormat;
class GpFontCollection;
class GpImageAttributes;
using DrawImageAbort = BOOL (*)(void*);

GpStatus GdiplusStartup(ULONG_PTR* token,
                        const GdiplusStartupInput* input,
                        GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Graphics.
GpStatus GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipGraphicsClear(GpGraphics* graphics, ARGB color);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, INT mode);
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, INT mode);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, INT hint);
GpStatus GdipSetPageUnit(GpGraphics* graphics, GpUnit unit);
GpStatus GdipGetPageUnit(GpGraphics* graphics, GpUnit* unit);
GpStatus GdipSetPageScale(GpGraphics* graphics, REAL scale);
GpStatus GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
GpStatus GdipGetDpiY(GpGraphics* graphics, REAL* dpi);
GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, GpMatrixOrder order);
GpStatus GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, GpMatrixOrder order);
GpStatus GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, GpMatrixOrder order);
GpStatus GdipResetWorldTransform(GpGraphics* graphics);
GpStatus GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state);
GpStatus GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state);

// Pens and brushes.
GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);

// Shapes.
GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL w, REAL h);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL w, REAL h);
GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL w, REAL h);

// Fonts and text. Fonts sizes are in `unit` (UnitWorld: the graphics' page unit).
GpStatus GdipCreateFontFamilyFromName(const WCHAR* name,
                                      GpFontCollection* collection,
                                      GpFontFamily** family);
GpStatus GdipDeleteFontFamily(GpFontFamily* family);
GpStatus GdipCreateFont(const GpFontFamily* family,
                        REAL em_size,
                        INT style,
                        GpUnit unit,
                        GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipGetFontSize(GpFont* font, REAL* size);
GpStatus GdipCreateStringFormat(INT flags, WORD language, GpStringFormat** format);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
// Horizontal alignment of each line and vertical alignment of the block in the layout rectangle
// (with a layout width of 0, the lines are aligned on the rectangle's left edge instead).
GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
// Text breaks into lines at line breaks and, with a layout width and without
// StringFormatFlagsNoWrap, between words; lines below a layout height are not drawn. Trailing
// spaces count only with StringFormatFlagsMeasureTrailingSpaces. Bounds are the box of the
// aligned lines; fitted counts the characters laid out, lines_filled the lines.
GpStatus GdipMeasureString(GpGraphics* graphics,
                           const WCHAR* text,
                           INT length,
                           const GpFont* font,
                           const GpRectF* layout,
                           const GpStringFormat* format,
                           GpRectF* bounds,
                           INT* codepoints_fitted,
                           INT* lines_filled);
GpStatus GdipDrawString(GpGraphics* graphics,
                        const WCHAR* text,
                        INT length,
                        const GpFont* font,
                        const GpRectF* layout,
                        const GpStringFormat* format,
                        const GpBrush* brush);

// Images.
GpStatus GdipCreateBitmapFromScan0(INT width,
                                   INT height,
                                   INT stride,
                                   PixelFormat format,
                                   BYTE* scan0,
                                   GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromFile(const WCHAR* file, GpBitmap** bitmap);
// A GDI bitmap's pixels, opaque.
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE palette, GpBitmap** out);
// An icon (a GDI bitmap in this system): 32-bit icons keep their alpha bytes.
GpStatus GdipCreateBitmapFromHICON(HICON icon, GpBitmap** bitmap);
GpStatus GdipLoadImageFromFile(const WCHAR* file, GpImage** image);
GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi);
GpStatus GdipGetImageVerticalResolution(GpImage* image, REAL* dpi);
GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, REAL dpi_x, REAL dpi_y);
GpStatus GdipGetImageBounds(GpImage* image, GpRectF* bounds, GpUnit* unit);
GpStatus GdipImageGetFrameDimensionsCount(GpImage* image, UINT* count);
GpStatus GdipImageGetFrameDimensionsList(GpImage* image, GUID* ids, UINT count);
GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimension, UINT* count);
GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimension, UINT index);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
GpStatus GdipSaveImageToFile(GpImage* image,
                             const WCHAR* file,
                             const CLSID* encoder,
                             const void* params);
GpStatus GdipSaveImageToStream(GpImage* image,
                               IStream* stream,
                               const CLSID* encoder,
                               const void* params);
// Draws the image at its physical size (its resolution) at (x, y).
GpStatus GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL w, REAL h);
GpStatus GdipDrawImageRectRect(GpGraphics* graphics,
                               GpImage* image,
                               REAL dx,
                               REAL dy,
                               REAL dw,
                               REAL dh,
                               REAL sx,
                               REAL sy,
                               REAL sw,
                               REAL sh,
                               GpUnit source_unit,
                               const GpImageAttributes* attributes,
                               DrawImageAbort callback,
                               void* callback_data);

// Metafiles: recorded in memory as a display list with EMF-compatible bounds.
GpStatus GdipRecordMetafile(HDC reference,
                            EmfType type,
                            const GpRectF* frame,
                            MetafileFrameUnit frame_unit,
                            const WCHAR* description,
                            GpMetafile** metafile);
GpStatus GdipGetMetafileHeaderFromMetafile(GpMetafile* metafile, MetafileHeader* header);

namespace gdiplus {

// One decoded frame: 32-bit ARGB pixels (not premultiplied), top-down, with its resolution.
struct DecodedFrame {
  int width = 0, height = 0;
  double dpi_x = 96, dpi_y = 96;
  std::vector<uint32_t> argb;
};

// Image decoding and encoding, installed by the imaging library over its format registry.
class CodecProvider {
 public:
  virtual ~CodecProvider() = default;
  // Reads a whole stream's bytes.
  virtual bool ReadStream(IStream* stream, std::string* bytes) = 0;
  virtual bool WriteStream(IStream* stream, const std::string& bytes) = 0;
  // Decodes every frame (pages, or the resolutions of an icon) of an image file.
  virtual GpStatus Decode(const std::string& bytes,
                          std::vector<DecodedFrame>* frames,
                          GUID* dimension) = 0;
  // As Decode, for the bytes of the file `name` (empty when they came from a stream): a
  // provider may find by the name's extension a format that no content identifies.
  virtual GpStatus DecodeNamed(const std::string& name,
                               const std::string& bytes,
                               std::vector<DecodedFrame>* frames,
                               GUID* dimension) {
    (void)name;
    return Decode(bytes, frames, dimension);
  }
  virtual GpStatus Encode(const DecodedFrame& frame, const CLSID& encoder, std::string* out) = 0;
};

// Installs the provider (null removes it). Without one, only raw bitmaps and metafiles
// exist: other files give UnknownImageFormat.
void SetCodecProvider(std::shared_ptr<CodecProvider> provider);

// Turns frames into a bitmap (for the provider's own use and for tests).
GpStatus CreateBitmapFromFrames(std::vector<DecodedFrame> frames,
                                const GUID& dimension,
                                GpBitmap** bitmap);

}  // namespace gdiplus
