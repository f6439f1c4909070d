// Image XObjects and inline images: attributes from their dictionaries, samples bounded by
// what their size asks, and the conversion to gray, palette or blue-green-red rows.
#include "pdf/core/images/XImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"

namespace pdf {
namespace {

constexpr uint64_t kDecodeLimit = uint64_t{1} << 30;
// Above this many bytes an image needs at least half of its samples in its data.
constexpr uint64_t kShortDataLimit = uint64_t{64} << 20;

std::string_view KeyOf(const SDictEntry* e) {
  return std::string_view(e->key, e->key_length);
}

SPDFObject* Simple(SPDFObject* value) {
  if (value == nullptr || value->type > kObjReal)
    RaisePDFErrorNum(25, 0);
  return value;
}

bool TextOf(const SPDFObject* object, const char** text, size_t* length) {
  if (object == nullptr ||
      !(object->type == kObjHexString || object->type == kObjString || object->type == kObjName ||
        object->type == kObjKeyword || object->type == kObjWord))
    return false;
  const auto* s = static_cast<const SStringObj*>(object);
  *text = reinterpret_cast<const char*>(s->data);
  *length = s->length;
  return true;
}

struct SAbbreviation {
  const char* text;
  int id;
};
// Keys and values of inline dictionaries; ids above 1000 are this file's own for names
// the keyword table does not hold.
enum : int {
  kIdBitsPerComponent = 1001,
  kIdColorSpace,
  kIdDecode,
  kIdDecodeParms,
  kIdFilter,
  kIdHeight,
  kIdImageMask,
  kIdWidth,
  kIdIntent,
  kIdDeviceGray,
  kIdDeviceRGB,
  kIdDeviceCMYK,
  kIdIndexed,
};
const SAbbreviation kAbbreviations[] = {
    {"BPC", kIdBitsPerComponent},
    {"CS", kIdColorSpace},
    {"D", kIdDecode},
    {"DP", kIdDecodeParms},
    {"F", kIdFilter},
    {"H", kIdHeight},
    {"IM", kIdImageMask},
    {"W", kIdWidth},
    {"G", kIdDeviceGray},
    {"RGB", kIdDeviceRGB},
    {"CMYK", kIdDeviceCMYK},
    {"I", kIdIndexed},
    {"AHx", kKwASCIIHexDecode},
    {"A85", kKwASCII85Decode},
    {"LZW", kKwLZWDecode},
    {"Fl", kKwFlateDecode},
    {"RL", kKwRunLengthDecode},
    {"CCF", kKwCCITTFaxDecode},
    {"DCT", kKwDCTDecode},
};
const SAbbreviation kFullKeys[] = {
    {"BitsPerComponent", kIdBitsPerComponent},
    {"ColorSpace", kIdColorSpace},
    {"Decode", kIdDecode},
    {"DecodeParms", kIdDecodeParms},
    {"Filter", kIdFilter},
    {"Height", kIdHeight},
    {"ImageMask", kIdImageMask},
    {"Width", kIdWidth},
    {"Intent", kIdIntent},
};

int FullKeyId(const char* text, size_t length) {
  for (const SAbbreviation& a : kFullKeys)
    if (std::strlen(a.text) == length && std::memcmp(a.text, text, length) == 0)
      return a.id;
  return -3;
}

// A filter name written in full or abbreviated, as its keyword id.
int FilterIdOf(const SPDFObject* value) {
  const char* text = nullptr;
  size_t length = 0;
  if (!TextOf(value, &text, &length))
    RaisePDFErrorNum(25, 0);
  const int id =
      SInlineImage::AbbreviationToKeyword(reinterpret_cast<const uint8_t*>(text), length);
  if (id >= 0 && id < 1000)
    return id;
  return KeywordIdOf(text, length);
}

}  // namespace

// ---- TPalette ----

void TPalette::Reset() {
  capacity = 256;
  std::memset(entries, 0, sizeof(entries));
  used = 0;
}

void TPalette::CopyFrom(const TPalette& other) {
  used = other.used < 0 ? 0 : (other.used > 256 ? 256 : other.used);
  std::memcpy(entries, other.entries, sizeof(uint32_t) * size_t(used));
}

void TPalette::SetItem(int32_t index, uint32_t value) {
  if (index < 0 || index >= capacity)
    RaisePDFError(78, "TPalette::SetItem");
  entries[index] = value;
}

uint32_t TPalette::GetItem(int32_t index) const {
  if (index < 0 || index >= capacity)
    RaisePDFError(78, "TPalette::GetItem");
  return entries[index];
}

void TPalette::Reverse() {
  for (int32_t i = 0, j = used - 1; i < j; ++i, --j) {
    const uint32_t t = entries[i];
    entries[i] = entries[j];
    entries[j] = t;
  }
}

// ---- TXObject ----

TXObject::TXObject(const char* name, size_t length, int kind) : kind_(kind) {
  if (name != nullptr)
    name_ = DupString(name, length == 0 ? std::strlen(name) : length);
}

TXObject::~TXObject() {
  PDFFree(name_);
}

// ---- TXImage ----

TXImage::TXImage(TPDFDoc* document, const char* name, size_t length)
    : TXObject(name, length, kImage), document_(document), palette_(new TPalette()) {}

TXImage::~TXImage() {
  PDFFree(decode_);
  if (flags_ & kImageOwnsData)
    PDFFree(data_);
  delete palette_;
}

void TXImage::SetBitsPerComponent(int32_t bits) {
  bits_ = bits;
}

void TXImage::SetWidth(int32_t width) {
  width_ = width;
}

void TXImage::SetHeight(int32_t height) {
  height_ = height;
}

void TXImage::SetImageMask(bool mask) {
  if (mask)
    flags_ |= kImageMask;
  else
    flags_ &= ~kImageMask;
}

void TXImage::GetDecodePair(int32_t index, float* minimum, float* maximum) const {
  if (index < 0 || index >= decode_count_)
    return;
  *minimum = decode_[2 * static_cast<size_t>(index)];
  *maximum = decode_[2 * static_cast<size_t>(index) + 1];
}

void TXImage::ReadDecodeArray(const SPDFObject* value) {
  if (value == nullptr || value->type != kObjArray)
    RaisePDFError(25, "number expected");
  const auto* array = static_cast<const SArrayObj*>(value);
  int32_t n = 1;
  if (space_ != nullptr && space_->family() != kCsIndexed)
    n = space_->components();
  if (n < 1 || n > 32)
    n = 1;
  PDFFree(decode_);
  decode_ = static_cast<float*>(PDFAlloc(sizeof(float) * 2 * size_t(n)));
  std::memset(decode_, 0, sizeof(float) * 2 * size_t(n));
  decode_count_ = n;
  uint32_t left = array->Count();
  for (int32_t i = 0; i < n; ++i) {
    const size_t at = 2 * static_cast<size_t>(i);
    if (left >= 2) {
      for (size_t k = 0; k < 2; ++k) {
        const SPDFObject* item = array->items[static_cast<uint32_t>(at + k)];
        if (item == nullptr || item->type < kObjInt || item->type > kObjReal)
          RaisePDFError(25, "number expected");
        decode_[at + k] = GetRealObj(item);
      }
      left -= 2;
    } else if (i > 0) {
      decode_[at] = decode_[at - 2];
      decode_[at + 1] = decode_[at - 1];
    }
  }
  flags_ &= ~kImageInvertedDecode;
  if (decode_[2 * n - 1] < decode_[2 * n - 2])
    flags_ |= kImageInvertedDecode;
}

void TXImage::NoteFilters(const SPDFObject* value) {
  auto note = [this](const SPDFObject* item) {
    const char* text = nullptr;
    size_t length = 0;
    if (!TextOf(item, &text, &length))
      return false;
    const std::string_view name(text, length);
    if (name == "DCTDecode" || name == "DCT") {
      flags_ |= kImageDct;
      return true;
    }
    if (name == "JBIG2Decode") {
      flags_ |= kImageJbig2;
      return true;
    }
    return false;
  };
  if (value != nullptr && value->type == kObjArray) {
    for (const SPDFObject* item : static_cast<const SArrayObj*>(value)->items)
      if (note(item))
        return;
  } else {
    note(value);
  }
}

uint32_t TXImage::StoredComponents() const {
  if (space_ == nullptr || space_->family() == kCsIndexed || (flags_ & kImageMask))
    return 1;
  const int32_t n =
      space_->family() == kCsDeviceN || space_->family() == kCsSeparation
          ? static_cast<const TCS_Separation*>(space_)->inputs()
          : (space_->family() == kCsICCBased ? static_cast<const TCS_ICC_based*>(space_)->n
                                             : space_->components());
  return n < 1 ? 1 : uint32_t(n);
}

uint64_t TXImage::ExpectedSize() const {
  if (width_ <= 0 || height_ <= 0 || bits_ <= 0 || bits_ > 16)
    return 0;
  const uint64_t c = StoredComponents();
  const uint64_t row = (c * uint64_t(bits_) * uint64_t(width_) + 7) / 8;
  return row * uint64_t(height_);
}

void TXImage::SetData(const uint8_t* bytes, size_t n) {
  const uint64_t expected = ExpectedSize();
  // Samples beyond the data read as zero; a large image whose data fall far short would
  // take memory its file does not justify.
  if (expected > kDecodeLimit || (expected > kShortDataLimit && uint64_t(n) < expected / 2))
    RaisePDFError(75, "TXImage::SetData");
  if (flags_ & kImageOwnsData)
    PDFFree(data_);
  expected_ = static_cast<size_t>(expected);
  data_ = static_cast<uint8_t*>(PDFAlloc(expected_ + 1));
  data_length_ = bytes != nullptr && n < expected_ ? n : (bytes != nullptr ? expected_ : 0);
  if (data_length_ != 0)
    std::memcpy(data_, bytes, data_length_);
  // Only what the data leave out is cleared.
  std::memset(data_ + data_length_, 0, expected_ + 1 - data_length_);
  flags_ |= kImageOwnsData;
  converted_ = false;
}

void TXImage::ReadMask(SPDFObject* value, TColorSpaceList* spaces, bool soft) {
  SPDFObject* v = spaces != nullptr ? spaces->Resolve(value) : value;
  if (v == nullptr)
    return;
  if (v->type == kObjStream) {
    auto mask = std::make_unique<TXImage>(document_, nullptr, 0);
    mask->ReadStream(static_cast<SStreamObj*>(v), spaces, true);
    if (soft) {
      mask->SetImageMask(false);
      soft_mask_ = std::move(mask);
    } else {
      // A Mask stream is an image mask whatever its dictionary says.
      mask->SetImageMask(true);
      mask->bits_ = 1;
      mask->SetData(static_cast<SStreamObj*>(v)->data, static_cast<SStreamObj*>(v)->data_length);
      stencil_mask_ = std::move(mask);
    }
    return;
  }
  if (!soft && v->type == kObjArray) {
    // Colour-key ranges; anything but whole numbers leaves the image unmasked.
    color_key_.clear();
    const auto* array = static_cast<const SArrayObj*>(v);
    if (array->Count() > 64)
      return;
    for (const SPDFObject* item : array->items) {
      const SPDFObject* n =
          spaces != nullptr ? spaces->Resolve(const_cast<SPDFObject*>(item)) : item;
      if (n == nullptr || n->type < kObjInt || n->type > kObjReal) {
        color_key_.clear();
        return;
      }
      const double k = GetRealObj(n);
      color_key_.push_back(k < -1e9 ? -1000000000 : k > 1e9 ? 1000000000 : int32_t(std::lround(k)));
    }
  }
}

void TXImage::ReadStream(SStreamObj* stream, TColorSpaceList* spaces, bool as_mask) {
  auto resolve = [spaces](SPDFObject* v) { return spaces != nullptr ? spaces->Resolve(v) : v; };
  for (SDictEntry* e : stream->entries) {
    const std::string_view key = KeyOf(e);
    if (!as_mask && (key == "SMask" || key == "Mask")) {
      ReadMask(e->value, spaces, key == "SMask");
    } else if (as_mask && key == "Matte") {
      const SPDFObject* v = resolve(e->value);
      matte_.clear();
      if (v != nullptr && v->type == kObjArray && static_cast<const SArrayObj*>(v)->Count() <= 32)
        for (const SPDFObject* item : static_cast<const SArrayObj*>(v)->items) {
          if (item == nullptr || item->type < kObjInt || item->type > kObjReal) {
            matte_.clear();
            break;
          }
          matte_.push_back(GetRealObj(item));
        }
    } else if (key == "BitsPerComponent") {
      SetBitsPerComponent(GetNumberObj(Simple(resolve(e->value))));
    } else if (key == "ColorSpace") {
      if (spaces == nullptr)
        RaisePDFError(59, "TColorSpaceList::TreatColorSpaceRight");
      space_ = spaces->TreatColorSpaceRight(e->value, nullptr, 0, true);
    } else if (key == "Decode") {
      ReadDecodeArray(resolve(e->value));
    } else if (key == "Filter") {
      NoteFilters(resolve(e->value));
    } else if (key == "Height") {
      SetHeight(GetNumberObj(Simple(resolve(e->value))));
    } else if (key == "ImageMask") {
      const SPDFObject* v = Simple(resolve(e->value));
      SetImageMask(v->type == kObjBool ? static_cast<const SBoolObj*>(v)->value
                                       : GetNumberObj(v) != 0);
    } else if (key == "Intent") {
      const char* text = nullptr;
      size_t length = 0;
      if (TextOf(resolve(e->value), &text, &length)) {
        char word[2] = {length != 0 ? text[0] : '\0', '\0'};
        intent_ = RenderingIntentFromName(word);
      }
    } else if (key == "Width") {
      SetWidth(GetNumberObj(Simple(resolve(e->value))));
    }
  }
  // An image mask has one bit per sample whatever its dictionary says.
  if (flags_ & kImageMask)
    bits_ = 1;
  SetData(stream->data, stream->data_length);
  damage_ = stream->damage;
}

size_t TXImage::RowBytes() const {
  const uint64_t w = uint64_t(width_ < 0 ? 0 : width_);
  switch (format_) {
    case kFormatGray1:
      return static_cast<size_t>((w + 7) / 8);
    case kFormatPalette2:
      return static_cast<size_t>((w * 2 + 7) / 8);
    case kFormatPalette4:
      return static_cast<size_t>((w * 4 + 7) / 8);
    case kFormatPalette8:
      return static_cast<size_t>(w);
    default:
      return static_cast<size_t>(w * 3);
  }
}

void TXImage::ToBGR(uint8_t* out) const {
  const size_t w = size_t(width_ < 0 ? 0 : width_), h = size_t(height_ < 0 ? 0 : height_);
  if (format_ == kFormatBGR24) {
    const size_t n = w * h * 3;
    std::memset(out, 0, n);
    std::memcpy(out, data_, n < data_length_ ? n : data_length_);
    return;
  }
  const int bits = format_ == kFormatGray1      ? 1
                   : format_ == kFormatPalette2 ? 2
                   : format_ == kFormatPalette4 ? 4
                                                : 8;
  const size_t row = RowBytes();
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x, out += 3) {
      const size_t bit = x * size_t(bits);
      const size_t at = y * row + bit / 8;
      const unsigned v =
          at < data_length_ ? (data_[at] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1) : 0;
      const uint32_t c = int32_t(v) < palette_->used ? palette_->entries[v] : 0;
      out[0] = uint8_t(c);
      out[1] = uint8_t(c >> 8);
      out[2] = uint8_t(c >> 16);
    }
}

