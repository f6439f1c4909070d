// The PNG save exports' shared steps and the pixmap saver of the format registry.
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/formats/png/PngWriter.h"

namespace glib {

struct PixmapSaveContext;
class XNGSave;

// Makes the context's output hold `bytes` after its outputStart, asking the disk-full question
// through the progress callback when the output has a name: false from the callback tries
// again, true gives up ("WERR").
ERetcode ReserveOutput(PixmapSaveContext* ctx, uint64_t bytes);

// The value of pixel n of a row packed most significant bits first: 1, 2, 4 and 8 bits, 24
// bits as b0 + 256 b1 + 65536 b2, 32 bits as the word; 0 for other sizes.
uint32_t GetPixelValue(const uint8_t* row, uint32_t bits_per_pixel, uint64_t n);

// Accumulates the mean alpha of the source pixels per palette index; Finish gives the
// transparency table without its trailing run of 255.
class AlphaByIndex {
 public:
  // source: RGBA32 or RGBA64 pixels; indices: the reduced row at `index_bits`.
  void AddRow(const uint8_t* source,
              bool sixteen_bit,
              const uint8_t* indices,
              uint32_t index_bits,
              uint32_t width);
  // Fills the writer's table and length.
  void Finish(XNGWriter* writer) const;

 private:
  uint64_t sum_[256] = {};
  uint64_t count_[256] = {};
};

// Writes one "tEXt" per key/value pair when both lists have the same, non-zero count.
ERetcode WritePngTexts(XNGWriter* writer, const XNGSave& options);

ERetcode SavePNGPixmapData(PixmapSaveContext* ctx);

}  // namespace glib
