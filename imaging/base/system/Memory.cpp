// Page allocation, no-throw arrays and the aspect-keeping fit of the imaging library.
#include "imaging/base/system/Memory.h"

#include "imaging/base/system/PlatformSeam.h"

namespace glib {

void* AllocPages(uint64_t size) {
  if (size == 0 || size > UINT32_MAX) {
    return nullptr;
  }
  return seam::AllocatePages(size);
}

void FreePages(void* block) {
  if (block != nullptr) {
    seam::FreePages(block);
  }
}

void* VirtualAllocBlock(size_t size) {
  if (size == 0) {
    return nullptr;
  }
  return seam::AllocatePages(size);
}

void VirtualFreeIfSet(void* block) {
  if (block != nullptr) {
    seam::FreePages(block);
  }
}

void PrefaultForWrite(void* block, uint64_t size) {
  if (block != nullptr && size <= SIZE_MAX) {
    seam::PrefaultPages(block, static_cast<size_t>(size));
  }
}

uint16_t* NewArray16(size_t n) {
  if (n > SIZE_MAX / 2) {
    return nullptr;
  }
  return new (std::nothrow) uint16_t[n];
}

uint32_t* NewArray32(size_t n) {
  if (n >= (size_t{1} << 30)) {
    return nullptr;
  }
  return new (std::nothrow) uint32_t[n];
}

uint32_t* NewZeroArray32(size_t count) {
  if (count > SIZE_MAX / 4) {
    return nullptr;
  }
  return new (std::nothrow) uint32_t[count]();
}

bool FitSize(uint32_t* box_width,
             uint32_t* box_height,
             uint32_t source_width,
             uint32_t source_height) {
  if (source_width == 0 || source_height == 0) {
    return false;
  }
  const double tw = *box_width;
  const double th = *box_height;
  const double sw = source_width;
  const double sh = source_height;
  double w;
  double h;
  if (sh < sw) {
    const double f = tw / sw;
    w = sw * f;
    h = sh * f;
    if (th < h) {
      const double g = th / h;
      w *= g;
      h *= g;
    }
  } else {
    const double f = th / sh;
    w = sw * f;
    h = sh * f;
    if (tw < w) {
      const double g = tw / w;
      w *= g;
      h *= g;
    }
  }
  const auto round_up_to_one = [](double v) {
    const double r = v + 0.5;
    return r < 1.0 ? 1u : (r >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(r));
  };
  *box_width = round_up_to_one(w);
  *box_height = round_up_to_one(h);
  return true;
}

}  // namespace glib