void TXImage::ReplaceData(uint8_t* fresh, size_t length) {
  if (flags_ & kImageOwnsData)
    PDFFree(data_);
  data_ = fresh;
  data_length_ = length;
  flags_ |= kImageOwnsData;
}

uint8_t* TXImage::UnpackSamples(int32_t components) const {
  const uint64_t w = uint64_t(width_), h = uint64_t(height_), c = uint64_t(components);
  const uint64_t total = w * h * c;
  if (total > kDecodeLimit)
    RaisePDFError(75, "TXImage::UnpackSamples");
  auto* out = static_cast<uint8_t*>(PDFAlloc(static_cast<size_t>(total) + 1));
  const uint64_t in_row = (c * uint64_t(bits_) * w + 7) / 8;
  const uint32_t max = bits_ >= 16 ? 0xFFFF : (1u << bits_) - 1;
  size_t at = 0;
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* row = data_ + y * in_row;
    uint64_t bit = 0;
    for (uint64_t i = 0; i < w * c; ++i, bit += uint64_t(bits_)) {
      uint32_t v;
      if (bits_ == 8) {
        v = row[i];
      } else if (bits_ == 16) {
        v = row[2 * i];  // the high byte
      } else {
        const uint8_t byte = row[bit / 8];
        v = (byte >> (8 - bits_ - int(bit % 8))) & max;
        v = v * 255 / max;
      }
      out[at++] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

bool TXImage::MapsSamples(int32_t components) const {
  for (int32_t c = 0; c < components && c < decode_count_; ++c)
    if (decode_[2 * size_t(c)] != 0 || decode_[2 * size_t(c) + 1] != 1)
      return true;
  return false;
}

void TXImage::ApplyDecode(uint8_t* samples, size_t pixels, int32_t components) const {
  if (!MapsSamples(components))
    return;
  std::vector<uint8_t> tables(size_t(components) * 256);
  for (int32_t c = 0; c < components; ++c) {
    float lo = 0, hi = 1;
    GetDecodePair(c, &lo, &hi);
    for (int v = 0; v < 256; ++v) {
      const double mapped = 255.0 * (double(lo) + v / 255.0 * (double(hi) - double(lo)));
      tables[size_t(c) * 256 + size_t(v)] =
          uint8_t(std::isnan(mapped) ? 0 : std::lround(std::clamp(mapped, 0.0, 255.0)));
    }
  }
  for (size_t i = 0; i < pixels; ++i)
    for (int32_t c = 0; c < components; ++c, ++samples)
      *samples = tables[size_t(c) * 256 + *samples];
}

std::vector<uint8_t> TXImage::DecodedIndices(int32_t hival, int depth) const {
  const uint32_t max = (1u << depth) - 1;
  float lo = 0, hi = float(max);
  GetDecodePair(0, &lo, &hi);
  if (decode_count_ == 0 || (lo == 0 && hi == float(max)))
    return {};
  uint8_t table[256] = {};
  for (uint32_t i = 0; i <= max; ++i) {
    const double index = double(lo) + double(i) * (double(hi) - double(lo)) / double(max);
    table[i] = std::isnan(index) ? 0 : uint8_t(std::lround(std::clamp(index, 0.0, double(hival))));
  }
  const size_t w = size_t(width_), h = size_t(height_);
  const size_t in_row = (w * size_t(depth) + 7) / 8;
  std::vector<uint8_t> out(w * h);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = data_ + y * in_row;
    for (size_t x = 0, bit = 0; x < w; ++x, bit += size_t(depth))
      out[y * w + x] = table[(row[bit / 8] >> (8 - depth - int(bit % 8))) & max];
  }
  return out;
}

void TXImage::MakeGrayPalette() {
  if (bits_ < 1 || bits_ > 8) {
    palette_->used = 0;
    return;
  }
  const int32_t count = 1 << bits_;
  palette_->used = count;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t g = uint32_t(i * 255 / (count - 1));
    if (flags_ & kImageInvertedDecode)
      g = 255 - g;
    palette_->entries[i] = g * 0x010101u;
  }
}

