// The Kodak converter: DC25 bytes, DC120 (stored or JPEG-coded, resampled to 1280 x 960),
// the DCS Pro models (16-bit words or YCbCr-coded blocks), P850 packed 12-bit, DCS460D and
// DCS660C through their response curves. DC40 and DC50 (RADC) are not decoded.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/resample/Resampler.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/decode/JPEGCodec.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr int32_t kDc25 = 0xDC25;
constexpr int32_t kDc40 = 0xDC40;
constexpr int32_t kDc50 = 0xDC50;
constexpr int32_t kDc120 = 0xDC120;
constexpr int32_t kProSlr = 0xDC000C;
constexpr int32_t kPro14n = 0xDC000D;
constexpr int32_t kPro14nx = 0xDC000E;
constexpr int32_t kDcs460d = 0xDC460D;
constexpr int32_t kP850 = 0xDC0850;
constexpr int32_t kDcs660c = 0xDC660C;

constexpr uint16_t kYCbCrCoded = 0xFFFF;
constexpr uint16_t kGrayResponseCurve = 291;
constexpr uint16_t kKodakIfd = 33424;
constexpr uint16_t kKodakCurve = 2317;

// The answer comes from the current directory, not the first one, and only a first value of
// exactly 1 counts.
bool IsYCbCrCoded(Reader& reader) {
  const IFDItem* item = reader.FindItem(static_cast<int32_t>(reader.current()), kYCbCrCoded);
  return item != nullptr && item->count > 0 && item->GetUInt(0) == 1;
}

// A curve from an item's values (at most 65536).
void CurveFromItem(const IFDItem* item, std::vector<uint16_t>* curve) {
  curve->clear();
  // A missing item, or values that are not 1 to 4 bytes wide, leaves the curve empty, which
  // DecodeKodakRaw passes on as a null curve.
  if (item == nullptr || item->element_size == 0 || item->element_size > 4)
    return;
  const uint64_t n = std::min<uint64_t>(item->count, 65536);
  for (uint64_t i = 0; i < n; ++i)
    curve->push_back(static_cast<uint16_t>(std::min<uint64_t>(item->GetUInt(i), 65535)));
}

// DC25: the first 501 (or 249) bytes of each row.
void UnpackK8(const RowPiece& piece, RawUnpackContext& context) {
  // Bytes beyond the raw width are passed over, and a row shorter than the raw width stops at its
  // own end.
  const int n = std::min(context.raw->width(), static_cast<int>(piece.source_stride));
  for (int i = 0; i < piece.height; ++i) {
    const uint8_t* row = piece.source + piece.source_stride * static_cast<uint64_t>(i);
    for (int c = 0; c < n; ++c)
      context.Store(piece.y + i, c, row[c]);
  }
}

// DC120: each 848-byte row is rotated by a row-dependent offset.
void UnpackDc120(const RowPiece& piece, RawUnpackContext& context) {
  // The offset depends on the row within the image, not within the piece, so the split into strips
  // does not matter. Row 1 has 192 + 636 = 828: column 0 takes byte 828 and column 20 wraps round
  // to byte 0.
  static constexpr int kMul[4] = {162, 192, 187, 92};
  static constexpr int kAdd[4] = {0, 636, 424, 212};
  // The modulo can reach any of the 848 bytes, so a shorter row would be read past its end.
  if (piece.source_stride < 848)
    return;
  for (int i = 0; i < piece.height; ++i) {
    const int r = piece.y + i;
    const uint8_t* row = piece.source + piece.source_stride * static_cast<uint64_t>(i);
    for (int c = 0; c < 848; ++c)
      context.Store(r, c, row[(c + r * kMul[r & 3] + kAdd[r & 3]) % 848]);
  }
}

// DC120 JPEG-coded: 2544-byte rows, each 6 bytes filling two columns of two raw rows.
void UnpackDc120Jpeg(const RowPiece& piece, RawUnpackContext& context) {
  const uint64_t bytes = PieceBytes(piece);
  for (int i = 0; i < piece.height; ++i) {
    const int r = piece.y + i;
    const uint64_t start = uint64_t{2544} * static_cast<uint64_t>(i);
    for (int c = 0; c + 1 < 848; c += 2) {
      // Two columns use six bytes, hence three bytes a column: the last pair, at column 846,
      // starts at byte 2538 and ends the 2544-byte row exactly.
      const uint64_t at = start + static_cast<uint64_t>(c) * 3;
      if (at + 6 > bytes)
        return;
      const uint8_t* b = piece.source + at;
      const int64_t top = int64_t{2} * r;
      // Doubled single bytes and sums of two bytes share the range 0 to 510, which is why
      // DecodeKodakRaw sets 9 bits for this form and 8 for the stored one.
      context.Store(top, c, 2u * b[1]);
      context.Store(top + 1, c + 1, 2u * b[4]);
      context.Store(top, c + 1, uint32_t{b[2]} + b[5]);
      context.Store(top + 1, c, uint32_t{b[0]} + b[3]);
    }
  }
}

