// The colour space classes: names and copies, clamping, and the conversion of samples and
// float colours to blue, green, red bytes for every family.
#include <lcms2.h>

#include <cmath>
#include <cstring>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/functions/Functions.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

// Pairs a colour space name from a PDF with its family constant; ColorFamilyFromKeyword searches
// the table of these pairs in order.
struct SFamilyKeyword {
  const char* text;
  int family;
};
// The full family names come first, then the short forms CMYK, G and RGB. Several names may share
// a family, so looking up "G" and passing the result to CStoKeyWord gives "DeviceGray", not "G".
const SFamilyKeyword kKeywords[] = {
    {"CalCMYK", kCsCalCMYK},       {"CalGray", kCsCalGray},
    {"CalRGB", kCsCalRGB},         {"DeviceCMYK", kCsDeviceCMYK},
    {"DeviceGray", kCsDeviceGray}, {"DeviceN", kCsDeviceN},
    {"DeviceRGB", kCsDeviceRGB},   {"ICCBased", kCsICCBased},
    {"Indexed", kCsIndexed},       {"Lab", kCsLab},
    {"Pattern", kCsPattern},       {"Separation", kCsSeparation},
    {"CMYK", kCsDeviceCMYK},       {"G", kCsDeviceGray},
    {"RGB", kCsDeviceRGB},
};

// Returns a zero-terminated copy that the caller must give to PDFFree, or null for null text.
// Later copies measure the text with strlen, so a zero byte inside it would cut it short there.
char* CopyText(const char* text, size_t length) {
  if (text == nullptr)
    return nullptr;
  auto* copy = static_cast<char*>(PDFAlloc(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

float Clamp(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The fraction is truncated, not rounded: 0.5 becomes 127 (127.5 cut), and only values of 1 or
// more reach 255.
uint8_t ToByte(float v) {
  return static_cast<uint8_t>(Clamp(v, 0, 1) * 255.0f);
}

void GrayExpand(const uint8_t* s, uint8_t* d, size_t count) {
  for (size_t i = 0; i < count; ++i, d += 3)
    d[0] = d[1] = d[2] = s[i];
}

void SwapToBGR(const uint8_t* s, uint8_t* d, size_t count) {
  for (size_t i = 0; i < count; ++i, s += 3, d += 3) {
    const uint8_t r = s[0], g = s[1], b = s[2];
    d[0] = b;
    d[1] = g;
    d[2] = r;
  }
}

// The Little CMS intent of an intent selector: 1..4 are perceptual .. absolute colorimetric;
// any other value (0, or what `ri` made of an unknown name) is relative colorimetric.
int LcmsIntent(int selector) {
  return selector >= 1 && selector <= 4 ? selector - 1 : INTENT_RELATIVE_COLORIMETRIC;
}

// CMYK to BGRA through the thread's profiles; without them the plain complement formula.
void TransformCMYK(const uint8_t* s, uint8_t* d, size_t count, int intent) {
  // This runs before the transform is fetched, as CmykTransform hands out what the thread's set-up
  // has prepared. Its result may still be null, which leads to the formula below.
  EnsureColorTransforms();
  void* transform = CmykTransform(LcmsIntent(intent));
  if (transform != nullptr) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), s, d,
                   static_cast<cmsUInt32Number>(count));
    return;
  }
  // Each ink is added to black, capped at 255 and inverted. Pure cyan (255, 0, 0, 0) gives blue
  // 255, green 255, red 0; yellow 200 with black 100 sums to 300, is capped, and gives blue 0. The
  // fourth output byte is skipped and keeps its old value, so callers must not read it.
  for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
    const int k = s[3];
    d[0] = static_cast<uint8_t>(255 - (s[2] + k > 255 ? 255 : s[2] + k));
    d[1] = static_cast<uint8_t>(255 - (s[1] + k > 255 ? 255 : s[1] + k));
    d[2] = static_cast<uint8_t>(255 - (s[0] + k > 255 ? 255 : s[0] + k));
  }
}

// Release callback that DeviceColorSpace stores in the thread's slot. The slot's pointer was made
// from a TCS_Device, so the cast back must name that same type.
void ReleaseDeviceSpace(void* object) {
  auto* space = static_cast<TCS_Device*>(object);
  space->SetCached();
  delete space;
}

}  // namespace

// Returns a static string that must not be freed, or null for kCsNone and unknown families; the
// ToPDFObject methods depend on that null or check the family first.
const char* CStoKeyWord(int family) {
  switch (family) {
    case kCsDeviceGray:
      return "DeviceGray";
    case kCsDeviceRGB:
      return "DeviceRGB";
    case kCsDeviceCMYK:
      return "DeviceCMYK";
    case kCsCalGray:
      return "CalGray";
    case kCsCalRGB:
      return "CalRGB";
    case kCsCalCMYK:
      return "CalCMYK";
    case kCsLab:
      return "Lab";
    case kCsICCBased:
      return "ICCBased";
    case kCsSeparation:
      return "Separation";
    case kCsDeviceN:
      return "DeviceN";
    case kCsIndexed:
      return "Indexed";
    case kCsPattern:
      return "Pattern";
    default:
      return nullptr;
  }
}

// The lengths must match before the bytes are compared, so `text` needs no terminator and a prefix
// such as "Device" finds nothing. The match is case-sensitive, and an unknown name gives kCsNone
// rather than an error.
int ColorFamilyFromKeyword(const char* text, size_t length) {
  for (const SFamilyKeyword& k : kKeywords)
    if (std::strlen(k.text) == length && std::memcmp(k.text, text, length) == 0)
      return k.family;
  return kCsNone;
}

// ---- TColorSpace ----

TColorSpace::TColorSpace() = default;