uint32_t TXImage::Convert(int current_intent) {
  // Drawn before: the converted rows and their format serve again.
  if (converted_)
    return format_;
  if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16)
    RaisePDFError(152, "TXImage::Convert");
  // No size, or one whose samples exceed the decode limit.
  if (width_ <= 0 || height_ <= 0)
    RaisePDFError(75, "TXImage::Convert");
  if (space_ == nullptr || space_->family() == kCsNone)
    space_ = DeviceColorSpace(kCsDeviceGray);
  const int intent = intent_ != 0 ? intent_ : current_intent;
  const int family = (flags_ & kImageMask) ? kCsDeviceGray : space_->family();
  MakeKeyMask();
  format_ = ConvertForFamily(family, intent, bits_);
  converted_ = true;
  flags_ |= kImageDrawn;
  return format_;
}

void TXImage::MakeKeyMask() {
  key_mask_.clear();
  const uint32_t n = StoredComponents();
  if (color_key_.empty() || (flags_ & kImageMask) || color_key_.size() != 2 * size_t(n))
    return;
  const uint64_t w = uint64_t(width_), h = uint64_t(height_);
  if (w * h > kDecodeLimit)
    RaisePDFError(75, "TXImage::MakeKeyMask");
  key_mask_.assign(static_cast<size_t>(w * h), 0);
  const uint64_t in_row = (uint64_t(n) * uint64_t(bits_) * w + 7) / 8;
  const uint32_t max = bits_ >= 16 ? 0xFFFF : (1u << bits_) - 1;
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* row = data_ + y * in_row;
    uint64_t bit = 0;
    for (uint64_t x = 0; x < w; ++x) {
      bool inside = true;
      for (uint32_t c = 0; c < n; ++c, bit += uint64_t(bits_)) {
        uint32_t v;
        if (bits_ == 8)
          v = row[bit / 8];
        else if (bits_ == 16)
          v = (uint32_t(row[bit / 8]) << 8) | row[bit / 8 + 1];
        else
          v = (row[bit / 8] >> (8 - bits_ - int(bit % 8))) & max;
        inside = inside && int64_t(v) >= color_key_[2 * size_t(c)] &&
                 int64_t(v) <= color_key_[2 * size_t(c) + 1];
      }
      key_mask_[size_t(y * w + x)] = inside ? 1 : 0;
    }
  }
}

