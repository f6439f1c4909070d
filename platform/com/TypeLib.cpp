/*
 * Loads type libraries from files and manages their registry entries, kept as
 * TypeLib\{libid}\major.minor\locale\platform with the file path as the default value. LoadTypeLib
 * finds the file, checks its header, parses it and wraps the chosen library in an object.
 * LoadRegTypeLib picks a version, locale and platform from the registry and passes the stored path
 * to LoadTypeLib. Registering and unregistering share one helper each, and the per-user forms
 * differ from the others only in the root key.
 */
#include "platform/com/TypeLib.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/TypeInfo.h"
#include "platform/registry/Registry.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace {

// 1048576 bytes. ReadHead asks for one more, so a longer file comes back cut to 1048577 bytes,
// which is over the limit.
constexpr size_t kMaxFile = 1 << 20;

// Follows symbolic links, so a link to a regular file counts; a folder does not.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `path` as written, else a file in its folder with the same name ignoring case, with or
// without ".exe"; empty when there is none.
std::string FindFile(const std::string& path) {
  // An exact match wins and saves the search of the folder.
  if (IsFile(path))
    return path;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return win::FindFileIgnoringCase(folder, win::FileNameOf(path), IsFile);
}

// The first kMaxFile + 1 bytes at most: enough to tell an oversized file.
bool ReadHead(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  out->assign(kMaxFile + 1, '\0');
  in.read(out->data(), static_cast<std::streamsize>(out->size()));
  // A shorter file ends the read early, and gcount still gives the bytes that arrived. Without
  // this cut the text would keep its zero padding.
  out->resize(static_cast<size_t>(in.gcount()));
  return true;
}

bool IsLibraryFile(const std::string& text) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  return text.rfind("TSLTLB ", 0) == 0;
}

// Lower-case hexadecimal without prefix or padding: 1033 gives "409", 10 gives "a" and 0 gives
// "0". Version numbers and locales are both written this way, so version 2.10 has the key "2.a".
std::u16string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string VersionKey(REFGUID libid, WORD major, WORD minor) {
  return u"TypeLib\\" + win::FormatGuidW(libid) + u"\\" + Hex(major) + u"." + Hex(minor);
}

const char16_t* PlatformName(SYSKIND syskind) {
  switch (syskind) {
    case SYS_WIN16:
      return u"win16";
    case SYS_WIN32:
      return u"win32";
    case SYS_MAC:
      return u"mac";
    // Covers SYS_WIN64 and any value not listed above.
    default:
      return u"win64";
  }
}

