// The whole-image quantisers: octree statistics over the buffer, reduction, palette, the
// two-colour gray rule, mapping by nearest search, cell index or serpentine Floyd-Steinberg
// diffusion, and the final black/white inversion.
#include "imaging/color/OctreeQuantizer.h"

#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/system/Memory.h"
#include "imaging/reduce/ColorOctree.h"

namespace glib {

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Diffusion cache: 6 bits per sample; all bits set marks an unknown cell.
constexpr size_t kCacheEntries = size_t{1} << 18;
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// Row geometry of one quantiser call.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t source_stride = 0;
  size_t output_stride = 0;
  size_t output_size = 0;
};

// Rows of `bits`-bit pixels: packed to whole bytes, or rounded down to a multiple of 4 bytes
// after adding 31 bits. 0 when the stride does not fit in memory.
size_t Stride(uint64_t width, uint64_t bits, bool aligned) {
  const uint64_t stride =
      aligned ? ((width * bits + 31) / 8) & ~uint64_t{3} : (width * bits + 7) / 8;
  return stride > (uint64_t{1} << 40) ? 0 : static_cast<size_t>(stride);
}

// Fills the geometry; false for negative sizes or a buffer too large to address.
bool MakeLayout(int32_t width,
                int32_t height,
                uint32_t bits,
                bool source_aligned,
                bool output_aligned,
                Layout* layout) {
  if (width < 0 || height < 0) {
    return false;
  }
  layout->width = static_cast<uint32_t>(width);
  layout->height = static_cast<uint32_t>(height);
  layout->source_stride = Stride(layout->width, bits, source_aligned);
  layout->output_stride = Stride(layout->width, 8, output_aligned);
  if (width > 0 && (layout->source_stride == 0 || layout->output_stride == 0)) {
    return false;
  }
  const uint64_t size = uint64_t{layout->height} * layout->output_stride;
  if (size > (uint64_t{1} << 40)) {
    return false;
  }
  layout->output_size = static_cast<size_t>(size);
  return true;
}

uint32_t ResolveDepth(uint32_t request, uint32_t colors, bool search) {
  if (request <= 1) {
    return ColorOctree::AutomaticDepth(colors, search ? 2 : 1);
  }
  return request > 8 ? 8 : request;
}

// Brightness of the two-colour rule; byte 0 (blue in storage order) takes the weight 77.
uint32_t Brightness(uint32_t e) {
  return (77 * (e & 0xFF) + 150 * ((e >> 8) & 0xFF) + 29 * ((e >> 16) & 0xFF)) >> 8;
}

// Samples of 8-bit values through a colour table.
struct TableSamples {
  const uint32_t* table;
  void operator()(const uint8_t* row, uint32_t x, uint32_t s[3]) const {
    const uint32_t e = table[row[x]];
    s[0] = e & 0xFF;
    s[1] = (e >> 8) & 0xFF;
    s[2] = (e >> 16) & 0xFF;
  }
};

// Samples of 8-bit (offsets 0, 1, 2) or the high bytes of 16-bit (1, 3, 5) channels.
struct DirectSamples {
  uint32_t bytes_per_pixel;
  uint32_t first;  // 0 or 1
  uint32_t step;   // 1 or 2
  void operator()(const uint8_t* row, uint32_t x, uint32_t s[3]) const {
    const uint8_t* p = row + size_t{x} * bytes_per_pixel + first;
    s[0] = p[0];
    s[1] = p[step];
    s[2] = p[size_t{2} * step];
  }
};

// The part of a quantiser call after the statistics: palette, two-colour rule, mapping and
// inversion. Returns the colour count.
class Finisher {
 public:
  Finisher(const ColorOctree& tree, const QuantizeOptions& options, uint32_t* palette)
      : tree_(tree), options_(options), palette_(palette) {}

  // Applies the two-colour rule to the written palette and chooses the mapping road.
  void TwoColourRule(uint32_t requested) {
    search_ = options_.search;
    invert_ = false;
    if (!options_.gray || requested != 2) {
      return;
    }
    // Entry 1 may still hold the caller's colour when one colour resulted.
    if (Brightness(palette_[0]) < Brightness(palette_[1])) {
      palette_[0] = kBlack;
      palette_[1] = kWhite;
      invert_ = !options_.black_first;
    } else {
      palette_[0] = kWhite;
      palette_[1] = kBlack;
      invert_ = options_.black_first;
    }
    // Pixels keep the cell they fell in; only its colour changed.
    search_ = false;
  }

