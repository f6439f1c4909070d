// Whole-image quantisers: build an adaptive palette of at most 256 colours for a complete
// pixel buffer in one call and write one palette index byte per pixel. Both use the colour
// octree of the colour reducer; they differ from it in mapping (a cell-index road besides the
// nearest search), in the diffusion's rounding and cache, and in the two-colour gray rule.
//
// glib::OctreeQuantizer takes 8-bit images whose values index a 256-entry colour table;
// glib::DitherQuantizer takes 24-, 32-, 48- and 64-bit images and reports progress.
// Calling order for both: construct, set the public fields, Quantize once. The node pool is
// freed before Quantize returns.
#pragma once

#include <cstdint>

#include "imaging/base/Progress.h"

namespace glib {

// Options shared by both quantisers.
struct QuantizeOptions {
  // 0 or 1: automatic (one level shallower with search off); 2..8 as given; more gives 8.
  uint32_t depth = 0;
  // Map with serpentine Floyd-Steinberg error diffusion.
  bool dither = false;
  // With exactly 2 requested colours: a black and white palette.
  bool gray = false;
  // On: pixels map to the nearest palette colour. Off: each pixel takes the index of the
  // octree cell that absorbed it.
  bool search = false;
  // For the two-colour rule: black is entry 0.
  bool black_first = false;
};

class OctreeQuantizer {
 public:
  OctreeQuantizer(uint32_t depth, bool dither, bool gray, bool search);

  // source: height rows of width 8-bit values, each standing for table[value] (samples are
  // its bytes 0, 1, 2). Rows are width bytes, or a multiple of 4 bytes when aligned. Writes
  // the indices to output (same stride rule; padding bytes are left as they are, except that
  // the two-colour inversion flips them too) and the palette to palette (256 entries, written
  // in place). Returns the colour count, or -1 when the octree cannot be allocated or an
  // argument is unusable.
  int32_t Quantize(const uint8_t* source,
                   int32_t width,
                   int32_t height,
                   bool source_aligned,
                   const uint32_t* table,
                   uint8_t* output,
                   uint32_t* palette,
                   uint32_t colors,
                   bool output_aligned);

  // Set by the caller after construction.
  bool black_first = false;

 private:
  QuantizeOptions options_;
};

// Progress function of glib::DitherQuantizer: phase 30 during the statistics, 100 during the
// reduction; false cancels.
using QuantizeProgressFn = bool (*)(void* user, uint32_t phase, uint32_t percent);

struct QuantizeRequest {
  const uint8_t* source = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bits = 0;  // 24, 32, 48 or 64
  bool source_aligned = false;
  // In: the output buffer (height x output stride bytes), unless the quantiser allocates it;
  // out with allocate-output: the new buffer, released with glib::MemDelete.
  uint8_t** output = nullptr;
  uint32_t* palette = nullptr;  // 256 entries, written in place
  uint32_t colors = 256;
  bool output_aligned = false;
  QuantizeProgressFn progress = nullptr;
};

class DitherQuantizer {
 public:
  DitherQuantizer(uint32_t depth,
                  bool dither,
                  bool gray,
                  bool search,
                  void* progress_user,
                  bool allocate_output);

  // Returns the colour count, or -1 for an unsupported bits value, an unusable argument, a
  // failed allocation or a cancel from the progress function.
  int32_t Quantize(const QuantizeRequest& request);

  // Set by the caller after construction.
  bool black_first = false;
  // 32- and 64-bit sources: only pixels with an alpha of at least half count in the palette.
  bool alpha_aware = false;

 private:
  QuantizeOptions options_;
  void* progress_user_;
  bool allocate_output_;
};

// The user record of QuantizeProgressAdapter.
struct QuantizeProgressRecord {
  ProgressCallback callback = nullptr;
  ProgressInfo* info = nullptr;
  uint8_t* cancelled = nullptr;
};

// Forwards quantiser progress to a progress callback: sets the info's current value to
// percent + 1, calls the callback and, when it answers false, sets the cancelled byte to 1.
// Returns the callback's answer.
bool QuantizeProgressAdapter(void* user, uint32_t phase, uint32_t percent);

}  // namespace glib
