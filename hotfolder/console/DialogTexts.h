// Texts the control panel's dialogs share.
#pragma once

#include "platform/vcl/SysUtils.h"

namespace sg {

// The text without its last `n` characters, in double quotes: a label "Port:" quoted as a
// field's name with n = 1, a path whole with n = 0.
inline vcl::String QuoteTrimmed(const vcl::String& text, size_t n) {
  return u"\"" + text.substr(0, text.size() > n ? text.size() - n : 0) + u"\"";
}

}  // namespace sg
