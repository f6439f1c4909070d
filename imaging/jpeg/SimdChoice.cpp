#include "imaging/jpeg/SimdChoice.h"

#include <atomic>

#include "imaging/base/system/CpuLevel.h"

namespace glib::Libjpeg {

namespace {
std::atomic<bool> g_baseline_only{false};
}  // namespace

void SetJpegBaselineOnly(bool baseline_only) {
  g_baseline_only.store(baseline_only, std::memory_order_relaxed);
}

bool JpegUsesAvx2() {
  static const bool capable = [] {
#if TSL_JPEG_HAVE_AVX2_CLONES
    __builtin_cpu_init();  // in case the first call comes from a static constructor
    return __builtin_cpu_supports("avx2") != 0 && ::GetCpuLevel() >= kSimdSse2;
#else
    return false;
#endif
  }();
  return capable && !g_baseline_only.load(std::memory_order_relaxed);
}

}  // namespace glib::Libjpeg
