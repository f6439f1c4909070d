// The converters of grey and bilevel (Photometric 0, 1, 4), palette (3) and raw samples, and
// the reduced-size sink they share with the colour converters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/tiff/read/Convert.h"
#include "imaging/tiff/read/Reader.h"
#include "imaging/tiff/read/Samples.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kColorMap = 320;
constexpr uint16_t kTileWidth = 322;

// The copy kinds move source bits or bytes unchanged. The others unpack a row first, to one grey
// byte or to grey repeated over the colour channels, with or without alpha.
enum GrayKind { kGrayCopy1, kGrayCopy8, kGrayFloat, kGrayTo8, kGrayTo48, kGrayToRgba };
// The first two keep the file's packed indexes, the third widens or picks out indexes into bytes,
// and the last replaces each index by its colour.
enum PaletteKind { kPaletteCopy8, kPaletteCopy4, kPaletteIndex, kPaletteLookup };

void Put16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

// Copies `width` 1-bit pixels to bit position x of the destination row.
void CopyBits(uint8_t* dst, uint32_t x, const uint8_t* src, uint32_t width) {
  if (x % 8 == 0) {
    // Whole bytes are copied and the tail goes bit by bit, so pixels already present in the last
    // byte survive: a width of 20 copies 2 bytes and then sets 4 bits.
    const uint32_t whole = width / 8;
    std::memcpy(dst + x / 8, src, whole);
    for (uint32_t i = whole * 8; i < width; ++i) {
      const uint32_t bit = (src[i / 8] >> (7 - i % 8)) & 1;
      const uint32_t at = x + i;
      dst[at / 8] = static_cast<uint8_t>((dst[at / 8] & ~(0x80 >> (at % 8))) | bit << (7 - at % 8));
    }
    return;
  }
  // Off a byte boundary every bit moves alone. With x = 3, source bit 0 lands under mask 0x10 of
  // byte 0, and the three bits before it are kept.
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t bit = (src[i / 8] >> (7 - i % 8)) & 1;
    const uint32_t at = x + i;
    dst[at / 8] = static_cast<uint8_t>((dst[at / 8] & ~(0x80 >> (at % 8))) | bit << (7 - at % 8));
  }
}

}  // namespace

void MakeGreyRamp(uint32_t* palette, uint32_t count, bool ascending) {
  for (uint32_t i = 0; i < count; ++i) {
    // Four entries give 0, 85, 170 and 255. A single entry is set to 255 so that count - 1 is
    // never a zero divisor.
    const uint32_t v = count > 1 ? i * 255 / (count - 1) : 255;
    const uint32_t g = ascending ? v : 255 - v;
    palette[i] = 0xFF000000u | g << 16 | g << 8 | g;
  }
}

// Sets the sizes and the step but leaves the counters seen, written and next_row alone, so a sink
// serves one image. Sources deeper than 8 bits get no palette.
void ReducedRowSink::Init(int32_t requested_w,
                          int32_t requested_h,
                          int32_t source_w,
                          int32_t source_h,
                          uint32_t bits,
                          bool ascending_grey) {
  requested_width = requested_w;
  requested_height = requested_h;
  width = source_w;
  height = source_h;
  source_bits = bits;
  if (bits <= 8)
    MakeGreyRamp(palette, 1u << bits, ascending_grey);
  // 100 source rows for 40 wanted ones give a step of 2.5.
  row_step = static_cast<float>(source_h) / static_cast<float>(requested_h);
}

// Prepares one chosen source row and resamples it to the requested width in the next free
// destination row. The counters move only after the resampler succeeds, so written always equals
// the number of finished rows.
bool ReducedRowSink::PutRow(const uint8_t* row, uint8_t* destination, uint64_t stride) {
  if (written >= requested_height)
    return false;
  const uint8_t* source = row;
  const auto w = static_cast<uint32_t>(width);
  if (prepare == Prepare::kHighBytes) {
    for (uint32_t x = 0; x < w; ++x)
      buffer[x] = row[size_t{x} * 2];
    source = buffer.data();
  } else if (prepare == Prepare::kCmyk) {
    // Uses the same ink formula as the full-size conversion and stores blue first with full alpha,
    // so these rows need no exchange of red and blue afterwards.
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = row + size_t{x} * 4;
      const uint32_t k = 255 - s[3];
      buffer[size_t{x} * 4] = static_cast<uint8_t>((255 - s[2]) * k / 255);
      buffer[size_t{x} * 4 + 1] = static_cast<uint8_t>((255 - s[1]) * k / 255);
      buffer[size_t{x} * 4 + 2] = static_cast<uint8_t>((255 - s[0]) * k / 255);
      buffer[size_t{x} * 4 + 3] = 255;
    }
    source = buffer.data();
  }
  uint8_t* out = destination + uint64_t(written) * stride;
  if (!resampler
           .Resample(source, width, 1, source_bits, palette, false, out, requested_width, 1, false)
           .ok()) {
    return false;
  }
  // Works on four-byte pixels, which is why the callers of the reduced path ask LoadRaster for
  // kRgba32.
  for (int32_t x = 0; x < requested_width; ++x) {
    uint8_t* px = out + size_t(x) * 4;
    if (swap_red_blue)
      std::swap(px[0], px[2]);
  }
  ++written;
  next_row += row_step;
  return written < requested_height;
}