  template <class Samples>
  void Map(const Samples& samples,
           const uint8_t* source,
           const Layout& layout,
           uint8_t* output,
           bool diffuse) {
    if (diffuse && MapDiffused(samples, source, layout, output)) {
      return;
    }
    for (uint32_t y = 0; y < layout.height; ++y) {
      const uint8_t* row = source + y * layout.source_stride;
      uint8_t* out = output + y * layout.output_stride;
      for (uint32_t x = 0; x < layout.width; ++x) {
        uint32_t s[3];
        samples(row, x, s);
        out[x] = static_cast<uint8_t>(Lookup(s[0], s[1], s[2]));
      }
    }
  }

  // Swaps entries 0 and 1 and flips every output byte between 0 and 1, padding included.
  void Invert(uint8_t* output, size_t size) {
    if (!invert_) {
      return;
    }
    const uint32_t first = palette_[0];
    palette_[0] = palette_[1];
    palette_[1] = first;
    for (size_t i = 0; i < size; ++i) {
      output[i] = output[i] == 0 ? 1 : 0;
    }
  }

 private:
  uint32_t Lookup(uint32_t a, uint32_t b, uint32_t c) const {
    return (search_ ? tree_.Nearest(a, b, c, palette_) : tree_.CellIndex(a, b, c, palette_)) & 0xFF;
  }

  // Serpentine Floyd-Steinberg diffusion in sixteenths; the first row runs right to left.
  // False (nothing written) when its buffers cannot be had.
  template <class Samples>
  bool MapDiffused(const Samples& samples,
                   const uint8_t* source,
                   const Layout& layout,
                   uint8_t* output) {
    const size_t cells = (size_t{layout.width} + 2) * 3;
    std::unique_ptr<uint32_t[]> cache(new (std::nothrow) uint32_t[kCacheEntries]);
    std::unique_ptr<int32_t[]> rows[2] = {
        std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[cells]()),
        std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[cells]())};
    if (cache == nullptr || rows[0] == nullptr || rows[1] == nullptr) {
      return false;
    }
    std::memset(cache.get(), 0xFF, kCacheEntries * sizeof(uint32_t));
    const size_t last = size_t{layout.width} + 1;
    for (uint32_t y = 0; y < layout.height; ++y) {
      const bool odd = (y & 1) != 0;
      int32_t* read = odd ? rows[0].get() : rows[1].get();
      int32_t* write = odd ? rows[1].get() : rows[0].get();
      const int dir = odd ? 1 : -1;
      // The edge cells are never read; clearing them keeps them from growing without bound.
      for (size_t k = 0; k < 3; ++k) {
        read[k] = read[3 * last + k] = 0;
        write[k] = write[3 * last + k] = 0;
      }
      const uint8_t* row = source + y * layout.source_stride;
      uint8_t* out = output + y * layout.output_stride;
      int64_t x = odd ? 0 : int64_t{layout.width} - 1;
      for (uint32_t n = 0; n < layout.width; ++n, x += dir) {
        uint32_t s[3];
        samples(row, static_cast<uint32_t>(x), s);
        int32_t* cell = read + 3 * size_t(x + 1);
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) {
          // Truncated toward zero.
          const int32_t t = static_cast<int32_t>(s[k]) + (cell[k] + 8) / 16;
          v[k] = static_cast<uint32_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
        }
        uint32_t& slot = cache[((v[0] >> 2) << 12) | ((v[1] >> 2) << 6) | (v[2] >> 2)];
        if (slot == kUnknown) {
          slot = Lookup(v[0], v[1], v[2]);
        }
        out[x] = static_cast<uint8_t>(slot);
        const uint32_t e = palette_[slot];
        int32_t* next_read = cell + 3 * ptrdiff_t{dir};
        int32_t* w = write + 3 * size_t(x + 1);
        for (int k = 0; k < 3; ++k) {
          const int32_t d =
              static_cast<int32_t>(v[k]) - static_cast<int32_t>((e >> (8 * k)) & 0xFF);
          cell[k] = 0;
          next_read[k] += 7 * d;
          w[k - 3 * dir] += 3 * d;
          w[k] += 5 * d;
          w[k + 3 * dir] += d;
        }
      }
    }
    return true;
  }

  const ColorOctree& tree_;
  const QuantizeOptions& options_;
  uint32_t* palette_;
  bool search_ = false;
  bool invert_ = false;
};

}  // namespace

