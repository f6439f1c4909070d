// The one size limit that every decoder of outside data checks before it allocates.
#pragma once

#include <atomic>
#include <cstdint>

namespace glib {

// 1 GiB of pixel memory per image: an A4 page at 600 dpi in 24-bit RGB is about 100 MB, so
// real pages fit, while a hostile header cannot ask for more. The machine's setting raises it
// (see DefaultDecoderByteLimit); fuzz targets lower it.
inline constexpr uint64_t kDefaultDecoderByteLimit = uint64_t{1} << 30;

// A picture whose data end early is completed with blank pixels up to this size; a larger one
// shrinks to what its data hold, so that a few bytes declaring a huge picture cost no more
// than the pixels they fill.
inline constexpr uint64_t kBlankFillPixels = uint64_t{16} << 20;

// The smallest limit the environment or the registry can set: one megabyte.
inline constexpr uint64_t kSmallestSettableLimit = uint64_t{1} << 20;

namespace detail {
// 0 until the limit is first needed or set.
inline std::atomic<uint64_t> decoder_byte_limit{0};
}  // namespace detail

// The limit the process starts with: the environment variable "TSL_DECODER_LIMIT_MB", else
// the DWORD value "DecoderLimitMB" under the machine's "Software\Norvane\Tessaline\" key, else
// kDefaultDecoderByteLimit. Values are megabytes (MiB); zero or unreadable values are ignored.
uint64_t DefaultDecoderByteLimit();

// The largest decoded buffer, in bytes, that any reader or decoder will allocate for one
// image (or one plane, strip or band of it).
inline uint64_t DecoderByteLimit() {
  const uint64_t limit = detail::decoder_byte_limit.load(std::memory_order_relaxed);
  if (limit != 0)
    return limit;
  uint64_t expected = 0;
  const uint64_t start = DefaultDecoderByteLimit();
  detail::decoder_byte_limit.compare_exchange_strong(expected, start, std::memory_order_relaxed);
  return detail::decoder_byte_limit.load(std::memory_order_relaxed);
}

// Sets the limit for the process; fuzz targets and tests call it at start-up. 0 returns to
// the default.
inline void SetDecoderByteLimit(uint64_t bytes) {
  detail::decoder_byte_limit.store(bytes, std::memory_order_relaxed);
}

// True when a buffer of `bytes` stays within the limit. Up to kSmallestSettableLimit it fits
// whatever a setting says (the environment and the registry give whole megabytes), so it is
// answered without reading the setting: opening the registry would be most of a small file's
// run.
inline bool WithinDecoderLimit(uint64_t bytes) {
  if (bytes <= kSmallestSettableLimit &&
      detail::decoder_byte_limit.load(std::memory_order_relaxed) == 0)
    return true;
  return bytes <= DecoderByteLimit();
}

// True when width x height x bits_per_pixel / 8, rounded up per row and computed without
// overflow, stays within the limit.
inline bool FitsDecoderLimit(uint64_t width, uint64_t height, uint64_t bits_per_pixel) {
  if (width == 0 || height == 0 || bits_per_pixel == 0)
    return true;
  // Sizes this small cannot overflow (at most 2^43 bytes).
  if (width <= kSmallestSettableLimit && height <= kSmallestSettableLimit && bits_per_pixel <= 64)
    return WithinDecoderLimit((width * bits_per_pixel + 7) / 8 * height);
  const uint64_t limit = DecoderByteLimit();
  if (width > (limit / bits_per_pixel + 1) * 8)
    return false;
  const uint64_t row_bytes = (width * bits_per_pixel + 7) / 8;
  return row_bytes <= limit && height <= limit / row_bytes;
}

}  // namespace glib
