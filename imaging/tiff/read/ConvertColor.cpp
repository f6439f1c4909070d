// The converters of RGB (Photometric 2) and separated CMY and CMYK (5) images. The output is
// always blue first.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/tiff/read/Convert.h"
#include "imaging/tiff/read/Reader.h"
#include "imaging/tiff/read/Samples.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kTileWidth = 322;

// Chosen once per image by ConvertRGB and kept in ConvertState::kind, where RowRGB reads it for
// each row.
enum ColorKind { kColor8, kColor16, kColorFloat, kColorJpeg };

// Copies bytes rather than storing through a uint16_t pointer, so p needs no alignment; the value
// keeps the machine's byte order.
void Put16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

// Both inks dim the light in turn. Colour 55 with black 127 leaves 200 x 128 / 255 = 100, and full
// black gives 0 whatever the colour.
uint8_t Ink(uint32_t colour, uint32_t black) {
  return static_cast<uint8_t>((255 - colour) * (255 - black) / 255);
}

// Red-first samples to blue-first pixels, the alpha sample kept when the output has one.
template <uint32_t kSpp, uint32_t kOut, bool kAlpha>
void ToBlueFirst(const uint8_t* __restrict s8, uint8_t* __restrict dst, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint8_t* s = s8 + size_t{x} * kSpp;
    uint8_t* px = dst + size_t{x} * kOut;
    px[0] = s[2];
    px[1] = s[1];
    px[2] = s[0];
    if constexpr (kAlpha)
      px[3] = s[3];
  }
}

void ToBlueFirst(const uint8_t* s8,
                 uint8_t* dst,
                 uint32_t w,
                 uint32_t spp,
                 uint32_t out_bytes,
                 bool alpha) {
  // The usual layouts go to versions whose pixel sizes are compile-time constants. Others, such as
  // five samples with the rest ignored, take the loop below, which gives the same bytes. Source
  // and destination must not overlap, as the fixed versions declare them __restrict.
  if (spp == 3 && out_bytes == 3 && !alpha)
    return ToBlueFirst<3, 3, false>(s8, dst, w);
  if (spp == 4 && out_bytes == 3 && !alpha)
    return ToBlueFirst<4, 3, false>(s8, dst, w);
  if (spp == 4 && out_bytes == 4 && alpha)
    return ToBlueFirst<4, 4, true>(s8, dst, w);
  for (uint32_t x = 0; x < w; ++x) {
    const uint8_t* s = s8 + size_t{x} * spp;
    uint8_t* px = dst + size_t{x} * out_bytes;
    px[0] = s[2];
    px[1] = s[1];
    px[2] = s[0];
    if (alpha)
      px[3] = s[3];
  }
}

// Colours stored multiplied by their alpha (associated alpha) made straight again, as the
// pixels of every other reader are: `w` pixels of blue, green, red and alpha, 8 or 16 bits.
void Unassociate(uint8_t* px, uint32_t w, bool wide) {
  for (uint32_t x = 0; x < w; ++x) {
    if (wide) {
      // Zero alpha is left alone because it would be the divisor, and full alpha because it
      // changes nothing. The largest 16-bit product plus the rounding term still fits in 32
      // unsigned bits.
      uint16_t v[4];
      std::memcpy(v, px + size_t{x} * 8, 8);
      if (v[3] != 0 && v[3] != 0xFFFF)
        for (int c = 0; c < 3; ++c)
          v[c] =
              static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, (v[c] * 0xFFFFu + v[3] / 2) / v[3]));
      std::memcpy(px + size_t{x} * 8, v, 8);
    } else {
      // Half of alpha is added to round to nearest: colour 64 at alpha 128 becomes (16320 + 64) /
      // 128 = 128. A colour above its alpha, such as 200 at 100, would give 510 and is held at
      // 255.
      uint8_t* p = px + size_t{x} * 4;
      if (p[3] != 0 && p[3] != 255)
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + p[3] / 2) / p[3]));
    }
  }
}

}  // namespace

