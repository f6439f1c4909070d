// Frame arithmetic of the GIF reader and writer on plain buffers: drawing frames onto a
// composition canvas, packing a colour table, and cropping animation frames to what changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/formats/gif/GifRead.h"

namespace glib {

// Draws a frame's indices through its table at the descriptor's position; pixels of the
// transparent index (when >= 0) leave the canvas as it is. Clipped to the canvas.
void DrawGifFrame(uint32_t* canvas,
                  uint32_t canvas_width,
                  uint32_t canvas_height,
                  const uint8_t* frame,
                  const GifDescriptor& d,
                  const uint32_t* table,
                  int transparent_index);
// Fills the descriptor's rectangle (clipped) with a colour.
void FillGifRect(uint32_t* canvas,
                 uint32_t canvas_width,
                 uint32_t canvas_height,
                 const GifDescriptor& d,
                 uint32_t color);

// Merges table entries of equal colour (the first entry of a colour stays), drops entries no
// pixel uses, moves the kept ones to the front in their order and rewrites the pixels.
// Returns the number of kept entries.
uint32_t PackGIFPalette(uint8_t* pixels, size_t count, uint32_t* table);

// One animation frame on the shared table: its pixel buffer (width x height, rows packed) and
// its place on the canvas.
struct GifCropFrame {
  uint8_t* pixels = nullptr;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Reduces every frame after the first to the rectangle that differs from the picture the
// frames before it left; a frame equal to it ends with no rows. Canvas area no frame has drawn
// yet counts as differing. "OMEM" when the canvas cannot be allocated.
ERetcode CropGIFFrames(GifCropFrame* frames,
                       size_t count,
                       uint32_t canvas_width,
                       uint32_t canvas_height);

}  // namespace glib