uint32_t TXImage::ConvertForFamily(int family, int intent, int depth) {
  const size_t pixels = size_t(width_) * size_t(height_);
  switch (family) {
    case kCsDeviceGray:
    case kCsCalGray: {
      if (depth == 16) {
        // Sixteen-bit gray: the high bytes as 8-bit gray.
        ReplaceData(UnpackSamples(1), pixels);
        bits_ = 8;
        depth = 8;
      }
      if (palette_->used == 0)
        MakeGrayPalette();
      else if (flags_ & kImageInvertedDecode)
        palette_->Reverse();
      switch (depth) {
        case 1:
          return kFormatGray1;
        case 2:
          return kFormatPalette2;
        case 4:
          return kFormatPalette4;
        case 8:
          return kFormatPalette8;
        default:
          RaisePDFError(42, "UNKNOWN");
      }
    }
    case kCsDeviceRGB:
    case kCsCalRGB:
      if ((flags_ & kImageDct) && depth == 8 && !MapsSamples(3))
        return kFormatBGR24;  // the JPEG decoder delivers blue-green-red rows
      [[fallthrough]];
    case kCsDeviceCMYK:
    case kCsCalCMYK:
    case kCsLab:
    case kCsICCBased:
    case kCsSeparation:
    case kCsDeviceN: {
      int32_t n = space_->components();
      if (family == kCsICCBased)
        n = static_cast<const TCS_ICC_based*>(space_)->n;
      else if (family == kCsSeparation || family == kCsDeviceN)
        n = static_cast<const TCS_Separation*>(space_)->inputs();
      uint8_t* samples = UnpackSamples(n);
      // The JPEG decoder delivers three-component data blue first: back to the space's order.
      if ((flags_ & kImageDct) && n == 3 && family != kCsLab)
        for (size_t i = 0; i < pixels; ++i) {
          const uint8_t t = samples[3 * i];
          samples[3 * i] = samples[3 * i + 2];
          samples[3 * i + 2] = t;
        }
      // Lab samples keep their own scaling; every other family's components range over
      // [0 1], which Decode maps.
      if (family != kCsLab)
        ApplyDecode(samples, pixels, n);
      auto* out = static_cast<uint8_t*>(PDFAlloc(pixels * 3 + 1));
      try {
        if (family == kCsLab) {
          try {
            space_->Cnv_to_RGB(samples, out, pixels, intent, 8);
          } catch (const TException&) {
            RaisePDFError(79, "Lab CS");
          }
        } else {
          ConvertToBGR(*space_, samples, out, pixels, intent, 8);
        }
      } catch (...) {
        PDFFree(samples);
        PDFFree(out);
        throw;
      }
      PDFFree(samples);
      ReplaceData(out, pixels * 3);
      bits_ = 8;
      return kFormatBGR24;
    }
    case kCsIndexed: {
      const auto* indexed = static_cast<const TCS_Indexed*>(space_);
      if (depth > 8)
        RaisePDFError(152, "TXImage::ConvertIndexed");
      const size_t n = size_t(indexed->base_components());
      const uint64_t total = uint64_t(pixels) * n;
      if (total > kDecodeLimit)
        RaisePDFError(75, "TXImage::ConvertIndexed");
      const std::vector<uint8_t> decoded = DecodedIndices(indexed->hival(), depth);
      auto* out = static_cast<uint8_t*>(PDFAlloc(static_cast<size_t>(total) + 1));
      if (decoded.empty())
        indexed->ExpandIndices(data_, out, pixels, depth, size_t(width_));
      else
        indexed->ExpandIndices(decoded.data(), out, pixels, 8, 0);
      ReplaceData(out, static_cast<size_t>(total));
      bits_ = 8;
      space_ = indexed->base();
      if (space_ == nullptr)
        RaisePDFError(62, "TXImage::ConvertIndexed");
      palette_->used = 0;
      // The Decode pair mapped the indices; the base's components come from the palette as
      // they stand.
      decode_count_ = 0;
      flags_ &= ~kImageInvertedDecode;
      return ConvertForFamily(space_->family(), intent, 8);
    }
    case kCsPattern:
      RaisePDFError(43, "Pattern");
    default:
      RaisePDFErrorNum(43, family);
  }
}