// Writes one decoded piece at its place in the bitmap. Contiguous data give whole pixels in one
// call, while planar data come one plane per call, with piece.samples as the plane number, and
// each call fills one byte of every pixel. The unpacked cases go through the scratch rows that
// ConvertRGB sized.
void Reader::RowRGB(const RowPiece& piece, void* user) {
  auto* st = static_cast<ConvertState*>(user);
  const bool planar = tags.planar_configuration == 2;
  const uint32_t spp = planar ? 1 : st->samples;
  const auto w = static_cast<uint32_t>(piece.width);
  const uint32_t out_bytes = BitsPerPixel(st->format) / 8;
  const bool alpha = HasAlpha(st->format);
  const bool associated =
      alpha && tags.extra_samples == 1 && st->kind != kColorJpeg && st->kind != kColorFloat;
  const uint32_t plane = planar ? piece.samples : 0;
  // Planes beyond the output's channels are dropped; a fourth plane would otherwise be written
  // past the three bytes of a pixel without alpha.
  if (planar && plane >= (alpha ? 4u : 3u))
    return;
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * piece.source_stride;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride +
                   size_t(piece.x) * out_bytes;
    // These rows are taken as already in the output's layout and are copied unchanged, with no
    // reordering and no division by alpha.
    if (st->kind == kColorJpeg) {
      std::memcpy(dst, src, size_t{w} * out_bytes);
      continue;
    }
    // ConvertRGB picks this kind only for contiguous data of three or four samples, so s[2] exists
    // here and s[3] does whenever alpha is set.
    if (st->kind == kColor16) {
      UnpackRow16(src, w * spp, piece.bits, st->s16.data());
      for (uint32_t x = 0; x < w; ++x) {
        const uint16_t* s = &st->s16[size_t{x} * spp];
        uint8_t* px = dst + size_t{x} * out_bytes;
        Put16(px, s[2]);
        Put16(px + 2, s[1]);
        Put16(px + 4, s[0]);
        if (alpha)
          Put16(px + 6, s[3]);
      }
      if (associated)
        Unassociate(dst, w, true);
      continue;
    }
    const uint8_t* s8;
    if (st->kind == kColorFloat) {
      UnpackFloats(src, w * spp, piece.bits, st->floats.data());
      for (uint32_t i = 0; i < w * spp; ++i)
        st->s8[i] = FloatTo8(st->floats[i], st->unit_floats);
      s8 = st->s8.data();
    } else if (piece.bits == 8) {
      s8 = src;
    } else {
      UnpackRow8(src, w * spp, piece.bits, st->s8.data());
      s8 = st->s8.data();
    }
    if (planar) {
      // Plane 0 is red (byte 2), 1 green, 2 blue, 3 alpha.
      const uint32_t at = plane < 3 ? 2 - plane : 3;
      // Only one byte per pixel is touched, so what the other planes' calls wrote stays in place.
      for (uint32_t x = 0; x < w; ++x)
        dst[size_t{x} * out_bytes + at] = s8[x];
      // The alpha plane comes last: the colours are all there.
      if (associated && plane == 3)
        Unassociate(dst, w, false);
      continue;
    }
    ToBlueFirst(s8, dst, w, spp, out_bytes, alpha);
    if (associated)
      Unassociate(dst, w, false);
  }
}

