// Rewriting a decrypted Type 1 charstring as a Type 2 charstring: subroutines are inlined,
// hints are dropped, flex becomes two curves and seac becomes endchar's accent form.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pdf::cff {

struct SType2Glyph {
  std::string charstring;  // Type 2 bytes, ending in endchar
  double width = 0;        // advance from hsbw or sbw
};

// Converts `charstring` (lead bytes already dropped) calling into `subrs` (decrypted, may have
// gaps). Throws TException on a malformed charstring: bad operand counts, a missing
// subroutine, nesting deeper than 10, division by zero, an unknown operator or runaway work.
SType2Glyph ConvertType1CharString(const std::string& charstring,
                                   const std::vector<std::optional<std::string>>& subrs);

}  // namespace pdf::cff
