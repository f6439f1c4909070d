// JBIG front end: plane splitting and encoding through JBIG-KIT, decoding with JBIGDecoder
// and the merge of the decoded planes into packed pixels.
#include "imaging/tiff/JBIGRequest.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/RowConvert.h"
#include "imaging/tiff/JBIGDecoder.h"

namespace glib {
namespace {

// Tag of the palette comment: a NUL byte and "JBG".
constexpr uint8_t kPaletteTag[4] = {0x00, 0x4A, 0x42, 0x47};

uint64_t RowBytes(uint64_t width, uint64_t bits, bool aligned) {
  const uint64_t packed = (width * bits + 7) / 8;
  return aligned ? (packed + 3) & ~uint64_t{3} : packed;
}

// Gathers bits MSB first into a row.
class RowBitWriter {
 public:
  explicit RowBitWriter(uint8_t* row) : out_(row) {}
  void Write(uint32_t value, int bits) {
    acc_ = (acc_ << bits) | (value & ((uint64_t{1} << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      *out_++ = static_cast<uint8_t>(acc_ >> count_);
    }
  }
  void Flush() {
    if (count_ > 0) {
      *out_++ = static_cast<uint8_t>(acc_ << (8 - count_));
      count_ = 0;
    }
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

}  // namespace

void JBIGWriteCallback(unsigned char* data, size_t length, void* output) {
  static_cast<VStream*>(output)->Write(data, length, 1);
}

bool JBIGEncodeRequest::JBIGEncodeImage(uint32_t width,
                                        uint32_t height,
                                        const uint8_t* pixels,
                                        uint32_t bits_per_pixel,
                                        const uint32_t* palette,
                                        bool rows_aligned) {
  uint32_t plane_count;
  switch (bits_per_pixel) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
      plane_count = bits_per_pixel;
      break;
    default:
      return false;
  }
  if (output_ == nullptr || width == 0 || height == 0 || pixels == nullptr) {
    return false;
  }
  const uint64_t in_row = RowBytes(width, bits_per_pixel, rows_aligned);
  const uint64_t plane_row = (uint64_t{width} + 7) / 8;
  const uint64_t plane_size = plane_row * height;
  if (plane_size > SIZE_MAX) {
    return false;
  }

  std::vector<std::unique_ptr<uint8_t[]>> owned;
  std::vector<unsigned char*> planes(plane_count, nullptr);
  auto make_plane = [&]() -> uint8_t* {
    owned.emplace_back(new (std::nothrow) uint8_t[plane_size]());
    return owned.back().get();
  };

  if (bits_per_pixel == 1) {
    const uint32_t entry0 = palette != nullptr ? palette[0] : 0;
    const uint32_t entry1 = palette != nullptr ? palette[1] : 0;
    if (!rows_aligned && entry1 < entry0) {
      // JBIG 1 already stands for the darker entry: the rows are the plane.
      planes[0] = const_cast<unsigned char*>(pixels);
    } else {
      uint8_t* plane = make_plane();
      if (plane == nullptr) {
        return false;
      }
      const bool invert = entry0 < entry1;
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels + y * in_row;
        uint8_t* dst = plane + y * plane_row;
        for (uint64_t i = 0; i < plane_row; ++i) {
          dst[i] = invert ? static_cast<uint8_t>(~src[i]) : src[i];
        }
        // Keep the bits past the last pixel clear.
        if ((width & 7) != 0) {
          dst[plane_row - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
        }
      }
      planes[0] = plane;
    }
  } else {
    for (uint32_t k = 0; k < plane_count; ++k) {
      planes[k] = make_plane();
      if (planes[k] == nullptr) {
        return false;
      }
    }
    const uint32_t bytes_per_pixel = bits_per_pixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* src = pixels + y * in_row;
      const uint64_t row_offset = y * plane_row;
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        const uint64_t at = row_offset + (x >> 3);
        if (bits_per_pixel == 4) {
          const uint8_t byte = src[x >> 1];
          const uint32_t value = (x & 1) != 0 ? byte & 0x0F : byte >> 4;
          for (uint32_t k = 0; k < 4; ++k) {
            if ((value >> k) & 1) {
              planes[k][at] |= mask;
            }
          }
        } else {
          const uint8_t* pixel = src + uint64_t{x} * bytes_per_pixel;
          // 32-bit pixels put byte 3 first so that the fourth byte is planes 0 to 7.
          for (uint32_t byte = 0; byte < bytes_per_pixel; ++byte) {
            const uint32_t source_byte = bytes_per_pixel == 4 ? (byte + 3) % 4 : byte;
            const uint8_t value = pixel[source_byte];
            for (uint32_t k = 0; k < 8; ++k) {
              if ((value >> k) & 1) {
                planes[byte * 8 + k][at] |= mask;
              }
            }
          }
        }
      }
    }
  }