// Picks the output format and row kind from the tags, sizes the scratch rows and lets LoadRaster
// call the row function for each piece. The state is a local whose address is handed over, so it
// has to outlive those calls, which it does as long as they end before LoadRaster returns.
ERetcode Reader::ConvertRGB(MemoryBitmap* bitmap) {
  const uint32_t bits = tags.bits_per_sample;
  const uint32_t spp = tags.samples_per_pixel;
  const bool planar = tags.planar_configuration == 2;
  const bool floats = tags.sample_format == 3;
  if (floats && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
    Message("Sample format IEEEFP, bitsPerSample=%d", static_cast<int>(bits));
    return kUNSF;
  }
  if (spp < 3) {
    Message("RGB: samples per pixel < 3 (%u)", spp);
    return kUNSF;
  }
  // Alpha needs a fourth sample to read.
  const bool extra = tags.extra_samples != -1 && spp >= 4;
  // Cleared in the shared tags because RowRGB looks at extra_samples again when it decides whether
  // to divide by alpha.
  if (!extra)
    tags.extra_samples = -1;
  const auto width = static_cast<uint32_t>(tags.image_width);
  ConvertState st;
  st.samples = spp;
  if (ReducedRequested()) {
    const bool tiled = directory(current())->Find(kTileWidth) != nullptr;
    // The reduced path counts full-width rows from top to bottom, which tiles and separate planes
    // do not supply, and the resampler gets the bytes without unpacking.
    if (tiled || planar || bits != 8 || floats || (spp != 3 && spp != 4))
      return kUNSF;
    auto sink = std::make_unique<ReducedRowSink>();
    sink->Init(requested_width_, requested_height_, tags.image_width, tags.image_length, spp * 8,
               true);
    // The samples go into the resampler red first, so PutRow exchanges bytes 0 and 2 of every
    // finished pixel.
    sink->swap_red_blue = true;
    st.sink = sink.get();
    reduced_ = true;
    return LoadRaster(&Reader::RowReduced, &st, bitmap, EFormat::kRgba32);
  }
  EFormat format;
  // Tested ahead of the other kinds, so JPEG data take the plain copy at any depth, and a fourth
  // sample counts as alpha even without an ExtraSamples tag.
  if (tags.compression == 6 || tags.compression == 7) {
    format = MakeFormat(kColorRGB, kDataUInt, spp, bits, spp == 4);
    st.kind = kColorJpeg;
  } else if (floats) {
    format = extra ? EFormat::kRgba32 : EFormat::kRgb24;
    st.kind = kColorFloat;
    st.unit_floats = UnitFloats(bits, planar);
  } else if (!planar && bits == 16 && rawEightBit == 0 && (spp == 3 || spp == 4)) {
    // Sixteen-bit output needs contiguous data, three or four samples and rawEightBit off. All
    // other integer images, planar 16-bit ones included, are brought down to 8 bits a channel.
    format = extra ? EFormat::kRgba64 : EFormat::kRgb48;
    st.kind = kColor16;
  } else {
    format = extra ? EFormat::kRgba32 : EFormat::kRgb24;
    st.kind = kColor8;
  }
  st.format = format;
  // The size is checked before the scratch rows are allocated, so a refused image costs no memory
  // for them.
  TSL_RETURN_IF_ERROR(CheckRasterSize(format));
  st.s8.resize(size_t{width} * spp + 8);
  st.s16.resize(size_t{width} * spp + 8);
  if (floats)
    st.floats.resize(size_t{width} * spp + 8);
  // Alpha is kept as read, associated (ExtraSamples 1) or unassociated (2): both say how opaque
  // the pixel is, 0 transparent.
  return LoadRaster(&Reader::RowRGB, &st, bitmap, format);
}

