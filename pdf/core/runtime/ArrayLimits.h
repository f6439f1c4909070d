// Length limits shared by the byte arrays and the segmented buffers. Internal to pdf/core.
#pragma once

#include <cstdint>
#include <cstring>

#include "pdf/core/runtime/Array.h"
#include "pdf/core/runtime/Exception.h"

namespace pdf {

// The length of a terminated text; longer than an array may hold raises kLibArrayMaxSize.
template <typename T>
uint32_t TextLength(const T* text) {
  if (text == nullptr)
    return 0;
  size_t n = std::strlen(reinterpret_cast<const char*>(text));
  if (n > kNoMax)
    RaiseListError(kLibArrayMaxSize);
  return static_cast<uint32_t>(n);
}

inline uint32_t ClampToU32(uint64_t n) {
  return n > kNoMax ? kNoMax : static_cast<uint32_t>(n);
}

}  // namespace pdf
