// The content-stream operator table: every operator the library knows with its operand count
// and kinds, in the order of its lookup key, and the interpreter's handler slots.
#pragma once

#include <cstdint>

namespace pdf {

// Operand kinds.
inline constexpr int kOperandNumber = 3;
inline constexpr int kOperandString = 4;
inline constexpr int kOperandName = 5;
inline constexpr int kOperandAny = 6;  // with count 1: any number of operands of any kind
inline constexpr int kOperandProperties = 7;
inline constexpr int kOperandInlineImage = 8;

struct SOperator {
  char text[4];
  int32_t count;
  int32_t kinds[10];
};

inline constexpr int kOperatorCount = 73;

// The table, ordered by OperatorKey.
const SOperator* GetOperatorTable();
// The operator text padded with zero bytes to four, read as a little-endian integer; 0 for
// texts longer than four bytes (no entry has that key).
uint32_t OperatorKey(const char* text, int length);
// Binary search; null when the operator is unknown.
const SOperator* FindOperator(const char* text, int length);
// Whether an entry accepts that many operands.
bool AcceptsOperandCount(const SOperator& entry, int count);
// Index of an entry in the table.
int OperatorIndex(const SOperator* entry);

// The content interpreter binds one handler per entry through an explicit call.
using OperatorHandler = void (*)(void* interpreter, void* operands);
void BindOperatorHandlers(const OperatorHandler (&handlers)[kOperatorCount]);
OperatorHandler GetOperatorHandler(int index);

}  // namespace pdf
