// The orientation tag (TIFF's 274, also carried by a JPEG file's Exif block) applied to a
// loaded page or to the rows of a spooled one: the turn and mirror that show the picture
// upright.
#pragma once

#include <cstdint>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib::formats {

// Rotation (clockwise degrees) and mirroring of each orientation value 2..8; none for 1 and
// for values outside 1..8.
struct Turn {
  float angle;
  bool horizontal;
  bool vertical;
  bool None() const { return angle == 0 && !horizontal && !vertical; }
};
Turn TurnOf(uint32_t orientation);

// Turns and mirrors the page in memory (white where a turn uncovers pixels), exchanging its
// resolutions when it turns; `caption` names the step for progress.
ERetcode OrientPage(IDEPage* page,
                    uint32_t orientation,
                    ProgressCallback progress,
                    void* progress_user,
                    const char* caption);

// The same for the rows of a spooled page in the context's row stream: its size, format and
// resolutions follow.
ERetcode OrientPixmap(PixmapLoadContext* context, uint32_t orientation);

}  // namespace glib::formats