// ---- SInlineImage ----

SInlineImage::SInlineImage(TPDFDoc* document)
    : TXImage(document, nullptr, 0), filters_dict_(new SDictObj(-1, -1, nullptr)) {}

SInlineImage::~SInlineImage() {
  ReleaseObject(filters_dict_);
}

int SInlineImage::AbbreviationToKeyword(const uint8_t* text, size_t length) {
  if (length < 1 || length > 4)
    return -3;
  for (const SAbbreviation& a : kAbbreviations)
    if (std::strlen(a.text) == length && std::memcmp(a.text, text, length) == 0)
      return a.id;
  return -3;
}

void SInlineImage::TreatInlineCS(SPDFObject* value, TColorSpaceList* spaces) {
  const char* text = nullptr;
  size_t length = 0;
  if (TextOf(value, &text, &length)) {
    int family = kCsNone;
    const int id = AbbreviationToKeyword(reinterpret_cast<const uint8_t*>(text), length);
    if (id == kIdDeviceGray)
      family = kCsDeviceGray;
    else if (id == kIdDeviceRGB)
      family = kCsDeviceRGB;
    else if (id == kIdDeviceCMYK)
      family = kCsDeviceCMYK;
    else if (id == kIdIndexed)
      family = kCsIndexed;
    else if (length > 4)
      family = ColorFamilyFromKeyword(text, length);
    if (family == kCsNone) {
      // A resource name of the page.
      const TColorSpace* found = spaces != nullptr ? spaces->Find(text, length) : nullptr;
      if (found == nullptr)
        RaisePDFErrorText(64, text, length);
      space_ = found;
      family_ = found->family();
      return;
    }
    if (family > kCsDeviceCMYK)
      RaisePDFError(62, "SInlineImage::FTreatInlineCS");
    family_ = family;
    space_ = DeviceColorSpace(family);
    return;
  }
  if (value != nullptr && value->type == kObjArray) {
    if (spaces == nullptr)
      RaisePDFError(62, "SInlineImage::FTreatInlineCS");
    // Read as an Indexed space whatever its first element says ("I" or "Indexed").
    auto* array = static_cast<SArrayObj*>(value);
    SArrayObj fixed(-1, -1, nullptr);
    fixed.Append(new SStringObj(kObjName, "Indexed", 7, -1, -1, nullptr));
    for (uint32_t i = 1; i < array->Count(); ++i) {
      SPDFObject* item = array->items[i];
      // The base may be abbreviated too.
      const char* t = nullptr;
      size_t n = 0;
      if (i == 1 && TextOf(item, &t, &n)) {
        const int id = AbbreviationToKeyword(reinterpret_cast<const uint8_t*>(t), n);
        const char* full = id == kIdDeviceGray   ? "DeviceGray"
                           : id == kIdDeviceRGB  ? "DeviceRGB"
                           : id == kIdDeviceCMYK ? "DeviceCMYK"
                                                 : nullptr;
        if (full != nullptr) {
          fixed.Append(new SStringObj(kObjName, full, std::strlen(full), -1, -1, nullptr));
          continue;
        }
      }
      item->AddRef();
      fixed.Append(item);
    }
    space_ = spaces->TreatColorSpaceRight(&fixed, nullptr, 0, true);
    family_ = space_ != nullptr ? space_->family() : kCsNone;
    return;
  }
  RaisePDFErrorNum(25, 0);
}