  jbg_enc_state state;
  jbg_enc_init(&state, width, height, static_cast<int>(plane_count), planes.data(),
               JBIGWriteCallback, output_);
  jbg_enc_lrange(&state, 0, 0);
  // Library defaults for L0, MX and MY (0 and -1 keep them).
  jbg_enc_options(&state, JBG_ILEAVE | JBG_SMID, JBG_TPBON | JBG_TPDON | JBG_DPON, 0, -1, -1);
  std::vector<unsigned char> comment;
  if (bits_per_pixel == 4 || bits_per_pixel == 8) {
    const uint32_t entries = 1u << bits_per_pixel;
    comment.resize(4 + 4 * entries);
    std::memcpy(comment.data(), kPaletteTag, 4);
    if (palette != nullptr) {
      std::memcpy(comment.data() + 4, palette, size_t{4} * entries);
    }
    state.comment = comment.data();
    state.comment_len = comment.size();
  }
  jbg_enc_out(&state);
  jbg_enc_free(&state);
  return !output_->HasError();
}

void JBIGDecodeRequest::Init(VStream* input_stream,
                             AllocateFn allocate_fn,
                             FreeFn release_fn,
                             bool aligned,
                             gen::basic_string<char>* text,
                             ProgressCallback progress_fn,
                             void* user) {
  pixels = nullptr;
  rows_aligned = aligned;
  truncated = false;
  width = 0;
  height = 0;
  rows_decoded = -1;
  planes = 0;
  bits_per_pixel = 0;
  std::memset(palette, 0, sizeof(palette));
  input = input_stream;
  allocate = allocate_fn;
  release = release_fn;
  error_text = text;
  progress = progress_fn;
  progress_user = user;
}

void JBIGDecodeRequest::FreePixels() {
  if (pixels != nullptr && release != nullptr) {
    release(pixels);
  }
  pixels = nullptr;
}

ERetcode JBIGDecodeRequest::JBIGDecodeImage(bool keep_depth) {
  JBIGDecoder decoder(input, error_text);
  uint32_t plane_count = 0;
  TSL_RETURN_IF_ERROR(decoder.Decode(&width, &height, &plane_count));
  planes = plane_count;
  if (plane_count > 8 && plane_count != 16 && plane_count != 24 && plane_count != 32) {
    return kUNSF;
  }

  uint32_t depth;
  if (plane_count == 16) {
    // The 5-6-5 merge makes three bytes a pixel, whatever the caller asked for.
    depth = 24;
  } else if (keep_depth || plane_count == 1 || plane_count > 8) {
    depth = plane_count;
  } else {
    depth = plane_count <= 4 ? 4 : 8;
  }
  bits_per_pixel = depth;

  if (depth <= 8) {
    // Grey ramp over the planes' values (JBIG 1 = black for a single plane), replaced by the
    // palette comment, then spread over the padded values.
    const uint32_t entries = 1u << plane_count;
    uint32_t base[256];
    MakeGrayPalette(base, entries, plane_count != 1);
    uint32_t comment[256];
    if (decoder.GetPalette(comment)) {
      std::memcpy(base, comment, size_t{4} * entries);
    }
    const uint32_t spread = 1u << (depth - plane_count);
    for (uint32_t v = 0; v < entries; ++v) {
      for (uint32_t i = 0; i < spread; ++i) {
        palette[v * spread + i] = base[v];
      }
    }
  }

  if (!FitsDecoderLimit(width, height, depth)) {
    return kOMEM;
  }
  pixels = allocate != nullptr ? allocate(width, height, depth, rows_aligned) : nullptr;
  if (pixels == nullptr) {
    return kOMEM;
  }
  const uint64_t out_row = RowBytes(width, depth, rows_aligned);
  const uint64_t plane_row = (uint64_t{width} + 7) / 8;

  uint32_t column = 0;
  uint32_t lines_done = 0;
  uint32_t layer_height = 0;
  uint32_t rows = height;
  if (decoder.GetPartialInfo(&column, &lines_done, &layer_height)) {
    truncated = true;
    rows_decoded = static_cast<int32_t>(lines_done);
    if (layer_height == height && lines_done < height) {
      // A partly decoded line still counts: its pixels are kept.
      rows = std::min(height, lines_done + (column > 0 ? 1 : 0));
      if (!zeroed_pixels)
        std::memset(pixels + rows * out_row, 0, (height - rows) * out_row);
    }
  }

  std::vector<const uint8_t*> sources(plane_count);
  for (uint32_t j = 0; j < plane_count; ++j) {
    // Source 0 is the most significant bit: JBIG plane P - 1.
    sources[j] = decoder.GetPlane(plane_count - 1 - j);
  }
  const int pad_bits = static_cast<int>(depth) - static_cast<int>(plane_count);

  ProgressCounter counter(static_cast<uint32_t>(std::min<uint64_t>(out_row, UINT32_MAX)), rows,
                          progress, progress_user, "Loading...");
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* out = pixels + y * out_row;
    // The row's padding is cleared rather than left as the allocator gave it.
    const uint64_t packed = RowBytes(width, depth, false);
    std::memset(out + packed, 0, out_row - packed);
    const uint64_t in_offset = uint64_t{y} * plane_row;
    if (plane_count == 1) {
      std::memcpy(out, sources[0] + in_offset, plane_row);
    } else {
      RowBitWriter writer(out);
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t at = in_offset + (x >> 3);
        const int shift = 7 - static_cast<int>(x & 7);
        if (plane_count <= 8) {
          uint32_t value = 0;
          for (uint32_t j = 0; j < plane_count; ++j) {
            value = (value << 1) | ((sources[j][at] >> shift) & 1u);
          }
          writer.Write(value, static_cast<int>(plane_count));
          if (pad_bits > 0) {
            writer.Write(0xFF, pad_bits);
          }
          continue;
        }
        // bit(k): bit of JBIG plane k.
        auto bit = [&](uint32_t k) {
          return static_cast<uint32_t>((sources[plane_count - 1 - k][at] >> shift) & 1u);
        };
        auto byte_of = [&](uint32_t first_plane) {
          uint32_t value = 0;
          for (uint32_t k = 0; k < 8; ++k) {
            value |= bit(first_plane + k) << k;
          }
          return value;
        };
        if (plane_count == 16) {
          // 5-6-5 fields to three bytes, each field's value in the high bits and the low bits
          // set.
          uint32_t f0 = 0;
          uint32_t f1 = 0;
          uint32_t f2 = 0;
          for (uint32_t k = 0; k < 5; ++k) {
            f0 |= bit(k) << k;
            f2 |= bit(11 + k) << k;
          }
          for (uint32_t k = 0; k < 6; ++k) {
            f1 |= bit(5 + k) << k;
          }
          writer.Write((f0 << 3) | 0x07, 8);
          writer.Write((f1 << 2) | 0x03, 8);
          writer.Write((f2 << 3) | 0x07, 8);
        } else if (plane_count == 24) {
          writer.Write(byte_of(0), 8);
          writer.Write(byte_of(8), 8);
          writer.Write(byte_of(16), 8);
        } else {
          writer.Write(byte_of(8), 8);
          writer.Write(byte_of(16), 8);
          writer.Write(byte_of(24), 8);
          writer.Write(byte_of(0), 8);
        }
      }
      writer.Flush();
    }
    if (!counter.Step(y)) {
      return kUSRA;
    }
  }
  return kRCOK;
}

}  // namespace glib
