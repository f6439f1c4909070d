/*
 * Loads and saves the general settings and the conversion rules, and copies both with the mail
 * settings into the current user's hive. A rule has a registry and an INI form, and one table of
 * numeric fields serves the load and save of both. Loads pass most folder and name texts through
 * setters that cut them to length, while folder paths get their closing separator only when
 * written. The copy reads the whole source into memory before it switches the accessor to the
 * other root. Registry methods open a key on the accessor they are given and close it on leaving,
 * so callers must not count on a key staying open.
 */
#include "hotfolder/shared/Settings.h"

#include <memory>
#include <vector>

#include "hotfolder/shared/CommonProcs.h"
#include "hotfolder/shared/Msg2Send.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/IniFiles.h"
#include "platform/vcl/Registry.h"

namespace sg {

using vcl::TRegistry;

// " C:\in " becomes "C:\in\", while "C:/in/" stays as it is. Blank text stays empty, so an unset
// folder does not turn into a lone separator, which would name a root folder.
String NormalizeFolderPath(std::u16string_view text) {
  String path = vcl::Trim(text);
  if (path.empty())
    return path;
  if (path.back() != u'\\' && path.back() != u'/')
    path.push_back(u'\\');
  return path;
}

namespace {

// The limit counts UTF-16 units. A shorter text comes back whole, and an empty one is fine because
// the start position is 0.
String Cut(std::u16string_view text, size_t limit) {
  return String(text.substr(0, limit));
}

// Closes the accessor's key when the scope ends, also on an exception.
struct KeyCloser {
  TRegistry& reg;
  ~KeyCloser() { reg.CloseKey(); }
};

// Only registry exceptions lead to the fallback; others pass through to the caller.
int32_t ReadNumber(TRegistry& reg, std::u16string_view name, int32_t fallback) {
  try {
    return reg.ReadInteger(name);
  } catch (const vcl::ERegistryException&) {
    return fallback;
  }
}

}  // namespace

void TSettings::SetLanguage(std::u16string_view text) {
  Language = CapitalizeFirst(Cut(text, 64));
}

void TSettings::SetNonConvertedFolder(std::u16string_view text) {
  NonConvertedFolder = Cut(text, 260);
}

// Loading can write: a missing key is created by the first open. If that open fails, read access
// is tried, and success there leaves `read_only` true.
bool TSettings::LoadFromRegistry(TRegistry& reg, std::u16string_view key, bool* read_only) {
  *read_only = false;
  bool exists = reg.KeyExists(key);
  bool opened = reg.OpenKey(key, !exists);
  if (!opened) {
    *read_only = true;
    opened = reg.OpenKeyReadOnly(key);
  }
  // Only these four fields are set here; the others keep the values they had before the call.
  if (!opened) {
    Period = 2;
    MaxLogFileSize = 512;
    MaxPrintTime = 120;
    DateTimeString = kDefaultDateTimeString;
    return false;
  }
  KeyCloser closer{reg};
  Period = ReadNumber(reg, u"Period", 2);
  SetNonConvertedFolder(reg.ReadString(u"NonConvertedFolder"));
  LogFileName = reg.ReadString(u"LogFileName");
  ErrLogFileName = reg.ReadString(u"ErrLogFileName");
  MaxLogFileSize = ReadNumber(reg, u"MaxLogFileSize", 512);
  // A missing value has already become 512 above; a stored zero or negative size becomes 128.
  if (MaxLogFileSize <= 0)
    MaxLogFileSize = 128;
  // The two flags stand or fall together: if either cannot be read, both become 0, even when the
  // first was read well.
  try {
    ShowProgressWnd = reg.ReadInteger(u"ShowProgressWnd");
    ShowErrorMessages = reg.ReadInteger(u"ShowErrorMessages");
  } catch (const vcl::ERegistryException&) {
    ShowProgressWnd = 0;
    ShowErrorMessages = 0;
  }
  EMailAlerts = ReadNumber(reg, u"EMailAlerts", 0);
  MaxPrintTime = ReadNumber(reg, u"MaxPrintTime", 120);
  DateTimeString = reg.ReadString(u"DateTimeString");
  if (DateTimeString.empty())
    DateTimeString = kDefaultDateTimeString;
  ServiceStartType = ReadNumber(reg, u"ServiceStartType", 0);
  SetLanguage(reg.ReadString(u"Language"));
  if (Language.empty())
    Language = u"English";
  FirstStart = ReadNumber(reg, u"FirstStart", 1) != 0;
  // Without write access a save could not clear the flag, and each start would count as the first.
  if (*read_only)
    FirstStart = false;
  return true;
}

// Values are written one by one, so an exception midway leaves the earlier ones in the registry.
void TSettings::SaveToRegistry(TRegistry& reg, std::u16string_view key) {
  if (!reg.OpenKey(key, true))
    throw vcl::ERegistryException(u"Failed to open key " + String(key));
  KeyCloser closer{reg};
  reg.WriteInteger(u"Period", Period);
  // Only the stored text is normalised; the member keeps the form it was given.
  reg.WriteString(u"NonConvertedFolder", NormalizeFolderPath(NonConvertedFolder));
  reg.WriteString(u"LogFileName", LogFileName);
  reg.WriteString(u"ErrLogFileName", ErrLogFileName);
  reg.WriteInteger(u"MaxLogFileSize", MaxLogFileSize);
  reg.WriteInteger(u"ShowProgressWnd", ShowProgressWnd);
  reg.WriteInteger(u"ShowErrorMessages", ShowErrorMessages);
  reg.WriteInteger(u"MaxPrintTime", MaxPrintTime);
  reg.WriteInteger(u"EMailAlerts", EMailAlerts);
  reg.WriteString(u"DateTimeString", DateTimeString);
  reg.WriteInteger(u"ServiceStartType", ServiceStartType);
  reg.WriteString(u"Language", Language);
  reg.WriteInteger(u"FirstStart", 0);
  // Reached only when all writes went through; after an exception the flag in memory is unchanged.
  FirstStart = false;
}

void TLocalSettings::SetRuleName(std::u16string_view text) {
  RuleName = Cut(text, 64);
}
void TLocalSettings::SetInputFolder(std::u16string_view text) {
  InputFolder = Cut(text, 260);
}
void TLocalSettings::SetOutputFolder(std::u16string_view text) {
  OutputFolder = Cut(text, 260);
}
void TLocalSettings::SetLocalNonConvertedFolder(std::u16string_view text) {
  LocalNonConvertedFolder = Cut(text, 260);
}
// Lower-cases after cutting, so registry, INI and direct callers end up with the same form.
void TLocalSettings::SetExStrings(std::u16string_view text) {
  ExStrings1 = vcl::LowerCase(Cut(text, 260));
}

namespace {

// The numbers of a rule from PageWidth to PostPrintAction, in registry-write order.
struct NumberField {
  const char16_t* name;
  // A pointer to member lets the load and save loops reach the field in whichever rule they work
  // on.
  int32_t TLocalSettings::*field;
  // Used only by LoadFromIniFile. It is separate from the member initialisers: a new rule has
  // CompressionMethod 4, but an INI file without that key gives 3.
  int32_t ini_default;
};

// An entry added here joins both the registry and the INI form. The registry load has no fallback
// for these numbers, so rules saved before the addition would then fail to load.
const NumberField kNumbers[] = {
    {u"PageWidth", &TLocalSettings::PageWidth, 210},
    {u"PageHeight", &TLocalSettings::PageHeight, 297},
    {u"PageOrientation", &TLocalSettings::PageOrientation, 0},
    {u"PrintQualityX", &TLocalSettings::PrintQualityX, 300},
    {u"PrintQualityY", &TLocalSettings::PrintQualityY, 300},
    {u"CropImageMargins", &TLocalSettings::CropImageMargins, 0},
    {u"ImageFileFormat", &TLocalSettings::ImageFileFormat, 7},
    {u"ImageFileColorDepth", &TLocalSettings::ImageFileColorDepth, 0},
    {u"DitherImage", &TLocalSettings::DitherImage, 1},
    {u"MultiPageMode", &TLocalSettings::MultiPageMode, 2},
    {u"CompressionMethod", &TLocalSettings::CompressionMethod, 3},
    {u"JPEGQuality", &TLocalSettings::JPEGQuality, 80},
    {u"CompressionLevel", &TLocalSettings::CompressionLevel, 9},
    {u"Segmentation", &TLocalSettings::Segmentation, 0},
    {u"PostPrintAction", &TLocalSettings::PostPrintAction, 0},
};

}  // namespace

void TLocalSettings::LoadFromRegistry(TRegistry& reg, std::u16string_view key) {
  // Reading asks for read access only: a user who may not write the rules still edits (with
  // OK disabled) and exports them.
  if (!reg.OpenKeyReadOnly(key)) {
    throw vcl::ERegistryException(u"Failed to open key " + String(key));
  }
  KeyCloser closer{reg};
  // Set before the values are read, so after an exception the object names the new key but may
  // still hold some old values.
  KeyPath = String(key);
  SetRuleName(reg.ReadString(u"RuleName"));
  SetInputFolder(reg.ReadString(u"InputFolder"));
  SetOutputFolder(reg.ReadString(u"OutputFolder"));
  DeleteInputFile = ReadNumber(reg, u"DeleteInputFile", 0) != 0;
  // Has a fallback because rules saved before this value was introduced lack it; they get 1024 MB.
  MaxInputFileSize = ReadNumber(reg, u"MaxInputFileSize", kDefaultMaxInputFileSize);
  SetLocalNonConvertedFolder(reg.ReadString(u"LocalNonConvertedFolder"));
  LocalLogFileName = reg.ReadString(u"LocalLogFileName");
  LocalErrLogFileName = reg.ReadString(u"LocalErrLogFileName");
  SetExStrings(reg.ReadString(u"ExStrings1"));
  PageFormat = reg.ReadString(u"PageFormat");
  // One missing number raises and ends the load, with the earlier fields already replaced.
  for (const auto& n : kNumbers)
    this->*n.field = reg.ReadInteger(n.name);
  PreDefinedAppPath = reg.ReadString(u"PreDefinedAppPath");
  PreDefinedAppParameters = reg.ReadString(u"PreDefinedAppParameters");
  FirstStart = reg.ReadInteger(u"FirstStart") != 0;
}

// Creates the rule key when it is missing. KeyPath is not updated, so a rule saved under another
// key still names the one it was loaded from.
void TLocalSettings::SaveToRegistry(TRegistry& reg, std::u16string_view key) {
  if (!reg.OpenKey(key, true))
    throw vcl::ERegistryException(u"Failed to open key " + String(key));
  KeyCloser closer{reg};
  reg.WriteString(u"RuleName", RuleName);
  reg.WriteString(u"InputFolder", NormalizeFolderPath(InputFolder));
  reg.WriteString(u"OutputFolder", NormalizeFolderPath(OutputFolder));
  reg.WriteInteger(u"DeleteInputFile", DeleteInputFile ? 1 : 0);
  reg.WriteString(u"LocalNonConvertedFolder", NormalizeFolderPath(LocalNonConvertedFolder));
  reg.WriteString(u"LocalLogFileName", LocalLogFileName);
  reg.WriteString(u"LocalErrLogFileName", LocalErrLogFileName);
  reg.WriteString(u"ExStrings1", ExStrings1);
  reg.WriteString(u"PageFormat", PageFormat);
  for (const auto& n : kNumbers)
    reg.WriteInteger(n.name, this->*n.field);
  reg.WriteString(u"PreDefinedAppPath", PreDefinedAppPath);
  reg.WriteString(u"PreDefinedAppParameters", PreDefinedAppParameters);
  // Added later than the others: written after them, so that older readers see what they knew.
  reg.WriteInteger(u"MaxInputFileSize", MaxInputFileSize);
  reg.WriteInteger(u"FirstStart", 0);
  FirstStart = false;
}

// Replaces the persisted fields but leaves KeyPath alone, so an import into a loaded rule keeps
// its link to the registry key.
void TLocalSettings::LoadFromIniFile(std::u16string_view file_name) {
  vcl::TIniFile ini(file_name);
  const char16_t* s = kIniSection;
  SetRuleName(ini.ReadString(s, u"RuleName", u""));
  SetInputFolder(ini.ReadString(s, u"InputFolder", u""));
  SetOutputFolder(ini.ReadString(s, u"OutputFolder", u""));
  DeleteInputFile = ini.ReadBool(s, u"DeleteInputFile", false);
  MaxInputFileSize = ini.ReadInteger(s, u"MaxInputFileSize", kDefaultMaxInputFileSize);
  SetLocalNonConvertedFolder(ini.ReadString(s, u"LocalNonConvertedFolder", u""));
  LocalLogFileName = ini.ReadString(s, u"LocalLogFileName", u"");
  LocalErrLogFileName = ini.ReadString(s, u"LocalErrLogFileName", u"");
  SetExStrings(ini.ReadString(s, u"ExStrings1", u""));
  PageFormat = ini.ReadString(s, u"PageFormat", u"A4");
  for (const auto& n : kNumbers)
    this->*n.field = ini.ReadInteger(s, n.name, n.ini_default);
  PreDefinedAppPath = ini.ReadString(s, u"PreDefinedAppPath", u"");
  PreDefinedAppParameters = ini.ReadString(s, u"PreDefinedAppParameters", u"");
  // The INI form does not carry this flag; a later SaveToRegistry clears it.
  FirstStart = true;
}

void TLocalSettings::SaveToIniFile(std::u16string_view file_name) const {
  vcl::TIniFile ini(file_name);
  const char16_t* s = kIniSection;
  ini.WriteString(s, u"RuleName", RuleName);
  ini.WriteString(s, u"InputFolder", NormalizeFolderPath(InputFolder));
  ini.WriteString(s, u"OutputFolder", NormalizeFolderPath(OutputFolder));
  ini.WriteBool(s, u"DeleteInputFile", DeleteInputFile);
  ini.WriteString(s, u"LocalNonConvertedFolder", NormalizeFolderPath(LocalNonConvertedFolder));
  ini.WriteString(s, u"LocalLogFileName", LocalLogFileName);
  ini.WriteString(s, u"LocalErrLogFileName", LocalErrLogFileName);
  ini.WriteString(s, u"ExStrings1", ExStrings1);
  ini.WriteString(s, u"PageFormat", PageFormat);
  for (const auto& n : kNumbers)
    ini.WriteInteger(s, n.name, this->*n.field);
  ini.WriteString(s, u"PreDefinedAppPath", PreDefinedAppPath);
  ini.WriteString(s, u"PreDefinedAppParameters", PreDefinedAppParameters);
  ini.WriteInteger(s, u"MaxInputFileSize", MaxInputFileSize);
  // Flushes the values to the file, so it must stay after the last write.
  ini.UpdateFile();
}

void CopySettingsToCurrentUser(TRegistry& reg) {
  HKEY saved_root = reg.RootKey();
  // Puts the caller's root key back on each early return and also when loading a rule raises.
  struct RootRestorer {
    TRegistry& reg;
    HKEY root;
    ~RootRestorer() { reg.SetRootKey(root); }
  } restorer{reg, saved_root};
  reg.SetRootKey(HKEY_USERS);
  // Probes without creating. TSettings::LoadFromRegistry would create a missing key, so this check
  // must come first to keep an absent configuration absent.
  if (!reg.OpenKey(kProductKey, false))
    return;
  reg.CloseKey();

  TSettings settings;
  TMsg2Send mail;
  bool read_only = false;
  if (!settings.LoadFromRegistry(reg, kProductKey, &read_only))
    return;
  if (!mail.LoadFromRegistryKey(reg, kProductKey))
    return;

  vcl::TStringList names;
  std::vector<std::unique_ptr<TLocalSettings>> rules;
  // A rules key that cannot be opened leaves `names` empty; the settings and mail are still
  // copied.
  if (reg.OpenKey(kRulesKey, false)) {
    reg.GetKeyNames(&names);
    // The names are collected first, because each rule load opens its own key on this same
    // accessor.
    reg.CloseKey();
    for (int i = 0; i < names.Count(); ++i) {
      auto rule = std::make_unique<TLocalSettings>();
      // A failed load leaves the function before anything is written to the mirror. As no rule is
      // skipped, `rules[i]` belongs to `names[i]`, which the saving loop relies on.
      rule->LoadFromRegistry(reg, String(kRulesKey) + u"\\" + names[i]);
      rules.push_back(std::move(rule));
    }
  }

  // Key paths are resolved against the current root, so the switch must wait until the last load
  // is done.
  reg.SetRootKey(HKEY_CURRENT_USER);
  try {
    // The saves clear FirstStart in the mirror and in these local objects; the home copy keeps its
    // own flag.
    settings.SaveToRegistry(reg, kMirrorProductKey);
    // A false result does not end the copy: the rules are still written. Only an exception skips
    // the rest.
    mail.SaveToRegistryKey(reg, kMirrorProductKey);
    for (int i = 0; i < names.Count(); ++i) {
      rules[static_cast<size_t>(i)]->SaveToRegistry(reg,
                                                    String(kMirrorRulesKey) + u"\\" + names[i]);
    }
  } catch (const vcl::Exception&) {
    // Saving the mirror is best effort: the home copy stays the reference.
  }
}

}  // namespace sg
