// glib::Resampler: resizes an image held in memory into a second buffer, optionally from a
// sub-rectangle of the source, with progress and cancel. Mode 0 picks the nearest pixel and
// keeps the depth; mode 1 is smooth (bilinear when enlarging, box filter when reducing, 16-bit
// bilinear for 48- and 64-bit output, fixed-point processor routines for 32-bit images); modes
// 2 to 7 are filter kernels (cubic, Spline16/36/64, Lanczos 8 and 16) with 32-bit output, and
// modes above 7 the one-pixel window.
//
// Buffers: rows follow each other from the top, packed ((width x bits + 7) / 8) or aligned to
// 4 bytes. 1-, 4- and 8-bit pixels are indices into the palette (256 entries 0xAARRGGBB,
// bytes blue, green, red, alpha); 24 bits blue, green, red; 32 bits blue, green, red, alpha;
// 48 and 64 bits the same with 16-bit little-endian samples.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"

namespace glib {

struct ResampleArgs;

class Resampler {
 public:
  // output_bits: 24, 32 or -1 (keep the depth when it is 24 bits or more, else 32); other
  // values become 32. Only mode 1 reads it.
  Resampler(void* user_data, ProgressCallback callback, int32_t mode, int32_t output_bits);

  // The format of the result for a source format.
  EFormat GetOutputFormat(EFormat source) const;
  // Bits per pixel of the result for a source depth.
  uint32_t OutputBits(uint32_t source_bits) const;

  // Resamples the rectangle (x, y, rect_width, rect_height) of the source into the
  // destination, which must hold destination height x destination row length bytes. -1 for a
  // rectangle side reaches the source's edge; a rectangle partly outside is clipped and an
  // origin beyond the source becomes 0.
  // Results: RCOK; BADA (null buffer, a size of 0 or less, no palette for palette pixels, an
  // empty rectangle); UNSF (mode 1 or the filters with a depth they do not handle); IERR (mode
  // 0 with another depth than 1, 4, 8, 24, 32, 48, 64); OMEM (working tables); USRA (cancelled;
  // the destination is partly written).
  ERetcode Resample(const uint8_t* source,
                    int32_t source_width,
                    int32_t source_height,
                    uint32_t source_bits,
                    const uint32_t* palette,
                    bool source_aligned,
                    uint8_t* destination,
                    int32_t destination_width,
                    int32_t destination_height,
                    bool destination_aligned,
                    int32_t x = 0,
                    int32_t y = 0,
                    int32_t rect_width = -1,
                    int32_t rect_height = -1);

  // Resamples into new page memory (release with FreePages), stored in *out also when
  // Resample fails; OMEM with a null buffer when the result does not fit 32 bits or no memory
  // is left.
  ERetcode ResampleNew(uint8_t** out,
                       const uint8_t* source,
                       int32_t source_width,
                       int32_t source_height,
                       uint32_t source_bits,
                       const uint32_t* palette,
                       bool source_aligned,
                       int32_t destination_width,
                       int32_t destination_height,
                       bool destination_aligned,
                       int32_t x = 0,
                       int32_t y = 0,
                       int32_t rect_width = -1,
                       int32_t rect_height = -1);
  // Like ResampleNew, but a failure releases the memory and answers null.
  uint8_t* ResampleAlloc(const uint8_t* source,
                         int32_t source_width,
                         int32_t source_height,
                         uint32_t source_bits,
                         const uint32_t* palette,
                         bool source_aligned,
                         int32_t destination_width,
                         int32_t destination_height,
                         bool destination_aligned,
                         int32_t x = 0,
                         int32_t y = 0,
                         int32_t rect_width = -1,
                         int32_t rect_height = -1);

  // The processor level that chooses the 32-bit routines: the processor's (with its registry
  // override), read once per process, unless a test or caller sets one; -1 goes back to the
  // processor's.
  static int ProcessorLevel();
  static void SetProcessorLevel(int level);

  // Non-zero keeps the generic routines even where a processor routine exists.
  uint8_t no_cpu_routines = 0;
  int32_t mode;
  ProgressCallback progress;
  void* progress_user;
  int32_t output_bits;
};

// The arguments of one resampling call after the rectangle has been clipped; the internal
// routines of the resampler and of the processor-specific and filter files take it.
struct ResampleArgs {
  const uint8_t* source;
  uint32_t source_width;
  uint32_t source_height;
  uint32_t source_bits;
  const uint32_t* palette;
  uint64_t source_row;  // bytes
  uint8_t* destination;
  uint32_t destination_width;
  uint32_t destination_height;
  uint32_t destination_bits;
  uint64_t destination_row;  // bytes
  uint32_t x0;
  uint32_t y0;
  uint32_t rect_width;
  uint32_t rect_height;
  uint32_t interval;  // progress interval in rows, 0 for none
  ProgressCallback callback;
  ProgressInfo* info;

  // Calls the callback before destination row y when y is a multiple of the interval; false
  // when the user cancelled.
  bool RowProgress(uint32_t y) const {
    if (interval == 0 || y % interval != 0) {
      return true;
    }
    info->current = static_cast<int32_t>(y + 1);
    return callback(info);
  }
  const uint8_t* SourceRow(uint64_t row) const { return source + row * source_row; }
};

namespace resample {

ERetcode Nearest(const ResampleArgs& a);
ERetcode Bilinear(const ResampleArgs& a);
ERetcode Box(const ResampleArgs& a);
ERetcode Bilinear16(const ResampleArgs& a);
ERetcode Filtered(const ResampleArgs& a, int32_t mode);

// Four bytes blue, green, red, alpha of pixel `column` of the image row `row` for the generic
// depths: palette entries for 1, 4 and 8 bits, alpha 255 for 24 and 48 bits, high bytes for 48
// and 64.
void Fetch(const ResampleArgs& a, const uint8_t* row, uint64_t column, uint8_t out[4]);

}  // namespace resample
}  // namespace glib
