// Profile strings over INI files and the registry-mapped sections of win.ini.
#include "platform/registry/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/IniFile.h"
#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Descriptor.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

using win::ini::IniFile;
using win::ini::SameName;
using OptText = std::optional<std::u16string>;

namespace {

OptText Opt(LPCWSTR s) {
  return s ? OptText(std::u16string(s)) : std::nullopt;
}

OptText Opt(LPCSTR s) {
  return s ? OptText(win::Utf8ToUtf16(s)) : std::nullopt;
}

// --- file access ------------------------------------------------------------------------------

// The Linux path of a profile file name. A bare name lives in the machine root's "windows"
// folder; a Windows path loses its drive letter and takes '/' separators.
std::string ProfilePath(const std::u16string& name) {
  std::string s = win::Utf16ToUtf8(name);
  if (s.empty() || s == "." || s == "..")
    return {};
  if (s.find_first_of("/\\") == std::string::npos)
    return win::MachinePath("windows/" + s);
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    s.erase(0, 2);
  for (char& c : s) {
    if (c == '\\')
      c = '/';
  }
  return s;
}

// Reads a whole open file, refusing anything but a plain file of sane size.
DWORD ReadAll(int fd, std::string* bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return win::Win32FromErrno(errno);
  if (!S_ISREG(st.st_mode))
    return ERROR_ACCESS_DENIED;
  if (static_cast<uint64_t>(st.st_size) > win::ini::kMaxFileSize)
    return ERROR_FILE_TOO_LARGE;
  bytes->clear();
  char buf[65536];
  while (true) {
    ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(bytes->size()));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return win::Win32FromErrno(errno);
    }
    if (n == 0)
      break;
    bytes->append(buf, static_cast<size_t>(n));
    // The file may grow while it is read; the limit holds all the same.
    if (bytes->size() > win::ini::kMaxFileSize)
      return ERROR_FILE_TOO_LARGE;
  }
  return ERROR_SUCCESS;
}

DWORD LoadIni(const std::string& path, IniFile* ini) {
  if (path.empty())
    return ERROR_INVALID_PARAMETER;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return win::Win32FromErrno(errno);
  std::string bytes;
  DWORD status = ReadAll(fd, &bytes);
  close(fd);
  if (status == ERROR_SUCCESS)
    *ini = IniFile::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return status;
}

// Applies one change to a profile file under an exclusive lock on it. The new content goes to
// a temporary file that replaces the old one; a writer that waited for the lock sees that the
// name now points to another file and starts again on the new one.
BOOL ChangeFile(const std::string& path,
                const std::u16string& section,
                const OptText& key,
                const OptText& value) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool deleting = !key || !value;
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT && deleting)
      return TRUE;  // nothing to delete
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      return win::FailWithErrno(errno);
    if (flock(fd, LOCK_EX) != 0) {
      int e = errno;
      close(fd);
      return win::FailWithErrno(e);
    }
    struct stat locked;
    if (fstat(fd, &locked) != 0 || stat(path.c_str(), &st) != 0 || st.st_ino != locked.st_ino ||
        st.st_dev != locked.st_dev) {
      close(fd);
      continue;
    }
    std::string bytes;
    if (DWORD s = ReadAll(fd, &bytes); s != ERROR_SUCCESS) {
      close(fd);
      SetLastError(s);
      return FALSE;
    }
    IniFile ini = IniFile::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!key)
      ini.DeleteSection(section);
    else if (!value)
      ini.DeleteKey(section, *key);
    else
      ini.Set(section, *key, *value);
    std::string out = ini.Encode();
    if (out == bytes && !bytes.empty()) {
      close(fd);
      return TRUE;
    }
    std::string tmp_name = path + ".XXXXXX";
    int tmp = mkstemp(tmp_name.data());
    if (tmp < 0) {
      int e = errno;
      close(fd);
      return win::FailWithErrno(e);
    }
    bool ok =
        win::WriteAll(tmp, out) && fchmod(tmp, locked.st_mode & 07777) == 0 && fsync(tmp) == 0;
    int e = errno;
    close(tmp);
    if (!ok || rename(tmp_name.c_str(), path.c_str()) != 0) {
      e = ok ? errno : e;
      unlink(tmp_name.c_str());
      close(fd);
      return win::FailWithErrno(e);
    }
    close(fd);
    return TRUE;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}