// Contiguous samples become blue-first pixels at once. Planar ones are first parked as cyan,
// magenta and yellow in bytes 0 to 2 of the destination pixel and converted there when the last
// needed plane arrives, so the planes have to come in order.
void Reader::RowSeparated(const RowPiece& piece, void* user) {
  auto* st = static_cast<ConvertState*>(user);
  const bool planar = tags.planar_configuration == 2;
  const uint32_t spp = planar ? 1 : st->samples;
  const auto w = static_cast<uint32_t>(piece.width);
  const uint32_t out_bytes = BitsPerPixel(st->format) / 8;
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * piece.source_stride;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride +
                   size_t(piece.x) * out_bytes;
    const uint8_t* s8 = src;
    if (piece.bits != 8) {
      UnpackRow8(src, w * spp, piece.bits, st->s8.data());
      s8 = st->s8.data();
    }
    if (planar) {
      const uint32_t plane = piece.samples;
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* px = dst + size_t{x} * 4;
        if (plane < 3)
          px[plane] = s8[x];
        if (plane == 3) {
          // The three inks are read out before anything is written, because byte 0 holds cyan now
          // and blue afterwards. Planes after the fourth match no branch and change nothing.
          const uint8_t c = px[0], m = px[1], y = px[2];
          px[0] = Ink(y, s8[x]);
          px[1] = Ink(m, s8[x]);
          px[2] = Ink(c, s8[x]);
          px[3] = 255;
        } else if (plane == 2 && st->cmy) {
          // Three planes without black: converted once the last arrives.
          const uint8_t c = px[0], m = px[1], y = px[2];
          // Inks 0, 100 and 200 give blue 55, green 155 and red 255.
          px[0] = static_cast<uint8_t>(255 - y);
          px[1] = static_cast<uint8_t>(255 - m);
          px[2] = static_cast<uint8_t>(255 - c);
          px[3] = 255;
        }
      }
      continue;
    }
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = s8 + size_t{x} * spp;
      uint8_t* px = dst + size_t{x} * 3;
      if (!st->cmy) {
        px[0] = Ink(s[2], s[3]);
        px[1] = Ink(s[1], s[3]);
        px[2] = Ink(s[0], s[3]);
      } else if (st->inverted_rgb) {
        // Here the first sample belongs to blue, so the samples are complemented without being
        // reversed.
        px[0] = static_cast<uint8_t>(255 - s[0]);
        px[1] = static_cast<uint8_t>(255 - s[1]);
        px[2] = static_cast<uint8_t>(255 - s[2]);
      } else {
        px[0] = static_cast<uint8_t>(255 - s[2]);
        px[1] = static_cast<uint8_t>(255 - s[1]);
        px[2] = static_cast<uint8_t>(255 - s[0]);
      }
    }
  }
}

// The reduced path comes first and has its own, narrower conditions: only contiguous, untiled,
// 8-bit, four-sample images pass, and the rest are refused without a message. For full size, one
// or two samples and floating-point data are refused with one.
ERetcode Reader::ConvertSeparated(MemoryBitmap* bitmap) {
  const uint32_t spp = tags.samples_per_pixel;
  const bool planar = tags.planar_configuration == 2;
  const auto width = static_cast<uint32_t>(tags.image_width);
  ConvertState st;
  st.samples = spp;
  if (ReducedRequested()) {
    const bool tiled = directory(current())->Find(kTileWidth) != nullptr;
    if (tiled || planar || tags.bits_per_sample != 8 || spp != 4 || tags.sample_format == 3)
      return kUNSF;
    auto sink = std::make_unique<ReducedRowSink>();
    sink->Init(requested_width_, requested_height_, tags.image_width, tags.image_length, 32, true);
    sink->prepare = ReducedRowSink::Prepare::kCmyk;
    // PutRow writes each converted row here as four bytes a pixel before resampling, so the buffer
    // must hold a whole source row.
    sink->buffer.resize(size_t{width} * 4);
    st.sink = sink.get();
    reduced_ = true;
    return LoadRaster(&Reader::RowReduced, &st, bitmap, EFormat::kRgba32);
  }
  if (spp <= 2) {
    Message("CMY/CMYK: samples per pixel < 3 (%d)", static_cast<int>(spp));
    return kUNSF;
  }
  if (tags.sample_format == 3) {
    Message("CMY/CMYK: floating-point samples");
    return kUNSF;
  }
  // Planar images convert at their last plane: the third for CMY, the fourth (black) else.
  st.cmy = planar ? spp == 3 : spp != 4;
  // Contiguous images with five or more samples also count as CMY, so their first three samples
  // are used and the others skipped.
  st.inverted_rgb = st.cmy && tags.compression == 10;
  // Has to agree with RowSeparated, which steps four bytes a pixel for planar data and three for
  // contiguous.
  st.format = planar ? EFormat::kRgba32 : EFormat::kRgb24;
  TSL_RETURN_IF_ERROR(CheckRasterSize(st.format));
  st.s8.resize(size_t{width} * spp + 8);
  return LoadRaster(&Reader::RowSeparated, &st, bitmap, st.format);
}

}  // namespace glib::Libtiff
