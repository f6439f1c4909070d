// The operator table (ISO 32000-1 Annex A), in key order.
#include "pdf/core/content/OperatorTable.h"

#include <cstring>

namespace pdf {
namespace {

constexpr int N = kOperandNumber;
constexpr int S = kOperandString;
constexpr int K = kOperandName;
constexpr int A = kOperandAny;
constexpr int P = kOperandProperties;
constexpr int I = kOperandInlineImage;

constexpr SOperator kTable[kOperatorCount] = {
    {"\"", 3, {N, N, S}},
    {"'", 1, {S}},
    {"B", 0, {}},
    {"F", 0, {}},
    {"G", 1, {N}},
    {"J", 1, {N}},
    {"K", 4, {N, N, N, N}},
    {"M", 1, {N}},
    {"Q", 0, {}},
    {"S", 0, {}},
    {"W", 0, {}},
    {"b", 0, {}},
    {"c", 6, {N, N, N, N, N, N}},
    {"d", 2, {N, N}},
    {"f", 0, {}},
    {"g", 1, {N}},
    {"h", 0, {N, N}},
    {"i", 1, {N}},
    {"j", 1, {N}},
    {"k", 4, {N, N, N, N}},
    {"l", 2, {N, N}},
    {"m", 2, {N, N}},
    {"n", 0, {}},
    {"q", 0, {}},
    {"s", 0, {}},
    {"v", 4, {N, N, N, N}},
    {"w", 1, {N}},
    {"y", 4, {N, N, N, N}},
    {"B*", 0, {}},
    {"T*", 0, {}},
    {"W*", 0, {}},
    {"b*", 0, {}},
    {"f*", 0, {}},
    {"d0", 2, {N, N}},
    {"d1", 6, {N, N, N, N, N, N}},
    {"SC", 1, {A}},
    {"ID", 0, {I}},
    {"TD", 2, {N, N}},
    {"RG", 3, {N, N, N}},
    {"BI", 1, {I}},
    {"EI", 0, {}},
    {"TJ", 1, {A}},
    {"TL", 1, {N}},
    {"DP", 2, {K, P}},
    {"MP", 1, {K}},
    {"CS", 1, {K}},
    {"BT", 0, {}},
    {"ET", 0, {}},
    {"BX", 0, {}},
    {"EX", 0, {}},
    {"Tc", 1, {N}},
    {"sc", 1, {A}},
    {"Td", 2, {N, N}},
    {"re", 4, {N, N, N, N}},
    {"Tf", 2, {K, N}},
    {"rg", 3, {N, N, N}},
    {"sh", 1, {K}},
    {"ri", 1, {N}},
    {"Tj", 1, {S}},
    {"Tm", 6, {N, N, N, N, N, N}},
    {"cm", 6, {N, N, N, N, N, N}},
    {"Do", 1, {K}},
    {"Tr", 1, {N}},
    {"Ts", 1, {N}},
    {"cs", 1, {K}},
    {"gs", 1, {N}},
    {"Tw", 1, {N}},
    {"Tz", 1, {N}},
    {"BDC", 2, {K, P}},
    {"BMC", 1, {K}},
    {"EMC", 0, {}},
    {"SCN", 1, {A}},
    {"scn", 1, {A}},
};

OperatorHandler g_handlers[kOperatorCount] = {};

}  // namespace

const SOperator* GetOperatorTable() {
  return kTable;
}

uint32_t OperatorKey(const char* text, int length) {
  if (length < 0 || length > 4)
    return 0;
  uint32_t key = 0;
  for (int i = 0; i < length; ++i)
    key |= uint32_t(static_cast<uint8_t>(text[i])) << (8 * i);
  return key;
}

const SOperator* FindOperator(const char* text, int length) {
  const uint32_t key = OperatorKey(text, length);
  if (key == 0)
    return nullptr;
  int low = 0, high = kOperatorCount - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const uint32_t k = OperatorKey(kTable[mid].text, int(std::strlen(kTable[mid].text)));
    if (k == key)
      return &kTable[mid];
    if (k < key)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return nullptr;
}

bool AcceptsOperandCount(const SOperator& entry, int count) {
  if (entry.count == 1 && entry.kinds[0] == kOperandAny)
    return true;
  return count == entry.count;
}

int OperatorIndex(const SOperator* entry) {
  return static_cast<int>(entry - kTable);
}

void BindOperatorHandlers(const OperatorHandler (&handlers)[kOperatorCount]) {
  for (int i = 0; i < kOperatorCount; ++i)
    g_handlers[i] = handlers[i];
}

OperatorHandler GetOperatorHandler(int index) {
  return index >= 0 && index < kOperatorCount ? g_handlers[index] : nullptr;
}

}  // namespace pdf