// --- stores: a profile file, or a registry key standing in for a win.ini section ------------

class Store {
 public:
  virtual ~Store() = default;
  virtual std::vector<std::u16string> Sections() = 0;
  // Keys and raw values of a section; false when the section is missing.
  virtual bool Entries(const std::u16string& section, std::vector<win::ini::Entry>* out) = 0;
  virtual OptText Find(const std::u16string& section, const std::u16string& key) = 0;
  virtual BOOL Change(const std::u16string& section, const OptText& key, const OptText& value) = 0;
};

class FileStore : public Store {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) { status_ = LoadIni(path_, &ini_); }
  std::vector<std::u16string> Sections() override {
    Report();
    return ini_.SectionNames();
  }
  bool Entries(const std::u16string& section, std::vector<win::ini::Entry>* out) override {
    Report();
    *out = ini_.Entries(section);
    return ini_.HasSection(section);
  }
  OptText Find(const std::u16string& section, const std::u16string& key) override {
    Report();
    const std::u16string* v = ini_.Find(section, key);
    return v ? OptText(*v) : std::nullopt;
  }
  BOOL Change(const std::u16string& section, const OptText& key, const OptText& value) override {
    return ChangeFile(path_, section, key, value);
  }

 private:
  void Report() {
    if (status_ != ERROR_SUCCESS)
      SetLastError(status_);
  }
  std::string path_;
  IniFile ini_;
  DWORD status_;
};

constexpr char16_t kWinIniKeyBase[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\";

// The registry key of a win.ini section that lives in the registry, or null.
const char16_t* MappedKey(const std::u16string& section) {
  static const char16_t* const kMapped[] = {u"Windows", u"Devices", u"PrinterPorts"};
  for (const char16_t* name : kMapped) {
    if (SameName(section, name))
      return name;
  }
  return nullptr;
}

class RegistryStore : public Store {
 public:
  explicit RegistryStore(const char16_t* key_name)
      : path_(std::u16string(kWinIniKeyBase) + key_name) {}

  std::vector<std::u16string> Sections() override { return {}; }

  bool Entries(const std::u16string&, std::vector<win::ini::Entry>* out) override {
    out->clear();
    HKEY key;
    LONG s = RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key);
    if (s != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(s));
      return false;
    }
    std::u16string name(16384, u'\0');
    for (DWORD i = 0;; ++i) {
      DWORD len = static_cast<DWORD>(name.size());
      if (RegEnumValueW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      std::u16string n = name.substr(0, len);
      out->push_back({n, Find(u"", n).value_or(u"")});
    }
    RegCloseKey(key);
    return true;
  }

  OptText Find(const std::u16string&, const std::u16string& name) override {
    HKEY key;
    LONG s = RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (s != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(s));
      return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::string data;
    s = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (s == ERROR_SUCCESS) {
      data.resize(size);
      s = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                           &size);
      data.resize(size);
    }
    RegCloseKey(key);
    if (s != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
      SetLastError(s != ERROR_SUCCESS ? static_cast<DWORD>(s) : ERROR_INVALID_DATA);
      return std::nullopt;
    }
    std::u16string text = win::DecodeUtf16(reinterpret_cast<const uint8_t*>(data.data()),
                                           data.size() & ~size_t{1}, false);
    return text.substr(0, text.find(u'\0'));
  }

  BOOL Change(const std::u16string& section, const OptText& key, const OptText& value) override {
    HKEY hkey;
    LONG s;
    if (!key || !value) {
      s = RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ | KEY_SET_VALUE, &hkey);
      if (s == ERROR_FILE_NOT_FOUND)
        return TRUE;
    } else {
      s = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_READ | KEY_SET_VALUE,
                          nullptr, &hkey, nullptr);
    }
    if (s != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(s));
      return FALSE;
    }
    if (!key) {
      s = RegDeleteTreeW(hkey, nullptr);
    } else if (!value) {
      s = RegDeleteValueW(hkey, key->c_str());
      if (s == ERROR_FILE_NOT_FOUND)
        s = ERROR_SUCCESS;
    } else {
      // The entries that the system keeps in this section carry their usual spelling.
      std::u16string name = *key;
      if (SameName(section, u"windows") && SameName(name, u"device"))
        name = u"Device";
      s = RegSetValueExW(hkey, name.c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(value->c_str()),
                         static_cast<DWORD>((value->size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(hkey);
    if (s != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(s));
      return FALSE;
    }
    return TRUE;
  }

 private:
  std::u16string path_;
};

// win.ini: a section either lives in the registry or in <root>/windows/win.ini.
class WinIniStore : public Store {
 public:
  WinIniStore() : file_(win::MachinePath("windows/win.ini")) {}

  std::vector<std::u16string> Sections() override {
    std::vector<std::u16string> names;
    for (const char16_t* mapped : {u"windows", u"Devices", u"PrinterPorts"}) {
      HKEY key;
      std::u16string path = std::u16string(kWinIniKeyBase) + MappedKey(mapped);
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        names.emplace_back(mapped);
        RegCloseKey(key);
      }
    }
    for (auto& n : file_.Sections()) {
      if (!MappedKey(n))
        names.push_back(std::move(n));
    }
    return names;
  }
  bool Entries(const std::u16string& section, std::vector<win::ini::Entry>* out) override {
    return For(section).Entries(section, out);
  }
  OptText Find(const std::u16string& section, const std::u16string& key) override {
    return For(section).Find(section, key);
  }
  BOOL Change(const std::u16string& section, const OptText& key, const OptText& value) override {
    return For(section).Change(section, key, value);
  }

 private:
  Store& For(const std::u16string& section) {
    if (const char16_t* mapped = MappedKey(section)) {
      registry_ = std::make_unique<RegistryStore>(mapped);
      return *registry_;
    }
    return file_;
  }

  FileStore file_;
  std::unique_ptr<RegistryStore> registry_;
};

