/*
 * Wraps system calls and plain text handling in free functions that keep no state between calls,
 * so failures come back as empty texts, zeros, false or an error code. The system description is
 * layered: the raw version record yields an edition name, which is joined with the version numbers
 * into one line. The print host check reads a module's version text, takes it apart with the token
 * and integer helpers, appends a warning and then ends matching processes. The name helpers at the
 * end map texts to a common character set so that a print job's title can be compared with an
 * input path.
 */
#include "hotfolder/shared/CommonProcs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/kernel/FileVersion.h"
#include "platform/kernel/Process.h"
#include "platform/security/Security.h"
#include "platform/shell/Environment.h"
#include "platform/shell/Folders.h"
#include "platform/shell/System.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Format.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/Version.h"
#include "platform/win/WideText.h"

namespace sg {

namespace {

// An unset variable and an empty one look the same to callers: both give an empty string.
String Env(const char16_t* name) {
  std::u16string value;
  if (!win::LookupEnvironment(name, &value))
    return String();
  return value;
}

String Ascii(const std::string& text) {
  return win::Utf8ToUtf16(text);
}

// stat follows links, so a link to a folder counts as a folder.
bool FolderExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes missing parents too. The error code overload keeps a failure from throwing, and the
// failure is then dropped, so callers get no sign of it.
void MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

}  // namespace

std::string NativePath(std::u16string_view path) {
  return win::NativePath(path);
}

// Window and process.

bool ActivateWindowByTitle(std::u16string_view title) {
  // A string view need not end in a null, which FindWindowW requires, hence the copy.
  String t(title);
  HWND window = FindWindowW(nullptr, t.c_str());
  if (!window)
    return false;
  BOOL positioned = SetWindowPos(window, nullptr, 0, 0, 0, 0,
                                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
  SetForegroundWindow(window);
  constexpr int kStyle = -16;
  // A minimized window has to be restored before it can be seen; one already open is only raised.
  // Neither step affects the result, which comes from the first SetWindowPos.
  if (GetWindowLongW(window, kStyle) & WS_MINIMIZE) {
    ShowWindow(window, SW_RESTORE);
  } else {
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  }
  return positioned != FALSE;
}

// Stops at the first match. *pid is written only when the result is true.
bool FindProcessByName(std::u16string_view name, uint32_t* pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr)
    return false;
  PROCESSENTRY32W entry{};
  // The Toolhelp calls refuse an entry whose size field is not set.
  entry.dwSize = sizeof entry;
  bool found = false;
  const uid_t me = getuid();
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (!win::EqualsIgnoreCase(entry.szExeFile, name))
      continue;
    // Only our own processes: another account's program of that name is none of our business.
    struct stat st {};
    // The owner of the /proc folder is the owner of the process. A process that ended since the
    // snapshot fails stat and is skipped.
    std::string proc = "/proc/" + std::to_string(entry.th32ProcessID);
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != me)
      continue;
    *pid = entry.th32ProcessID;
    found = true;
    break;
  }
  CloseHandle(snapshot);
  return found;
}

// *error is written in every case, also on success, so callers must go by the result and not by
// the code. The code is fetched before CloseHandle, which could replace it.
bool TerminateProcessById(uint32_t pid, uint32_t* error) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  BOOL ok = FALSE;
  if (process) {
    ok = TerminateProcess(process, 0);
    *error = GetLastError();
    CloseHandle(process);
  } else {
    *error = GetLastError();
  }
  return ok != FALSE;
}

// A process that isn't running counts as success, with the "not found" text left in place. Once a
// termination was tried, the text is the system's message for its code, whatever the outcome. Only
// the first match is ended.
bool TerminateProcessByName(std::u16string_view name, String* text) {
  *text = u"Process " + String(name) + u" not found";
  uint32_t pid = 0;
  if (!FindProcessByName(name, &pid))
    return true;
  uint32_t error = 0;
  bool ok = TerminateProcessById(pid, &error);
  *text = ErrorCodeText(error);
  return ok;
}