OctreeQuantizer::OctreeQuantizer(uint32_t depth, bool dither, bool gray, bool search) {
  options_.depth = depth;
  options_.dither = dither;
  options_.gray = gray;
  options_.search = search;
}

int32_t OctreeQuantizer::Quantize(const uint8_t* source,
                                  int32_t width,
                                  int32_t height,
                                  bool source_aligned,
                                  const uint32_t* table,
                                  uint8_t* output,
                                  uint32_t* palette,
                                  uint32_t colors,
                                  bool output_aligned) {
  Layout layout;
  if (source == nullptr || table == nullptr || output == nullptr || palette == nullptr ||
      !MakeLayout(width, height, 8, source_aligned, output_aligned, &layout)) {
    return -1;
  }
  options_.black_first = black_first;
  colors = colors > 256 ? 256 : colors;
  ColorOctree tree;
  if (!tree.Create(ResolveDepth(options_.depth, colors, options_.search),
                   uint64_t{layout.width} * layout.height)) {
    return -1;
  }
  const TableSamples samples{table};
  for (uint32_t y = 0; y < layout.height; ++y) {
    const uint8_t* row = source + y * layout.source_stride;
    for (uint32_t x = 0; x < layout.width; ++x) {
      uint32_t s[3];
      samples(row, x, s);
      if (!tree.Add(s[0], s[1], s[2])) {
        return -1;
      }
    }
  }
  tree.Reduce(colors);
  const uint32_t count = tree.WritePalette(palette);
  Finisher finisher(tree, options_, palette);
  finisher.TwoColourRule(colors);
  finisher.Map(samples, source, layout, output, options_.dither);
  finisher.Invert(output, layout.output_size);
  return static_cast<int32_t>(count);
}

DitherQuantizer::DitherQuantizer(uint32_t depth,
                                 bool dither,
                                 bool gray,
                                 bool search,
                                 void* progress_user,
                                 bool allocate_output)
    : progress_user_(progress_user), allocate_output_(allocate_output) {
  options_.depth = depth;
  options_.dither = dither;
  options_.gray = gray;
  options_.search = search;
}

namespace {

// Reduction progress: with excess = leaves - colours, a call before pass n whenever n is a
// multiple of excess / 100.
struct ReduceProgress {
  QuantizeProgressFn fn;
  void* user;
  int64_t excess;

  static bool BeforePass(void* self, uint32_t pass) {
    const auto* p = static_cast<const ReduceProgress*>(self);
    const int64_t every = p->excess / 100;
    if (p->fn == nullptr || every == 0 || pass % every != 0) {
      return true;
    }
    return p->fn(p->user, 100, static_cast<uint32_t>(int64_t{pass} * 70 / p->excess + 30));
  }
};

}  // namespace

