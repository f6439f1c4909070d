// Record types and fixed layouts of the enhanced metafile format (little-endian), shared by
// the recorder and the player.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

namespace gdi::emf {

// The value is the first word of a record in the file, so an existing entry can't be renumbered.
// The fixed uint32_t base lets it pass straight to EmfRecorder::Begin.
enum : uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_SETBRUSHORGEX = 13,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPPERFLAGS = 16,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_LINETO = 54,
  EMR_SETMITERLIMIT = 58,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_FLATTENPATH = 65,
  EMR_WIDENPATH = 66,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70,
  EMR_FILLRGN = 71,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_PLGBLT = 79,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTW = 84,
  // From here to EMR_POLYPOLYGON16 a point takes two 16-bit values, 4 bytes instead of 8. The
  // number is that of the 32-bit form plus 83: EMR_POLYGON is 3, EMR_POLYGON16 is 86.
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
  EMR_SETICMMODE = 98,
  EMR_ALPHABLEND = 114,
  EMR_SETLAYOUT = 115,
};

inline constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
// Set in an object index to mean a stock object rather than a table slot. Stock object 7 is
// written as 0x80000007 and needs no creation record.
inline constexpr uint32_t kStockFlag = 0x80000000;

using Header = ENHMETAHEADER;
// The struct is copied to the file as raw bytes, so its fields must sit at the offsets the format
// fixes.
static_assert(offsetof(Header, dSignature) == 40 && offsetof(Header, nHandles) == 56);
static_assert(offsetof(Header, szlDevice) == 72);

// The text part of EMR_EXTTEXTOUTW; offsets count from the start of the record.
struct EmrText {
  POINTL ptlReference;
  uint32_t nChars, offString, fOptions;
  RECTL rcl;
  uint32_t offDx;
};
// The struct starts at byte 36 of its record, so the string that follows it starts at 36 + 40 =
// 76, the offset EmfRecorder::Text writes.
static_assert(sizeof(EmrText) == 40);

// Identifier of this system's GDI comments: a private font travels in one.
inline constexpr uint32_t kCommentFont = 0x544C4601;  // "\1FLT"

}  // namespace gdi::emf
