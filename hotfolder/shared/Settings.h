// The registry schema of the hot-folder programs: the general settings (TSettings), one
// conversion rule (TLocalSettings) with its INI form, the folder-path normalisation and the
// copy of the configuration into the current user's hive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"

namespace vcl {
class TRegistry;
}

namespace sg {

using vcl::String;

// Below HKEY_USERS.
inline constexpr char16_t kProductKey[] = u"\\.DEFAULT\\Software\\Norvane\\Sluicegate";
inline constexpr char16_t kRulesKey[] = u"\\.DEFAULT\\Software\\Norvane\\Sluicegate\\Rules";
// Below HKEY_CURRENT_USER.
inline constexpr char16_t kMirrorProductKey[] = u"\\Software\\Norvane\\Sluicegate";
inline constexpr char16_t kMirrorRulesKey[] = u"\\Software\\Norvane\\Sluicegate\\Rules";

inline constexpr char16_t kDefaultDateTimeString[] = u"yyyy.mm.dd hh:nn:ss.zzz";
inline constexpr char16_t kIniSection[] = u"LocalSettings";

// Trims blanks and control characters; a non-empty result ends with a separator ("\" is
// appended unless it already ends with "\" or "/").
String NormalizeFolderPath(std::u16string_view text);

class TSettings {
 public:
  String Language = u"English";
  String NonConvertedFolder;
  int32_t Period = 0;
  String LogFileName;
  String ErrLogFileName;
  int32_t MaxLogFileSize = 0;
  int32_t ShowProgressWnd = 0;
  int32_t ShowErrorMessages = 0;
  int32_t EMailAlerts = 0;
  int32_t MaxPrintTime = 0;
  bool FirstStart = true;
  int32_t ServiceStartType = 0;
  String DateTimeString;

  // First 64 characters, first letter upper case, the rest lower case.
  void SetLanguage(std::u16string_view text);
  // First 260 characters.
  void SetNonConvertedFolder(std::u16string_view text);

  // Loads the product key; false when it could not be opened at all (the fields then keep
  // the table's defaults for missing values). `read_only` tells that only reading worked.
  bool LoadFromRegistry(vcl::TRegistry& reg, std::u16string_view key, bool* read_only);
  // Creates the key when missing and writes every value; FirstStart becomes false.
  void SaveToRegistry(vcl::TRegistry& reg, std::u16string_view key);
};

class TLocalSettings {
 public:
  String RuleName = u"New Rule";
  String InputFolder;
  String OutputFolder;
  String LocalNonConvertedFolder;
  String ExStrings1;
  String KeyPath;  // not persisted
  bool DeleteInputFile = false;
  // The largest input file the rule takes, in MB; larger ones are refused with a logged
  // reason. 0 takes any size.
  int32_t MaxInputFileSize = kDefaultMaxInputFileSize;
  static constexpr int32_t kDefaultMaxInputFileSize = 1024;
  String LocalLogFileName;
  String LocalErrLogFileName;
  String PageFormat = u"A4";
  int32_t PageWidth = 210;
  int32_t PageHeight = 297;
  int32_t PageOrientation = 0;
  int32_t PrintQualityX = 300;
  int32_t PrintQualityY = 300;
  int32_t CropImageMargins = 0;
  int32_t ImageFileFormat = 7;
  int32_t ImageFileColorDepth = 0;
  int32_t DitherImage = 1;
  int32_t MultiPageMode = 2;
  int32_t CompressionMethod = 4;
  int32_t JPEGQuality = 80;
  int32_t CompressionLevel = 8;
  int32_t Segmentation = 0;
  int32_t PostPrintAction = 0;
  String PreDefinedAppPath;
  String PreDefinedAppParameters;
  bool FirstStart = true;

  // First 64 / 260 characters; SetExStrings also lower-cases.
  void SetRuleName(std::u16string_view text);
  void SetInputFolder(std::u16string_view text);
  void SetOutputFolder(std::u16string_view text);
  void SetLocalNonConvertedFolder(std::u16string_view text);
  void SetExStrings(std::u16string_view text);

  // Opens the rule key without creating it (raises ERegistryException when it cannot), sets
  // KeyPath and reads every value; a missing or mistyped number raises, except
  // DeleteInputFile, which reads as false, and MaxInputFileSize, which reads as its default.
  void LoadFromRegistry(vcl::TRegistry& reg, std::u16string_view key);
  void SaveToRegistry(vcl::TRegistry& reg, std::u16string_view key);
  // The INI form: one section "LocalSettings". Loading takes the INI defaults for missing or
  // unparsable keys and leaves FirstStart true.
  void LoadFromIniFile(std::u16string_view file_name);
  void SaveToIniFile(std::u16string_view file_name) const;
};

// Rewrites the mirror under HKEY_CURRENT_USER from the home copy under HKEY_USERS. Adds and
// overwrites only. Errors while loading a rule reach the caller; errors while saving end
// the copy silently. The accessor's root key is restored in every case.
void CopySettingsToCurrentUser(vcl::TRegistry& reg);

}  // namespace sg