void SInlineImage::TreatEntry(const SPDFObject* key, SPDFObject* value, TColorSpaceList* spaces) {
  const char* text = nullptr;
  size_t length = 0;
  if (!TextOf(key, &text, &length))
    RaisePDFErrorNum(25, 0);
  const int id = length <= 4 ? AbbreviationToKeyword(reinterpret_cast<const uint8_t*>(text), length)
                             : FullKeyId(text, length);
  switch (id) {
    case kIdBitsPerComponent:
      SetBitsPerComponent(GetNumberObj(Simple(value)));
      break;
    case kIdHeight:
      SetHeight(GetNumberObj(Simple(value)));
      break;
    case kIdWidth:
      SetWidth(GetNumberObj(Simple(value)));
      break;
    case kIdIntent: {
      const char* t = nullptr;
      size_t n = 0;
      if (TextOf(value, &t, &n)) {
        char word[2] = {n != 0 ? t[0] : '\0', '\0'};
        intent_ = RenderingIntentFromName(word);
      }
      break;
    }
    case kIdColorSpace:
      TreatInlineCS(value, spaces);
      break;
    case kIdDecode:
      ReadDecodeArray(value);
      break;
    case kIdFilter: {
      TFilterList* list = filters_dict_->filters;
      list->Clear();
      if (value != nullptr && value->type == kObjArray) {
        uint32_t at = 0;
        for (SPDFObject* item : static_cast<SArrayObj*>(value)->items)
          SetFilterId(nullptr, list, FilterIdOf(item), at++);
      } else {
        SetFilterId(nullptr, list, FilterIdOf(value), 0);
      }
      list->UpdateCcittFlag();
      NoteFilters(value);
      // The DCT decoder reads the colour family from the dictionary it decodes with.
      break;
    }
    case kIdDecodeParms:
      TreatDecodeParms(nullptr, filters_dict_->filters, value, 0);
      break;
    case kIdImageMask: {
      const SPDFObject* v = Simple(value);
      SetImageMask(v->type == kObjBool ? static_cast<const SBoolObj*>(v)->value
                                       : GetNumberObj(v) != 0);
      break;
    }
    default:
      break;
  }
}

