// sgtool: configures the hot-folder programs of a machine root from the command line: the
// general settings, the rules with their INI form, and the e-mail alert.
//
//   sgtool settings show
//   sgtool settings set NAME=VALUE...
//   sgtool rule list
//   sgtool rule import FILE KEY
//   sgtool rule export KEY FILE
//   sgtool mail set [--host H] [--port P] [--auth N] [--user U] [--from F] [--to T] [--reply R]
//                   [--require-tls] [--allow-plain-auth] [--ca-file F] [--password-stdin]
//   sgtool mail test
//   sgtool apps register
//
// The password is read from standard input only, so that it never stands in an argument
// vector.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "hotfolder/shared/Msg2Send.h"
#include "hotfolder/shared/Settings.h"
#include "platform/office/StandIns.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tools/cli/Cli.h"

namespace {

// Reads and changes the hot-folder configuration kept in a registry, one area and verb per run.
// main parses the two words, sets up a single registry object and passes it to the function for
// that pair. The functions that change settings load the stored state, alter it in memory and save
// it as a whole, so that values not named on the command line are kept. They finish by copying the
// settings to the current user, which has to follow the save. Exceptions of the vcl kind are
// reported in main.
const char kUsage[] =
    "usage: sgtool settings show\n"
    "       sgtool settings set NAME=VALUE...\n"
    "       sgtool rule list\n"
    "       sgtool rule import FILE KEY\n"
    "       sgtool rule export KEY FILE\n"
    "       sgtool mail set [--host H] [--port P] [--auth N] [--user U] [--from F] [--to T]\n"
    "                       [--reply R] [--require-tls] [--allow-plain-auth]\n"
    "                       [--ca-file F] [--password-stdin]\n"
    "       sgtool mail test\n"
    "       sgtool apps register\n"
    "\n"
    "apps register makes tslpdfprint (beside sgtool) the Print program of \".pdf\" files and\n"
    "tsloffice, as WINWORD.EXE, EXCEL.EXE, POWERPNT.EXE and VISIO.EXE, that of Office files.\n";

using sg::String;
using vcl::TRegistry;

std::string U8(const String& s) {
  return win::Utf16ToUtf8(s);
}
String U16(const std::string& s) {
  return win::Utf8ToUtf16(s);
}

// The character test narrows what TryStrToInt may accept to digits, minus signs and spaces, so the
// Pascal hex form "$10" is refused. The value may have been stored although the answer is false,
// so callers use it only on true.
bool ParseNumber(const std::string& text, int32_t* value) {
  return vcl::TryStrToInt(U16(text), value) &&
         text.find_first_not_of(" -0123456789") == std::string::npos;
}

int SettingsShow(TRegistry& reg) {
  sg::TSettings s;
  bool read_only = false;
  // Tested first so that a root without the product key is reported, instead of printing whatever
  // `s` holds after the load.
  if (!reg.KeyExists(sg::kProductKey))
    return cli::FailText("settings", "no settings are stored");
  s.LoadFromRegistry(reg, sg::kProductKey, &read_only);
  // The names printed here are ones `settings set` accepts, so a line can be edited and passed
  // back. SG_DebugLog and TSLName can be set but are not listed.
  std::printf(
      "Language=%s\nNonConvertedFolder=%s\nPeriod=%d\nLogFileName=%s\nErrLogFileName=%s\n"
      "MaxLogFileSize=%d\nShowProgressWnd=%d\nShowErrorMessages=%d\nEMailAlerts=%d\n"
      "MaxPrintTime=%d\nFirstStart=%d\nServiceStartType=%d\nDateTimeString=%s\n",
      U8(s.Language).c_str(), U8(s.NonConvertedFolder).c_str(), s.Period, U8(s.LogFileName).c_str(),
      U8(s.ErrLogFileName).c_str(), s.MaxLogFileSize, s.ShowProgressWnd, s.ShowErrorMessages,
      s.EMailAlerts, s.MaxPrintTime, s.FirstStart ? 1 : 0, s.ServiceStartType,
      U8(s.DateTimeString).c_str());
  return cli::kDone;
}

int SettingsSet(TRegistry& reg, const std::vector<std::string>& assignments) {
  if (assignments.empty())
    return cli::Usage("settings set needs NAME=VALUE");
  sg::TSettings s;
  bool read_only = false;
  // Loaded first because the whole object is saved below: a field not named in the assignments
  // keeps its stored value.
  s.LoadFromRegistry(reg, sg::kProductKey, &read_only);
  // -1 means "not given". These two are written on their own after the save, and only when 0 or
  // more, so FirstStart=-1 writes nothing.
  int32_t first_start = -1, debug_log = -1;
  std::string printer_name;
  bool set_printer = false;
  for (const auto& a : assignments) {
    size_t eq = a.find('=');
    // Only the first "=" splits, so "LogFileName=/a=b" gives the value "/a=b". An empty name is
    // refused, while an empty value passes for the text settings.
    if (eq == std::string::npos || eq == 0)
      return cli::Usage("not NAME=VALUE: " + a);
    std::string name = a.substr(0, eq), value = a.substr(eq + 1);
    int32_t number = 0;
    // Ties each numeric name to the variable that receives it, so a new number setting of this
    // kind needs one more row. The last two rows point at locals, not at fields of `s`.
    struct NumberField {
      const char* name;
      int32_t* field;
    } numbers[] = {{"Period", &s.Period},
                   {"MaxLogFileSize", &s.MaxLogFileSize},
                   {"ShowProgressWnd", &s.ShowProgressWnd},
                   {"ShowErrorMessages", &s.ShowErrorMessages},
                   {"EMailAlerts", &s.EMailAlerts},
                   {"MaxPrintTime", &s.MaxPrintTime},
                   {"ServiceStartType", &s.ServiceStartType},
                   {"FirstStart", &first_start},
                   {"SG_DebugLog", &debug_log}};
    bool done = false;
    for (auto& n : numbers) {
      if (!vcl::SameText(U16(name), U16(n.name)))
        continue;
      // A bad value returns before anything is saved, so the assignments before it are dropped
      // too.
      if (!ParseNumber(value, &number))
        return cli::Usage("not a number: " + a);
      *n.field = number;
      done = true;
    }
    // A `continue` in the inner loop cannot reach the outer one, so the flag carries the result
    // out; without it a number would end as an unknown setting.
    if (done)
      continue;
    String text = U16(value);
    if (vcl::SameText(U16(name), u"Language"))
      s.SetLanguage(text);
    else if (vcl::SameText(U16(name), u"NonConvertedFolder"))
      s.SetNonConvertedFolder(text);
    else if (vcl::SameText(U16(name), u"LogFileName"))
      s.LogFileName = text;
    else if (vcl::SameText(U16(name), u"ErrLogFileName"))
      s.ErrLogFileName = text;
    else if (vcl::SameText(U16(name), u"DateTimeString"))
      s.DateTimeString = text;
    else if (vcl::SameText(U16(name), u"TSLName")) {
      printer_name = value;
      // A flag of its own, because an empty name is a value too: "TSLName=" stores an empty
      // string.
      set_printer = true;
    } else {
      return cli::Usage("unknown setting: " + name);
    }
  }
  s.SaveToRegistry(reg, sg::kProductKey);
  // These values are written after SaveToRegistry, so a FirstStart given by the user is the last
  // one written.
  if (reg.OpenKey(sg::kProductKey, false)) {
    if (first_start >= 0)
      reg.WriteInteger(u"FirstStart", first_start);
    if (debug_log >= 0)
      reg.WriteInteger(u"SG_DebugLog", debug_log);
    if (set_printer)
      reg.WriteString(u"TSLName", U16(printer_name));
    reg.CloseKey();
  }
  // Taken last, after the key is closed, so that the copy follows the separately written values as
  // well.
  sg::CopySettingsToCurrentUser(reg);
  return cli::kDone;
}

int RuleList(TRegistry& reg) {
  vcl::TStringList names;
  // The names are collected and the key closed before a rule is loaded, because the loads use the
  // same registry object. Without a rules key the list stays empty and the command succeeds with
  // no output.
  if (reg.OpenKeyReadOnly(sg::kRulesKey)) {
    reg.GetKeyNames(&names);
    reg.CloseKey();
  }
  for (int i = 0; i < names.Count(); ++i) {
    sg::TLocalSettings rule;
    String key = String(sg::kRulesKey) + u"\\" + names[i];
    // Caught for each rule, so one that cannot be read gets a line of its own and the rest are
    // still listed.
    try {
      rule.LoadFromRegistry(reg, key);
      std::printf("%s\t%s\t%s -> %s\n", U8(names[i]).c_str(), U8(rule.RuleName).c_str(),
                  U8(rule.InputFolder).c_str(), U8(rule.OutputFolder).c_str());
    } catch (const vcl::Exception& e) {
      std::printf("%s\t(unreadable: %s)\n", U8(names[i]).c_str(), e.what());
    }
  }
  return cli::kDone;
}

// A backslash separates key levels, so "a\b" would name a key inside another instead of one rule.
// The limit counts UTF-8 bytes: 200 two-byte letters make 400 and are refused.
bool ValidKeyName(const std::string& key) {
  return !key.empty() && key.size() <= 255 && key.find('\\') == std::string::npos;
}

int RuleImport(TRegistry& reg, const std::string& file, const std::string& key) {
  if (!ValidKeyName(key))
    return cli::Usage("a rule key is one name without backslashes");
  sg::TLocalSettings rule;
  // The file is read before the registry is touched, so an exception here leaves the stored rules
  // as they were.
  rule.LoadFromIniFile(U16(file));
  rule.SaveToRegistry(reg, String(sg::kRulesKey) + u"\\" + U16(key));
  sg::CopySettingsToCurrentUser(reg);
  return cli::kDone;
}

// Changes nothing in the registry, so it needs no copy to the current user.
int RuleExport(TRegistry& reg, const std::string& key, const std::string& file) {
  if (!ValidKeyName(key))
    return cli::Usage("a rule key is one name without backslashes");
  sg::TLocalSettings rule;
  rule.LoadFromRegistry(reg, String(sg::kRulesKey) + u"\\" + U16(key));
  rule.SaveToIniFile(U16(file));
  return cli::kDone;
}

int MailSet(TRegistry& reg, const std::vector<std::string>& args) {
  // Opened with the right to create, and closed at once: this only makes sure the key exists
  // before the load and save below, which are given its path.
  if (!reg.OpenKey(sg::kProductKey, true))
    return cli::FailText("mail", "cannot open the settings");
  reg.CloseKey();
  sg::TMsg2Send mail;
  // The answer is not tested, since a first `mail set` has nothing stored to load. What is loaded
  // stays in force for the options not given.
  mail.LoadFromRegistryKey(reg, sg::kProductKey);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Captures `i` by reference, so taking a value also moves the loop past it. With no argument
    // left it answers false and leaves `out` alone.
    auto next = [&](std::string* out) {
      if (i + 1 >= args.size())
        return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    int32_t n = 0;
    // The options without a value are tested before `next`, which would otherwise swallow the
    // argument after them. An unknown option is noticed only after that step, so as the last
    // argument it is reported as needing a value.
    if (a == "--require-tls") {
      mail.SetRequireTls(true);
    } else if (a == "--allow-plain-auth") {
      mail.SetAllowPlainAuth(true);
    } else if (a == "--password-stdin") {
      std::string password;
      std::getline(std::cin, password);
      // getline drops the line feed only, so a line ending in CR LF would leave the CR as part of
      // the password.
      if (!password.empty() && password.back() == '\r')
        password.pop_back();
      if (!mail.SetPassword(password)) {
        return cli::FailText("mail", "the password is longer than 240 bytes");
      }
      std::fill(password.begin(), password.end(), '\0');
    } else if (!next(&v)) {
      return cli::Usage(a + " needs a value");
    } else if (a == "--host") {
      mail.SetHost(U16(v));
    } else if (a == "--port") {
      // The range keeps the cast below exact: 65536 would turn into port 0.
      if (!ParseNumber(v, &n) || n <= 0 || n > 65535)
        return cli::Usage("not a port: " + v);
      mail.SetPort(static_cast<uint16_t>(n));
    } else if (a == "--auth") {
      if (!ParseNumber(v, &n) || n < 0 || n > 15)
        return cli::Usage("not an authentication type: " + v);
      mail.SetAuthType(n);
    } else if (a == "--user") {
      mail.SetUserName(U16(v));
    } else if (a == "--from") {
      mail.SetFrom(U16(v));
    } else if (a == "--to") {
      mail.SetRecipients(U16(v));
    } else if (a == "--reply") {
      mail.SetReplyTo(U16(v));
    } else if (a == "--ca-file") {
      mail.SetCaFile(U16(v));
    } else {
      return cli::Usage("unknown option: " + a);
    }
  }
  // Reached only when all options have been accepted, so a bad one returns before this save.
  if (!mail.SaveToRegistryKey(reg, sg::kProductKey)) {
    return cli::FailText(
        "mail", "cannot save the e-mail settings (key file " + sg::MailKeyFilePath() + ")");
  }
  sg::CopySettingsToCurrentUser(reg);
  return cli::kDone;
}

int MailTest(TRegistry& reg) {
  sg::TMsg2Send mail;
  if (!mail.LoadFromRegistryKey(reg, sg::kProductKey)) {
    return cli::FailText("mail", "no e-mail settings are stored");
  }
  String result;
  bool sent = mail.Send(&result);
  // The result text is printed whether the sending worked or not; the exit code tells the two
  // apart.
  std::printf("%s\n", U8(result).c_str());
  return sent ? cli::kDone : cli::kFailed;
}

// The Print associations of ".pdf" and the Office files, and the Office stand-ins' links and
// keys, for the programs of sgtool's own folder.
int AppsRegister() {
  std::error_code ec;
  // On Linux this link leads to the running program itself, so its folder is found however it was
  // started. The error_code form is needed because main catches only vcl::Exception, and a
  // filesystem exception would end the program.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return cli::FailText("apps", "cannot find sgtool's own folder");
  std::string error;
  if (!office::RegisterStandIns(self.parent_path().string(), &error))
    return cli::FailText("apps", error);
  std::printf(".pdf Print: %s\nOffice applications: %s\n",
              (self.parent_path() / "tslpdfprint").c_str(), office::StandInFolder().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("sgtool", kUsage, &argc, argv); done >= 0)
    return done;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Area and verb must both be there before they are indexed and before `rest` starts at the third
  // word.
  if (args.size() < 2)
    return cli::Usage();
  std::string area = args[0], verb = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  TRegistry reg;
  // With lazy writing off, closing a key waits until its changes are stored, so they are in place
  // when this short run ends.
  reg.SetLazyWrite(false);
  reg.SetRootKey(HKEY_USERS);
  try {
    // The argument count is part of the match, so a known pair with too many or too few words
    // falls through to the usage message at the end. `settings set` and `mail set` take a list of
    // any length and check it themselves.
    if (area == "settings" && verb == "show" && rest.empty())
      return SettingsShow(reg);
    if (area == "settings" && verb == "set")
      return SettingsSet(reg, rest);
    if (area == "rule" && verb == "list" && rest.empty())
      return RuleList(reg);
    if (area == "rule" && verb == "import" && rest.size() == 2)
      return RuleImport(reg, rest[0], rest[1]);
    if (area == "rule" && verb == "export" && rest.size() == 2)
      return RuleExport(reg, rest[0], rest[1]);
    if (area == "mail" && verb == "set")
      return MailSet(reg, rest);
    if (area == "mail" && verb == "test" && rest.empty())
      return MailTest(reg);
    if (area == "apps" && verb == "register" && rest.empty())
      return AppsRegister();
  } catch (const vcl::Exception& e) {
    // The message is headed by the command, such as "rule import".
    return cli::FailText(area + " " + verb, e.what());
  }
  return cli::Usage();
}
