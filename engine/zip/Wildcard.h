// The archive reader's name matching: DOS-style wildcards compared on base name and extension.
#pragma once

#include <string_view>

namespace Zlib {

// True when the name matches the pattern. Both are split at their last dot into base name and
// extension (each extension with a leading "."), upper-cased and compared part by part: a "*"
// in either text matches the rest of that part, a "?" one character or the end of the other,
// ":" and "\" only themselves. "*.*" matches every name.
bool MatchWildcard(std::u16string_view name, std::u16string_view pattern);

}  // namespace Zlib