// Names and versions.

String GetUserNameText() {
  char16_t buffer[260];
  DWORD size = 260;
  if (!GetUserNameW(buffer, &size))
    return String();
  return String(buffer);
}

// "PRINTPC" is returned as "Printpc"; compare it with other computer names ignoring case.
String GetComputerNameText() {
  return CapitalizeFirst(Env(u"COMPUTERNAME"));
}

String CapitalizeFirst(std::u16string_view text) {
  if (text.empty())
    return String();
  String out = vcl::LowerCase(text);
  out[0] = win::ToUpperUnit(out[0]);
  return out;
}

// Each early return gives the bare file name with a major version of 0, so a module without
// version data is still named in the text.
String GetModuleVersionText(std::u16string_view module_path, int* major) {
  *major = 0;
  String text = win::FileNameOf(module_path);
  String path(module_path);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  if (size == 0)
    return text;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
    return text;
  void* value = nullptr;
  UINT length = 0;
  // The translation entry is a list of language and code page pairs, two 16-bit words each, hence
  // the minimum of 4 bytes. The first pair selects the string table: 0x0409 and 0x04b0 give
  // "\StringFileInfo\040904b0\FileVersion".
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    return text;
  }
  const auto* pair = static_cast<const uint16_t*>(value);
  char sub[64];
  std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", pair[0], pair[1]);
  String sub_block = Ascii(sub);
  if (!VerQueryValueW(block.data(), sub_block.c_str(), &value, &length) || length == 0)
    return text;
  String version(static_cast<const char16_t*>(value));
  // The length counts the terminating null in some cases, so it is the text that is checked:
  // versions of one character or less are ignored. "6.1.7600.16385" gives major 6.
  if (version.size() > 1) {
    text += u" v" + version;
    *major = LeadingInteger(version);
  }
  return text;
}

// Major 6 and minor 1 give 6.1; a failed query gives 0.
double GetWindowsVersion() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
    return 0;
  return info.dwMajorVersion + info.dwMinorVersion * 0.1;
}

String WindowsVersionNumbers(const OSVERSIONINFOEXW& info) {
  char text[96];
  std::snprintf(text, sizeof text, "%u.%u.%u PlatformId=%u ", info.dwMajorVersion,
                info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId);
  return Ascii(text) + String(info.szCSDVersion);
}

// The first matching suite bit decides, so the order of the tests matters: a mask with both the
// datacenter and the enterprise bit reads as Datacenter. Versions not listed here give an empty
// text.
String WindowsEdition(const OSVERSIONINFOEXW& info, uint16_t arch, bool second_release) {
  constexpr uint16_t kDatacenter = 0x80, kEnterprise = 0x2, kWeb = 0x400, kCluster = 0x4000,
                     kStorage = 0x2000, kPersonal = 0x200;
  constexpr uint16_t kIa64 = 6;
  const bool workstation = info.wProductType == VER_NT_WORKSTATION;
  const uint16_t suite = info.wSuiteMask;
  String t;
  if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0) {
    t = workstation ? u"Windows Vista " : u"Windows Server 2008 ";
  } else if (info.dwMajorVersion == 6 && info.dwMinorVersion == 1) {
    t = workstation ? u"Windows 7 " : u"Windows Server 2008 R2";
  } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 2) {
    // The second-release metric is tested before the suite mask and the architecture, so it
    // overrides both in the choice of the base name.
    if (second_release)
      t = u"Windows Server 2003 R2, ";
    else if (suite & kStorage)
      t = u"Windows Storage Server 2003";
    else if (workstation && arch == PROCESSOR_ARCHITECTURE_AMD64)
      t = u"Windows XP Professional x64 Edition";
    else
      t = u"Windows Server 2003, ";
    // The base names for workstations are already complete; an edition is added for servers only.
    if (!workstation) {
      if (arch == kIa64) {
        if (suite & kDatacenter)
          t += u"Datacenter Edition for Itanium-based Systems";
        else if (suite & kEnterprise)
          t += u"Enterprise Edition for Itanium-based Systems";
      } else if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
        if (suite & kDatacenter)
          t += u"Datacenter x64 Edition";
        else if (suite & kEnterprise)
          t += u"Enterprise x64 Edition";
        else
          t += u"Standard x64 Edition";
      } else {
        if (suite & kCluster)
          t += u"Compute Cluster Edition";
        else if (suite & kDatacenter)
          t += u"Datacenter Edition";
        else if (suite & kEnterprise)
          t += u"Enterprise Edition";
        else if (suite & kWeb)
          t += u"Web Edition";
        else if (second_release)
          t += u"(.NET) Release 2 ";
        else
          t += u"Standard Edition ";
      }
    }
  } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1) {
    t = (suite & kPersonal) ? u"Windows XP Home Edition" : u"Windows XP Professional";
  } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) {
    if (workstation)
      t = u"Windows 2000 Professional";
    else if (suite & kDatacenter)
      t = u"Windows 2000 Datacenter Server";
    else if (suite & kEnterprise)
      t = u"Windows 2000 Advanced Server";
    else
      t = u"Windows 2000 Server";
  }
  return t;
}