// One 16-bit value a pixel, in order (the 65000 codec and stored words alike); values of 4096
// and above pass the curve unchanged.
void UnpackWords(const RowPiece& piece, RawUnpackContext& context) {
  const uint64_t words = PieceBytes(piece) / 2;
  for (int i = 0; i < piece.height; ++i) {
    for (int c = 0; c < piece.width; ++c) {
      // Rows are taken as packed at piece.width words with no padding. As k only grows, the first
      // word past the end finishes the piece.
      const uint64_t k =
          static_cast<uint64_t>(i) * static_cast<uint64_t>(piece.width) + static_cast<uint64_t>(c);
      if (k >= words)
        return;
      const uint8_t* p = piece.source + 2 * k;
      context.Store(piece.y + i, piece.x + c, uint32_t{p[0]} << 8 | p[1]);
    }
  }
}

// DCS660C: 16-bit words keeping 12 bits through the curve; black is the smallest value the
// last strip stored.
void UnpackDcs660c(const RowPiece& piece, RawUnpackContext& context) {
  int smallest = 65535;
  for (int i = 0; i < piece.height; ++i) {
    const uint8_t* row = piece.source + piece.source_stride * static_cast<uint64_t>(i);
    const int n = static_cast<int>(std::min<uint64_t>(piece.width, piece.source_stride / 2));
    for (int c = 0; c < n; ++c) {
      const uint8_t* p = row + 2 * static_cast<size_t>(c);
      uint32_t v = uint32_t{p[0]} << 8 | p[1];
      // Higher bits are dropped, not clamped: 0x1234 becomes 0x234.
      if (v > 4095)
        v &= 4095;
      // The curve is applied here and the result written with Put, so that the minimum is taken
      // from the values actually stored.
      const uint16_t stored = context.Curve(v);
      context.raw->Put(piece.y + i, piece.x + c,
                       CfaColor(context.filters, piece.y + i, piece.x + c), stored);
      smallest = std::min<int>(smallest, stored);
    }
  }
  context.black = smallest;
}

