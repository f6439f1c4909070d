// The reader's converters for YCbCr, L*a*b* (CIE, ICC, ITU) and SGI Log images, over the row
// conversions of this folder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/codec/LabToRGBConverter.h"
#include "imaging/tiff/T43Preamble.h"
#include "imaging/tiff/photometric/Lab.h"
#include "imaging/tiff/photometric/SGILog.h"
#include "imaging/tiff/photometric/YCbCr.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

namespace {

constexpr uint16_t kWhitePointTag = 318;

struct LabState {
  LabToRGBConverter converter;
  bool wide = false;
  uint32_t sample_bytes = 1;
};

struct LogState {
  bool luv = false;
  bool packed24 = false;
  bool big_endian = false;
  // The strip reader turned the little-endian file's 16-bit units big-endian.
  bool swapped16 = false;
  std::vector<uint16_t> codes16;
  std::vector<uint32_t> codes32;
};

}  // namespace

ERetcode Reader::ConvertYCbCr(MemoryBitmap* bitmap) {
  if (ReducedRequested()) {
    // Only JPEG data can be reduced while loading; it arrives as RGB from the decoder.
    if (tags.compression != 6 && tags.compression != 7) {
      return kUNSF;
    }
    return ConvertRGB(bitmap);
  }
  if (tags.compression == 6 || tags.compression == 7) {
    return ConvertRGB(bitmap);
  }
  uint32_t sub[2] = {2, 2};
  GetCurItemU32OrDefault(530, sub, 2, 0);
  char message[64] = {};
  const ERetcode layout =
      CheckYCbCrLayout(tags.bits_per_sample, static_cast<uint32_t>(tags.planar_configuration),
                       sub[0], sub[1], message, sizeof(message));
  if (!layout.ok()) {
    Message("%s", message);
    return layout;
  }
  std::unique_ptr<YCbCrTables> tables(new (std::nothrow) YCbCrTables);
  if (!tables) {
    return kOMEM;
  }
  float luma[3] = {0.299f, 0.587f, 0.114f};
  GetCurItemFloatOrDefault(529, luma, 3, 0);
  tables->Init(luma[0], luma[1], luma[2], sub[0], sub[1]);
  // A row of units holds sub[1] rows of pixels: the stream loops convert them together.
  stream_band_rows_ = sub[1];
  stream_band_unit_ = sub[0] * sub[1] + 2;
  stream_band_unit_width_ = sub[0];
  return LoadRaster(&Reader::RowYCbCr, tables.get(), bitmap, EFormat::kRgb24);
}

void Reader::RowYCbCr(const RowPiece& piece, void* user) {
  const auto* tables = static_cast<const YCbCrTables*>(user);
  uint8_t* out =
      piece.destination + uint64_t(piece.y) * piece.destination_stride + size_t(piece.x) * 3;
  // The piece's buffer holds its rows of units (the strip reader sizes pieces by units, the
  // stream loop reads a band's row of units), which may pass its rows' worth of pixel bytes
  // when the last units are partial; a piece too short for its units is left as it is
  // rather than read past its end.
  const uint64_t h = tables->key >> 4, v = tables->key & 0x0F;
  const uint64_t units =
      (uint64_t(piece.width) + h - 1) / h * ((uint64_t(piece.height) + v - 1) / v);
  (void)tables->ConvertPiece(
      piece.source, std::max(piece.source_stride * uint64_t(piece.height), units * (h * v + 2)),
      static_cast<uint32_t>(piece.width), static_cast<uint32_t>(piece.height), out,
      piece.destination_stride);
}

ERetcode Reader::ConvertCIELab(MemoryBitmap* bitmap) {
  if (tags.compression == 6 || tags.compression == 7) {
    requested_width_ = requested_height_ = -1;
    return ConvertRGB(bitmap);
  }
  const uint32_t bits = tags.bits_per_sample;
  if (tags.samples_per_pixel != 3 || (bits != 8 && bits != 16)) {
    Message("CIELab: bitsPerSample=%d, samplesPerPixel=%d", static_cast<int>(bits),
            static_cast<int>(tags.samples_per_pixel));
    return kUNSF;
  }
  auto state = std::make_unique<LabState>();
  state->wide = bits == 16 && rawEightBit == 0;
  state->sample_bytes = bits / 8;
  float white[2] = {0.3457f, 0.3585f};
  GetCurItemFloatOrDefault(kWhitePointTag, white, 2, 0);
  const int32_t kind = tags.photometric == 9 ? LabToRGBConverter::kICC : LabToRGBConverter::kCIE;
  TSL_RETURN_IF_ERROR(
      state->converter.InitFromWhitePoint(white, static_cast<int32_t>(bits), kind, nullptr));
  return LoadRaster(&Reader::RowLab, state.get(), bitmap,
                    state->wide ? EFormat::kRgb48 : EFormat::kRgb24);
}

void Reader::RowLab(const RowPiece& piece, void* user) {
  auto* st = static_cast<LabState*>(user);
  const uint32_t out_bytes = st->wide ? 6 : 3;
  const bool planar = tags.planar_configuration == 2;
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * piece.source_stride;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride +
                   size_t(piece.x) * out_bytes;
    if (planar) {
      LabPlaneRow(st->converter, src, static_cast<size_t>(piece.width), st->sample_bytes,
                  piece.samples, st->wide, dst);
    } else if (st->wide) {
      std::vector<uint16_t> row(size_t(piece.width) * 3);
      LabRowToBGR16(st->converter, src, static_cast<size_t>(piece.width), row.data());
      std::memcpy(dst, row.data(), row.size() * 2);
    } else {
      LabRowToBGR8(st->converter, src, static_cast<size_t>(piece.width), st->sample_bytes, dst);
    }
  }
}

