/*
 * Works on caller-owned buffers in two groups. DrawGifFrame and FillGifRect write 32-bit colours
 * into a row-packed canvas and clip only at its right and bottom edges, since descriptor offsets
 * are unsigned. PackGIFPalette and CropGIFFrames rewrite 8-bit indices in place, and cropping
 * compares indices rather than colours, so its frames must already share one table.
 */
#include "imaging/formats/gif/GifFrames.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace glib {

void DrawGifFrame(uint32_t* canvas,
                  uint32_t canvas_width,
                  uint32_t canvas_height,
                  const uint8_t* frame,
                  const GifDescriptor& d,
                  const uint32_t* table,
                  int transparent_index) {
  // Without this return, dst would be formed past the end of its canvas row.
  if (d.left >= canvas_width)
    return;
  for (uint32_t y = 0; y < d.height && d.top + y < canvas_height; ++y) {
    // The source stride is the full frame width even when the right side is clipped.
    const uint8_t* src = frame + size_t{y} * d.width;
    uint32_t* dst = canvas + size_t{d.top + y} * canvas_width + d.left;
    for (uint32_t x = 0; x < d.width && d.left + x < canvas_width; ++x) {
      // Indices are 0 to 255, so a transparent_index of -1 matches none and every pixel is drawn.
      if (static_cast<int>(src[x]) != transparent_index) {
        dst[x] = table[src[x]];
      }
    }
  }
}

void FillGifRect(uint32_t* canvas,
                 uint32_t canvas_width,
                 uint32_t canvas_height,
                 const GifDescriptor& d,
                 uint32_t color) {
  for (uint32_t y = d.top; y < d.top + d.height && y < canvas_height; ++y) {
    uint32_t* row = canvas + size_t{y} * canvas_width;
    for (uint32_t x = d.left; x < d.left + d.width && x < canvas_width; ++x) {
      row[x] = color;
    }
  }
}

// All 256 table entries are read, used or not. With red at 1 and 3, blue at 2 and pixels {3, 2,
// 3}, entry 3 merges into 1, the table starts red, blue, the pixels become {0, 1, 0} and 2 is
// returned.
uint32_t PackGIFPalette(uint8_t* pixels, size_t count, uint32_t* table) {
  bool used[256] = {};
  for (size_t i = 0; i < count; ++i) {
    used[pixels[i]] = true;
  }
  // Each entry goes to the first entry of its colour.
  uint8_t merge[256];
  for (int i = 0; i < 256; ++i) {
    merge[i] = static_cast<uint8_t>(i);
    for (int j = 0; j < i; ++j) {
      // The top byte is ignored; the merged colour keeps that of its first entry.
      if ((table[j] & 0xFFFFFF) == (table[i] & 0xFFFFFF)) {
        merge[i] = static_cast<uint8_t>(j);
        break;
      }
    }
  }
  bool kept[256] = {};
  for (int i = 0; i < 256; ++i) {
    if (used[i]) {
      // Marks the first entry of the colour, which may itself have no pixel.
      kept[merge[i]] = true;
    }
  }
  uint8_t slot[256] = {};
  uint32_t packed[256] = {};
  uint32_t n = 0;
  for (int i = 0; i < 256; ++i) {
    if (kept[i]) {
      slot[i] = static_cast<uint8_t>(n);
      packed[n++] = table[i];
    }
  }
  for (size_t i = 0; i < count; ++i) {
    pixels[i] = slot[merge[pixels[i]]];
  }
  std::memcpy(table, packed, n * sizeof(uint32_t));
  return n;
}

ERetcode CropGIFFrames(GifCropFrame* frames,
                       size_t count,
                       uint32_t canvas_width,
                       uint32_t canvas_height) {
  if (count == 0) {
    return kRCOK;
  }
  // 0x100 marks canvas that no frame has drawn: it never equals a pixel.
  constexpr uint16_t kUndrawn = 0x100;
  const size_t area = size_t{canvas_width} * canvas_height;
  std::unique_ptr<uint16_t[]> canvas(new (std::nothrow) uint16_t[area]);
  if (!canvas) {
    return kOMEM;
  }
  std::fill(canvas.get(), canvas.get() + area, kUndrawn);
  const auto paint = [&](const GifCropFrame& f) {
    for (int32_t y = 0; y < f.height; ++y) {
      for (int32_t x = 0; x < f.width; ++x) {
        const int64_t cx = int64_t{f.left} + x;
        const int64_t cy = int64_t{f.top} + y;
        if (cx < canvas_width && cy < canvas_height) {
          canvas[size_t(cy) * canvas_width + size_t(cx)] = f.pixels[size_t(y) * f.width + x];
        }
      }
    }
  };
  // A pixel off the canvas counts as different, so it is never trimmed; the bounds test must
  // precede the lookup.
  const auto same = [&](const GifCropFrame& f, int32_t x, int32_t y) {
    const int64_t cx = int64_t{f.left} + x;
    const int64_t cy = int64_t{f.top} + y;
    return cx < canvas_width && cy < canvas_height &&
           canvas[size_t(cy) * canvas_width + size_t(cx)] == f.pixels[size_t(y) * f.width + x];
  };
  paint(frames[0]);
  for (size_t i = 1; i < count; ++i) {
    GifCropFrame& f = frames[i];
    const auto row_same = [&](int32_t y) {
      for (int32_t x = 0; x < f.width; ++x) {
        if (!same(f, x, y))
          return false;
      }
      return true;
    };
    const auto column_same = [&](int32_t x, int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        if (!same(f, x, y))
          return false;
      }
      return true;
    };
    int32_t top = 0;
    while (top < f.height && row_same(top))
      ++top;
    if (top == f.height) {
      // The canvas already shows this frame, so it needs no paint.
      f.height = 0;  // nothing changed
      continue;
    }
    int32_t bottom = 0;
    while (bottom < f.height - top && row_same(f.height - 1 - bottom))
      ++bottom;
    const int32_t y0 = top;
    const int32_t y1 = f.height - bottom;
    int32_t left = 0;
    // Only the remaining rows are compared. They hold a difference, so at least one column
    // survives.
    while (left < f.width && column_same(left, y0, y1))
      ++left;
    int32_t right = 0;
    while (right < f.width - left && column_same(f.width - 1 - right, y0, y1))
      ++right;
    if (top != 0 || bottom != 0 || left != 0 || right != 0) {
      const int32_t new_width = f.width - left - right;
      const int32_t new_height = y1 - y0;
      for (int32_t y = 0; y < new_height; ++y) {
        // Rows close up to the new width, front to back, so no unread row is overwritten. A
        // 10-wide frame with top 2 and left 3 moves its first row from offset 23 to 0.
        std::memmove(f.pixels + size_t(y) * new_width, f.pixels + size_t(y + y0) * f.width + left,
                     size_t(new_width));
      }
      f.left += left;
      f.top += top;
      f.width = new_width;
      f.height = new_height;
    }
    // The trimmed edges already match the canvas, so painting the cropped rectangle completes the
    // picture for the next frame.
    paint(f);
  }
  return kRCOK;
}

}  // namespace glib