int32_t DitherQuantizer::Quantize(const QuantizeRequest& request) {
  const uint32_t bits = request.bits;
  Layout layout;
  if ((bits != 24 && bits != 32 && bits != 48 && bits != 64) || request.source == nullptr ||
      request.output == nullptr || request.palette == nullptr ||
      (!allocate_output_ && *request.output == nullptr) ||
      !MakeLayout(request.width, request.height, bits, request.source_aligned,
                  request.output_aligned, &layout)) {
    return -1;
  }
  options_.black_first = black_first;
  const uint32_t colors = request.colors > 256 ? 256 : request.colors;
  uint32_t* palette = request.palette;
  const QuantizeProgressFn progress = request.progress;

  // An output buffer allocated here goes back to the caller only on success.
  uint8_t* output = *request.output;
  std::unique_ptr<uint8_t, void (*)(void*)> owned(nullptr, MemDelete);
  if (allocate_output_) {
    output = static_cast<uint8_t*>(MemNew(layout.output_size == 0 ? 1 : layout.output_size));
    if (output == nullptr) {
      return -1;
    }
    owned.reset(output);
    std::memset(output, 0, layout.output_size);
  }

  ColorOctree tree;
  if (!tree.Create(ResolveDepth(options_.depth, colors, options_.search),
                   uint64_t{layout.width} * layout.height)) {
    return -1;
  }
  const uint32_t bytes_per_pixel = bits / 8;
  const DirectSamples samples =
      bits <= 32 ? DirectSamples{bytes_per_pixel, 0, 1} : DirectSamples{bytes_per_pixel, 1, 2};

  // Statistics.
  const uint64_t pixels = uint64_t{layout.width} * layout.height;
  const uint32_t steps = progress != nullptr ? ProgressUpdates(pixels) : 0;
  const bool alpha = alpha_aware && (bits == 32 || bits == 64);
  if (!alpha) {
    uint64_t every = 0;
    if (steps != 0) {
      every = pixels / steps / layout.width;
      every = every != 0 ? every : layout.height / 2;
      every = every != 0 ? every : 1;
    }
    for (uint32_t y = 0; y < layout.height; ++y) {
      if (every != 0 && y % every == 0 &&
          !progress(progress_user_, 30, static_cast<uint32_t>(uint64_t{y} * 30 / layout.height))) {
        return -1;
      }
      const uint8_t* row = request.source + y * layout.source_stride;
      for (uint32_t x = 0; x < layout.width; ++x) {
        uint32_t s[3];
        samples(row, x, s);
        if (!tree.Add(s[0], s[1], s[2])) {
          return -1;
        }
      }
    }
  } else {
    const uint64_t every = steps != 0 ? (pixels / steps != 0 ? pixels / steps : 1) : 0;
    uint64_t position = 0;
    uint64_t counted = 0;
    for (uint32_t y = 0; y < layout.height; ++y) {
      const uint8_t* row = request.source + y * layout.source_stride;
      for (uint32_t x = 0; x < layout.width; ++x, ++position) {
        if (every != 0 && position % every == 0 &&
            !progress(progress_user_, 30, static_cast<uint32_t>(position * 30 / pixels))) {
          return -1;
        }
        const uint8_t* p = row + size_t{x} * bytes_per_pixel;
        const bool opaque = bits == 32 ? p[3] >= 128 : (p[6] | (p[7] << 8)) >= 0x7FFF;
        if (!opaque) {
          continue;
        }
        uint32_t s[3];
        samples(row, x, s);
        if (!tree.Add(s[0], s[1], s[2])) {
          return -1;
        }
        ++counted;
      }
    }
    if (counted == 0) {
      std::memset(output, 0, layout.output_size);
      palette[0] = 0;
      if (owned != nullptr) {
        *request.output = owned.release();
      }
      return 1;
    }
  }

  // Reduction.
  ReduceProgress reduce{progress, progress_user_,
                        int64_t{tree.leaf_count()} - int64_t{colors == 0 ? 1 : colors}};
  if (progress != nullptr && reduce.excess <= 0 && !progress(progress_user_, 100, 100)) {
    return -1;
  }
  if (!tree.Reduce(colors, &ReduceProgress::BeforePass, &reduce)) {
    return -1;
  }

  const uint32_t count = tree.WritePalette(palette);
  Finisher finisher(tree, options_, palette);
  const bool diffuse = options_.dither || !options_.search;
  finisher.TwoColourRule(colors);
  finisher.Map(samples, request.source, layout, output, diffuse);
  finisher.Invert(output, layout.output_size);
  if (owned != nullptr) {
    *request.output = owned.release();
  }
  return static_cast<int32_t>(count);
}

bool QuantizeProgressAdapter(void* user, uint32_t /*phase*/, uint32_t percent) {
  auto* record = static_cast<QuantizeProgressRecord*>(user);
  if (record == nullptr || record->callback == nullptr || record->info == nullptr) {
    return true;
  }
  record->info->current = static_cast<int32_t>(percent + 1);
  const bool answer = record->callback(record->info);
  if (!answer && record->cancelled != nullptr) {
    *record->cancelled = 1;
  }
  return answer;
}

}  // namespace glib
