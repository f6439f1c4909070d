// Internal: named objects of other kinds (window stations, desktops) in the same shared
// namespace as named events, with the same owner, mode and lifetime rules.
#pragma once

#include <memory>
#include <string>

#include "platform/security/Security.h"

namespace win {

// Opens (or with `create`, creates) the named placeholder object; the result keeps the
// object alive while held. Null with the last error set (ERROR_ACCESS_DENIED for another
// account's object, ERROR_FILE_NOT_FOUND when absent).
std::shared_ptr<void> OpenNamedPlaceholder(const std::u16string& name,
                                           bool desktop,
                                           bool create,
                                           LPSECURITY_ATTRIBUTES attributes,
                                           bool* existed);

}  // namespace win