// --- results into caller buffers --------------------------------------------------------------

template <typename Char>
std::basic_string<Char> Out(const std::u16string& s) {
  if constexpr (sizeof(Char) == 1)
    return win::Utf16ToUtf8(s);
  else
    return s;
}

// How many units of `s` fit in `room` without splitting a UTF-8 sequence.
template <typename Char>
size_t Fit(const std::basic_string<Char>& s, size_t room) {
  if (room >= s.size())
    return s.size();
  if constexpr (sizeof(Char) == 1) {
    while (room > 0 && (static_cast<unsigned char>(s[room]) & 0xC0) == 0x80)
      --room;
  }
  return room;
}

template <typename Char>
DWORD FillString(const std::u16string& text, Char* out, DWORD size) {
  if (!out || size == 0)
    return 0;
  std::basic_string<Char> s = Out<Char>(text);
  size_t n = Fit(s, size - 1);
  std::copy(s.begin(), s.begin() + static_cast<ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<DWORD>(n);
}

template <typename Char>
DWORD FillList(const std::vector<std::u16string>& items, Char* out, DWORD size) {
  if (!out || size == 0)
    return 0;
  std::basic_string<Char> all;
  for (const auto& item : items) {
    all += Out<Char>(item);
    all.push_back(0);
  }
  if (all.size() + 1 <= size) {
    std::copy(all.begin(), all.end(), out);
    out[all.size()] = 0;
    if (all.empty() && size > 1)
      out[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  // Cut: the last string that fits in part is ended by two terminators.
  size_t n = Fit(all, size - 2);
  std::copy(all.begin(), all.begin() + static_cast<ptrdiff_t>(n), out);
  for (size_t i = n; i < size; ++i)
    out[i] = 0;
  return size - 2;
}

std::u16string TrimRight(std::u16string s) {
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t'))
    s.pop_back();
  return s;
}

template <typename Char>
DWORD GetString(Store& store,
                const OptText& section,
                const OptText& key,
                const OptText& def,
                Char* out,
                DWORD size) {
  SetLastError(ERROR_SUCCESS);
  if (!section)
    return FillList(store.Sections(), out, size);
  if (!key) {
    std::vector<win::ini::Entry> entries;
    store.Entries(*section, &entries);
    std::vector<std::u16string> keys;
    keys.reserve(entries.size());
    for (auto& e : entries)
      keys.push_back(std::move(e.key));
    return FillList(keys, out, size);
  }
  if (OptText v = store.Find(*section, *key))
    return FillString(win::ini::Unquote(*v), out, size);
  return FillString(TrimRight(def.value_or(u"")), out, size);
}

template <typename Char>
DWORD GetSection(Store& store, const OptText& section, Char* out, DWORD size) {
  SetLastError(ERROR_SUCCESS);
  std::vector<win::ini::Entry> entries;
  if (section)
    store.Entries(*section, &entries);
  std::vector<std::u16string> lines;
  lines.reserve(entries.size());
  for (const auto& e : entries)
    lines.push_back(e.key + u"=" + e.value);
  return FillList(lines, out, size);
}

UINT ParseInt(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
    negative = text[i++] == u'-';
  uint32_t value = 0;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    for (i += 2; i < text.size(); ++i) {
      char16_t c = text[i];
      int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                  : c >= u'a' && c <= u'f' ? c - u'a' + 10
                  : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                           : -1;
      if (digit < 0)
        break;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
  } else {
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
      value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
  }
  return negative ? 0u - value : value;
}

UINT GetInt(Store& store, const OptText& section, const OptText& key, INT def) {
  if (!section || !key)
    return static_cast<UINT>(def);
  OptText v = store.Find(*section, *key);
  if (!v)
    return static_cast<UINT>(def);
  return ParseInt(win::ini::Unquote(*v));
}

BOOL Write(Store& store, const OptText& section, const OptText& key, const OptText& value) {
  if (!section) {
    // All null only flushes, and nothing is cached.
    if (!key && !value)
      return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IniFile::ValidSection(*section) || (key && !IniFile::ValidKey(*key)) ||
      (value && !IniFile::ValidValue(*value))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return store.Change(*section, key, value);
}

std::string PathOf(const OptText& file) {
  return file ? ProfilePath(*file) : std::string();
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section,
                               LPCWSTR key,
                               LPCWSTR def,
                               LPWSTR returned,
                               DWORD size,
                               LPCWSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetString(store, Opt(section), Opt(key), Opt(def), returned, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section,
                               LPCSTR key,
                               LPCSTR def,
                               LPSTR returned,
                               DWORD size,
                               LPCSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetString(store, Opt(section), Opt(key), Opt(def), returned, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT def, LPCWSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetInt(store, Opt(section), Opt(key), def);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetInt(store, Opt(section), Opt(key), def);
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR returned, DWORD size, LPCWSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetSection(store, Opt(section), returned, size);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetSection(store, Opt(section), returned, size);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetString(store, std::nullopt, std::nullopt, std::nullopt, returned, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR file) {
  FileStore store(PathOf(Opt(file)));
  return GetString(store, std::nullopt, std::nullopt, std::nullopt, returned, size);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  FileStore store(PathOf(Opt(file)));
  return Write(store, Opt(section), Opt(key), Opt(value));
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  FileStore store(PathOf(Opt(file)));
  return Write(store, Opt(section), Opt(key), Opt(value));
}

DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR returned, DWORD size) {
  WinIniStore store;
  return GetString(store, Opt(section), Opt(key), Opt(def), returned, size);
}

DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR returned, DWORD size) {
  WinIniStore store;
  return GetString(store, Opt(section), Opt(key), Opt(def), returned, size);
}

UINT GetProfileIntW(LPCWSTR section, LPCWSTR key, INT def) {
  WinIniStore store;
  return GetInt(store, Opt(section), Opt(key), def);
}

UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT def) {
  WinIniStore store;
  return GetInt(store, Opt(section), Opt(key), def);
}

BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  WinIniStore store;
  return Write(store, Opt(section), Opt(key), Opt(value));
}

BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
  WinIniStore store;
  return Write(store, Opt(section), Opt(key), Opt(value));
}
