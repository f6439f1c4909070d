// ICC transforms through Little CMS, and the built-in sRGB profile.
#include "imaging/color/IccTransform.h"

#include <lcms2.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace glib {
namespace {

thread_local std::string g_last_error;

// Little CMS reports failures through this handler; the callers see the null handles.
void RecordError(cmsContext, cmsUInt32Number, const char* text) {
  g_last_error = text != nullptr ? text : "";
}

void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(RecordError); });
}

cmsHPROFILE OpenProfile(const uint8_t* bytes, uint32_t size) {
  if (bytes != nullptr && size != 0) {
    return cmsOpenProfileFromMem(bytes, size);
  }
  return cmsCreate_sRGBProfile();
}

uint32_t BytesPerSample(uint32_t format) {
  return format & 7;
}

uint32_t ExtraSamples(uint32_t format) {
  return (format >> 7) & 7;
}

uint64_t RowBytes(uint64_t bits, bool aligned) {
  return aligned ? (bits + 31) / 32 * 4 : (bits + 7) / 8;
}

}  // namespace

IccProfileBytes BuiltinSrgbProfile() {
  static std::once_flag once;
  static std::vector<uint8_t> bytes;
  std::call_once(once, [] {
    InstallErrorHandler();
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (profile == nullptr) {
      return;
    }
    // Version 2.1, which PDF/A-1 output intents accept.
    cmsSetProfileVersion(profile, 2.1);
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size != 0) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
        bytes.clear();
      }
    }
    cmsCloseProfile(profile);
  });
  return IccProfileBytes{bytes.empty() ? nullptr : bytes.data(),
                         static_cast<uint32_t>(bytes.size())};
}

const char* IccLastError() {
  return g_last_error.c_str();
}

IccTransform::IccTransform(const uint8_t* source_profile,
                           uint32_t source_profile_size,
                           const uint8_t* destination_profile,
                           uint32_t destination_profile_size)
    : source_bytes(source_profile),
      source_size(source_profile_size),
      destination_bytes(destination_profile),
      destination_size(destination_profile_size) {
  InstallErrorHandler();
}

IccTransform::~IccTransform() {
  Free();
}

void IccTransform::Free() {
  if (transform_handle != nullptr) {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_handle));
    transform_handle = nullptr;
  }
  if (source_handle != nullptr) {
    cmsCloseProfile(static_cast<cmsHPROFILE>(source_handle));
    source_handle = nullptr;
  }
  if (destination_handle != nullptr) {
    cmsCloseProfile(static_cast<cmsHPROFILE>(destination_handle));
    destination_handle = nullptr;
  }
}

bool IccTransform::Create(uint32_t source_format,
                          uint32_t destination_format,
                          const uint8_t* source_profile,
                          uint32_t source_profile_size,
                          const uint8_t* destination_profile,
                          uint32_t destination_profile_size) {
  if (source_profile != nullptr && source_profile_size != 0) {
    source_bytes = source_profile;
    source_size = source_profile_size;
  }
  if (destination_profile != nullptr && destination_profile_size != 0) {
    destination_bytes = destination_profile;
    destination_size = destination_profile_size;
  }
  Free();
  alpha_mode = 0;
  source_handle = OpenProfile(source_bytes, source_size);
  if (source_handle == nullptr) {
    return false;
  }
  destination_handle = OpenProfile(destination_bytes, destination_size);
  if (destination_handle == nullptr) {
    return false;
  }
  const auto source_space = static_cast<int>(T_COLORSPACE(source_format));
  const auto destination_space = static_cast<int>(T_COLORSPACE(destination_format));
  if (_cmsICCcolorSpace(source_space) !=
          cmsGetColorSpace(static_cast<cmsHPROFILE>(source_handle)) ||
      _cmsICCcolorSpace(destination_space) !=
          cmsGetColorSpace(static_cast<cmsHPROFILE>(destination_handle))) {
    return false;
  }
  transform_handle = cmsCreateTransform(static_cast<cmsHPROFILE>(source_handle), source_format,
                                        static_cast<cmsHPROFILE>(destination_handle),
                                        destination_format, INTENT_PERCEPTUAL, 0);
  if (transform_handle == nullptr) {
    return false;
  }
  if (ExtraSamples(source_format) != 0 && ExtraSamples(destination_format) != 0) {
    const uint32_t s = BytesPerSample(source_format) == 2 ? 16 : 8;
    const uint32_t d = BytesPerSample(destination_format) == 2 ? 16 : 8;
    alpha_mode = s == 8 ? (d == 8 ? 88 : 816) : (d == 8 ? 168 : 1616);
    alpha_offset = (source_format & (1u << 14)) != 0 ? 0 : 3;
  }
  return true;
}

bool IccTransform::Transform(void* destination, const void* source, uint32_t count) {
  if (transform_handle == nullptr || destination == nullptr || source == nullptr) {
    return false;
  }
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_handle), source, destination, count);
  const uint32_t a = alpha_offset;
  switch (alpha_mode) {
    case 88: {
      const auto* s = static_cast<const uint8_t*>(source);
      auto* d = static_cast<uint8_t*>(destination);
      for (uint32_t i = 0; i < count; ++i) {
        d[size_t{i} * 4 + 3] = s[size_t{i} * 4 + a];
      }
      break;
    }
    case 816: {
      const auto* s = static_cast<const uint8_t*>(source);
      auto* d = static_cast<uint8_t*>(destination);
      for (uint32_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(s[size_t{i} * 4 + a] * 257);
        std::memcpy(d + size_t{i} * 8 + 6, &v, 2);
      }
      break;
    }
    case 168: {
      const auto* s = static_cast<const uint8_t*>(source);
      auto* d = static_cast<uint8_t*>(destination);
      for (uint32_t i = 0; i < count; ++i) {
        d[size_t{i} * 4 + 3] = s[size_t{i} * 8 + 2 * size_t{a} + 1];
      }
      break;
    }
    case 1616: {
      const auto* s = static_cast<const uint8_t*>(source);
      auto* d = static_cast<uint8_t*>(destination);
      for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(d + size_t{i} * 8 + 6, s + size_t{i} * 8 + 2 * size_t{a}, 2);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

bool IccTransform::Apply(void* destination,
                         bool destination_aligned,
                         uint32_t destination_format,
                         uint32_t destination_bits,
                         const void* source,
                         uint32_t width,
                         uint32_t rows,
                         uint32_t source_format,
                         uint32_t factor1,
                         uint32_t factor2,
                         bool source_aligned,
                         bool created) {
  if (!created && !Create(source_format, destination_format)) {
    return false;
  }
  if (transform_handle == nullptr || destination == nullptr || source == nullptr) {
    return false;
  }
  const uint64_t source_row = RowBytes(uint64_t{factor1} * factor2 * width, source_aligned);
  const uint64_t destination_row =
      RowBytes(uint64_t{destination_bits} * width, destination_aligned);
  ProgressCounter counter(width, rows, progress, progress_user, "apply color profile...");
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  for (uint32_t r = 0; r < rows; ++r) {
    if (!counter.Step(r + 1)) {
      return false;
    }
    Transform(d + uint64_t{r} * destination_row, s + uint64_t{r} * source_row, width);
  }
  return true;
}

}  // namespace glib
