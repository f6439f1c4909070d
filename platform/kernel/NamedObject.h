// Internal: named objects of other kinds (window stations, desktops, sections) in the same
// shared namespace as named events, with the same owner, mode and lifetime rules.
#pragma once

#include <cstdint>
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

// A named section's data: a 0600 file beside the named object that dies with it. With
// `create`, a new object's data is `size` bytes. Returns the data's descriptor (read-write),
// sets *existed and *anchor (which keeps the object alive while held); -1 with the last error
// set (ERROR_FILE_NOT_FOUND when absent, ERROR_ACCESS_DENIED for another account's object).
int OpenNamedSectionData(const std::u16string& name,
                         bool create,
                         uint64_t size,
                         LPSECURITY_ATTRIBUTES attributes,
                         bool* existed,
                         std::shared_ptr<void>* anchor);

}  // namespace win