ERetcode Reader::ConvertITULab(MemoryBitmap* bitmap) {
  if (tags.compression == 6 || tags.compression == 7) {
    requested_width_ = requested_height_ = -1;
    return ConvertRGB(bitmap);
  }
  if (tags.compression != 10) {
    return kUNSF;
  }
  uint64_t first = 0;
  if (!GetItemU64(static_cast<int32_t>(current()), 273, &first, 1, 0) ||
      !stream()->SetPos(base() + first)) {
    return kBADI;
  }
  auto preamble = std::make_unique<T43Preamble>();
  const bool was_big = stream()->big_endian();
  stream()->set_big_endian(true);
  const ERetcode read = preamble->ReadT43Preamble(stream());
  stream()->set_big_endian(was_big);
  TSL_RETURN_IF_ERROR(read);
  if (tags.bits_per_sample != 8 || tags.samples_per_pixel != 1 || preamble->header_byte2 != 16) {
    Message("ITULab: bitsPerSample=%d, samplesPerPixel=%d", static_cast<int>(tags.bits_per_sample),
            static_cast<int>(tags.samples_per_pixel));
    return kUNSF;
  }
  LabToRGBConverter converter;
  float white[2] = {0.3457f, 0.3585f};
  GetCurItemFloatOrDefault(kWhitePointTag, white, 2, 0);
  TSL_RETURN_IF_ERROR(InitITULab(converter, *preamble, white));
  uint8_t palette[256][4];
  TSL_RETURN_IF_ERROR(BuildITULabPalette(converter, *preamble, palette));
  TSL_RETURN_IF_ERROR(LoadRaster(&Reader::RowIndexCopy, nullptr, bitmap, EFormat::kIndexed8));
  for (int i = 0; i < 256; ++i) {
    bitmap->header.palette[i] = uint32_t{palette[i][0]} | (uint32_t{palette[i][1]} << 8) |
                                (uint32_t{palette[i][2]} << 16) | 0xFF000000u;
  }
  if (tags.fill_order == 1 && bitmap->header.pixels != nullptr) {
    ReverseBitsInPlace(bitmap->header.pixels, bitmap->header.GetImageBytes());
  }
  return kRCOK;
}

void Reader::RowIndexCopy(const RowPiece& piece, void*) {
  for (int32_t r = 0; r < piece.height; ++r) {
    std::memcpy(piece.destination + uint64_t(piece.y + r) * piece.destination_stride + piece.x,
                piece.source + uint64_t(r) * piece.source_stride, size_t(piece.width));
  }
}

ERetcode Reader::ConvertSGILog(MemoryBitmap* bitmap) {
  char message[96] = {};
  const ERetcode ok = CheckSGILog(directory(current())->Find(322) != nullptr, tags.compression,
                                  static_cast<uint32_t>(tags.planar_configuration),
                                  tags.photometric, message, sizeof(message));
  if (!ok.ok()) {
    Message("%s", message);
    return ok;
  }
  auto state = std::make_unique<LogState>();
  state->luv = tags.photometric == 32845;
  state->packed24 = tags.compression == 34677;
  // The rows hold 16- or 32-bit codes whatever the sample tags say, but the row buffers are
  // sized from those tags: a pixel they make smaller than a code is refused.
  const uint64_t code_bits = state->luv || state->packed24 ? 32 : 16;
  if (uint64_t{tags.bits_per_sample} * tags.samples_per_pixel < code_bits) {
    Message("SGILog: bitsPerSample=%u, samplesPerPixel=%u", tags.bits_per_sample,
            tags.samples_per_pixel);
    return kUNSF;
  }
  state->big_endian = big_endian();
  state->swapped16 = tags.bits_per_sample == 16 && bigEndianSamples != 0 && !big_endian();
  if (!state->luv) {
    for (uint32_t i = 0; i < 256; ++i) {
      bitmap->header.palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    }
  }
  return LoadRaster(&Reader::RowSGILog, state.get(), bitmap,
                    state->luv ? EFormat::kRgb24 : EFormat::kIndexed8);
}

void Reader::RowSGILog(const RowPiece& piece, void* user) {
  auto* st = static_cast<LogState*>(user);
  const auto w = static_cast<size_t>(piece.width);
  // The decoder's rows are packed values in the file's byte order, one after the other (with
  // 16-bit samples the strip reader may have made each 16-bit unit big-endian).
  const size_t value_bytes = st->luv || st->packed24 ? 4 : 2;
  for (int32_t r = 0; r < piece.height; ++r) {
    const uint8_t* src = piece.source + uint64_t(r) * w * value_bytes;
    uint8_t* dst = piece.destination + uint64_t(piece.y + r) * piece.destination_stride +
                   size_t(piece.x) * (st->luv ? 3 : 1);
    if (value_bytes == 2) {
      st->codes16.resize(w);
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* p = src + x * 2;
        st->codes16[x] = static_cast<uint16_t>(
            st->big_endian || st->swapped16 ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
      }
      LogLRow(st->codes16.data(), w, dst);
      continue;
    }
    st->codes32.resize(w);
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = src + x * 4;
      if (st->swapped16) {  // low word first, each word most significant byte first
        st->codes32[x] =
            (uint32_t{p[2]} << 24) | (uint32_t{p[3]} << 16) | (uint32_t{p[0]} << 8) | p[1];
        continue;
      }
      st->codes32[x] =
          st->big_endian
              ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
              : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    if (st->luv) {
      LogLuvRow(st->codes32.data(), w, st->packed24, dst);
    } else {
      for (size_t x = 0; x < w; ++x) {  // LogL codes from the 24-bit layout's top bits
        dst[x] = LogLToByte(static_cast<uint16_t>(st->codes32[x] >> 16));
      }
    }
  }
}

}  // namespace glib::Libtiff