// The component count starts as the family's default. For families whose real count depends on
// their data, the subclass corrects it or keeps its own count beside it once its base, alternate
// or profile is known.
TColorSpace::TColorSpace(int family,
                         const char* name,
                         size_t name_length,
                         int32_t object_number,
                         int32_t object_generation)
    : family_(family), components_(FGetComponentsQuant(family)) {
  SetNameAndId(name, name_length, object_number, object_generation);
}

// With owns_data cleared the name is left alone, because the object then does not own it.
TColorSpace::~TColorSpace() {
  if (owns_data)
    PDFFree(name_);
}

// The counts for ICCBased, DeviceN and Pattern are starting values, not facts about a given space:
// a four-channel ICC space still begins with 3 here and holds its true count in `n`. An unknown
// family raises error 62.
int32_t TColorSpace::FGetComponentsQuant(int family) {
  switch (family) {
    case kCsNone:
    case kCsDeviceGray:
    case kCsCalGray:
    case kCsSeparation:
    case kCsIndexed:
      return 1;
    case kCsDeviceCMYK:
    case kCsCalCMYK:
      return 4;
    case kCsDeviceRGB:
    case kCsCalRGB:
    case kCsLab:
    case kCsICCBased:
    case kCsDeviceN:
    case kCsPattern:
      return 3;
    default:
      RaisePDFError(62, "TColorSpace::FGetComponentsQuant");
  }
}

// An id of -1 means no object and is stored as 0, which is what ReleaseColorSpace tests for. A
// length of 0 asks for strlen, so such a name must be terminated; a null name leaves the present
// one in place.
void TColorSpace::SetNameAndId(const char* name, size_t length, int32_t num, int32_t gen) {
  number = num == -1 ? 0 : num;
  generation = gen == -1 ? 0 : gen;
  if (name != nullptr)
    SetName(name, length == 0 ? std::strlen(name) : length);
}

// The old name is freed before the new one is copied, so `name` must not point into this object's
// own name.
void TColorSpace::SetName(const char* name, size_t length) {
  PDFFree(name_);
  name_ = CopyText(name, length);
}

// Copies just the fields of the base class; a subclass's Clone adds its own. The name is
// duplicated, so owns_data is set whatever the source had. `other` must be a different object,
// since SetName would free the text it is about to copy.
void TColorSpace::CopyBase(const TColorSpace& other) {
  family_ = other.family_;
  components_ = other.components_;
  std::memcpy(ranges, other.ranges, sizeof(ranges));
  number = other.number;
  generation = other.generation;
  owns_data = true;
  SetName(other.name_, other.name_ != nullptr ? std::strlen(other.name_) : 0);
}

TColorSpace* TColorSpace::Assign(const TColorSpace* other) {
  if (other == nullptr)
    return nullptr;
  // Assigning an object to itself must do nothing, because CopyBase would free the name before
  // reading it.
  if (other != this) {
    CopyBase(*other);
    owns_data = other->owns_data;
  }
  return this;
}

// The caller owns the copy. Subclasses override this, as the base version would yield a plain
// TColorSpace without their palette, profile or tint function.
TColorSpace* TColorSpace::Clone() const {
  auto* copy = new TColorSpace();
  copy->CopyBase(*this);
  return copy;
}

void TColorSpace::ClampColor(float*) const {}

// Takes the samples as three bytes a pixel already in output order. memmove allows `s` and `d` to
// overlap, so converting in place works.
int TColorSpace::Cnv_to_RGB(const uint8_t* s, uint8_t* d, size_t count, int, int) const {
  std::memmove(d, s, count * 3);
  return 1;
}

int TColorSpace::CnvFloats_to_RGB(const float* s,
                                  uint8_t* d,
                                  size_t count,
                                  int intent,
                                  int bits) const {
  // Each component as a byte, then the byte conversion, one colour at a time.
  // An Indexed colour is one index, whatever its base takes.
  const int32_t n =
      family_ == kCsIndexed ? 1 : (components_ < 1 ? 1 : (components_ > 4 ? 4 : components_));
  // Colours are packed `n` floats apart. An Indexed value is an index and is clamped, not scaled:
  // 300 becomes 255 and 7 stays 7, while 0.5 in another family becomes 127. The index fills a
  // whole byte, hence the depth of 8: at 4 bits, ExpandIndices would read just its upper half.
  for (size_t i = 0; i < count; ++i) {
    uint8_t bytes[4] = {};
    for (int32_t c = 0; c < n; ++c)
      bytes[c] = family_ == kCsIndexed
                     ? static_cast<uint8_t>(Clamp(s[i * size_t(n) + size_t(c)], 0, 255))
                     : ToByte(s[i * size_t(n) + size_t(c)]);
    ConvertToBGR(*this, bytes, d + 3 * i, 1, intent, family_ == kCsIndexed ? 8 : bits);
  }
  return 1;
}

// Only the three device families can be written as a bare name; others give null, which the caller
// must handle. The range test relies on their constants standing together, from gray to CMYK.
SPDFObject* TColorSpace::ToPDFObject(TParser* writer) const {
  if (family_ < kCsDeviceGray || family_ > kCsDeviceCMYK)
    return nullptr;
  const char* keyword = CStoKeyWord(family_);
  return new SStringObj(kObjName, keyword, std::strlen(keyword), -1, -1, writer);
}