// Writes the default value of `sub`, creating the key if needed. An empty `sub` means `parent`
// itself.
bool SetDefault(HKEY parent, const std::u16string& sub, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(parent, sub.empty() ? nullptr : sub.c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and includes the final null character: a text of one character takes 4
  // bytes.
  LSTATUS status =
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The names of `path`'s subkeys; false when it cannot be opened.
bool SubKeys(HKEY root, const std::u16string& path, std::vector<std::u16string>* names) {
  // Names are added to the vector without clearing it, so a caller that reuses one must empty it
  // first.
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites size with the length of the name, so it is set back to the full buffer
    // on each pass.
    DWORD size = 256;
    LSTATUS status = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    // A name too long for the buffer is skipped, and the listing goes on with the next index.
    if (status == ERROR_MORE_DATA)
      continue;
    if (status != ERROR_SUCCESS)
      break;
    names->emplace_back(name, size);
  }
  RegCloseKey(key);
  return true;
}

// Folds only the letters A to Z, and only in `a`; `b` must already be lower case.
bool EqualsLower(const std::u16string& a, const char16_t* b) {
  std::u16string lower = a;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower == b;
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library) {
  if (!library)
    return E_INVALIDARG;
  *library = nullptr;
  if (!file || !*file)
    return E_INVALIDARG;
  std::string path = win::NativePath(std::u16string_view(file));
  // Library numbers start at 1; a path without a number means the first library.
  size_t index = 1;
  std::string found = FindFile(path);
  if (found.empty()) {
    // "file\N": library N of the file.
    size_t slash = path.rfind('/');
    std::string number = slash == std::string::npos ? "" : path.substr(slash + 1);
    // Five digits at most keep std::stoul within range, so it cannot throw. This form is tried
    // only after the whole path was not found, so a real file named "2" wins over library 2.
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return TYPE_E_CANTLOADLIBRARY;
    }
    index = std::stoul(number);
    // slash is a real position here, since a path without one left number empty and has returned.
    // For "tools/a.dll/2" this looks for "tools/a.dll" with index 2.
    found = FindFile(path.substr(0, slash));
    if (found.empty() || index == 0)
      return TYPE_E_CANTLOADLIBRARY;
  }
  std::string text;
  if (!ReadHead(found, &text))
    return TYPE_E_CANTLOADLIBRARY;
  // A file that is not library text itself, such as a program, may have its library beside it: for
  // "a.dll" the file "a.dll.tlb" is read. The second read replaces the contents of text.
  if (!IsLibraryFile(text) && (!ReadHead(found + ".tlb", &text) || !IsLibraryFile(text)))
    return TYPE_E_CANTLOADLIBRARY;
  std::vector<com::TypeLibrary> libraries;
  if (!com::ParseTypeLibFile(text, &libraries))
    return TYPE_E_INVDATAREAD;
  // Guards the access below. Since index is at least 1, an empty list also fails here.
  if (index > libraries.size())
    return TYPE_E_CANTLOADLIBRARY;
  *library = com::NewTypeLib(std::move(libraries[index - 1]));
  return *library ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The version key below TypeLib\{libid} of major `major` with the highest minor not below
// `minor`; empty when there is none.
std::u16string BestVersion(const std::u16string& library, WORD major, WORD minor) {
  std::vector<std::u16string> versions;
  if (!SubKeys(HKEY_CLASSES_ROOT, library, &versions))
    return {};
  std::u16string best;
  // Below any real minor, so that minor 0 can be chosen.
  long best_minor = -1;
  for (const std::u16string& v : versions) {
    std::string text(v.begin(), v.end());
    unsigned long a = 0, b = 0;
    char* end = nullptr;
    // Both parts are hexadecimal, as Hex writes them: "1.a" is major 1, minor 10. Asked for 1.2
    // among the keys 1.1, 1.3, 1.a and 2.5, the loop ends with 1.a.
    a = std::strtoul(text.c_str(), &end, 16);
    if (!end || *end != '.' || end == text.c_str())
      continue;
    const char* second = end + 1;
    b = std::strtoul(second, &end, 16);
    // Skips keys with trailing text or no digits after the dot, another major, a minor that is too
    // low, or one that does not fit a WORD.
    if (!end || *end != 0 || end == second || a != major || b < minor || b > 0xFFFF)
      continue;
    if (static_cast<long>(b) > best_minor) {
      best_minor = static_cast<long>(b);
      // Keeps the key as it is spelled in the registry, because the caller builds a key path from
      // it.
      best = v;
    }
  }
  return best;
}

bool ReadPath(const std::u16string& key, std::u16string* path) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  char16_t buffer[1024] = {};
  // Holds back one character of the zeroed buffer, so the text ends in a null even if it was
  // stored without one. A longer value makes the query fail, and the key counts as having no path.
  DWORD size = sizeof(buffer) - sizeof(char16_t);
  DWORD type = 0;
  LSTATUS st =
      RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(handle);
  if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  *path = std::u16string(buffer, size / sizeof(char16_t));
  // The stored size usually includes the final null, which must not become part of the path.
  while (!path->empty() && path->back() == 0)
    path->pop_back();
  return !path->empty();
}

}  // namespace

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library) {
  if (!library)
    return E_INVALIDARG;
  *library = nullptr;
  const std::u16string base = u"TypeLib\\" + win::FormatGuidW(libid);
  const std::u16string version = BestVersion(base, major, minor);
  if (version.empty())
    return TYPE_E_LIBNOTREGISTERED;
  // Tries the exact locale, then its primary language in the low 10 bits, then the neutral locale
  // 0. For 0x409 the order is 409, 9, 0.
  for (LCID locale : {lcid, static_cast<LCID>(lcid & 0x3FF), static_cast<LCID>(0)}) {
    // The platform loop is the inner one, so a win32 entry for a closer locale is taken before a
    // win64 entry for a more general one.
    for (SYSKIND syskind : {SYS_WIN64, SYS_WIN32}) {
      std::u16string key = base;
      key += u'\\';
      key += version;
      key += u'\\';
      key += Hex(locale);
      key += u'\\';
      key += PlatformName(syskind);
      std::u16string path;
      // The first path found decides the result: if that file does not load, its error is returned
      // and no further key is tried.
      if (ReadPath(key, &path))
        return LoadTypeLib(path.c_str(), library);
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}

namespace {

// The current user's classes root, HKEY_CURRENT_USER\Software\Classes; null when it cannot be
// opened.
HKEY UserClasses() {
  HKEY key = nullptr;
  // Creates the key if the user has none yet. The caller must close the handle.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

HRESULT RegisterIn(HKEY root, ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir) {
  if (!library || !full_path || !*full_path)
    return E_INVALIDARG;
  TLIBATTR* attributes = nullptr;
  if (HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr))
    return hr;
  // Copied so that the attributes can go back to the library at once, before the returns further
  // down.
  const TLIBATTR a = *attributes;
  library->ReleaseTLibAttr(attributes);
  BSTR name = nullptr, doc = nullptr;
  library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  // Prefers the doc text, then the name, then an empty title. The text is copied here, before both
  // strings are freed.
  std::u16string title = SysStringLen(doc) ? doc : (name ? name : u"");
  SysFreeString(name);
  SysFreeString(doc);

  std::u16string path = full_path;
  std::u16string help;
  if (help_dir) {
    help = help_dir;
  } else {
    // Without a help folder the library's own folder is used: "C:\libs\a.tlb" gives "C:\libs". A
    // bare file name gives an empty text.
    size_t slash = path.find_last_of(u"\\/");
    help = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  }
  const std::u16string version = VersionKey(a.guid, a.wMajorVerNum, a.wMinorVerNum);
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, version.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  // Room enough for a WORD: at most 65535, five digits and the null. Unlike versions and locales,
  // the flags are written in decimal.
  char flags[8];
  std::snprintf(flags, sizeof flags, "%u", static_cast<unsigned>(a.wLibFlags));
  // Stops at the first write that fails; values written before it stay in the registry.
  bool ok = SetDefault(key, {}, title) &&
            SetDefault(key, Hex(a.lcid) + u"\\" + PlatformName(a.syskind), path) &&
            SetDefault(key, u"FLAGS", std::u16string(flags, flags + std::strlen(flags))) &&
            SetDefault(key, u"HELPDIR", help);
  RegCloseKey(key);
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Needs the exact version and locale, with none of the fallbacks of LoadRegTypeLib. An entry that
// is not there gives TYPE_E_REGISTRYACCESS.
HRESULT UnregisterIn(HKEY root, REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  const std::u16string library = u"TypeLib\\" + win::FormatGuidW(libid);
  const std::u16string version = VersionKey(libid, major, minor);
  const std::u16string locale = version + u"\\" + Hex(lcid);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, locale.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return TYPE_E_REGISTRYACCESS;
  // Removes only the given platform, so another platform registered for the same locale stays.
  LSTATUS status = RegDeleteTreeW(key, PlatformName(syskind));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    return TYPE_E_REGISTRYACCESS;
  // Remove what this registration leaves empty: the locale, then the version when no locale
  // remains (FLAGS and HELPDIR belong to it), then the library when no version remains.
  std::vector<std::u16string> names;
  // The success of SubKeys matters: a key that cannot be opened also leaves the list empty and
  // must not be taken for one without subkeys. The locale goes first, or it would count below as a
  // reason to keep the version.
  if (SubKeys(root, locale, &names) && names.empty())
    RegDeleteTreeW(root, locale.c_str());
  names.clear();
  if (SubKeys(root, version, &names)) {
    bool others = false;
    // Any subkey other than FLAGS and HELPDIR is taken for a locale still registered and keeps the
    // version.
    for (const std::u16string& name : names)
      others = others || (!EqualsLower(name, u"flags") && !EqualsLower(name, u"helpdir"));
    if (!others)
      RegDeleteTreeW(root, version.c_str());
  }
  names.clear();
  if (SubKeys(root, library, &names) && names.empty())
    RegDeleteTreeW(root, library.c_str());
  // The entry itself is gone by now, so failing to tidy up its parent keys does not change the
  // result.
  return S_OK;
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir) {
  return RegisterIn(HKEY_CLASSES_ROOT, library, full_path, help_dir);
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  return UnregisterIn(HKEY_CLASSES_ROOT, libid, major, minor, lcid, syskind);
}

// Writes the same layout as RegisterTypeLib, but below the current user's classes root.
HRESULT RegisterTypeLibForUser(ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir) {
  HKEY root = UserClasses();
  if (!root)
    return TYPE_E_REGISTRYACCESS;
  // The result is held so that the root is closed on success and failure alike.
  HRESULT hr = RegisterIn(root, library, full_path, help_dir);
  RegCloseKey(root);
  return hr;
}

HRESULT UnRegisterTypeLibForUser(REFGUID libid,
                                 WORD major,
                                 WORD minor,
                                 LCID lcid,
                                 SYSKIND syskind) {
  HKEY root = UserClasses();
  if (!root)
    return TYPE_E_REGISTRYACCESS;
  // Expects the libid, version, locale and platform that the library's attributes had when it was
  // registered, since they make up the key.
  HRESULT hr = UnregisterIn(root, libid, major, minor, lcid, syskind);
  RegCloseKey(root);
  return hr;
}
