// The product's file names on this system, in the order the installer stages them.
#pragma once

#include <string>
#include <vector>

namespace setup {

inline constexpr char kDriverFile[] = "tslprn.so";
inline constexpr char kLocaleFile[] = "tslloc.xml";
inline constexpr char kEngineImage[] = "tslcore.exe";  // the engine's processes, by image name
inline constexpr char kPrintHostImage[] = "splwow64.exe";

// The driver file, the engine and its companions, then the language file.
std::vector<std::string> ProductFileList();
// The installation library itself.
std::vector<std::string> SupportFileList();
// Files of earlier versions: only ever deleted.
std::vector<std::string> ObsoleteFileList();

}  // namespace setup
