// The shell namespace: item-id lists of this system, the desktop root and its folders, item
// attributes, display names, icon locations and the built-in item icons.
//
// An item-id list is a run of entries {16-bit little-endian size, UTF-8 name} where the size
// counts its own two bytes; an entry of size 0 ends the list. The first entry of an absolute
// list names a folder of the desktop root ("home", "desktop", "documents", "root"), the
// following ones one file name each. The empty list (only the terminator) is the desktop.
// These bytes travel only between this system's engine and driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace shell {

// Attribute bits, as the shell's item attributes spell them.
inline constexpr DWORD SFGAO_FILESYSANCESTOR = 0x10000000;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000;
inline constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;
inline constexpr DWORD SFGAO_HASSUBFOLDER = 0x80000000;

// A list longer than a path could ever be is refused before it is walked: 32 KiB holds any
// path the file system accepts (PATH_MAX is 4096) with room for the entry headers.
inline constexpr size_t kMaxItemIdListBytes = 32768;

// A name that may stand in an item id (and be given to a rename): not empty, not "." or "..",
// no "/", "\" or NUL, and at most 255 bytes (the file systems' name limit).
bool IsValidItemName(std::string_view name);

// Parses list bytes (with their terminator, which must be the last two bytes) into names.
// False for anything malformed: a size below 3 or past the end, bytes after the terminator, a
// bad name, an unknown root key, or more than kMaxItemIdListBytes.
bool ParseItemIdList(const uint8_t* data, size_t size, std::vector<std::string>* names);
// The bytes of a list, terminator included. Names are not checked.
std::vector<uint8_t> MakeItemIdList(const std::vector<std::string>& names);
// The absolute list of the relative list `child` under the absolute list `parent`: the
// parent's entries without their terminator, then the child's, then one terminator. An empty
// `parent` stands for the desktop. False, with `combined` empty, when either list is malformed
// (a size below 3 or past the end, no terminator or bytes after it, a bad name, more than
// kMaxItemIdListBytes) or the combination is not a valid absolute list.
bool ILCombine(const std::vector<uint8_t>& parent,
               const std::vector<uint8_t>& child,
               std::vector<uint8_t>* combined);
// The absolute list of a native path: below the home folder through "home", else "root".
std::vector<std::string> ItemIdFromPath(const std::string& native);

// The native path of an absolute list. False for the desktop (no file-system folder).
bool ItemPath(const std::vector<std::string>& names, std::string* native);
// SFGAO_* bits of an item; 0 when it does not exist. Folders are file-system ancestors too;
// SFGAO_HASSUBFOLDER comes from a scan that stops at the first sub-folder.
DWORD ItemAttributes(const std::vector<std::string>& names);
// The one-level names of a folder's children, sorted; dot-names are hidden and left out.
// Folders always; other items only with `non_folders`. False when the folder cannot be read.
bool EnumFolder(const std::vector<std::string>& names,
                bool non_folders,
                std::vector<std::string>* children);
// The name shown for an item inside its folder.
std::u16string ItemDisplayName(const std::vector<std::string>& names);

enum class BuiltinIcon : int { kFolder = 0, kFile = 1, kDrive = 2, kHome = 3, kDesktop = 4 };
inline constexpr int kBuiltinIconCount = 5;
inline constexpr int kIconSize = 16;
// The icon file text of every built-in location; it names no file (the not-a-file flag).
inline constexpr char16_t kBuiltinIconFile[] = u"shell:builtin-icons";

BuiltinIcon ItemIcon(const std::vector<std::string>& names);
// 16 x 16 pixels, 0xAARRGGBB, top-down.
const std::vector<uint32_t>& BuiltinIconPixels(BuiltinIcon icon);

}  // namespace shell