// Writes three bytes a pixel whatever the space produces, which makes it the call to use when `d`
// has no room for the fourth byte of a CMYK conversion. `space` must be fully set up: an Indexed
// space that gets past the first test needs a base, as its component count is read at once.
void ConvertToBGR(const TColorSpace& space,
                  const uint8_t* s,
                  uint8_t* d,
                  size_t count,
                  int intent,
                  int bits) {
  if (space.OutputBytes() == 3) {
    space.Cnv_to_RGB(s, d, count, intent, bits);
    return;
  }
  // Four bytes a pixel (CMYK, or Indexed over it): convert in short runs, the fourth byte
  // dropped. Indices are first expanded to their base's components.
  const TColorSpace* target = &space;
  const TCS_Indexed* indexed = nullptr;
  if (space.family() == kCsIndexed) {
    indexed = static_cast<const TCS_Indexed*>(&space);
    target = indexed->base();
  }
  constexpr size_t kRun = 256;
  uint8_t wide[kRun * 4];
  const size_t n = size_t(target->components() < 1 ? 1 : target->components());
  // The wide path handles at most four components a pixel; beyond that it returns with `d`
  // unchanged.
  if (indexed != nullptr && n > 4)
    return;
  uint8_t* expanded = nullptr;
  if (indexed != nullptr) {
    // The extra byte keeps the request above zero when `count` is 0.
    expanded = static_cast<uint8_t*>(PDFAlloc(count * n + 1));
    indexed->ExpandIndices(s, expanded, count, bits, 0);
    // From here on the source is the base's own samples at 8 bits, `n` bytes a pixel, so the loop
    // below is the same for both kinds of space.
    s = expanded;
  }
  try {
    // Output goes through the 1024-byte stack buffer, so 600 pixels are converted in runs of 256,
    // 256 and 88.
    for (size_t done = 0; done < count;) {
      const size_t run = count - done < kRun ? count - done : kRun;
      target->Cnv_to_RGB(s + done * n, wide, run, intent, 8);
      for (size_t i = 0; i < run; ++i)
        std::memcpy(d + 3 * (done + i), wide + 4 * i, 3);
      done += run;
    }
  } catch (...) {
    // PDFAlloc memory has no owner that would free it while an exception passes, so it is freed
    // here before the error travels on.
    PDFFree(expanded);
    throw;
  }
  PDFFree(expanded);
}

// ---- device spaces ----

TColorSpace* TCS_Device::Clone() const {
  auto* copy = new TCS_Device(family_);
  copy->CopyBase(*this);
  return copy;
}

void TCS_Device::ClampColor(float* c) const {
  for (int32_t i = 0; i < components_ && i < 4; ++i)
    c[i] = Clamp(c[i], 0, 1);
}

// Samples must already be 8 bits a component, since the depth is ignored. Gray and RGB write three
// bytes a pixel, but CMYK steps four, so `d` must be sized by the family. Other families return 0
// with `d` untouched.
int TCS_Device::Cnv_to_RGB(const uint8_t* s, uint8_t* d, size_t count, int intent, int) const {
  switch (family_) {
    case kCsDeviceGray:
      GrayExpand(s, d, count);
      return 1;
    case kCsDeviceRGB:
      SwapToBGR(s, d, count);
      return 1;
    case kCsDeviceCMYK:
      TransformCMYK(s, d, count, intent);
      return 1;
    default:
      return 0;
  }
}

TColorSpace* TCS_CalCMYK::Clone() const {
  auto* copy = new TCS_CalCMYK();
  copy->CopyBase(*this);
  return copy;
}

// Returns the thread's single shared space for a device family, made on first request. The slot
// owns it: callers must not delete it or use it after the slot is released. A thread without a
// context raises error 85, and any other family raises 62.
TColorSpace* DeviceColorSpace(int family) {
  ThreadContext* context = CurrentContext();
  if (context == nullptr)
    RaisePDFError(85, "DeviceColorSpace");
  SOwnedSlot* slot = family == kCsDeviceGray   ? &context->device_gray
                     : family == kCsDeviceRGB  ? &context->device_rgb
                     : family == kCsDeviceCMYK ? &context->device_cmyk
                                               : nullptr;
  if (slot == nullptr)
    RaisePDFError(62, "DeviceColorSpace");
  if (slot->object == nullptr) {
    auto* space = new TCS_Device(family);
    space->SetNotCached();
    slot->object = space;
    slot->release = ReleaseDeviceSpace;
  }
  return static_cast<TColorSpace*>(slot->object);
}

// Fills the three slots ahead of use; calling it again finds them filled and creates nothing.
void InitDeviceColorSpaces() {
  DeviceColorSpace(kCsDeviceGray);
  DeviceColorSpace(kCsDeviceRGB);
  DeviceColorSpace(kCsDeviceCMYK);
}

// Deletes a space only if it is unnamed, has no object number and owns its data. Others are left
// alive, so this may be called on a space that is shared by name or number, but the caller must
// drop its pointer in either case.
void ReleaseColorSpace(TColorSpace* space) {
  if (space == nullptr || space->name() != nullptr || space->number != 0 || !space->owns_data)
    return;
  delete space;
}

// ---- CalGray, CalRGB ----

TColorSpace* TCS_CalGray::Clone() const {
  auto* copy = new TCS_CalGray();
  copy->CopyBase(*this);
  std::memcpy(copy->white_point, white_point, sizeof(white_point));
  std::memcpy(copy->black_point, black_point, sizeof(black_point));
  copy->gamma = gamma;
  return copy;
}

void TCS_CalGray::ClampColor(float* c) const {
  c[0] = Clamp(c[0], 0, 1);
}

// Converts from the bytes alone, exactly as DeviceGray does.
int TCS_CalGray::Cnv_to_RGB(const uint8_t* s, uint8_t* d, size_t count, int, int) const {
  GrayExpand(s, d, count);
  return 1;
}

TColorSpace* TCS_CalRGB::Clone() const {
  auto* copy = new TCS_CalRGB();
  copy->CopyBase(*this);
  std::memcpy(copy->white_point, white_point, sizeof(white_point));
  std::memcpy(copy->black_point, black_point, sizeof(black_point));
  std::memcpy(copy->gamma, gamma, sizeof(gamma));
  std::memcpy(copy->matrix, matrix, sizeof(matrix));
  return copy;
}

