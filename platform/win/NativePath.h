// The one path converter that every file opening goes through: Windows-style paths from
// settings become native UTF-8 paths. It sits here so that kernel (processes) and shell
// (files) convert alike.
#pragma once

#include <string>
#include <string_view>

namespace win {

// "\\?\" is dropped, a drive prefix "X:\" (or "X:/" or a bare "X:") becomes "/", every "\"
// becomes "/", and UTF-16 becomes UTF-8 (a byte WidePath escaped becomes that byte again).
// Relative paths stay relative. Returned paths are native, so callers that split at "\" must
// also split at "/".
std::string NativePath(std::u16string_view path);
std::string NativePath(std::string_view utf8_path);

// A native path as UTF-16 text for the W calls: every name survives the trip back through
// NativePath, also one whose bytes are not UTF-8 (see BytesToUtf16).
std::u16string WidePath(std::string_view native);

// The last component of a path: what follows the last "\" or "/" of a Windows-style path, or
// the last "/" of a native one (where "\" is an ordinary name character). The whole path when
// it has no separator.
std::u16string FileNameOf(std::u16string_view path);
std::string FileNameOf(std::string_view native);

// A file named `name` in the native `folder` ("" is the root): the path as written when
// `accept` takes it, else the first entry whose name equals `name`, or `name` with or without
// ".exe", ignoring case, that `accept` takes. Empty when there is none.
std::string FindFileIgnoringCase(const std::string& folder,
                                 const std::string& name,
                                 bool (*accept)(const std::string& path));

}  // namespace win