// The numbers are included in both forms, so a version for which WindowsEdition has no name can
// still be identified from the text.
String DescribeWindows(const OSVERSIONINFOEXW& info, uint16_t arch, bool second_release) {
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 5) {
    return u"Microsoft " + WindowsEdition(info, arch, second_release) + u" " +
           String(info.szCSDVersion) + u" (" + WindowsVersionNumbers(info) + u")";
  }
  return u"Windows (" + WindowsVersionNumbers(info) + u")";
}

String WindowsDescription() {
  OSVERSIONINFOEXW info{};
  // The size of the extended record is what makes GetVersionExW fill in the product type and suite
  // mask that WindowsEdition needs.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
    return u"Windows ";
  SYSTEM_INFO system{};
  // The native call reports the real processor architecture even to a 32-bit process on a 64-bit
  // system.
  GetNativeSystemInfo(&system);
  constexpr int kServerR2 = 89;
  return DescribeWindows(info, system.wProcessorArchitecture, GetSystemMetrics(kServerR2) != 0);
}

// Counts in units of 1024 cubed: 8589934592 bytes give "   8.00 GB RAM", padded to seven places.
String MemorySizeText() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status))
    return u"??? MB RAM";
  char text[64];
  std::snprintf(text, sizeof text, "%7.2f GB RAM",
                static_cast<double>(status.ullTotalPhys) / (1024.0 * 1024.0 * 1024.0));
  return Ascii(text);
}

String ProcessorIdentifierText() {
  return u"PROCESSOR_IDENTIFIER=" + Env(u"PROCESSOR_IDENTIFIER");
}

String ProcessorCountText() {
  return u"NUMBER_OF_PROCESSORS=" + Env(u"NUMBER_OF_PROCESSORS");
}

// Version resources may be written "6, 1, 7600, 16385", so commas are turned into dots first;
// LeadingInteger then trims the blanks and ignores text after the digits. Missing parts count as
// 0.
String PrintHostObsoleteText(std::u16string_view version) {
  String rest(version);
  for (auto& c : rest) {
    if (c == u',')
      c = u'.';
  }
  // Each call removes its token from `rest`, so these four must run in this order.
  int major = LeadingInteger(NextToken(&rest, u"."));
  int minor = LeadingInteger(NextToken(&rest, u"."));
  int build = LeadingInteger(NextToken(&rest, u"."));
  int revision = LeadingInteger(NextToken(&rest, u"."));
  const char16_t* article = nullptr;
  // Each branch compares the revision with the limit for its own build. "6.1.7600.16385" is
  // reported because 16385 is below 20623, while 6.1 with build 7601 is not. On 6.0 and 5.2,
  // builds older than the first one listed are reported whatever their revision.
  if (major == 6 && minor == 0) {
    if ((build == 6001 && revision < 22464) || (build == 6002 && revision < 22165) ||
        (build != 6001 && build != 6002 && build < 6001)) {
      article = u"972616";
    }
  } else if (major == 6 && minor == 1) {
    if (build == 7600 && revision < 20623)
      article = u"979681";
  } else if (major == 5 && minor == 2) {
    if ((build == 3790 && revision < 4457) || build < 3790)
      article = u"967663";
  }
  if (!article)
    return String();
  return String(
             u" - is OBSOLETE.\n\tPlease, use WindowsUpdate.   "
             u"(https://support.microsoft.com/kb/") +
         article + u")";
}

