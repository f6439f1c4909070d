// The file names of the product's programs and data files in the engine folder, shared by the
// driver, the port monitor and the engine.
#pragma once

inline constexpr char16_t kEngineProgram[] = u"tslcore";
inline constexpr char16_t kDesktopHostProgram[] = u"tslhelp";
inline constexpr char16_t kLanguageFileName[] = u"tslloc.xml";
inline constexpr char16_t kMacroScriptFileName[] = u"tsl.us";
// The shipped settings profiles, unpacked for each user, and the default profile beside them.
inline constexpr char16_t kProfilesArchive[] = u"tsl_profiles.zip";
inline constexpr char16_t kDefaultProfileFile[] = u"TSLDefault.xml";
// The engine folder below the printer-driver directory.
inline constexpr char16_t kEngineSubfolder[] = u"\\3\\";
// The product key below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
inline constexpr char16_t kProductKey[] = u"Software\\Norvane\\Tessaline\\";
inline constexpr char16_t kProductName[] = u"Tessaline";
