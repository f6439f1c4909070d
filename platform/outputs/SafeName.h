// The one rule by which a document's name becomes part of an output's file name: the engine's
// document-name macro applies it, and the hot-folder processor applies it again to tell which
// files bear an input's name.
#pragma once

#include <string>
#include <string_view>

namespace outputs {

// Each character a file name may not hold (a control character below U+0020, U+007F, and
// \ / : * ? " < > |) becomes "_"; a name of dots only, or none, would name the folder itself or
// its parent and becomes "_".
std::u16string SafeFileName(std::u16string_view name);
// The same over a name's bytes (the characters the rule changes are all ASCII).
std::string SafeFileName(std::string_view name);

}  // namespace outputs
