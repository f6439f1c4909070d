// W arrays and CIDSet walks. The input is a W array written as text ("1 [500 600] 10 12
// 700"), a NUL byte, then the CIDSet bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/CodeWidths.h"

namespace {

// Numbers, reals and nested brackets; any other byte separates.
pdf::SArrayObj* ReadArray(const char* text, size_t size, size_t* pos, int depth) {
  auto* array = new pdf::SArrayObj(-1, -1, nullptr);
  while (*pos < size) {
    const char c = text[*pos];
    if (c == '[' && depth < 8) {
      ++*pos;
      array->Append(ReadArray(text, size, pos, depth + 1));
    } else if (c == ']') {
      ++*pos;
      break;
    } else if (c == '-' || (c >= '0' && c <= '9') || c == '.') {
      size_t end = *pos + 1;
      bool real = c == '.';
      while (end < size && end - *pos < 20 &&
             ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
        real |= text[end] == '.';
        ++end;
      }
      char number[24] = {};
      std::memcpy(number, text + *pos, end - *pos);
      *pos = end;
      if (real) {
        array->Append(new pdf::SRealObj(std::strtof(number, nullptr), -1, -1, nullptr));
      } else {
        const long long v = std::strtoll(number, nullptr, 10);
        if (v > INT32_MAX || v < INT32_MIN)
          array->Append(new pdf::SInt64Obj(v, -1, -1, nullptr));
        else
          array->Append(new pdf::SIntObj(static_cast<int32_t>(v), -1, -1, nullptr));
      }
    } else {
      ++*pos;
    }
  }
  return array;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    pdf::GeneralInit();
    return true;
  }();
  (void)initialised;
  const auto* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(data, 0, size);
  const size_t text_size =
      nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  size_t pos = 0;
  pdf::SArrayObj* w = ReadArray(text, text_size, &pos, 0);
  try {
    pdf::SCodeWidths widths;
    widths.ReadW(w);
    pdf::TCMap map;
    const size_t rest = nul ? size - text_size - 1 : 0;
    widths.MapCIDSet(data + size - rest, rest, 1000, &map);
    pdf::SCodeWidths simple;
    simple.FillFromWidths(32, w);
    simple.MapInterpolated(&map.glyphs());
  } catch (const pdf::TException&) {
  }
  pdf::ReleaseObject(w);
  return 0;
}