void SInlineImage::ReadDictionary(const SDictObj* dict, TColorSpaceList* spaces) {
  for (SDictEntry* e : dict->entries) {
    SStringObj key(kObjName, e->key, e->key_length, -1, -1, nullptr);
    TreatEntry(&key, e->value, spaces);
  }
  if (flags_ & kImageMask)
    bits_ = 1;
  // The colour space under its full key for the DCT decoder.
  if (space_ != nullptr && CStoKeyWord(space_->family()) != nullptr &&
      space_->family() <= kCsDeviceCMYK) {
    const char* keyword = CStoKeyWord(space_->family());
    filters_dict_->AddEntry("ColorSpace", 10, KeywordIdOf("ColorSpace", 10),
                            new SKeyWordObj(keyword, std::strlen(keyword), -1, -1, nullptr,
                                            KeywordIdOf(keyword, std::strlen(keyword))));
  }
}

void SInlineImage::SetRawData(TParser* parser, const uint8_t* bytes, size_t n) {
  if (filters_dict_->filters->Count() == 0) {
    SetData(bytes, n);
    return;
  }
  size_t decoded_length = 0;
  TParser local(bytes, n);
  uint8_t* decoded = (parser != nullptr ? parser : &local)
                         ->DecodeStream(filters_dict_, -1, -1, bytes, n, &decoded_length, &damage_);
  try {
    SetData(decoded, decoded_length);
  } catch (...) {
    PDFFree(decoded);
    throw;
  }
  PDFFree(decoded);
}

int CompareXObjectNames(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const char* a = static_cast<const TXObject*>(item)->name();
  const char* b = static_cast<const TXObject*>(key)->name();
  a = a != nullptr ? a : "";
  b = b != nullptr ? b : "";
  return CompareCountedBytes(a, std::strlen(a), b, std::strlen(b));
}

int CompareXObjectNameKey(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const char* a = static_cast<const TXObject*>(item)->name();
  a = a != nullptr ? a : "";
  const auto* k = static_cast<const SNameKey*>(key);
  return CompareCountedBytes(a, std::strlen(a), k->text, k->length);
}

}  // namespace pdf
