/*
 * Shows a picture upright according to its orientation value, for a page in memory and for a page
 * held as a stream of rows. Both ways look up the same turn, rotate first and mirror second. The
 * table relies on that order: value 5 is a turn by 270 degrees and then a vertical mirror, and the
 * other order would give a different picture. A turn also exchanges the two resolutions.
 */
#include "imaging/formats/Orientation.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/pixmap/Mirror.h"
#include "imaging/pixmap/Rotate.h"
#include "imaging/spool/Pixdata.h"

namespace glib::formats {

Turn TurnOf(uint32_t orientation) {
  // The stored orientation's turn (clockwise) and mirrors; 1 and unknown values keep the page.
  static constexpr Turn kTurns[] = {
      {0, false, false},  {0, false, false}, {0, true, false},
      {0, true, true},    {0, false, true},  {270, false, true},
      {90, false, false}, {90, false, true}, {270, false, false},
  };
  return orientation < std::size(kTurns) ? kTurns[orientation] : kTurns[0];
}

ERetcode OrientPage(IDEPage* page,
                    uint32_t orientation,
                    ProgressCallback progress,
                    void* progress_user,
                    const char* caption) {
  const Turn turn = TurnOf(orientation);
  MemoryBitmap& bitmap = page->bitmap;
  if (turn.angle != 0) {
    bitmap.progress = progress;
    bitmap.progress_user = progress_user;
    // TakePixels releases the replaced pixels only when this flag is set, so it is raised for the
    // turn. The earlier value goes back afterwards, whether or not the turn worked.
    const uint8_t owned = bitmap.owns;
    bitmap.owns = 1;
    static constexpr uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const ERetcode rc = RotateBitmap(bitmap, turn.angle, 0, kWhite, caption);
    bitmap.owns = owned;
    if (!rc.ok())
      return rc;
    std::swap(page->xDpi, page->yDpi);
  }
  if (turn.horizontal || turn.vertical)
    return MirrorBitmap(bitmap, turn.vertical, turn.horizontal, nullptr, nullptr, "prepare");
  return kRCOK;
}

ERetcode OrientPixmap(PixmapLoadContext* context, uint32_t orientation) {
  const Turn turn = TurnOf(orientation);
  if (turn.None())
    return kRCOK;
  Pixmap::Pixdata image;
  image.SetSpoolFolder(context->tempFolder.c_str());
  image.SetProgress(context->progress, context->progressUser);
  // The stream may stand anywhere, so it is rewound before the import and again before the export
  // writes over the same rows.
  if (!context->rows->SetPos(0))
    return kWERR;
  TSL_RETURN_IF_ERROR(image.ImportRows(context->bitmap, *context->rows));
  if (turn.angle != 0) {
    Pixmap::Rotate rotate(turn.angle, true, Color48{{0xFFFF, 0xFFFF, 0xFFFF}});
    rotate.SetProgress(context->progress, context->progressUser);
    TSL_RETURN_IF_ERROR(image.Apply(&rotate, nullptr));
    std::swap(context->xDpi, context->yDpi);
  }
  if (turn.horizontal || turn.vertical) {
    Pixmap::Mirror mirror(turn.horizontal, turn.vertical);
    TSL_RETURN_IF_ERROR(image.Apply(&mirror, nullptr));
  }
  if (!context->rows->SetPos(0))
    return kWERR;
  TSL_RETURN_IF_ERROR(image.ExportRows(*context->rows));
  // The record takes the new size, format and palette only once the export has worked: 200 by 100
  // turned by 90 degrees becomes 100 by 200.
  context->bitmap.width = image.width;
  context->bitmap.height = image.height;
  context->bitmap.format = image.format;
  std::memcpy(context->bitmap.palette, image.palette, sizeof(context->bitmap.palette));
  return kRCOK;
}

}  // namespace glib::formats