void Reader::RowReduced(const RowPiece& piece, void* user) {
  auto* st = static_cast<ConvertState*>(user);
  ReducedRowSink& sink = *st->sink;
  for (int32_t r = 0; r < piece.height; ++r) {
    // Rows are numbered by this running count across pieces and not by piece.y, so the pieces have
    // to arrive from top to bottom, each as wide as the image.
    const int32_t index = sink.seen++;
    // A row is used when its number equals the whole part of next_row: a step of 2.5 picks rows 0,
    // 2, 5 and 7. As each row is offered once, the scheme needs a step of at least 1.
    if (index != static_cast<int32_t>(sink.next_row) || sink.written >= sink.requested_height)
      continue;
    sink.PutRow(piece.source + uint64_t(r) * piece.source_stride, piece.destination,
                piece.destination_stride);
  }
}

// Handles full-size grey rows of every kind. The copy and float kinds finish early, and the rest
// unpack to 8 or 16 bits by the depth of the output, not of the file. In planar data a second call
// with plane 1 adds the alpha to pixels whose grey is already there.
void Reader::RowGray(const RowPiece& piece, void* user) {
  auto* st = static_cast<ConvertState*>(user);
  const bool planar = tags.planar_configuration == 2;
  const uint32_t spp = planar ? 1 : st->samples;
  const uint32_t plane = planar ? piece.samples : 0;
  const auto w = static_cast<uint32_t>(piece.width);
  const uint32_t count = w * spp;
  const uint32_t out_bytes = BitsPerPixel(st->format) / 8;
  const bool wide = BitsPerSample(st->format) == 16;
  // Of later planes only the first, alpha, is used.
  if (plane > 1 || (plane == 1 && st->kind != kGrayToRgba))
    return;
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * piece.source_stride;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride;
    if (st->kind == kGrayCopy1) {
      // Gets the pixel position itself, as a one-bit pixel has no byte offset; that is why dst
      // moves by out_bytes only after this case.
      CopyBits(dst, static_cast<uint32_t>(piece.x), src, w);
      continue;
    }
    dst += size_t(piece.x) * out_bytes;
    if (st->kind == kGrayCopy8) {
      std::memcpy(dst, src, w);
      continue;
    }
    if (st->kind == kGrayFloat) {
      UnpackFloats(src, count, piece.bits, st->floats.data());
      // Takes the first sample of each pixel and does not invert it; a white-is-zero image gets a
      // descending palette from ConvertGray instead.
      for (uint32_t x = 0; x < w; ++x)
        dst[x] = FloatTo8(st->floats[size_t{x} * spp], st->unit_floats);
      continue;
    }
    if (wide) {
      UnpackRow16(src, count, piece.bits, st->s16.data());
    } else {
      UnpackRow8(src, count, piece.bits, st->s8.data());
    }
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = dst + size_t{x} * out_bytes;
      if (wide) {
        const uint16_t g = st->s16[size_t{x} * spp];
        // Only grey is inverted: 0x1000 becomes 0xEFFF. Alpha, whether from plane 1 or from the
        // second sample, is stored as read.
        const uint16_t grey = st->invert ? static_cast<uint16_t>(0xFFFF - g) : g;
        if (plane == 1) {
          Put16(px + 6, g);
          continue;
        }
        Put16(px, grey);
        Put16(px + 2, grey);
        Put16(px + 4, grey);
        if (st->kind == kGrayToRgba && !planar)
          Put16(px + 6, st->s16[size_t{x} * spp + 1]);
      } else {
        const uint8_t g = st->s8[size_t{x} * spp];
        // One-byte output keeps the sample as it is, since the ramp in the palette gives it its
        // meaning.
        if (st->kind == kGrayTo8) {
          px[0] = g;
          continue;
        }
        if (plane == 1) {
          px[3] = g;
          continue;
        }
        const uint8_t grey = st->invert ? static_cast<uint8_t>(255 - g) : g;
        px[0] = px[1] = px[2] = grey;
        if (st->kind == kGrayToRgba && !planar)
          px[3] = st->s8[size_t{x} * spp + 1];
      }
    }
  }
}

