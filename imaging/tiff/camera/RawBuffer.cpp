/*
 * Replaces the pixel store with a new zeroed one, dropping the old store first, so a failed call
 * leaves no pixels behind.
 */
#include "imaging/tiff/camera/RawBuffer.h"

#include <cstring>
#include <new>

#include "imaging/base/DecoderLimits.h"

namespace glib::Libtiff {

ERetcode RawBuffer::Allocate(int width, int height) {
  Free();
  if (width < 1 || height < 1)
    return kBADI;
  if (!FitsDecoderLimit(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 64))
    return kOMEM;
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  pixels_.reset(new (std::nothrow) uint16_t[count]);
  if (pixels_ == nullptr)
    return kOMEM;
  std::memset(pixels_.get(), 0, count * sizeof(uint16_t));
  // The size is set last: after a failure it stays 0 x 0, and Inside then rejects every position.
  width_ = width;
  height_ = height;
  return kRCOK;
}

void RawBuffer::Free() {
  pixels_.reset();
  width_ = height_ = 0;
}

}  // namespace glib::Libtiff
