/*
 * Turns one L*a*b* triple at a time into gamma-coded RGB. Init must succeed before Convert is
 * called: it fixes the scale factors for the bit depth and input kind and fills the tables that
 * Gamma indexes. Convert then takes the sample through ReadSample, XYZ against the stored white
 * point, the matrix and the tables. Every stage leaves its values in the object's fields, so one
 * object can serve only one conversion at a time.
 */
#include "imaging/codec/LabToRGBConverter.h"

#include <cmath>
#include <cstring>

namespace glib {

namespace {

// Linear sRGB from XYZ (D65 primaries), applied to XYZ scaled to a luminance of 100.
constexpr float kXyzToRgb[3][3] = {{3.2410f, -1.5374f, -0.4986f},
                                   {-0.9692f, 1.8760f, 0.0416f},
                                   {0.0556f, -0.2040f, 1.0570f}};
constexpr float kLuminanceFull = 100.0f;
constexpr float kLuminanceZero = 1.0f;
constexpr double kDisplayGamma = 2.4;

float CubeOrLinear(float f, float white) {
  return f < 0.2069f ? white * (f - 0.13793f) / 7.787f : white * f * f * f;
}

}  // namespace

ERetcode LabToRGBConverter::Init(float x0,
                                 float y0,
                                 float z0,
                                 int32_t bits,
                                 int32_t kind,
                                 const float* ranges) {
  // All arguments are checked before any field is set, so a refused call leaves the earlier setup
  // in place.
  if (kind < kCIE || kind > kRanges || (kind == kRanges && ranges == nullptr) ||
      (bits != 8 && bits != 16)) {
    return kBADA;
  }
  x0_ = x0;
  y0_ = y0;
  z0_ = z0;
  bits_ = bits;
  kind_ = kind;
  max_code_ = static_cast<float>((1u << bits) - 1);
  step_ = (kLuminanceFull - kLuminanceZero) / 1500.0f;
  for (auto& table : gamma_) {
    for (int i = 0; i < kGammaEntries; ++i) {
      table[i] = static_cast<float>(max_code_ * std::pow(i / 1500.0, 1.0 / kDisplayGamma));
    }
  }
  if (kind == kRanges) {
    l_offset_ = ranges[0];
    // Code 0 maps to the minimum and the top code to the maximum: with a from -128 to 127 at 8
    // bits the step is 1, and code 128 gives 0.
    l_step_ = (ranges[1] - ranges[0]) / max_code_;
    a_offset_ = ranges[2];
    a_step_ = (ranges[3] - ranges[2]) / max_code_;
    b_offset_ = ranges[4];
    b_step_ = (ranges[5] - ranges[4]) / max_code_;
    l_scale_ = 1.0f;
    a_divisor_ = 500.0f;
    b_divisor_ = 200.0f;
  } else {
    l_scale_ = 100.0f / max_code_;
    // The divisor grows with the code range, so both depths agree: 10 / 500 and 2570 / 128500 are
    // both 0.02.
    a_divisor_ = 500.0f * max_code_ / 255.0f;
    b_divisor_ = 200.0f * max_code_ / 255.0f;
  }
  return kRCOK;
}

ERetcode LabToRGBConverter::InitFromWhitePoint(const float* xy,
                                               int32_t bits,
                                               int32_t kind,
                                               const float* ranges) {
  const float x = xy != nullptr ? xy[0] : 0.34566918f;
  const float y = xy != nullptr ? xy[1] : 0.3584962f;
  // Written as a negation so that a NaN y is refused too.
  if (!(y > 0.0f)) {
    return kBADA;  // a white point on the x axis has no luminance to scale by
  }
  return Init(x / y * 100.0f, 100.0f, (1.0f - x - y) / y * 100.0f, bits, kind, ranges);
}

void LabToRGBConverter::ReadSample(const void* sample) {
  if (bits_ == 8) {
    const auto* p = static_cast<const uint8_t*>(sample);
    switch (kind_) {
      case kCIE:
        L = p[0];
        a = static_cast<int8_t>(p[1]);
        b = static_cast<int8_t>(p[2]);
        break;
      case kICC:
        L = p[0];
        a = p[1] - 128.0f;
        b = p[2] - 128.0f;
        break;
      case kITU:
        L = p[0];
        a = p[1] - 128.0f;
        b = p[2] - 96.0f;
        break;
      default:
        L = p[0];
        a = p[1];
        b = p[2];
        break;
    }
    return;
  }
  uint16_t v[3];
  // Copied instead of read through a cast pointer, so the sample need not be 2-byte aligned.
  std::memcpy(v, sample, sizeof(v));
  switch (kind_) {
    case kCIE:
      L = v[0];
      a = static_cast<int16_t>(v[1]);
      b = static_cast<int16_t>(v[2]);
      break;
    case kICC:
      L = v[0];
      a = v[1] - 32768.0f;
      b = v[2] - 32768.0f;
      break;
    case kITU:
      L = v[0];
      a = v[1] - 32768.0f;
      b = v[2] - 24576.0f;
      break;
    default:
      L = v[0];
      a = v[1];
      b = v[2];
      break;
  }
}

uint16_t LabToRGBConverter::Gamma(const float* table, float value) const {
  if (!(value >= kLuminanceZero)) {
    value = kLuminanceZero;  // also catches NaN from a degenerate white point
  }
  if (value > kLuminanceFull) {
    value = kLuminanceFull;
  }
  // The range 1 to 100 is cut into 1500 steps of 0.066: 50.5 gives index 750, and at 8 bits 255 *
  // 0.5^(1/2.4) rounds to 191.
  int index = static_cast<int>((value - kLuminanceZero) / step_);
  if (index > 1500) {
    index = 1500;
  }
  const float out = std::round(table[index]);
  return static_cast<uint16_t>(out > max_code_ ? max_code_ : out);
}

void LabToRGBConverter::Convert(const void* sample) {
  ReadSample(sample);
  float l_star, a_prime, b_prime;
  if (kind_ == kRanges) {
    l_star = l_offset_ + L * l_step_;
    a_prime = (a_offset_ + a * a_step_) / a_divisor_;
    b_prime = (b_offset_ + b * b_step_) / b_divisor_;
  } else {
    l_star = L * l_scale_;
    a_prime = a / a_divisor_;
    b_prime = b / b_divisor_;
  }
  float fy;
  // Y comes first because fy is the term that a and b shift to reach X and Z. For L* = 8 and y0_ =
  // 100 this branch gives Y = 0.886 and fy = 0.2069, the same fy as (8 + 16) / 116.
  if (l_star < 8.856f) {
    Y = l_star * y0_ / 903.292f;
    fy = 7.787f * Y / y0_ + 0.13793103f;
  } else {
    fy = (l_star + 16.0f) / 116.0f;
    Y = y0_ * fy * fy * fy;
  }
  X = CubeOrLinear(fy + a_prime, x0_);
  Z = CubeOrLinear(fy - b_prime, z0_);
  float rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = kXyzToRgb[i][0] * X + kXyzToRgb[i][1] * Y + kXyzToRgb[i][2] * Z;
  }
  // Colours outside sRGB can come out negative or above 100 here; Gamma clamps them, and anything
  // up to 1 becomes code 0.
  red = Gamma(gamma_[0], rgb[0]);
  green = Gamma(gamma_[1], rgb[1]);
  blue = Gamma(gamma_[2], rgb[2]);
}

}  // namespace glib
