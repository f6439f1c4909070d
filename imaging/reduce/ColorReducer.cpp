// The colour reducer: octree statistics, reduction by smallest weight, nearest-colour search
// through the tree, plain and diffused mapping, packing.
#include "imaging/reduce/ColorReducer.h"

#include <cstring>
#include <new>

#include "imaging/base/RowConvert.h"

namespace glib {

// Discards earlier state and stores the settings; the tree itself is made by the first AddRow. A
// source palette must supply as many entries as source_palette_ holds, whatever the bit depth.
// black_first is cleared here, so set it after Init and before BuildPalette.
void ColorReducer::Init(int32_t width,
                        int32_t rows,
                        EFormat source_format,
                        const uint32_t* source_palette,
                        uint32_t colors,
                        uint32_t depth,
                        bool gray_output) {
  Reset();
  width_ = width > 0 ? width : 0;
  rows_ = rows > 0 ? rows : 0;
  bits_ = BitsPerPixel(source_format);
  bytes_per_pixel_ = bits_ / 8;
  // At least one colour: the reduction stops only when the leaves fit.
  max_colors_ = colors == 0 ? 1 : (colors > 256 ? 256 : colors);
  // Sources of 8 bits or less ignore the requested depth and use the full 8 levels.
  depth_request_ = bits_ > 8 ? depth : 8;
  gray_output_ = gray_output;
  black_first = false;
  invert_ = false;
  first_use_ = true;
  entries_ = 0;
  if (source_palette != nullptr) {
    std::memcpy(source_palette_, source_palette, sizeof(source_palette_));
  } else {
    std::memset(source_palette_, 0, sizeof(source_palette_));
  }
}

void ColorReducer::Reset() {
  delete[] cache_;
  cache_ = nullptr;
  delete[] errors_[0];
  delete[] errors_[1];
  errors_[0] = errors_[1] = nullptr;
  delete[] clamp_;
  clamp_ = nullptr;
  delete[] index_row_;
  index_row_ = nullptr;
  octree_.Free();
  first_use_ = true;
}

// A request of 0 or 1 means automatic: 16 colours give depth 1 + 2 = 3. first_use_ is cleared even
// if allocation fails, so later AddRow calls return false until Reset rather than trying again.
bool ColorReducer::CreateTree() {
  first_use_ = false;
  const uint32_t depth = depth_request_ <= 1 ? ColorOctree::AutomaticDepth(max_colors_, 2)
                                             : (depth_request_ > 8 ? 8 : depth_request_);
  return octree_.Create(depth, uint64_t(width_) * uint64_t(rows_));
}

void ColorReducer::Samples(const uint8_t* row,
                           uint32_t x,
                           uint32_t* a,
                           uint32_t* b,
                           uint32_t* c) const {
  switch (bits_) {
    case 4:
    case 8: {
      // The even pixel is the high nibble: byte 0xB4 holds index 11, then 4.
      const uint32_t i = bits_ == 8 ? row[x] : (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
      const uint32_t e = source_palette_[i];
      *a = e & 0xFF;
      *b = (e >> 8) & 0xFF;
      *c = (e >> 16) & 0xFF;
      return;
    }
    case 24:
    case 32: {
      const uint8_t* p = row + size_t{x} * bytes_per_pixel_;
      *a = p[0];
      *b = p[1];
      *c = p[2];
      return;
    }
    case 48:
    case 64: {
      // Keeps the second byte of each 16-bit sample, the high one in little-endian order; a fourth
      // sample is ignored.
      const uint8_t* p = row + size_t{x} * bytes_per_pixel_;
      *a = p[1];
      *b = p[3];
      *c = p[5];
      return;
    }
    default:
      *a = *b = *c = 0;
      return;
  }
}

bool ColorReducer::AddRow(const uint8_t* row) {
  if (first_use_ && !CreateTree()) {
    return false;
  }
  if (!octree_.created() || row == nullptr) {
    return false;
  }
  for (int32_t x = 0; x < width_; ++x) {
    uint32_t a, b, c;
    Samples(row, static_cast<uint32_t>(x), &a, &b, &c);
    if (!octree_.Add(a, b, c)) {
      return false;
    }
  }
  return true;
}

// palette_ is what pixels are matched against, while out is what the caller stores, and with gray
// output the two can differ. For gray output out needs room for two entries even when fewer are
// returned.
uint32_t ColorReducer::BuildPalette(uint32_t* out) {
  entries_ = 0;
  if (octree_.created()) {
    octree_.Reduce(max_colors_);
    entries_ = octree_.WritePalette(palette_);
  }
  // The luma of an entry (blue in its low byte), as every gray output weighs colours.
  auto gray = [](uint32_t e) {
    // The weights add up to 256, so white stays 255 after the shift.
    return (29 * (e & 0xFF) + 150 * ((e >> 8) & 0xFF) + 77 * ((e >> 16) & 0xFF)) >> 8;
  };
  invert_ = false;
  if (gray_output_ && entries_ == 2) {
    if (gray(palette_[0]) < gray(palette_[1])) {
      palette_[0] = 0xFF000000u;
      palette_[1] = 0xFFFFFFFFu;
      // The darker entry is index 0 here, but out starts with white unless black_first is set.
      // MapIndices then swaps 0 and 1 to match out.
      invert_ = !black_first;
    } else {
      palette_[0] = 0xFFFFFFFFu;
      palette_[1] = 0xFF000000u;
      invert_ = black_first;
    }
  }
  if (out != nullptr) {
    std::memcpy(out, palette_, size_t{entries_} * 4);
    if (gray_output_ && entries_ <= 2) {
      out[0] = black_first ? 0xFF000000u : 0xFFFFFFFFu;
      out[1] = black_first ? 0xFFFFFFFFu : 0xFF000000u;
    } else if (gray_output_) {
      for (uint32_t i = 0; i < entries_; ++i) {
        const uint32_t g = gray(out[i]);
        out[i] = (out[i] & 0xFF000000u) | g | (g << 8) | (g << 16);
      }
    }
  }
  return entries_;
}

// Call after BuildPalette, as entries_ decides whether the requested width fits: 4 bits hold 16
// entries, but 17 fall back to 8 bits. On failure index_row_ stays null, which makes MapIndices
// refuse rows.
bool ColorReducer::PrepareMapping(bool dither, uint32_t requested_bits) {
  delete[] cache_;
  delete[] errors_[0];
  delete[] errors_[1];
  delete[] clamp_;
  delete[] index_row_;
  cache_ = nullptr;
  errors_[0] = errors_[1] = nullptr;
  clamp_ = nullptr;
  index_row_ = nullptr;
  if (requested_bits == 1 && entries_ <= 2) {
    out_bits_ = 1;
  } else if (requested_bits == 2 && entries_ <= 4) {
    out_bits_ = 2;
  } else if (requested_bits == 4 && entries_ <= 16) {
    out_bits_ = 4;
  } else {
    out_bits_ = 8;
  }
  dither_ = dither;
  // One spare cell on each side lets errors spill past the row ends without a bounds test.
  const size_t cells = size_t(width_ + 2) * 3;
  // Plain mapping has a slot for every 24-bit colour (32 MB); dithering keeps six bits per sample
  // (512 KB).
  const size_t cache_size = dither ? size_t{1} << 18 : size_t{1} << 24;
  cache_ = new (std::nothrow) uint16_t[cache_size];
  if (cache_ == nullptr) {
    return false;
  }
  // 0xFFFF marks an empty slot; it cannot clash with a palette index, which is at most 255.
  std::memset(cache_, 0xFF, cache_size * 2);
  if (dither) {
    errors_[0] = new (std::nothrow) int32_t[cells]();
    errors_[1] = new (std::nothrow) int32_t[cells]();
    clamp_ = new (std::nothrow) uint8_t[768];
    if (errors_[0] == nullptr || errors_[1] == nullptr || clamp_ == nullptr) {
      return false;
    }
    for (int v = -256; v < 512; ++v) {
      clamp_[v + 256] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    row_counter_ = 0;
  }
  index_row_ = new (std::nothrow) uint8_t[size_t(width_) + 1];
  if (index_row_ == nullptr) {
    return false;
  }
  packed_bytes_ = static_cast<uint32_t>((uint64_t(width_) * out_bits_ + 7) / 8);
  return true;
}

// The tree is searched only for the first pixel of a colour; repeats come from the cache.
void ColorReducer::MapPlain(const uint8_t* row) {
  for (int32_t x = 0; x < width_; ++x) {
    uint32_t a, b, c;
    Samples(row, static_cast<uint32_t>(x), &a, &b, &c);
    uint16_t& slot = cache_[(a << 16) | (b << 8) | c];
    if (slot == 0xFFFF) {
      slot = static_cast<uint16_t>(Nearest(a, b, c));
    }
    index_row_[x] = static_cast<uint8_t>(slot);
  }
}

// Diffuses errors in sixteenths, 7 ahead and 3, 5, 1 into the next row, alternating direction.
// Rows must come in order, since the two error buffers swap roles with row_counter_. The first row
// runs right to left.
void ColorReducer::MapDither(const uint8_t* row) {
  const bool odd = (row_counter_ & 1) != 0;
  ++row_counter_;
  int32_t* read = odd ? errors_[0] : errors_[1];
  int32_t* write = odd ? errors_[1] : errors_[0];
  const int dir = odd ? 1 : -1;
  // The edge cells only receive errors; clear them so that they never grow without bound.
  const size_t last = size_t(width_) + 1;
  for (int k = 0; k < 3; ++k) {
    read[k] = read[3 * last + k] = 0;
    write[k] = write[3 * last + k] = 0;
  }
  const uint8_t* clamp = clamp_ + 256;
  int32_t x = odd ? 0 : width_ - 1;
  for (int32_t n = 0; n < width_; ++n, x += dir) {
    uint32_t s[3];
    Samples(row, static_cast<uint32_t>(x), &s[0], &s[1], &s[2]);
    int32_t* cell = read + 3 * size_t(x + 1);
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
      int32_t e = (cell[k] + 8) >> 4;
      int32_t t = static_cast<int32_t>(s[k]) + e;
      // A cell collects at most 16 x 255 in sixteenths, so e stays within -255..255 and the sum
      // fits the 768-entry table.
      t = t < -256 ? -256 : (t > 511 ? 511 : t);
      v[k] = clamp[t];
    }
    // Values sharing their top six bits share a slot, so 100 and 103 both take the index found for
    // whichever came first.
    uint16_t& slot = cache_[((v[0] >> 2) << 12) | ((v[1] >> 2) << 6) | (v[2] >> 2)];
    if (slot == 0xFFFF) {
      slot = static_cast<uint16_t>(Nearest(v[0], v[1], v[2]));
    }
    const uint32_t index = slot;
    index_row_[x] = static_cast<uint8_t>(index);
    const uint32_t e = palette_[index & 0xFF];
    int32_t* next_read = cell + 3 * ptrdiff_t{dir};
    int32_t* w = write + 3 * size_t(x + 1);
    for (int k = 0; k < 3; ++k) {
      // The error is taken from the clamped value, so the part cut off is dropped. With v = 100
      // and entry 90, d = 10 puts 70 ahead, which alone adds (70 + 8) >> 4 = 4 to the next pixel.
      const int32_t d = static_cast<int32_t>(v[k]) - static_cast<int32_t>((e >> (8 * k)) & 0xFF);
      // Emptied after use because this buffer collects the errors of the next row.
      cell[k] = 0;
      next_read[k] += 7 * d;
      w[k - 3 * dir] += 3 * d;
      w[k] += 5 * d;
      w[k + 3 * dir] += d;
    }
  }
}

// The first pixel goes into the highest bits and the last byte is padded with zeros: 4-bit indices
// 1, 2, 3 become 0x12, 0x30. dest may be index_row_, as a byte is written only after its pixels
// are read.
void ColorReducer::Pack(uint8_t* dest) const {
  const auto width = static_cast<uint32_t>(width_);
  if (out_bits_ == 8) {
    if (dest != index_row_) {
      std::memmove(dest, index_row_, width);
    }
    return;
  }
  const uint32_t per_byte = 8 / out_bits_;
  uint32_t x = 0;
  uint32_t o = 0;
  while (x < width) {
    uint32_t byte = 0;
    for (uint32_t k = 0; k < per_byte; ++k, ++x) {
      byte <<= out_bits_;
      if (x < width) {
        byte |= index_row_[x];
      }
    }
    dest[o++] = static_cast<uint8_t>(byte);
  }
}

bool ColorReducer::MapIndices(const uint8_t* row) {
  if (index_row_ == nullptr || !octree_.created() || row == nullptr) {
    return false;
  }
  if (dither_) {
    MapDither(row);
  } else {
    MapPlain(row);
  }
  // Swapped only after mapping, because dithering looks up palette_ with the unswapped index.
  if (invert_) {
    for (int32_t x = 0; x < width_; ++x) {
      index_row_[x] = index_row_[x] == 0 ? 1 : 0;
    }
  }
  return true;
}

uint8_t* ColorReducer::MapRow(uint8_t* row) {
  if (!MapIndices(row)) {
    return nullptr;
  }
  // Output needs at most one byte per pixel, so it fits in a source row of three or more.
  // Otherwise the result is index_row_, which the next mapped row overwrites.
  if (!dither_ && bits_ >= 24) {
    Pack(row);
    return row;
  }
  Pack(index_row_);
  return index_row_;
}

uint8_t* ColorReducer::MapRowTo(uint8_t* dest, uint8_t* row) {
  if (!MapIndices(row)) {
    return nullptr;
  }
  Pack(index_row_);
  // Without dest the source row is overwritten and must hold packed_bytes_, which for a 4-bit
  // source mapped to 8 bits is about twice its pixel data.
  uint8_t* target = dest != nullptr ? dest : row;
  std::memcpy(target, index_row_, packed_bytes_);
  return target;
}

}  // namespace glib