void TCS_CalRGB::ClampColor(float* c) const {
  for (int i = 0; i < 3; ++i)
    c[i] = Clamp(c[i], 0, 1);
}

// Converts from the bytes alone, exactly as DeviceRGB does, with red and blue changing places.
int TCS_CalRGB::Cnv_to_RGB(const uint8_t* s, uint8_t* d, size_t count, int, int) const {
  SwapToBGR(s, d, count);
  return 1;
}

// ---- Lab ----

TCS_Lab::TCS_Lab(const char* name, size_t length) : TCS_CIE_Cal(kCsLab, name, length) {
  SetRange(-100, 100, -100, 100);
}

TColorSpace* TCS_Lab::Clone() const {
  auto* copy = new TCS_Lab();
  copy->CopyBase(*this);
  std::memcpy(copy->white_point, white_point, sizeof(white_point));
  std::memcpy(copy->black_point, black_point, sizeof(black_point));
  // The factors are copied with the white point they were computed from, so the copy converts
  // alike without another SetWhitePoint.
  std::memcpy(copy->k, k, sizeof(k));
  std::memcpy(copy->range_ab, range_ab, sizeof(range_ab));
  return copy;
}

// The a and b limits are held twice, in range_ab for clamping and conversion and in the general
// `ranges` table. Change them through this method so that the two stay equal; L is fixed at 0 to
// 100.
void TCS_Lab::SetRange(float a_min, float a_max, float b_min, float b_max) {
  range_ab[0] = a_min;
  range_ab[1] = a_max;
  range_ab[2] = b_min;
  range_ab[3] = b_max;
  ranges[0][0] = 0;
  ranges[0][1] = 100;
  ranges[1][0] = a_min;
  ranges[1][1] = a_max;
  ranges[2][0] = b_min;
  ranges[2][1] = b_max;
}

void TCS_Lab::ClampColor(float* c) const {
  c[0] = Clamp(c[0], 0, 100);
  c[1] = Clamp(c[1], range_ab[0], range_ab[1]);
  c[2] = Clamp(c[2], range_ab[2], range_ab[3]);
}

// Must run before colours are converted. It passes the white point through the XYZ to linear RGB
// matrix and keeps the reciprocal of each channel, so LabToRGB can scale that white to exactly 1,
// 1, 1. The coefficients must match those in LabToRGB, or white would take on a tint.
void TCS_Lab::SetWhitePoint(float x, float y, float z) {
  white_point[0] = x;
  white_point[1] = y;
  white_point[2] = z;
  const float r = 3.240449f * x - 1.537136f * y - 0.498531f * z;
  const float g = 1.876011f * y - 0.969265f * x + 0.041556f * z;
  const float b = 0.055643f * x - 0.204026f * y + 1.057229f * z;
  // A degenerate white point (a zero denominator) keeps the factor 0: black.
  k[0] = r != 0 ? 1.0f / r : 0;
  k[1] = g != 0 ? 1.0f / g : 0;
  k[2] = b != 0 ? 1.0f / b : 0;
}

// Inverts the CIE Lab formulas to XYZ, then goes to linear RGB, scales by `k` and takes a square
// root as the display curve. With L 50 and a and b 0, fy is 66/116 = 0.569, its cube 0.184 is the
// value of all three channels, and the root 0.429 gives byte 109.
void TCS_Lab::LabToRGB(float l, float a, float b, float rgb[3]) const {
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = a / 500.0f + fy;
  const float fz = fy - b / 200.0f;
  // Above 6/29 the curve is a cube; below it is a straight line that meets the cube there. L 0
  // gives t = 16/116 = 0.1379, where the line reaches zero, so black comes out as black.
  auto g = [](float t) {
    return static_cast<double>(t) >= 0.20689655172413793 ? t * t * t
                                                         : (t - 0.13793103f) * 0.12841855f;
  };
  const float x = white_point[0] * g(fx);
  const float y = white_point[1] * g(fy);
  const float z = white_point[2] * g(fz);
  const float r = static_cast<float>(3.240449f * x - 1.537136f * y - 0.498531f * z) * k[0];
  const float gg = static_cast<float>(1.876011f * y - 0.969265f * x + 0.041556f * z) * k[1];
  const float bb = static_cast<float>(0.055643f * x - 0.204026f * y + 1.057229f * z) * k[2];
  // Colours outside the RGB range can give negative channels; clamping before the root keeps it
  // from returning NaN.
  rgb[0] = std::sqrt(Clamp(r, 0, 1));
  rgb[1] = std::sqrt(Clamp(gg, 0, 1));
  rgb[2] = std::sqrt(Clamp(bb, 0, 1));
}

int TCS_Lab::Cnv_to_RGB(const uint8_t* s, uint8_t* d, size_t count, int, int) const {
  for (size_t i = 0; i < count; ++i, s += 3, d += 3) {
    // The lightness byte covers the full scale: 0 is L 0 and 255 is L 100.
    const float l = s[0] * 100.0f / 255.0f;
    const float a = Clamp(range_ab[0] + s[1], range_ab[0], range_ab[1]);
    const float b = Clamp(range_ab[2] + s[2], range_ab[2], range_ab[3]);
    float rgb[3];
    LabToRGB(l, a, b, rgb);
    d[0] = static_cast<uint8_t>(rgb[2] * 255.0f);
    d[1] = static_cast<uint8_t>(rgb[1] * 255.0f);
    d[2] = static_cast<uint8_t>(rgb[0] * 255.0f);
  }
  return 1;
}

