// Object-free helpers of the PDF library.
#include "pdf/core/runtime/Utility.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "platform/gdi/GdiExt.h"

namespace pdf {

int LookupKeyword(const char* text, int) {
  TSortedList* list = KeywordList();
  if (list == nullptr || text == nullptr)
    return kNoKeyword;
  int position;
  if (list->SearchWith(&position, text, CompareEntryKey) != 0)
    return kNoKeyword;
  return position;
}

void* FindItemByChar(const TList* list, int value) {
  if (list == nullptr)
    return nullptr;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const auto* item = static_cast<const uint8_t*>(list->Items()[i]);
    if (item && *item == static_cast<uint8_t>(value))
      return list->Items()[i];
  }
  return nullptr;
}

int EncodingIdFromKeyword(int id, const char* context) {
  switch (id) {
    case kKwStandardEncoding:
      return 0;
    case kKwMacRomanEncoding:
      return 3;
    case kKwWinAnsiEncoding:
      return 4;
    case kKwMacExpertEncoding:
      return 5;
    default:
      RaisePDFError(67, context);
  }
}

int RenderingIntentFromName(const char* name) {
  if (name == nullptr)
    return 2;
  switch (name[0]) {
    case 'A':
      return 4;
    case 'P':
      return 1;
    case 'R':
      return 2;
    case 'S':
      return 3;
    default:
      return 2;
  }
}

int32_t** AllocMatrix(int rows, int columns, int zero) {
  if (rows <= 0 || columns < 0)
    return nullptr;
  auto** matrix = static_cast<int32_t**>(PDFAlloc(sizeof(int32_t*) * static_cast<size_t>(rows)));
  std::memset(matrix, 0, sizeof(int32_t*) * static_cast<size_t>(rows));
  try {
    for (int r = 0; r < rows; ++r) {
      size_t bytes = sizeof(int32_t) * static_cast<size_t>(columns);
      matrix[r] = static_cast<int32_t*>(PDFAlloc(bytes));
      if (zero)
        std::memset(matrix[r], 0, bytes);
    }
  } catch (...) {
    FreeMatrix(matrix, rows);
    throw;
  }
  return matrix;
}

void FreeMatrix(int32_t** matrix, int rows) {
  if (matrix == nullptr)
    return;
  for (int r = 0; r < rows; ++r)
    PDFFree(matrix[r]);
  PDFFree(matrix);
}

float AllNearZero(const float* values, int count, int* all) {
  for (int i = 0; i < count; ++i) {
    if (values[i] < -0.001f || values[i] > 0.001f) {
      *all = 0;
      return values[i];
    }
  }
  *all = 1;
  return 0;
}

int InTolerance(double a, double b, double tolerance) {
  return b - tolerance <= a && a <= b + tolerance;
}

int32_t EstimateCodedSize(int filter_id, int32_t length) {
  return static_cast<int32_t>(EstimateCodedSize64(filter_id, length));
}

int64_t EstimateCodedSize64(int filter_id, int64_t length) {
  switch (filter_id) {
    case kKwASCII85Decode:
      return length + length / 4;
    case kKwASCIIHexDecode:
      return length >= (int64_t{1} << 30) ? 0 : 2 * length;
    case kKwRunLengthDecode:
      return length + length / 10;
    default: {
      int64_t sum = length + 0x50000;
      return sum > 0 ? sum : 0;
    }
  }
}

char* DupString(const char* text, size_t length) {
  if (length == 0)
    length = std::strlen(text);
  char* copy = static_cast<char*>(PDFAlloc(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

void CopyPadded(void* destination, const void* source, size_t count, size_t total) {
  if (count > total)
    count = total;
  std::memcpy(destination, source, count);
  std::memset(static_cast<uint8_t*>(destination) + count, 0, total - count);
}

const uint8_t* FindBytes(const uint8_t* data, const char* text, size_t data_length) {
  size_t n = std::strlen(text);
  if (n > data_length)
    return nullptr;
  for (size_t i = 0; i + n <= data_length; ++i)
    if (std::memcmp(data + i, text, n) == 0)
      return data + i;
  return nullptr;
}

int64_t FindText(const uint8_t* data, size_t length, const uint8_t* text, size_t text_length) {
  if (text_length > length)
    return -1;
  for (size_t i = 0; i + text_length <= length; ++i)
    if (std::memcmp(data + i, text, text_length) == 0)
      return static_cast<int64_t>(i);
  return -1;
}

void CommaToPoint(char* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (buffer[i] == ',')
      buffer[i] = '.';
}

int HasUnicodeMarker(const uint8_t* text) {
  return text && text[0] == 0xFE && text[1] == 0xFF;
}

int EscapeLetter(uint8_t byte, char* letter) {
  switch (byte) {
    case '\b':
      *letter = 'b';
      return 1;
    case '\t':
      *letter = 't';
      return 1;
    case '\n':
      *letter = 'n';
      return 1;
    case '\f':
      *letter = 'f';
      return 1;
    case '\r':
      *letter = 'r';
      return 1;
    case '(':
    case ')':
    case '\\':
      *letter = static_cast<char>(byte);
      return 1;
    default:
      return 0;
  }
}

size_t EscapeText(const uint8_t* data, size_t length, uint8_t* output) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    char letter;
    if (EscapeLetter(data[i], &letter)) {
      output[out++] = '\\';
      output[out++] = static_cast<uint8_t>(letter);
    } else {
      output[out++] = data[i];
    }
  }
  return out;
}

uint32_t ReadBigEndian(const uint8_t** cursor, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n && i < 4; ++i)
    value = (value << 8) | *(*cursor)++;
  return value;
}

