// DICT number operands, the INDEX structure and the Type 1 decryption of CFF data.
#include "pdf/render/fontfile/CffPrimitives.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pdf/core/runtime/PdfError.h"

namespace pdf::cff {

inline constexpr int kInvalidCff = 142;

void SCursor::Need(size_t n, const char* context) const {
  if (Left() < n)
    RaisePDFError(kInvalidCff, context);
}

uint8_t SCursor::U8(const char* context) {
  Need(1, context);
  return *p++;
}

uint32_t SCursor::UBE(int n, const char* context) {
  Need(static_cast<size_t>(n), context);
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | *p++;
  return v;
}

void SCursor::Skip(size_t n, const char* context) {
  Need(n, context);
  p += n;
}

int32_t GetDecInt(SCursor* c) {
  const int b0 = c->U8("GetDecInt");
  if (b0 >= 32 && b0 <= 246)
    return b0 - 139;
  if (b0 >= 247 && b0 <= 250)
    return (b0 - 247) * 256 + c->U8("GetDecInt") + 108;
  if (b0 >= 251 && b0 <= 254)
    return -(b0 - 251) * 256 - c->U8("GetDecInt") - 108;
  if (b0 == 28)
    return static_cast<int16_t>(c->UBE(2, "GetDecInt"));
  if (b0 == 29)
    return static_cast<int32_t>(c->UBE(4, "GetDecInt"));
  RaisePDFError(116, "GetDecInt");
}

SType1_real::SType1_real(SCursor* cursor) {
  if (cursor->Left() < 1 || *cursor->p != 30)
    RaisePDFError(115, "SType1_real::SType1_real");
  DecodeReal(cursor);
}

void SType1_real::DecodeReal(SCursor* c) {
  const char* const kContext = "SType1_real::DecodeReal";
  const uint8_t* data = c->p;
  const size_t available = c->Left();
  size_t nibble = 2;
  auto next = [&]() -> int {
    const size_t byte = nibble / 2;
    if (byte >= available)
      RaisePDFError(kInvalidCff, kContext);
    const int v = (nibble & 1) != 0 ? (data[byte] & 0x0F) : (data[byte] >> 4);
    ++nibble;
    return v;
  };
  auto append = [&](char ch) {
    if (length_ >= 255)
      RaisePDFError(115, "SType1_real::SType1_real");
    text_[length_++] = ch;
  };
  int n = next();
  if (n == 0xE) {
    sign_ = '-';
    n = next();
  }
  int fraction_digits = 0;
  for (;; n = next()) {
    if (n <= 9) {
      append(static_cast<char>('0' + n));
      if (point_ >= 0 && exponent_ < 0)
        ++fraction_digits;
    } else if (n == 0xA) {
      if (point_ >= 0)
        RaisePDFError(112, kContext);
      if (exponent_ >= 0)
        RaisePDFError(114, kContext);
      point_ = length_;
      append('.');
    } else if (n == 0xB || n == 0xC) {
      if (exponent_ >= 0)
        RaisePDFError(113, kContext);
      exponent_ = length_;
      append('E');
      append(n == 0xB ? '+' : '-');
    } else if (n == 0xD) {
      continue;
    } else if (n == 0xE) {
      RaisePDFError(111, kContext);
    } else {
      break;  // 0xF
    }
  }
  c->p += (nibble + 1) / 2;
  text_[length_] = 0;
  double v = 0;
  if (exponent_ < 0 && fraction_digits <= 9) {
    long double whole = 0, fraction = 0, scale = 1;
    for (int i = 0; i < length_; ++i) {
      if (text_[i] == '.')
        continue;
      if (point_ >= 0 && i > point_) {
        fraction = fraction * 10 + (text_[i] - '0');
        scale *= 10;
      } else {
        whole = whole * 10 + (text_[i] - '0');
      }
    }
    v = static_cast<double>(whole + fraction / scale);
  } else {
    // A mantissa without digits (".E+5") or an exponent without digits reads as 0.
    const auto result = std::from_chars(text_, text_ + length_, v);
    if (result.ec != std::errc())
      v = 0;
  }
  value = static_cast<float>(sign_ == '-' ? -v : v);
}

int PutDecInt(int32_t v, uint8_t* out) {
  if (v >= -107 && v <= 107) {
    out[0] = static_cast<uint8_t>(v + 139);
    return 1;
  }
  if (v >= 108 && v <= 1131) {
    out[0] = static_cast<uint8_t>(((v - 108) >> 8) + 247);
    out[1] = static_cast<uint8_t>((v - 108) & 0xFF);
    return 2;
  }
  if (v >= -1131 && v <= -108) {
    out[0] = static_cast<uint8_t>(((-v - 108) >> 8) + 251);
    out[1] = static_cast<uint8_t>((-v - 108) & 0xFF);
    return 2;
  }
  if (v >= -32768 && v <= 32767) {
    out[0] = 28;
    out[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    out[2] = static_cast<uint8_t>(v & 0xFF);
    return 3;
  }
  const uint32_t u = static_cast<uint32_t>(v);
  out[0] = 29;
  out[1] = static_cast<uint8_t>(u >> 24);
  out[2] = static_cast<uint8_t>(u >> 16);
  out[3] = static_cast<uint8_t>(u >> 8);
  out[4] = static_cast<uint8_t>(u);
  return 5;
}

int DecIntSize(int32_t v) {
  if (v >= -107 && v <= 107)
    return 1;
  if (v >= -1131 && v <= 1131)
    return 2;
  if (v >= -32768 && v <= 32767)
    return 3;
  return 5;
}

namespace {

// The "%f" text of a value with the decimal separator forced to '.'.
int FixedText(double x, char* buffer, size_t room) {
  int n = std::snprintf(buffer, room, "%f", x);
  if (n < 0)
    n = 0;
  if (static_cast<size_t>(n) >= room)
    n = static_cast<int>(room - 1);
  for (int i = 0; i < n; ++i) {
    if (buffer[i] == ',')
      buffer[i] = '.';
  }
  return n;
}

}  // namespace

int PutReal(double x, uint8_t* out) {
  char text[400];
  const int n = FixedText(std::fabs(x), text, sizeof text);
  // Room for "%f" of any double (at most 317 characters), the sign and the end nibbles.
  int nibbles[420];
  int count = 0;
  if (x < 0)
    nibbles[count++] = 0xE;
  for (int i = 0; i < n; ++i) {
    const char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      nibbles[count++] = ch - '0';
    } else if (ch == '.') {
      nibbles[count++] = 0xA;
    } else if (ch == 'E' || ch == 'e') {
      if (i + 1 < n && text[i + 1] == '-') {
        nibbles[count++] = 0xC;
        ++i;
      } else {
        nibbles[count++] = 0xB;
      }
    }
  }
  nibbles[count++] = 0xF;
  if ((count & 1) != 0)
    nibbles[count++] = 0xF;
  out[0] = 30;
  for (int i = 0; i < count; i += 2)
    out[1 + i / 2] = static_cast<uint8_t>((nibbles[i] << 4) | nibbles[i + 1]);
  return 1 + count / 2;
}

int RealSize(double x) {
  // Counted from the nibbles PutReal writes: a size taken from the signed text's length
  // would be one byte too large for negative values whose digits fill whole bytes.
  uint8_t out[220];
  return PutReal(x, out);
}

void SCFFIndex::Read(SCursor* c) {
  const char* const kContext = "SCFFIndex::Read";
  Clear();
  const int n = static_cast<int>(c->UBE(2, kContext));
  if (n == 0)
    return;
  const int off_size = c->U8(kContext);
  // An offset wider than 4 bytes cannot be read, and a width of 0 would give no data.
  if (off_size < 1 || off_size > 4)
    RaisePDFError(kInvalidCff, kContext);
  c->Need(static_cast<size_t>(n + 1) * static_cast<size_t>(off_size), kContext);
  std::vector<uint32_t> raw(static_cast<size_t>(n) + 1);
  for (auto& o : raw)
    o = c->UBE(off_size, kContext);
  for (int k = 0; k < n; ++k) {
    if (raw[k + 1] < raw[k])
      RaisePDFError(kInvalidCff, kContext);
  }
  const size_t total = raw[n] - raw[0];
  c->Need(total, kContext);
  objects.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const size_t length = raw[k + 1] - raw[k];
    Add(length, c->p, false);
    c->p += length;
  }
}