// Takes real Lab units, L up to 100 and signed a and b, not the 0 to 1 values the base class
// expects. It does not apply range_ab; a caller that wants those limits calls ClampColor first.
int TCS_Lab::CnvFloats_to_RGB(const float* s, uint8_t* d, size_t count, int, int) const {
  for (size_t i = 0; i < count; ++i, s += 3, d += 3) {
    float rgb[3];
    LabToRGB(s[0], s[1], s[2], rgb);
    d[0] = static_cast<uint8_t>(rgb[2] * 255.0f);
    d[1] = static_cast<uint8_t>(rgb[1] * 255.0f);
    d[2] = static_cast<uint8_t>(rgb[0] * 255.0f);
  }
  return 1;
}

// ---- ICCBased ----

TCS_ICC_based::TCS_ICC_based(const char* name, size_t length, int32_t num, int32_t gen)
    : TColorSpace(kCsICCBased, name, length, num, gen) {}

// The alternate space and the profile bytes are shared with the original, not duplicated, so both
// must outlive the copy too.
TColorSpace* TCS_ICC_based::Clone() const {
  auto* copy = new TCS_ICC_based();
  copy->CopyBase(*this);
  copy->input_format = input_format;
  copy->n = n;
  copy->alternate = alternate;
  std::memcpy(copy->icc_ranges, icc_ranges, sizeof(icc_ranges));
  copy->profile_length = profile_length;
  copy->profile = profile;
  copy->profile_kind = profile_kind;
  return copy;
}

// The limits follow the kind of profile found by LoadProfile, not `n`. With no recognised kind the
// colour is left as it is.
void TCS_ICC_based::ClampColor(float* c) const {
  int count = 0;
  switch (profile_kind) {
    case kCsDeviceGray:
    case kCsCalGray:
      count = 1;
      break;
    case kCsDeviceRGB:
    case kCsCalRGB:
      count = 3;
      break;
    case kCsDeviceCMYK:
    case kCsCalCMYK:
      count = 4;
      break;
    case kCsLab:
      c[0] = Clamp(c[0], 0, 100);
      c[1] = Clamp(c[1], icc_ranges[1][0], icc_ranges[1][1]);
      c[2] = Clamp(c[2], icc_ranges[2][0], icc_ranges[2][1]);
      return;
    default:
      return;
  }
  for (int i = 0; i < count; ++i)
    c[i] = Clamp(c[i], icc_ranges[i][0], icc_ranges[i][1]);
}

// Set `n` first, as the profile is checked against it. The bytes are borrowed and must stay valid
// as long as the space and its clones, because Cnv_to_RGB opens them again. A profile that is
// refused leaves profile_kind and input_format as they were; with a zero format, conversion goes
// through the alternate.
void TCS_ICC_based::LoadProfile(const uint8_t* data, size_t length) {
  profile = data;
  profile_length = length;
  // An ICC profile begins with a 128-byte header, so anything shorter cannot be one.
  if (data == nullptr || length < 128 || length > 0x7FFFFFFF)
    return;
  cmsHPROFILE handle = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(length));
  if (handle == nullptr)
    return;
  const cmsColorSpaceSignature signature = cmsGetColorSpace(handle);
  cmsCloseProfile(handle);
  int kind = 0;
  uint32_t format = 0;
  switch (signature) {
    case cmsSigGrayData:
      kind = kCsDeviceGray;
      format = TYPE_GRAY_8;
      break;
    case cmsSigRgbData:
      kind = kCsDeviceRGB;
      format = TYPE_RGB_8;
      break;
    case cmsSigCmykData:
      kind = kCsDeviceCMYK;
      format = TYPE_CMYK_8;
      break;
    case cmsSigLabData:
      // One byte per component reaches the conversion: 8-bit Lab.
      kind = kCsLab;
      format = TYPE_Lab_8;
      break;
    case cmsSigXYZData:
      // XYZ has no 8-bit encoding: such data converts through the alternate.
      kind = n == 1 ? kCsCalGray : (n == 3 ? kCsCalRGB : (n == 4 ? kCsCalCMYK : 0));
      format = 0;
      break;
    default:
      return;
  }
  // The profile must take as many components as the stream says.
  const int32_t channels = kind == kCsDeviceGray ? 1 : (kind == kCsDeviceCMYK ? 4 : 3);
  // A CMYK profile on a stream with n = 3 is refused here: the transform would read four bytes a
  // pixel from data that holds three. Format 0 skips the test, since no transform is built from
  // it.
  if (format != 0 && channels != n)
    return;
  profile_kind = kind;
  input_format = format;
}

// Supplies a device space chosen by component count when none has been set; an alternate already
// present is kept. `n` must be known by now, and a count such as 2 raises error 61.
void TCS_ICC_based::SetAltColorSpace() {
  if (alternate != nullptr)
    return;
  if (n == 1)
    alternate = DeviceColorSpace(kCsDeviceGray);
  else if (n == 3)
    alternate = DeviceColorSpace(kCsDeviceRGB);
  else if (n == 4)
    alternate = DeviceColorSpace(kCsDeviceCMYK);
  else
    RaisePDFError(61, "TCS_ICC_based::SetAltColorSpace");
}

