// The product's file names on this system, in the order the installer stages them.
#pragma once

#include <string>
#include <vector>

namespace setup {

inline constexpr char kDriverFile[] = "tslprn.so";
inline constexpr char kLocaleFile[] = "tslloc.xml";
inline constexpr char kEngineImage[] = "tslcore.exe";  // the engine's processes, by image name
inline constexpr char kPrintHostImage[] = "splwow64.exe";

// The driver file, the engine and its companions, the language file, then the libraries.
std::vector<std::string> ProductFileList();
// The shared libraries the driver, the engine, the desktop host, the port monitor and the
// installation library load; installed beside each of them.
std::vector<std::string> LibraryFileList();
// The installation library itself.
std::vector<std::string> SupportFileList();
// Files of earlier versions: only ever deleted.
std::vector<std::string> ObsoleteFileList();

}  // namespace setup
