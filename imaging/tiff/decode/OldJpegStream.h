// The rebuilding of a complete JPEG stream (ITU-T T.81) from the pieces that old-style TIFF
// JPEG (Compression 6) spreads over the file: an interchange-format block with the strip's
// entropy data, or the quantisation and Huffman tables listed by offset.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/Retcode.h"

class VStream;

namespace glib::Libtiff {

class Parser;

struct OldJpegTables {
  // JPEGInterchangeFormat (513) and its length (514, 0 when absent), file offsets from the
  // TIFF data's base.
  uint64_t interchange_offset = 0;
  uint64_t interchange_length = 0;
  bool has_interchange = false;
  // JPEGQTables (519), JPEGDCTables (520), JPEGACTables (521).
  std::vector<uint64_t> q_tables;
  std::vector<uint64_t> dc_tables;
  std::vector<uint64_t> ac_tables;
  // The first component's sampling factors, horizontal x 16 + vertical (YCbCrSubSampling).
  uint8_t sampling = 0x22;
  uint32_t samples_per_pixel = 1;
  uint32_t bits_per_sample = 8;
  // The strip's or tile's size in pixels: its frame header's lines and samples per line.
  uint32_t width = 0;
  uint32_t height = 0;
};

// Builds the stream of one strip into `out`. `file` is the TIFF file, `base` the position of
// its header; `strip` the strip's bytes; `sos` keeps the first strip's scan header for the
// later strips of an interchange-format image. "BADI" when a block or table lies outside the
// file or cannot be read, "UNSF" for more than 4 components or a precision other than 8 or 12.
ERetcode BuildOldJpegStream(VStream* file,
                            uint64_t base,
                            const OldJpegTables& tables,
                            const std::vector<uint8_t>& strip,
                            std::vector<uint8_t>* sos,
                            std::vector<uint8_t>* out);

// Old-style JPEG files whose table offsets (519, 520, 521) miss their tables: for every
// Compression 6 directory with an interchange block, the offsets are moved by the distance
// from the listed first quantisation table to the one in the block's DQT segment. Lists
// stored past the end of the file are read again from the moved position.
void RepairJpegTableOffsets(Parser& parser);

}  // namespace glib::Libtiff