// Chooses the smallest output that holds the image: one bit, 8-bit indexes with a grey palette, or
// full colour pixels when there is alpha or more than 8 bits to keep. Images that get a palette
// leave their samples as stored and express the direction of grey in that palette.
ERetcode Reader::ConvertGray(MemoryBitmap* bitmap) {
  // Extra samples need a second sample to read; with one sample the image is plain grey.
  if (tags.samples_per_pixel < 2)
    tags.extra_samples = -1;
  const bool extra = tags.extra_samples != -1;
  const uint32_t bits = tags.bits_per_sample;
  const uint32_t spp = tags.samples_per_pixel;
  const auto width = static_cast<uint32_t>(tags.image_width);
  ConvertState st;
  st.samples = spp;
  if (ReducedRequested()) {
    const bool tiled = directory(current())->Find(kTileWidth) != nullptr;
    if (tiled || spp != 1 || tags.sample_format == 3 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16)) {
      return kUNSF;
    }
    auto sink = std::make_unique<ReducedRowSink>();
    // The ramp has at most 256 entries because 16-bit rows are brought to one byte a pixel before
    // resampling. It ascends only for photometric 1.
    sink->Init(requested_width_, requested_height_, tags.image_width, tags.image_length,
               std::min<uint32_t>(bits, 8), tags.photometric == 1);
    if (bits == 16) {
      sink->prepare = ReducedRowSink::Prepare::kHighBytes;
      sink->buffer.resize(width);
    }
    st.sink = sink.get();
    reduced_ = true;
    return LoadRaster(&Reader::RowReduced, &st, bitmap, EFormat::kRgba32);
  }
  EFormat format;
  // Comes before the float test, so one-bit, one-sample data are copied whatever the sample format
  // says.
  if (bits == 1 && spp == 1) {
    format = EFormat::kGray1;
    st.kind = kGrayCopy1;
  } else if (tags.sample_format == 3) {
    format = EFormat::kIndexed8;
    st.kind = kGrayFloat;
    st.unit_floats = UnitFloats(bits, spp > 1 && tags.planar_configuration == 2);
  } else if (rawEightBit == 0 && bits > 8) {
    format = extra ? EFormat::kRgba64 : EFormat::kRgb48;
    st.kind = extra ? kGrayToRgba : kGrayTo48;
  } else {
    format = extra ? EFormat::kRgba32 : EFormat::kIndexed8;
    st.kind = extra ? kGrayToRgba : kGrayTo8;
    // With a single contiguous 8-bit sample the file's row is already the output row, so no
    // unpacking and no scratch row is needed.
    if (!extra && bits == 8 && spp == 1 && tags.planar_configuration != 2)
      st.kind = kGrayCopy8;
  }
  st.format = format;
  // Formats of 8 bits or less are excluded because their descending palette already does the
  // reversal; doing both would cancel out.
  st.invert = tags.photometric == 0 && BitsPerPixel(format) > 8;
  TSL_RETURN_IF_ERROR(CheckRasterSize(format));
  if (st.kind == kGrayFloat)
    st.floats.resize(size_t{width} * spp);
  // Only the conversions that unpack samples need a row of them, of the output's depth: a
  // row of a very wide picture costs its scratch only where it is used.
  if (st.kind == kGrayTo8 || st.kind == kGrayTo48 || st.kind == kGrayToRgba) {
    if (BitsPerSample(format) == 16)
      st.s16.resize(size_t{width} * spp + 8);
    else
      st.s8.resize(size_t{width} * spp + 8);
  }
  TSL_RETURN_IF_ERROR(LoadRaster(&Reader::RowGray, &st, bitmap, format));
  // Two entries for one-bit output and 256 for indexed output. Deeper formats hold their grey in
  // the pixels and get no ramp.
  const uint32_t out_bits = BitsPerPixel(format);
  if (out_bits <= 8)
    MakeGreyRamp(bitmap->header.palette, 1u << out_bits, tags.photometric == 1);
  return kRCOK;
}

