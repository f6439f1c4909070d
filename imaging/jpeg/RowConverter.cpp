// Row conversion for the JPEG saver: gray, indexed, RGB(A) and CMYK sources to the encoder
// layouts, with sample depths of 8, 12 (in 16-bit words) and 16 bits.
#include "imaging/jpeg/RowConverter.h"

#include <cstring>

namespace glib::Libjpeg {

namespace {

// Turns one saver source row at a time into the sample layout an encoder takes. Setup has to
// succeed first: it records both layouts, refuses unsupported pairs with UNSF and settles on a
// plain copy, a 24-bit red/blue exchange or the generic path. Convert then runs that choice for
// each row. On the generic path ReadPixel brings a pixel to 16-bit channels through Widen, Convert
// reorders or mixes them, and Narrow cuts them to the target depth.
bool DepthSupported(int bits) {
  return bits == 8 || bits == 12 || bits == 16;
}

// Indexes and gray levels of 1, 2 or 4 bits, several to a byte (first pixel in the high bits).
bool PackedDepth(int bits) {
  return bits == 1 || bits == 2 || bits == 4;
}

// Sample values are carried at 16 bits between source and target.
uint32_t Widen(uint32_t v, int bits) {
  // The top bits are repeated below the value so that full scale stays full scale: 8-bit 255 * 257
  // = 65535, and 12-bit 0xFFF becomes 0xFFFF. Bits above the twelfth are masked off so that they
  // cannot leak into the result.
  switch (bits) {
    case 8:
      return v * 257;
    case 12:
      return ((v & 0xFFF) << 4) | ((v & 0xFFF) >> 8);
    default:
      return v;
  }
}

uint32_t Narrow(uint32_t v, int bits) {
  // Truncation undoes Widen exactly: 8-bit 200 widens to 51400, and 51400 >> 8 is 200 again.
  return bits == 8 ? v >> 8 : bits == 12 ? v >> 4 : v;
}

}  // namespace

uint64_t SourceImage::RowBytes() const {
  if (row_bytes > 0) {
    return static_cast<uint64_t>(row_bytes);
  }
  // The values 0 and -1 both derive the size from the width and differ only in the last argument
  // below; anything smaller, or an empty width, gives 0.
  if (row_bytes < -1 || width <= 0) {
    return 0;
  }
  return RowBytes64(static_cast<uint64_t>(width), StoredBitsPerPixel(format), row_bytes == -1);
}

ERetcode RowConverter::Setup(const SourceImage& source,
                             EFormat target,
                             bool gray,
                             bool swap,
                             uint16_t alpha_fill) {
  // Only the pointer is kept, and ReadPixel follows it to the palette, so the SourceImage must
  // outlive the conversion of the last row.
  source_ = &source;
  target_ = target;
  width_ = source.width;
  swap_ = swap;
  alpha_fill_ = alpha_fill;
  source_type_ = ColorType(source.format);
  target_type_ = ColorType(target);
  source_bits_ = static_cast<int>(BitsPerSample(source.format));
  source_samples_ = static_cast<int>(SamplesPerPixel(source.format));
  source_alpha_ = HasAlpha(source.format) || HasExtra(source.format);
  target_bits_ = static_cast<int>(BitsPerSample(target));
  target_samples_ = static_cast<int>(SamplesPerPixel(target));
  target_alpha_ = HasAlpha(target);
  (void)gray;  // indexed sources always become gray levels for a gray target
  // Packed size without row padding, bits rounded up to bytes: 5 pixels of 24 bits give (120 + 7)
  // / 8 = 15.
  output_row_bytes_ = static_cast<size_t>(
      (uint64_t{StoredBitsPerPixel(target)} * static_cast<uint64_t>(width_) + 7) / 8);
  if (DataType(source.format) != kDataUInt || DataType(target) != kDataUInt) {
    return kUNSF;
  }
  // Sources.
  bool source_ok = false;
  switch (source_type_) {
    case kColorGray:
      source_ok =
          (DepthSupported(source_bits_) || PackedDepth(source_bits_)) && source_samples_ == 1;
      break;
    case kColorIndexed:
      source_ok = (source_bits_ == 8 || PackedDepth(source_bits_)) && source_samples_ == 1;
      break;
    case kColorRGB:
      source_ok = DepthSupported(source_bits_) &&
                  (source_samples_ == 3 || (source_samples_ == 4 && source_alpha_));
      break;
    case kColorCMYK:
      source_ok = source_bits_ == 8 && source_samples_ == 4;
      break;
    default:
      break;
  }
  bool target_ok = false;
  switch (target_type_) {
    case kColorGray:
      target_ok =
          DepthSupported(target_bits_) && target_samples_ == 1 && source_type_ != kColorCMYK;
      break;
    case kColorRGB:
      target_ok = DepthSupported(target_bits_) &&
                  (target_samples_ == 3 || (target_samples_ == 4 && target_alpha_)) &&
                  source_type_ != kColorCMYK;
      break;
    case kColorCMYK:
    case kColorYCbCrK:
      // CMYK bytes are copied unchanged into the CMYK and YCCK layouts.
      target_ok = source_type_ == kColorCMYK && target_bits_ == 8 && target_samples_ == 4;
      break;
    default:
      break;
  }
  if (!source_ok || !target_ok) {
    return kUNSF;
  }
  // An RGB pair of equal formats is not a copy by itself, because the channel exchange may still
  // be wanted; only Rgb24 has shortcuts for both cases. Packed gray cannot be copied either, as no
  // accepted target has fewer than 8 bits.
  if ((source.format == target && source_type_ != kColorRGB) || source_type_ == kColorCMYK) {
    kind_ = Kind::kCopy;
  } else if (source.format == EFormat::kRgb24 && target == EFormat::kRgb24) {
    kind_ = swap ? Kind::kSwapRgb24 : Kind::kCopy;
  } else {
    kind_ = Kind::kGeneric;
  }
  return kRCOK;
}

void RowConverter::ReadPixel(const uint8_t* row, int x, uint32_t* ch) const {
  if (PackedDepth(source_bits_)) {
    // Packed pixels go through the palette; a gray one without a palette (its first two
    // entries alike) through the ramp from black.
    const auto bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(source_bits_);
    const uint32_t mask = (1u << source_bits_) - 1;
    // With 2-bit pixels, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then
    // masked with 3.
    const uint32_t v = (row[bit / 8] >> (8 - source_bits_ - bit % 8)) & mask;
    const uint32_t* palette = source_->palette;
    const bool ramp =
        source_type_ == kColorGray && (palette[0] & 0xFFFFFF) == (palette[1] & 0xFFFFFF);
    // The ramp scales to 0..255 and the multiplication repeats the level in three bytes: 4-bit 5
    // becomes 5 * 255 / 15 = 85, then 0x555555.
    const uint32_t entry = ramp ? (v * 255 / mask) * 0x010101u : palette[v];
    ch[0] = Widen(entry & 0xFF, 8);
    ch[1] = Widen((entry >> 8) & 0xFF, 8);
    ch[2] = Widen((entry >> 16) & 0xFF, 8);
    ch[3] = 0xFFFF;
    return;
  }
  if (source_type_ == kColorIndexed) {
    const uint32_t entry = source_->palette[row[x]];
    ch[0] = Widen(entry & 0xFF, 8);
    ch[1] = Widen((entry >> 8) & 0xFF, 8);
    ch[2] = Widen((entry >> 16) & 0xFF, 8);
    ch[3] = 0xFFFF;
    return;
  }
  for (int i = 0; i < source_samples_; ++i) {
    uint32_t v;
    if (source_bits_ == 8) {
      v = row[static_cast<size_t>(x) * source_samples_ + i];
    } else {
      uint16_t w;
      std::memcpy(&w, row + (static_cast<size_t>(x) * source_samples_ + i) * 2, 2);
      v = w;
    }
    ch[i] = Widen(v, source_bits_);
  }
  // A gray source fills only the first channel, but RGB targets read three.
  if (source_type_ == kColorGray) {
    ch[1] = ch[2] = ch[0];
  }
  if (source_samples_ < 4) {
    ch[3] = 0xFFFF;
  }
}

void RowConverter::Convert(const uint8_t* source, uint8_t* destination) const {
  switch (kind_) {
    case Kind::kCopy:
      std::memcpy(destination, source, output_row_bytes_);
      return;
    case Kind::kSwapRgb24:
      // The rows must not overlap: the third store reads source[3 * x] after the first has already
      // written destination[3 * x].
      for (ptrdiff_t x = 0; x < width_; ++x) {
        destination[3 * x] = source[3 * x + 2];
        destination[3 * x + 1] = source[3 * x + 1];
        destination[3 * x + 2] = source[3 * x];
      }
      return;
    case Kind::kGeneric:
      break;
  }
  const bool has_alpha = source_alpha_ && source_samples_ == 4;
  for (int x = 0; x < width_; ++x) {
    uint32_t ch[4];
    ReadPixel(source, x, ch);
    uint32_t out[4];
    int n = target_samples_;
    // The weights add up to 256, so white stays 65535 and equal channels keep their value; taking
    // ch[0] for unpacked gray is therefore exact. Packed gray takes the weighted sum since its
    // palette may hold colours.
    if (target_type_ == kColorGray) {
      // Memory order is blue, green, red: luma weights 29, 150, 77 (out of 256).
      out[0] = source_type_ == kColorGray && !PackedDepth(source_bits_)
                   ? ch[0]
                   : (29 * ch[0] + 150 * ch[1] + 77 * ch[2]) >> 8;
    } else {
      out[0] = swap_ ? ch[2] : ch[0];
      out[1] = ch[1];
      out[2] = swap_ ? ch[0] : ch[2];
      // The fill is first cut to what the target depth can hold; 0x80FF for 8 bits becomes 0x8080
      // and is written as 0x80. With three target samples this value is computed but not stored.
      out[3] = has_alpha ? ch[3] : Widen(Narrow(alpha_fill_, target_bits_), target_bits_);
    }
    for (int i = 0; i < n; ++i) {
      const uint32_t v = Narrow(out[i], target_bits_);
      if (target_bits_ == 8) {
        destination[static_cast<size_t>(x) * n + i] = static_cast<uint8_t>(v);
      } else {
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(destination + (static_cast<size_t>(x) * n + i) * 2, &w, 2);
      }
    }
  }
}

}  // namespace glib::Libjpeg