int32_t ReadDecimal(const uint8_t** cursor, int32_t* remaining) {
  const uint8_t* p = *cursor;
  while (*remaining > 0 && !(*p >= '0' && *p <= '9')) {
    ++p;
    --*remaining;
  }
  if (*remaining <= 0) {
    *cursor = p;
    return 0;
  }
  uint32_t value = 0;
  while (*remaining > 0 && *p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
    --*remaining;
  }
  *cursor = p;
  // A run that reaches the end of the range may continue beyond it: no number.
  if (*remaining <= 0)
    return 0;
  return static_cast<int32_t>(value);
}

void PDFBuffer::Free() {
  PDFFree(data);
  data = nullptr;
  length = 0;
}

void PDFBuffer::Assign(const void* bytes, uint32_t n) {
  // Five spare bytes, zeroed, so the copy is terminated for the text readers.
  auto* copy = static_cast<uint8_t*>(PDFAlloc(size_t{n} + 5));
  if (n)
    std::memcpy(copy, bytes, n);
  std::memset(copy + n, 0, 5);
  PDFFree(data);
  data = copy;
  length = n;
}

void PDFBuffer::Prepend(const void* bytes, uint32_t n) {
  // The joined length must still fit the 32-bit length.
  if (n > UINT32_MAX - length)
    RaiseListError(kLibAllocationFailed);
  auto* joined = static_cast<uint8_t*>(PDFAlloc(size_t{length} + n + 1));
  if (n)
    std::memcpy(joined, bytes, n);
  if (length)
    std::memcpy(joined + n, data, length);
  joined[length + n] = 0;
  PDFFree(data);
  data = joined;
  length += n;
}

int CompareCountedKey(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const PDFBuffer*>(item);
  const auto* b = static_cast<const PDFBuffer*>(key);
  // Over the longer length: the shorter text ends at its terminator, so it orders first.
  uint32_t common = a->length < b->length ? a->length : b->length;
  int r = common ? std::memcmp(a->data, b->data, common) : 0;
  if (r != 0)
    return r < 0 ? -1 : 1;
  if (a->length == b->length)
    return 0;
  return a->length < b->length ? -1 : 1;
}

namespace {

// The decimal integer conversion of a counted text (sign allowed), stopping at the first
// non-digit.
long ConvertDecimal(const char* text, size_t length) {
  size_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  long value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 100000000000L)
      value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

float ParseNumber(const char* text, size_t length, char terminator) {
  size_t end = 0;
  while (end < length && text[end] != terminator && text[end] != '.')
    ++end;
  long integer = end > 0 ? ConvertDecimal(text, end) : 0;
  bool negative = end > 0 && text[0] == '-';
  double fraction = 0;
  if (end < length && text[end] == '.' && end + 1 < length && text[end + 1] != terminator) {
    size_t start = end + 1;
    size_t stop = start;
    while (stop < length && text[stop] != terminator)
      ++stop;
    size_t digits = stop - start;
    if (digits > 9)
      digits = 9;
    fraction = static_cast<double>(ConvertDecimal(text + start, digits)) /
               std::pow(10.0, static_cast<double>(digits));
  }
  double value = std::fabs(static_cast<double>(integer)) + fraction;
  return static_cast<float>(negative ? -value : value);
}

float ReadPackedSample(SPackedSampleState* state) {
  int bits = state->bits_per_sample;
  int shift = 8 - *state->bit - bits;
  uint32_t value = (static_cast<uint32_t>(**state->byte) >> shift) & ((1u << bits) - 1);
  *state->bit += bits;
  if (*state->bit >= 8) {
    *state->bit = 0;
    ++*state->byte;
  }
  return state->decode[value];
}

int ClampToByte(double x) {
  if (x < 0)
    return 0;
  if (x > 1)
    return 255;
  return static_cast<int>(x * 255);
}

uint32_t ByteSwap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

uint32_t Swap16In32(uint32_t value) {
  return ((value & 0xFF) << 8) | ((value >> 8) & 0xFF) | (((value >> 24) & 0xFF) << 16);
}

uint32_t Abs16(uint32_t value) {
  value &= 0xFFFF;
  return value >= 0x8000 ? 0x10000 - value : value;
}

int Log2Floor(uint32_t n) {
  int k = 0;
  while (n > 1) {
    n >>= 1;
    ++k;
  }
  return k;
}

int FontTypeClass(int code) {
  switch (code) {
    case 0:
      return 1;
    case 1:
    case 2:
    case 4:
      return 2;
    case 3:
      return 3;
    case 6:
    case 7:
      return 4;
    default:
      return 0;
  }
}

namespace {

int ScaleOf(LONG viewport, LONG window) {
  if (window == 0)
    return 20;
  int64_t scale = std::llabs(int64_t{viewport} * 20 / window);
  return scale > INT32_MAX ? INT32_MAX : static_cast<int>(scale);
}

}  // namespace

void GetDCScale(HDC dc, int* scale_x, int* scale_y) {
  SIZE viewport{};
  SIZE window{};
  if (!GetViewportExtEx(dc, &viewport) || !GetWindowExtEx(dc, &window)) {
    *scale_x = *scale_y = 20;
    return;
  }
  *scale_x = ScaleOf(viewport.cx, window.cx);
  *scale_y = ScaleOf(viewport.cy, window.cy);
}

void* CreatePageBitmap(HDC dc, int width, int height, HBITMAP* bitmap) {
  *bitmap = nullptr;
  if (width <= 0 || height <= 0)
    return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // White, row padding included, from the start.
  HBITMAP section = gdi::CreateFilledDIBSection(&info, DIB_RGB_COLORS, &bits, 0xFF);
  if (section == nullptr || bits == nullptr) {
    if (section != nullptr)
      DeleteObject(section);
    return nullptr;
  }
  *bitmap = section;
  SelectObject(dc, section);
  return bits;
}

}  // namespace pdf