// The YCbCr-coded blocks of the DCS Pro: rows in pairs, 128 columns a block, six values per
// 2 x 2 group; the buffer then holds RGB.
void UnpackKodakYCbCr(const RowPiece& piece, RawUnpackContext& context) {
  const uint64_t size = PieceBytes(piece);
  uint64_t pos = 0;
  // Past the end this yields zeros, so a cut-off strip decodes to zero lengths and zero
  // differences instead of reading beyond the buffer.
  auto next = [&]() -> uint64_t { return pos < size ? piece.source[pos++] : (++pos, 0); };
  const int width = piece.width;
  for (int i = 0; i < piece.height; i += 2) {
    const int row = piece.y + i;
    for (int col = 0; col < width; col += 128) {
      // Three lengths a column, rounded up to a multiple of 4: 128 columns need 384 and 10 columns
      // give 30, rounded to 32.
      const int n = std::min(384, ((width - col) * 3 + 3) & ~3);
      uint8_t lengths[384];
      for (int k = 0; k < n; k += 2) {
        const uint64_t byte = next();
        // Two lengths share a byte, low half first: 0x53 gives 3, then 5.
        lengths[k] = static_cast<uint8_t>(byte & 15);
        if (k + 1 < n)
          lengths[k + 1] = static_cast<uint8_t>(byte >> 4);
      }
      uint64_t buffer = 0;
      int held = 0;
      // The lengths then fill two bytes more than a multiple of four. With n = 12 they take 6
      // bytes, and the two read here make 8, so the refills below start on a four-byte step within
      // the block.
      if (n % 8 == 4) {
        buffer = next() << 8;
        buffer |= next();
        held = 16;
      }
      int32_t y[2][2] = {};
      int32_t cb = 0;
      int32_t cr = 0;
      int used = 0;
      auto value = [&]() -> int32_t {
        // An odd width can ask for more values than there are lengths: 9 columns give n = 28, but
        // five groups need 30. The extra ones count as zero differences.
        const int l = used < n ? lengths[used] : 0;
        ++used;
        if (held < l) {
          const uint64_t b0 = next();
          const uint64_t b1 = next();
          const uint64_t b2 = next();
          const uint64_t b3 = next();
          // The four bytes are two 16-bit words, high byte first, with the first word in the lower
          // bits: 12 34 56 78 (hex) adds 0x56781234 above the bits still held. Lengths are at most
          // 15, so at most 14 + 32 bits are held and the 64-bit buffer cannot overflow.
          buffer |= (b0 << (held + 8)) | (b1 << held) | (b2 << (held + 24)) | (b3 << (held + 16));
          held += 32;
        }
        int32_t v = static_cast<int32_t>(buffer & ((uint64_t{1} << l) - 1));
        buffer >>= l;
        held -= l;
        // As in the usual JPEG difference coding, a clear top bit means negative: three bits 010
        // give 2 - 7 = -5. Length 0 is kept out, since its shift would be negative.
        if (l != 0 && (v >> (l - 1)) == 0)
          v -= (1 << l) - 1;
        return v;
      };
      for (int c = col; c < std::min(col + 128, width); c += 2) {
        int32_t d[6];
        for (int32_t& v : d)
          v = value();
        // Each row follows its own chain from left to right, and the first value builds on the
        // right column of the previous group, so these lines must keep their order. Row
        // differences 100, 5 and then -3 give 100, 105 and 102. The chains and both chroma sums
        // start at 0 in each block.
        y[0][0] = y[0][1] + d[0];
        y[0][1] = y[0][0] + d[1];
        y[1][0] = y[1][1] + d[2];
        y[1][1] = y[1][0] + d[3];
        cb += d[4];
        cr += d[5];
        for (int dr = 0; dr < 2; ++dr) {
          for (int dc = 0; dc < 2; ++dc) {
            const int32_t luma = y[dr][dc];
            // The four pixels of a group share one cb and one cr.
            const int32_t rgb[3] = {luma + cr, luma, luma + cb};
            for (int k = 0; k < 3; ++k) {
              // Zero and negative results are not written, so the buffer keeps what it held there.
              if (rgb[k] <= 0)
                continue;
              const uint32_t v = static_cast<uint32_t>(std::min(rgb[k], 65535));
              context.raw->Put(row + dr, piece.x + c + dc, k,
                               v <= 4095 ? context.Curve(v) : static_cast<uint16_t>(v));
            }
          }
        }
      }
    }
  }
}

}  // namespace

// Only the DCS660C and the DC120 change the JPEG settings; a null decoder or another codec fails
// the cast and is left alone.
void Reader::PrepareKodakJpeg(BaseDecoder* decoder) {
  auto* jpeg = dynamic_cast<JPEGCodec*>(decoder);
  if (jpeg == nullptr)
    return;
  if (cameraModel == kDcs660c || cameraModel == kDc120) {
    jpeg->loader_option = true;
    jpeg->skip_inspect = true;
  }
}