// Writes indexes, or the colours they stand for, for one piece. Only the first plane of planar
// data and the first sample of contiguous pixels count as the index.
void Reader::RowPalette(const RowPiece& piece, void* user) {
  auto* st = static_cast<ConvertState*>(user);
  const bool planar = tags.planar_configuration == 2;
  if (planar && piece.samples != 0)
    return;
  const uint32_t spp = planar ? 1 : st->samples;
  const auto w = static_cast<uint32_t>(piece.width);
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * piece.source_stride;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride;
    switch (st->kind) {
      case kPaletteCopy8:
        std::memcpy(dst + piece.x, src, w);
        break;
      case kPaletteCopy4:
        // At an even x the source nibbles line up with the destination, so whole bytes are copied,
        // rounded up for an odd width.
        if (piece.x % 2 == 0) {
          std::memcpy(dst + piece.x / 2, src, (w + 1) / 2);
        } else {
          for (uint32_t i = 0; i < w; ++i) {
            // The high nibble is the left pixel. With x = 3, the first source pixel goes to the
            // low nibble of byte 1, and the pixel beside it is kept.
            const uint32_t v = (src[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xF;
            const uint32_t at = static_cast<uint32_t>(piece.x) + i;
            uint8_t& b = dst[at / 2];
            b = at % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | v << 4)
                            : static_cast<uint8_t>((b & 0xF0) | v);
          }
        }
        break;
      case kPaletteIndex:
        UnpackRaw(src, w * spp, piece.bits, st->raw.data());
        for (uint32_t x = 0; x < w; ++x)
          dst[piece.x + x] = static_cast<uint8_t>(st->raw[size_t{x} * spp]);
        break;
      default:
        UnpackRaw(src, w * spp, piece.bits, st->raw.data());
        for (uint32_t x = 0; x < w; ++x) {
          // The index stays inside the table, which has 2^(bits x samples) entries while one
          // sample is below 2^bits. Blue sits in the low byte of an entry, so the three stores
          // below come out blue first.
          const uint32_t c = st->table[st->raw[size_t{x} * spp]];
          uint8_t* px = dst + (size_t(piece.x) + x) * 3;
          px[0] = static_cast<uint8_t>(c);
          px[1] = static_cast<uint8_t>(c >> 8);
          px[2] = static_cast<uint8_t>(c >> 16);
        }
        break;
    }
  }
}