bool CheckPrintHostVersion(String* text) {
  text->clear();
  // The print host sits beside the running program.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  String host = win::WidePath((self.parent_path() / "splwow64").string());
  int major = 0;
  String version_text = GetModuleVersionText(host, &major);
  // The " v" is the separator GetModuleVersionText puts before a version. Without it there is no
  // version to judge, and the text stays empty.
  size_t v = version_text.find(u" v");
  if (v != String::npos) {
    String version = version_text.substr(v + 2);
    *text = u"System module \"Splwow64.exe\" v" + version + PrintHostObsoleteText(version);
  }
  // Only the print host of this machine root: another root is another computer, and a
  // snapshot lists only this root's processes.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A missing snapshot is no failure: the version text already built is kept.
  if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr)
    return true;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const uid_t me = getuid();
  // Goes through the whole list and ends each match, unlike TerminateProcessByName, which stops
  // after one.
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (!win::EqualsIgnoreCase(entry.szExeFile, u"Splwow64.exe"))
      continue;
    std::string proc = "/proc/" + std::to_string(entry.th32ProcessID);
    struct stat st {};
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != me)
      continue;
    uint32_t error = 0;
    // TerminateProcessById may leave a code after a success too, so its result is tested first;
    // only real failures are appended to the text.
    if (!TerminateProcessById(entry.th32ProcessID, &error) && error != 0)
      *text += ErrorCodeText(error);
  }
  CloseHandle(snapshot);
  return true;
}

// Folders.

void EnsureFolderAndShapes(std::u16string_view folder, std::u16string_view second_folder) {
  // An empty argument means there is no such folder, and it is skipped.
  if (!folder.empty()) {
    std::string path = win::NativePath(folder);
    if (!FolderExists(path))
      MakeFolders(path);
  }
  if (!second_folder.empty()) {
    // Creating the subfolder also creates `second_folder` itself when that is missing.
    std::string shapes = win::NativePath(String(second_folder) + u"\\My Shapes");
    if (!FolderExists(shapes))
      MakeFolders(shapes);
  }
}

// A folder the shell cannot supply is passed on as an empty text, which EnsureFolderAndShapes
// skips; the other one is still handled. SHGetFolderPathW expects buffers of 260 characters.
void EnsureProfileFolders() {
  char16_t desktop[260] = {};
  char16_t documents[260] = {};
  bool have_desktop = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, desktop));
  bool have_documents = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents));
  EnsureFolderAndShapes(have_desktop ? desktop : u"", have_documents ? documents : u"");
}

// Appends to *text without clearing it, so the caller supplies the start. An unset or blank
// variable is no error. The loop goes on after a failure so that both variables can be reported.
bool CheckTempFolders(String* text) {
  bool ok = true;
  for (const char16_t* name : {u"TEMP", u"TMP"}) {
    String value = vcl::Trim(Env(name));
    if (value.empty())
      continue;
    if (!FolderExists(win::NativePath(value))) {
      *text += u"'" + String(name) + u"'='" + value + u"' Not Exists! ";
      ok = false;
    }
  }
  return ok;
}

// Texts.

String ErrorCodeText(uint32_t code) {
  // The message's inserts are ignored because no arguments are passed for them. System messages
  // end in a line break, which Trim removes. For code 5 the result is "Err# 5, " and the message;
  // an unknown code leaves the part after the comma empty.
  char16_t buffer[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, 512, nullptr);
  String message = vcl::Trim(std::u16string_view(buffer, n));
  return u"Err# " + vcl::IntToStr(code) + u", " + message;
}

