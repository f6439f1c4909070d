// glib::ColorReducer: turns rows of 4-, 8-, 24-, 32-, 48- or 64-bit pixels into indices of an
// adaptive palette of at most 256 colours, packed at 1, 2, 4 or 8 bits. Two passes over the
// same rows: AddRow feeds a colour octree, BuildPalette reduces it to the wanted colours, then
// MapRow maps each row by nearest colour (cached per colour) or with serpentine
// Floyd-Steinberg diffusion (cached per 6-bit cell).
//
// Calling order: Init; AddRow per row, top to bottom; BuildPalette; PrepareMapping; MapRow or
// MapRowTo per row, top to bottom; Reset or destruction.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/reduce/ColorOctree.h"

namespace glib {

class ColorReducer {
 public:
  ColorReducer() = default;
  ColorReducer(int32_t width,
               int32_t rows,
               EFormat source_format,
               const uint32_t* source_palette,
               uint32_t colors,
               uint32_t depth,
               bool gray_output) {
    Init(width, rows, source_format, source_palette, colors, depth, gray_output);
  }
  ColorReducer(const ColorReducer&) = delete;
  ColorReducer& operator=(const ColorReducer&) = delete;
  ~ColorReducer() { Reset(); }

  // Starts over. colors is capped to 1..256; depth: 0 or 1 automatic, 2..8 as given, more
  // gives 8 (sources of 8 bits or fewer always use 8).
  void Init(int32_t width,
            int32_t rows,
            EFormat source_format,
            const uint32_t* source_palette,
            uint32_t colors,
            uint32_t depth,
            bool gray_output);
  // Adds one row of width pixels; false when the octree cannot grow (what was built stays
  // usable).
  bool AddRow(const uint8_t* row);
  // Reduces the tree, writes the palette (bytes 0, 1, 2 in source sample order, byte 3 255)
  // into out when given, and returns the number of colours.
  uint32_t BuildPalette(uint32_t* out);
  // Chooses the output bits (the request when the colours fit, else 8) and allocates the
  // mapping buffers; false when they cannot be had.
  bool PrepareMapping(bool dither, uint32_t requested_bits);
  // Maps one row. The result is the reducer's row buffer, except for plain mapping of 24 bits
  // or more, which writes over row and returns it.
  uint8_t* MapRow(uint8_t* row);
  // Maps one row and copies the packed result to dest (over row when dest is null).
  uint8_t* MapRowTo(uint8_t* dest, uint8_t* row);
  void Reset();

  // May be set before BuildPalette: two-colour gray palettes put black first.
  bool black_first = false;

  uint32_t output_bits() const { return out_bits_; }
  uint32_t packed_row_bytes() const { return packed_bytes_; }
  uint32_t color_count() const { return entries_; }
  uint32_t tree_depth() const { return octree_.depth(); }
  uint32_t node_count() const { return octree_.node_count(); }
  int32_t width() const { return width_; }

 private:
  bool CreateTree();
  uint32_t Nearest(uint32_t a, uint32_t b, uint32_t c) {
    return octree_.Nearest(a, b, c, palette_);
  }
  void Samples(const uint8_t* row, uint32_t x, uint32_t* a, uint32_t* b, uint32_t* c) const;
  void MapPlain(const uint8_t* row);
  void MapDither(const uint8_t* row);
  // The palette indices of the row into index_row_ (0 and 1 swapped where the two-colour
  // order asks for it); false before mapping is prepared or for no row.
  bool MapIndices(const uint8_t* row);
  void Pack(uint8_t* dest) const;

  int32_t width_ = 0;
  int32_t rows_ = 0;
  uint32_t bits_ = 0;
  uint32_t bytes_per_pixel_ = 0;
  uint32_t source_palette_[256] = {};
  uint32_t max_colors_ = 256;
  uint32_t depth_request_ = 0;
  bool gray_output_ = false;
  bool first_use_ = true;

  ColorOctree octree_;

  uint32_t palette_[256] = {};
  uint32_t entries_ = 0;

  uint32_t out_bits_ = 8;
  uint32_t packed_bytes_ = 0;
  bool dither_ = false;
  bool invert_ = false;
  int32_t row_counter_ = 0;
  uint16_t* cache_ = nullptr;
  int32_t* errors_[2] = {nullptr, nullptr};
  uint8_t* clamp_ = nullptr;  // index v + 256 for v in -256..511
  uint8_t* index_row_ = nullptr;
};

}  // namespace glib