// Fills three bytes a pixel on each path. The result tells which was taken: 1 for the profile, 0
// for the alternate or, without one, black. Each call builds and deletes its own transform, so one
// call for many pixels is much cheaper than many calls for one.
int TCS_ICC_based::Cnv_to_RGB(const uint8_t* s,
                              uint8_t* d,
                              size_t count,
                              int intent,
                              int bits) const {
  cmsHTRANSFORM transform = nullptr;
  // A nonzero format means LoadProfile accepted the profile. Selector 0 names no intent and goes
  // to the alternate, and the count limit keeps the 32-bit cast below from cutting the number.
  if (input_format != 0 && intent >= 1 && intent <= 4 && count <= 0xFFFFFFFFu) {
    EnsureColorTransforms();
    void* rgb = CurrentContext() != nullptr ? CurrentContext()->rgb_profile : nullptr;
    cmsHPROFILE handle = rgb != nullptr ? cmsOpenProfileFromMem(
                                              profile, static_cast<cmsUInt32Number>(profile_length))
                                        : nullptr;
    if (handle != nullptr) {
      transform = cmsCreateTransform(handle, input_format, static_cast<cmsHPROFILE>(rgb),
                                     TYPE_BGR_8, static_cast<cmsUInt32Number>(intent - 1), 0);
      // Little CMS transforms do not need their profiles once created, so the handle can be closed
      // before the transform is used.
      cmsCloseProfile(handle);
    }
  }
  if (transform != nullptr) {
    cmsDoTransform(transform, s, d, static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(transform);
    return 1;
  }
  // The alternate may be CMYK, which writes four bytes a pixel; ConvertToBGR keeps the output to
  // the three that `d` has room for.
  if (alternate != nullptr)
    ConvertToBGR(*alternate, s, d, count, intent, bits);
  else
    std::memset(d, 0, count * 3);
  return 0;
}

int TCS_ICC_based::CnvFloats_to_RGB(const float* s,
                                    uint8_t* d,
                                    size_t count,
                                    int intent,
                                    int bits) const {
  const int32_t per = n < 1 ? 1 : (n > 4 ? 4 : n);
  for (size_t i = 0; i < count; ++i) {
    uint8_t bytes[4] = {};
    for (int32_t c = 0; c < per; ++c) {
      float v = s[i * size_t(per) + size_t(c)];
      // Moves real Lab units to the 0 to 1 scale that ToByte takes: L 100 becomes 255, while a or
      // b of -128 becomes 0 and of 127 becomes 255.
      if (profile_kind == kCsLab)  // 8-bit Lab: L 0..100, a and b -128..127
        v = c == 0 ? v / 100.0f : (v + 128.0f) / 255.0f;
      bytes[c] = ToByte(v);
    }
    Cnv_to_RGB(bytes, d + 3 * i, 1, intent, bits);
  }
  return 1;
}

// ---- Indexed ----

TCS_Indexed::TCS_Indexed(const char* name, size_t length, int32_t num, int32_t gen)
    : TColorSpace(kCsIndexed, name, length, num, gen) {}

TCS_Indexed::~TCS_Indexed() {
  if (owns_data)
    PDFFree(palette_);
}

// The palette is duplicated because each object frees its own; the base is shared and must outlive
// both.
TColorSpace* TCS_Indexed::Clone() const {
  auto* copy = new TCS_Indexed();
  copy->CopyBase(*this);
  copy->base_ = base_;
  copy->base_family_ = base_family_;
  copy->n_ = n_;
  copy->hival_ = hival_;
  copy->palette_size_ = palette_size_;
  if (palette_ != nullptr) {
    copy->palette_ = static_cast<uint8_t*>(PDFAlloc(palette_size_ + 1));
    std::memcpy(copy->palette_, palette_, palette_size_);
  }
  return copy;
}

void TCS_Indexed::ClampColor(float* c) const {
  if (base_ != nullptr)
    base_->ClampColor(c);
}

// Call this before SetHival and SetPalette, as the table size depends on `n_`. The count is that
// of the base's inputs, which components() does not always give: a Separation over CMYK reports 4
// but has one tint byte per entry. The fields change after all checks pass, so a refused base
// leaves the former one in place.
void TCS_Indexed::SetBaseColorSpace(const TColorSpace* base) {
  int32_t n = 0;
  switch (base->family()) {
    case kCsDeviceGray:
    case kCsCalGray:
    case kCsSeparation:
      n = 1;
      break;
    case kCsDeviceRGB:
    case kCsCalRGB:
    case kCsLab:
      n = 3;
      break;
    case kCsDeviceCMYK:
      n = 4;
      break;
    case kCsICCBased:
      n = static_cast<const TCS_ICC_based*>(base)->n;
      break;
    case kCsDeviceN:
      n = static_cast<int32_t>(static_cast<const TCS_DeviceN*>(base)->colorant_count());
      break;
    case kCsIndexed:
    case kCsPattern:
      RaisePDFError(62, "TCS_Indexed::SetBaseColorSpace");
    default:
      RaisePDFError(42, "TCS_Indexed::SetBaseColorSpace");
  }
  if (n < 1 || n > 32)
    RaisePDFError(61, "TCS_Indexed::SetBaseColorSpace");
  base_ = base;
  base_family_ = base->family();
  n_ = n;
  components_ = n;
}

// Limits the highest index to what a byte can hold. The palette is not resized, so SetPalette must
// follow: ExpandIndices trusts hival_ and would read beyond a shorter table.
void TCS_Indexed::SetHival(int32_t value) {
  hival_ = value < 0 ? 0 : (value > 255 ? 255 : value);
  ranges[0][0] = 0;
  ranges[0][1] = static_cast<float>(hival_);
}

// Stores (hival_ + 1) * n_ bytes: a highest index of 3 over RGB takes 12. If only 9 are supplied,
// entry 3 stays zero; surplus bytes are ignored. Without a component count nothing is stored.
// `data` must not point into the present palette, which is freed first.
void TCS_Indexed::SetPalette(const uint8_t* data, size_t length) {
  if (n_ == 0)
    return;
  PDFFree(palette_);
  palette_size_ = size_t(hival_ + 1) * size_t(n_);
  palette_ = static_cast<uint8_t*>(PDFAlloc(palette_size_ + 1));
  std::memset(palette_, 0, palette_size_ + 1);
  if (data != nullptr)
    std::memcpy(palette_, data, length < palette_size_ ? length : palette_size_);
}

// Builds the table from packed colours with red in bits 16 to 23: 0x00FF8000 is stored as FF, 80,
// 00. A gray base takes the low byte. No base object is set, so ToPDFObject can write the space by
// family, but Cnv_to_RGB gives black. Entries after the 256th are ignored, and a count below 1
// raises error 88.
void TCS_Indexed::SetFromPalette(int base_family, const uint32_t* palette, int count) {
  if (count < 1)
    RaisePDFError(88, "TCS_Indexed::FCnvPaletteToLookupTab");
  base_ = nullptr;
  base_family_ = base_family;
  n_ = base_family == kCsDeviceGray ? 1 : 3;
  SetHival(count - 1);
  SetPalette(nullptr, 0);
  for (int i = 0; i <= hival_; ++i) {
    const uint32_t c = palette[i];
    if (n_ == 1) {
      palette_[i] = static_cast<uint8_t>(c & 0xFF);
    } else {
      palette_[3 * static_cast<size_t>(i)] = static_cast<uint8_t>(c >> 16);
      palette_[3 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(c >> 8);
      palette_[3 * static_cast<size_t>(i) + 2] = static_cast<uint8_t>(c);
    }
  }
}

// Unpacks indices from the high bits down and writes n_ bytes for each, so `d` needs indices * n_
// bytes. At 4 bits, 0x2A holds index 2, then 10. `width` is the number of indices in a row that is
// padded to a whole byte; 0 means one unbroken run.
void TCS_Indexed::ExpandIndices(const uint8_t* s,
                                uint8_t* d,
                                size_t indices,
                                int bits,
                                size_t width) const {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
    bits = 8;
  const size_t n = size_t(n_);
  const unsigned mask = (1u << bits) - 1;
  int shift = 8 - bits;
  size_t in_row = 0;
  for (size_t i = 0; i < indices; ++i, d += n) {
    const unsigned index = (*s >> shift) & mask;
    // An index above hival_ has no entry; zero components are written rather than reading past the
    // palette.
    if (static_cast<int32_t>(index) > hival_ || palette_ == nullptr)
      std::memset(d, 0, n);
    else
      std::memcpy(d, palette_ + index * n, n);
    shift -= bits;
    // With 1-bit indices and a width of 10, the tenth index is the second bit of the second byte;
    // the remaining six bits are skipped and the next row starts on a new byte.
    if (++in_row == width && width != 0) {
      in_row = 0;
      shift = -1;  // the row ends: the rest of the byte is padding
    }
    if (shift < 0) {
      ++s;
      shift = 8 - bits;
    }
  }
}

// Expands the indices to base samples and lets the base convert them at 8 bits. `d` receives as
// many bytes a pixel as the base writes, four for CMYK, so a caller with room for three uses
// ConvertToBGR.
int TCS_Indexed::Cnv_to_RGB(const uint8_t* s,
                            uint8_t* d,
                            size_t count,
                            int intent,
                            int bits) const {
  if (base_ == nullptr || n_ == 0) {
    std::memset(d, 0, count * 3);
    return 0;
  }
  auto* expanded = static_cast<uint8_t*>(PDFAlloc(count * size_t(n_) + 1));
  ExpandIndices(s, expanded, count, bits, 0);
  int result = 0;
  try {
    result = base_->Cnv_to_RGB(expanded, d, count, intent, 8);
  } catch (...) {
    PDFFree(expanded);
    throw;
  }
  PDFFree(expanded);
  return result;
}

// Builds the array in the order PDF prescribes: the name Indexed, the base, the highest index, the
// table. It gives null without a palette, so SetPalette or SetFromPalette must have run.
SPDFObject* TCS_Indexed::ToPDFObject(TParser* writer) const {
  const char* base = CStoKeyWord(base_family());
  if (base == nullptr || palette_ == nullptr)
    return nullptr;
  auto* array = new SArrayObj(-1, -1, writer);
  array->Append(new SStringObj(kObjName, "Indexed", 7, -1, -1, writer));
  array->Append(new SStringObj(kObjName, base, std::strlen(base), -1, -1, writer));
  array->Append(new SIntObj(hival_, -1, -1, writer));
  array->Append(new SStringObj(kObjString, palette_, palette_size_, -1, -1, writer));
  return array;
}

// ---- Separation, DeviceN ----

TCS_Separation::TCS_Separation(const char* name,
                               size_t length,
                               int32_t num,
                               int32_t gen,
                               int family)
    : TColorSpace(family, name, length, num, gen) {}

TCS_Separation::~TCS_Separation() {
  // The tint function is reference counted and gives up its reference whatever owns_data says; the
  // flag covers only the text.
  ReleaseObject(tint_);
  if (owns_data)
    PDFFree(colorant_);
}

// Shared by the Separation and DeviceN clones. The function is shared, and the added reference
// balances the release in each object's destructor; the alternate is shared without a count and
// must outlive the copies.
void TCS_Separation::CopySeparation(const TCS_Separation& other) {
  CopyBase(other);
  alternate_ = other.alternate_;
  tint_ = other.tint_;
  if (tint_ != nullptr)
    tint_->AddRef();
  inputs_ = other.inputs_;
  if (other.colorant_ != nullptr)
    colorant_ = CopyText(other.colorant_, std::strlen(other.colorant_));
}

TColorSpace* TCS_Separation::Clone() const {
  auto* copy = new TCS_Separation();
  copy->CopySeparation(*this);
  return copy;
}

// Refuses families from kCsSeparation upwards, which relies on the order of the constants.
// components_ then describes the alternate, the tint function's output, while inputs_ holds the
// number of tints read per pixel.
void TCS_Separation::SetAltColorSpace(const TColorSpace* alternate) {
  if (alternate->family() >= kCsSeparation)
    RaisePDFError(62, "TCS_Separation::SetAltColorSpace");
  alternate_ = alternate;
  components_ = alternate->components();
}

// Takes over the caller's reference without adding one. The old function is released first, so
// passing the one already held needs an extra reference.
void TCS_Separation::SetTintTransform(SFuncObj* function) {
  ReleaseObject(tint_);
  tint_ = function;
}

void TCS_Separation::SetColorant(const char* text, size_t length) {
  PDFFree(colorant_);
  colorant_ = CopyText(text, length);
}

// Converts one colour, starting from black so that a missing alternate, an unusable function or a
// failed evaluation leaves black. `tints` should have 32 entries with the unused ones zero, as the
// function may take more inputs than the space supplies.
void TCS_Separation::TintToBGR(const float* tints, uint8_t* d, int intent) const {
  d[0] = d[1] = d[2] = 0;
  if (alternate_ == nullptr)
    return;
  const int family = alternate_->family();
  if (tint_ == nullptr) {
    // Identity: the tint is the alternate's first component.
    const uint8_t t = ToByte(tints[0]);
    if (family == kCsLab || family == kCsICCBased) {
      const float f[4] = {tints[0], 0, 0, 0};
      alternate_->CnvFloats_to_RGB(f, d, 1, intent, 8);
      return;
    }
    uint8_t bytes[4] = {t, t, t, 0};
    // For CMYK the tint goes to the black ink: tint 1 gives 0, 0, 0, 255 and prints black, tint 0
    // gives white.
    if (family == kCsDeviceCMYK || family == kCsCalCMYK)
      bytes[0] = bytes[1] = bytes[2] = 0, bytes[3] = t;
    ConvertToBGR(*alternate_, bytes, d, 1, intent, 8);
    return;
  }
  // The output arrays below have 32 places, so a function with more results would write past them.
  if (tint_->n == 0 || tint_->n > 32 || tint_->m > 32)
    return;
  // Lab and ICCBased alternates take floats in their own units, which bytes could not carry: an L
  // of 50 must arrive as 50, not as a clamped 1.
  if (family == kCsLab || family == kCsICCBased) {
    float out[32] = {};
    if (tint_->Eval(tints, out))
      alternate_->CnvFloats_to_RGB(out, d, 1, intent, 8);
    return;
  }
  uint8_t out[32] = {};
  if (tint_->EvalBytes(tints, out))
    ConvertToBGR(*alternate_, out, d, 1, intent, 8);
}

int TCS_Separation::Cnv_to_RGB(const uint8_t* s, uint8_t* d, size_t count, int intent, int) const {
  const int32_t in = inputs_ < 1 ? 1 : (inputs_ > 32 ? 32 : inputs_);
  // Above 256 pixels a table costs less than running the tint function for each: 10,000 pixels
  // need 256 evaluations. Several inputs have too many combinations for this and take the loop
  // below.
  if (in == 1 && count > 256) {
    // One tint a pixel: convert the 256 possible bytes once.
    uint8_t table[256 * 3];
    float t[32] = {};
    for (int v = 0; v < 256; ++v) {
      t[0] = static_cast<float>(v) / 255.0f;
      TintToBGR(t, table + 3 * static_cast<size_t>(v), intent);
    }
    for (size_t i = 0; i < count; ++i)
      std::memcpy(d + 3 * i, table + 3 * size_t{s[i]}, 3);
    return 1;
  }
  float tints[32] = {};
  for (size_t i = 0; i < count; ++i, s += in) {
    for (int32_t c = 0; c < in; ++c)
      tints[c] = static_cast<float>(s[c]) / 255.0f;
    TintToBGR(tints, d + 3 * i, intent);
  }
  return 1;
}

int TCS_Separation::CnvFloats_to_RGB(const float* s,
                                     uint8_t* d,
                                     size_t count,
                                     int intent,
                                     int) const {
  const size_t step = size_t(inputs_ < 1 ? 1 : (inputs_ > 32 ? 32 : inputs_));
  float tints[32] = {};
  for (size_t i = 0; i < count; ++i) {
    // The copy gives TintToBGR a full 32 entries with zeros after the real tints, instead of a
    // pointer into the caller's shorter data.
    std::memcpy(tints, s + i * step, step * sizeof(float));
    TintToBGR(tints, d + 3 * i, intent);
  }
  return 1;
}

// Frees the colorant names; the TCS_Separation destructor then runs and releases the function and
// its own text.
TCS_DeviceN::~TCS_DeviceN() {
  for (uint32_t i = 0; i < names_count_; ++i)
    PDFFree(names_[i]);
  PDFFree(names_);
}

TColorSpace* TCS_DeviceN::Clone() const {
  auto* copy = new TCS_DeviceN();
  copy->CopySeparation(*this);
  for (uint32_t i = 0; i < names_count_; ++i)
    copy->AddColorantName(names_[i], std::strlen(names_[i]));
  // AddColorantName resets inputs_ to the number of names, so the original's value is put back
  // last in case the two differ.
  copy->inputs_ = inputs_;
  return copy;
}

// Each name adds one tint input. The limit of 32 matches the tint arrays used in conversion; one
// more raises error 61. The new list is filled before the old one is freed, so a failed allocation
// leaves the existing names in place.
void TCS_DeviceN::AddColorantName(const char* text, size_t length) {
  if (names_count_ >= 32)
    RaisePDFError(61, "TCS_DeviceN::AddColorantName");
  auto** grown = static_cast<char**>(PDFAlloc(sizeof(char*) * (names_count_ + 1)));
  if (names_count_ != 0)
    std::memcpy(grown, names_, sizeof(char*) * names_count_);
  grown[names_count_] = CopyText(text, length);
  PDFFree(names_);
  names_ = grown;
  ++names_count_;
  inputs_ = static_cast<int32_t>(names_count_);
}

TColorSpace* TCS_Pattern::Clone() const {
  auto* copy = new TCS_Pattern();
  copy->CopyBase(*this);
  return copy;
}

}  // namespace pdf