// Builds the palette first and then decides how to use it. Up to 256 colours fit the bitmap header
// and the pixels stay indexes; larger palettes, up to 65536 entries, live in a temporary table and
// the pixels become 24-bit colours.
ERetcode Reader::ConvertPalette(MemoryBitmap* bitmap) {
  const uint32_t spp = tags.planar_configuration == 2 ? 1 : tags.samples_per_pixel;
  // Multiplied in 64 bits so that large tag values cannot wrap round and pass the limit of 16.
  const uint64_t index_bits = uint64_t{tags.bits_per_sample} * tags.samples_per_pixel;
  if (index_bits > 16) {
    Message("Palette of %llu bits", static_cast<unsigned long long>(index_bits));
    return kUNSF;
  }
  uint32_t n = 1u << index_bits;
  std::unique_ptr<uint32_t[]> large;
  uint32_t* palette = bitmap->header.palette;
  const bool own = n <= 256;
  if (!own) {
    large.reset(new (std::nothrow) uint32_t[n]);
    if (large == nullptr)
      return kOMEM;
    palette = large.get();
  }
  // Indexes beyond a short colour map then give zero entries instead of leftover memory.
  std::memset(palette, 0, sizeof(uint32_t) * (own ? 256 : n));
  if (const IFDItem* map = directory(current())->Find(kColorMap)) {
    // The map holds all reds, then all greens, then all blues. With 768 values a third is 256, so
    // colour 5 is read from entries 5, 261 and 517. A shorter map lowers n so that the loop stays
    // within it.
    const uint64_t third = map->count / 3;
    if (third < n)
      n = static_cast<uint32_t>(third);
    for (uint32_t i = 0; i < n; ++i) {
      // The shift keeps the high byte of a 16-bit component: 0xFFFF gives 255 and 0x8000 gives
      // 128.
      const uint32_t red = static_cast<uint32_t>(map->GetUInt(i) >> 8) & 0xFF;
      const uint32_t green = static_cast<uint32_t>(map->GetUInt(third + i) >> 8) & 0xFF;
      const uint32_t blue = static_cast<uint32_t>(map->GetUInt(2 * third + i) >> 8) & 0xFF;
      palette[i] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
  } else {
    MakeGreyRamp(palette, n, true);
    madeGood = "the palette picture has no colour map; its indexes are drawn as grey levels";
  }
  const auto width = static_cast<uint32_t>(tags.image_width);
  ConvertState st;
  st.samples = tags.samples_per_pixel;
  if (ReducedRequested()) {
    const bool tiled = directory(current())->Find(kTileWidth) != nullptr;
    // One 8-bit sample also means that the palette has exactly 256 entries, the size copied into
    // the sink below.
    if (tiled || tags.bits_per_sample != 8 || tags.samples_per_pixel != 1)
      return kUNSF;
    auto sink = std::make_unique<ReducedRowSink>();
    sink->Init(requested_width_, requested_height_, tags.image_width, tags.image_length, 8, true);
    // Has to follow Init, which fills the sink's palette with a grey ramp.
    std::memcpy(sink->palette, palette, sizeof(sink->palette));
    st.sink = sink.get();
    reduced_ = true;
    const ERetcode rc = LoadRaster(&Reader::RowReduced, &st, bitmap, EFormat::kRgba32);
    // The reduced bitmap holds colours rather than indexes, so the palette built in its header is
    // cleared again, whether loading worked or not.
    std::memset(bitmap->header.palette, 0, sizeof(bitmap->header.palette));
    return rc;
  }
  EFormat format;
  if (spp == 1 && tags.bits_per_sample == 8) {
    format = EFormat::kIndexed8;
    st.kind = kPaletteCopy8;
  } else if (spp == 1 && tags.bits_per_sample == 4) {
    format = EFormat::kIndexed4;
    st.kind = kPaletteCopy4;
  } else if (own) {
    // Takes every other index that fits a byte, such as 2-bit samples or two 4-bit samples of
    // which the first is used.
    format = EFormat::kIndexed8;
    st.kind = kPaletteIndex;
  } else {
    format = EFormat::kRgb24;
    st.kind = kPaletteLookup;
    // Points into the temporary table, which large keeps alive until this method returns, after
    // the last row is written.
    st.table = palette;
  }
  TSL_RETURN_IF_ERROR(CheckRasterSize(format));
  st.raw.resize(size_t{width} * spp + 8);
  const ERetcode rc = LoadRaster(&Reader::RowPalette, &st, bitmap, format);
  // Colours were written into the pixels, so the header must not carry a palette.
  if (!own)
    std::memset(bitmap->header.palette, 0, sizeof(bitmap->header.palette));
  return rc;
}

void Reader::RowRaw(const RowPiece& piece, void* user) {
  auto* st = static_cast<ConvertState*>(user);
  const uint32_t bpp = BitsPerPixel(st->format);
  // Rounded up to whole bytes: 13 one-bit pixels copy 2 bytes.
  const uint64_t bytes = (uint64_t(piece.width) * bpp + 7) / 8;
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * piece.source_stride;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride;
    std::memcpy(dst + uint64_t(piece.x) * (bpp / 8), src, bytes);
  }
}

// Copies the samples without converting them, so the file's order and polarity are kept. The
// output format comes from the total bits per pixel alone, with one fallback for separated images
// that have no format of that size.
ERetcode Reader::ConvertRawSamples(MemoryBitmap* bitmap) {
  const uint32_t bpp = tags.bits_per_sample * tags.samples_per_pixel;
  EFormat format = FormatFromBitCount(bpp);
  if (format == EFormat::kUnknown && tags.photometric == 5 && tags.bits_per_sample <= 0xFF)
    format = static_cast<EFormat>(tags.bits_per_sample | (tags.samples_per_pixel | 0x50100) << 8);
  // Planar samples would need interleaving, and pixels below a byte cannot be placed by x.
  if (format == EFormat::kUnknown || tags.planar_configuration == 2 || (bpp % 8 != 0 && bpp != 1)) {
    Message("RAW: Unsupported pixelType");
    return kUNSF;
  }
  // RowRaw reads nothing but the format, so the other fields keep their defaults and no scratch
  // rows are sized.
  ConvertState st;
  st.format = format;
  return LoadRaster(&Reader::RowRaw, &st, bitmap, format);
}

}  // namespace glib::Libtiff