ERetcode Reader::DecodeKodakRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  const bool ycbcr = IsYCbCrCoded(*this);
  // A YCbCr-coded directory is decoded even when a thumbnail was requested.
  if ((CameraThumbnailRequested() && !ycbcr) || model <= 0)
    return CameraUnsupported();
  if (model == kDc40 || model == kDc50) {
    Message("Kodak RADC data are not supported");
    return kUNSF;
  }
  CameraRawJob job;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 12;
  std::vector<uint16_t> curve;
  auto marked = [&job]() {
    job.context.filters = 0x61616161;
    MarkSecondGreen(&job.context.filters, 3);
  };
  switch (model) {
    case kDc25:
      job.context.filters = 0x8D8D8D8D;
      job.context.unpack = UnpackK8;
      // Leaves out the rest of each stored row: UnpackK8 limits its columns to this width.
      job.raw_width = tags.image_width == 512 ? 501 : 249;
      job.bits = 8;
      job.format = EFormat::kRgb24;
      break;
    case kDc120:
      marked();
      job.context.unpack = tags.compression == 7 ? UnpackDc120Jpeg : UnpackDc120;
      job.raw_width = 848;
      job.raw_height = 976;
      job.bits = tags.compression == 7 ? 9 : 8;
      job.format = EFormat::kRgb24;
      break;
    case kProSlr:
    case kPro14n:
    case kPro14nx: {
      job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
      int32_t kodak = -1;
      if (const IFDItem* pointer = FindItem(0, kKodakIfd); pointer != nullptr && pointer->count) {
        const uint64_t offset = pointer->GetUInt(0);
        // The directory may be loaded already; if not, it is read and looked up again. The second
        // lookup decides, so a failed read only means decoding without a curve.
        kodak = FindDirectory(offset, base());
        if (kodak < 0) {
          (void)ReadDirectory(offset);
          kodak = FindDirectory(offset, base());
        }
      }
      if (kodak >= 0)
        CurveFromItem(FindItem(kodak, kKodakCurve), &curve);
      if (ycbcr) {
        job.context.unpack = UnpackKodakYCbCr;
        job.linear = 1;
        // Must follow CameraFiltersOrDefault, which is given job.colors to set: this buffer holds
        // three finished colours a pixel.
        job.colors = 3;
      } else {
        job.context.unpack = UnpackWords;
      }
      break;
    }
    case kP850:
      job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
      job.context.unpack = UnpackP12;
      break;
    case kDcs460d:
      marked();
      CurveFromItem(FindItem(-1, kGrayResponseCurve), &curve);
      job.context.unpack = UnpackBytes;
      job.bits = 13;
      break;
    case kDcs660c:
      marked();
      CurveFromItem(FindItem(-1, kGrayResponseCurve), &curve);
      job.context.unpack = UnpackDcs660c;
      // Only a starting value, which UnpackDcs660c overwrites with the minimum it finds.
      job.context.black = 214;
      break;
    default:
      return CameraUnsupported();
  }
  // The context points into the local vector, so curve must not be changed or resized from here
  // until loading is done.
  job.context.curve = curve.empty() ? nullptr : curve.data();
  job.context.curve_size = static_cast<uint32_t>(curve.size());
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  if (ycbcr)
    truncated = 0;
  // Has to come after CameraLoad, because the black level is only known once the samples are
  // unpacked.
  if (model == kDcs660c)
    job.black = job.context.black;
  if (model == kDc25) {
    // Each row adds up to 1, so four equal camera values come out as the same grey: 2.25 + 0.75 -
    // 1.75 - 0.25 = 1.
    static constexpr float kDc25Matrix[3][4] = {{2.25f, 0.75f, -1.75f, -0.25f},
                                                {-0.25f, 0.75f, 0.75f, -0.25f},
                                                {-0.25f, -1.75f, 0.75f, 2.25f}};
    std::memcpy(job.color.rgbCam, kDc25Matrix, sizeof(kDc25Matrix));
    const float balance[4] = {1.0f, 1.179f, 1.209f, 1.036f};
    std::copy(balance, balance + 4, job.multipliers);
  } else {
    CameraMatrixFromTable(job, kMakerKodak, model);
  }
  if (model != kDc120)
    return CameraDevelop(job, bitmap);
  // DC120: develop at 848 x 976 in 24 bits, then resample to the directory's 1280 x 960.
  MemoryBitmap developed;
  // The stream is detached so that the intermediate image stays in developed, and it is put back
  // before the error check so that a failure does not leave the reader without it.
  VStream* const stream = output_;
  output_ = nullptr;
  const ERetcode done = CameraDevelop(job, &developed);
  output_ = stream;
  TSL_RETURN_IF_ERROR(done);
  if (developed.header.pixels == nullptr)
    return kIERR;
  Resampler resampler(progress_user_, progress_, 1, 24);
  uint8_t* out = nullptr;
  const ERetcode rc =
      resampler.ResampleNew(&out, developed.header.pixels, developed.header.width,
                            developed.header.height, 24, nullptr, true, 1280, 960, true);
  if (rc != kRCOK) {
    // A failed resampling may still have allocated pages, which nothing else would free.
    if (out != nullptr)
      FreePages(out);
    Message("DC120: resampling failed");
    return rc;
  }
  // The old pixels go first, and then the bitmap takes ownership of the resampled pages.
  bitmap->Free();
  bitmap->header.pixels = out;
  bitmap->owns = 1;
  bitmap->release = nullptr;
  bitmap->header.width = 1280;
  bitmap->header.height = 960;
  bitmap->header.format = EFormat::kRgb24;
  bitmap->header.bytes_per_line = -1;
  // Needs output_ restored, as this hands on the final 1280 x 960 image.
  return CameraEmit(bitmap);
}

}  // namespace glib::Libtiff