int SCFFIndex::Add(size_t length, const void* bytes, bool deduplicate) {
  std::string object(static_cast<const char*>(bytes), length);
  if (deduplicate) {
    const int at = Find(object);
    if (at >= 0)
      return at;
  }
  offsets.push_back(offsets.back() + static_cast<uint32_t>(length));
  objects.push_back(std::move(object));
  return count++;
}

int SCFFIndex::Find(const std::string& text) const {
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == text)
      return static_cast<int>(i);
  }
  return -1;
}

int SCFFIndex::OffSize() const {
  const uint32_t last = offsets.back();
  return last <= 0xFF ? 1 : last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
}

size_t SCFFIndex::Size() const {
  if (count == 0)
    return 2;
  return 3 + static_cast<size_t>(count + 1) * OffSize() + offsets.back() - 1;
}

uint8_t* SCFFIndex::Write(uint8_t* out) const {
  *out++ = static_cast<uint8_t>(count >> 8);
  *out++ = static_cast<uint8_t>(count);
  if (count == 0)
    return out;
  const int off_size = OffSize();
  *out++ = static_cast<uint8_t>(off_size);
  for (uint32_t o : offsets) {
    for (int b = off_size - 1; b >= 0; --b)
      *out++ = static_cast<uint8_t>(o >> (8 * b));
  }
  for (const std::string& object : objects)
    out = std::copy(object.begin(), object.end(), out);
  return out;
}

void SCFFIndex::Clear() {
  count = 0;
  offsets.assign(1, 1);
  objects.clear();
}

size_t DecryptType1(const uint8_t* in, size_t length, uint8_t* out, uint16_t key) {
  uint32_t r = key;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = in[i];
    out[i] = static_cast<uint8_t>(c ^ (r >> 8));
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
  }
  return length;
}

}  // namespace pdf::cff