// Cuts the first token off *text and drops the delimiter: "6.1" with "." returns "6" and leaves
// "1"; the next call returns "1" and leaves nothing. An exhausted text keeps giving empty tokens,
// and an empty delimiter takes everything.
String NextToken(String* text, std::u16string_view delimiter) {
  size_t at = delimiter.empty() ? String::npos : text->find(delimiter);
  if (at == String::npos) {
    String token = *text;
    text->clear();
    return token;
  }
  String token = text->substr(0, at);
  text->erase(0, at + delimiter.size());
  return token;
}

// Reads an optional minus and the digits that follow: "-12abc" gives -12. Text without leading
// digits, including a plus sign, gives 0, as does a number out of range, so 0 does not prove that
// a zero was there.
int32_t LeadingInteger(std::u16string_view raw) {
  String text = vcl::Trim(raw);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  size_t start = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10 + (text[i] - u'0');
    // Stopping here keeps a long run of digits from overflowing `value`. The limit is one above
    // INT32_MAX so that -2147483648 still passes; a positive 2147483648 is turned away by the
    // range check below.
    if (value > 0x80000000LL)
      return 0;
    ++i;
  }
  if (i == start)
    return 0;
  if (negative)
    value = -value;
  if (value > INT32_MAX || value < INT32_MIN)
    return 0;
  return static_cast<int32_t>(value);
}

void OrderPair(int32_t* a, int32_t* b) {
  if (*b < *a)
    std::swap(*a, *b);
}

// Replaces one unit by one underscore, so the length and all positions stay the same;
// DocumentNameTail depends on that. "a(1).txt" becomes "a_1_.txt", and characters above 0xFF
// become underscores too.
String SafeNameChars(std::u16string_view text) {
  String out(text);
  for (auto& c : out) {
    bool ok = (c >= 0x20 && c <= 0x27) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') ||
              (c >= 0x40 && c <= 0x5A) || (c >= 0x5F && c <= 0x7A) || (c >= 0x91 && c <= 0x94) ||
              (c >= 0x96 && c <= 0x9A) || (c >= 0xA7 && c <= 0xAA) || c == 0xAE ||
              (c >= 0xB8 && c <= 0xBA) || (c >= 0xC0 && c <= 0xFF);
    if (!ok)
      c = u'_';
  }
  return out;
}

// Only the shorter length is compared, so "report" matches "Report.docx", and an empty text
// matches anything. Callers that can have an empty name must check for it.
bool SamePrefixText(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  return win::EqualsIgnoreCase(a.substr(0, n), b.substr(0, n));
}

namespace {
// A dot before the last separator belongs to a folder, so "C:\a.b\file" is returned whole.
String WithoutExtension(std::u16string_view name) {
  size_t dot = name.rfind(u'.');
  size_t slash = name.find_last_of(u"\\/");
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) {
    return String(name);
  }
  return String(name.substr(0, dot));
}
}  // namespace

// Finds the longest end of the job name that the input file name starts with. For
// "C:\in\Report.docx" and the job "Print - Report.docx", eight characters are dropped and "Report"
// remains. A job name cut short by its application still matches: "Print - Repo" gives "Repo". The
// comparison is case-sensitive.
String DocumentNameTail(std::u16string_view input_path, std::u16string_view job_name) {
  String a = SafeNameChars(WithoutExtension(win::FileNameOf(input_path)));
  String b = WithoutExtension(job_name);
  String s = SafeNameChars(b);
  size_t dropped = 0;
  while (!s.empty() && a.compare(0, s.size(), s) != 0) {
    s.erase(0, 1);
    ++dropped;
  }
  // The names have nothing in common at the required place, which callers see as an empty result.
  if (s.empty())
    return String();
  // `s` was cut from a text as long as `b`, so the same offset applies to `b`, and the caller gets
  // the original characters instead of the underscores.
  return b.substr(dropped);
}

}  // namespace sg
