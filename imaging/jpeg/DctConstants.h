// The forward DCT's 13-bit fixed-point constants: the cos and sin combinations of the
// Loeffler-Ligtenberg-Moschytz factorisation. The scalar and the AVX2 forward DCT take them
// from here, so that both compute the same transform. Constants only: no code, which keeps
// the header safe for the file compiled for AVX2.
#pragma once

namespace glib::Libjpeg {

inline constexpr int kFix0298 = 2446;
inline constexpr int kFix0390 = 3196;
inline constexpr int kFix0541 = 4433;
inline constexpr int kFix0765 = 6270;
inline constexpr int kFix0899 = 7373;
inline constexpr int kFix1175 = 9633;
inline constexpr int kFix1501 = 12299;
inline constexpr int kFix1847 = 15137;
inline constexpr int kFix1961 = 16069;
inline constexpr int kFix2053 = 16819;
inline constexpr int kFix2562 = 20995;
inline constexpr int kFix3072 = 25172;

}  // namespace glib::Libjpeg
