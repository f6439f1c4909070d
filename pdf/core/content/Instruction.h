// One content instruction as read from a page: its operator table entry and its operands.
#pragma once

#include <cstddef>

#include "pdf/core/content/OperatorTable.h"
#include "pdf/core/objects/Objects.h"

namespace pdf {

struct TInstruction {
  const SOperator* entry = nullptr;
  SObjectVector operands;  // counted

  // Writes the operands, each followed by one blank, then the operator text and CR LF; the
  // bytes written, or 0 when the operator and the line end do not fit into the room left
  // (operands already written stay in the buffer uncounted). Names are written with "/",
  // strings as hexadecimal strings, arrays and dictionaries item by item, so that the line
  // reads back as the same instruction.
  size_t Format(char* buffer, size_t room) const;
  // Releases the operands.
  void FreeArgs();
};

}  // namespace pdf
