#include "setup/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "imaging/base/system/PlatformSeam.h"

namespace {

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back()))
    s.remove_suffix(1);
  return s;
}

bool StartsKey(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '+' || c == '-' ||
         c == '/';
}

// The next value of a key line from `pos`; a quoted text runs to the quotation mark that is
// followed (after blanks) by a comma or the line's end, so commas inside quotes belong to it.
// Returns false at the line's end.
bool NextToken(std::string_view line, size_t* pos, std::string_view* token, bool* quoted) {
  size_t i = *pos;
  while (i < line.size() && (IsTrimmed(line[i]) || line[i] == ','))
    ++i;
  if (i >= line.size())
    return false;
  *quoted = line[i] == '"';
  if (*quoted) {
    size_t j = i + 1;
    for (; j < line.size(); ++j) {
      if (line[j] != '"')
        continue;
      size_t k = j + 1;
      while (k < line.size() && IsTrimmed(line[k]))
        ++k;
      if (k >= line.size() || line[k] == ',')
        break;
    }
    if (j >= line.size()) {
      *token = Trim(line.substr(i));
      *pos = line.size();
    } else {
      *token = line.substr(i, j + 1 - i);
      *pos = j + 1;
    }
    return true;
  }
  size_t j = line.find(',', i);
  if (j == std::string_view::npos)
    j = line.size();
  *token = Trim(line.substr(i, j - i));
  *pos = j;
  return true;
}

// Reads one value by its first character; false for a mark without digits or text.
bool ReadValue(std::string_view token, bool quoted, IniFile::_INI_Value* value) {
  if (quoted) {
    std::string_view text = token.substr(1);
    if (text.empty())
      return false;
    if (text.back() == '"')
      text.remove_suffix(1);
    value->type = IniFile::_INI_Value::kText;
    value->text = std::string(text);
    return true;
  }
  if (token.front() == '#') {
    if (token.size() == 1)
      return false;
    const std::string digits(token.substr(1));
    value->type = IniFile::_INI_Value::kHex;
    value->integer =
        static_cast<int32_t>(static_cast<uint32_t>(std::strtoull(digits.c_str(), nullptr, 16)));
    return true;
  }
  if (token.front() == '^') {
    if (token.size() == 1)
      return false;
    std::string digits(token.substr(1));
    for (char& c : digits)
      if (c == '_')
        c = '.';
    double real = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), real);
    value->type = IniFile::_INI_Value::kReal;
    value->real = real;
    return true;
  }
  const std::string digits(token);
  value->type = IniFile::_INI_Value::kDecimal;
  value->integer =
      static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(digits.c_str(), nullptr, 10)));
  return true;
}

void WriteValue(const IniFile::_INI_Value& value, std::string* out) {
  char buffer[64];
  switch (value.type) {
    case IniFile::_INI_Value::kText:
      *out += '"';
      *out += value.text;
      *out += '"';
      break;
    case IniFile::_INI_Value::kDecimal:
      std::snprintf(buffer, sizeof(buffer), "%d", value.integer);
      *out += buffer;
      break;
    case IniFile::_INI_Value::kHex:
      std::snprintf(buffer, sizeof(buffer), "#%X", static_cast<uint32_t>(value.integer));
      *out += buffer;
      break;
    default: {
      // The shortest form that reads back equal, whatever the locale's decimal point.
      auto result = std::to_chars(buffer, buffer + sizeof(buffer), value.real);
      std::string text(buffer, result.ptr);
      for (char& c : text)
        if (c == '.')
          c = '_';
      *out += '^';
      *out += text;
      break;
    }
  }
}

// Opens an existing file without following a link and only when this user owns it.
int OpenOwned(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

// The path may be written when it is missing or a regular file of this user (not a link).
bool MayReplace(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool WriteReplacing(const std::string& path, const std::string& text) {
  if (path.empty() || !MayReplace(path))
    return false;
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == text.size() && close(fd) == 0;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string IniFile::PathOf(std::string_view file_name) {
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of("/\\") != std::string_view::npos)
    return {};
  std::string folder = glib::seam::TempFolder();
  if (folder.empty())
    return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (folder.back() != '/')
    folder += '/';
  return folder + std::string(file_name);
}

void IniFile::Parse(std::string_view text) {
  sections_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == ';' || IsTrimmed(line[0]))
      continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      sections_.push_back({std::string(Trim(name)), {}});
      continue;
    }
    if (!StartsKey(line[0]))
      continue;
    // A key before the first section has no section to join.
    if (sections_.empty())
      continue;
    const size_t equals = line.find('=');
    _INI_Item item;
    item.name = std::string(Trim(line.substr(0, equals)));
    if (equals != std::string_view::npos) {
      std::string_view rest = line.substr(equals + 1);
      size_t pos = 0;
      std::string_view token;
      bool quoted = false;
      while (NextToken(rest, &pos, &token, &quoted)) {
        _INI_Value value;
        if (!ReadValue(token, quoted, &value))
          break;
        item.values.push_back(std::move(value));
      }
    }
    sections_.back().items.push_back(std::move(item));
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const _INI_Section& section : sections_) {
    out += "[" + section.name + "]\n";
    for (const _INI_Item& item : section.items) {
      out += item.name + "=";
      for (size_t i = 0; i < item.values.size(); ++i) {
        if (i)
          out += ',';
        WriteValue(item.values[i], &out);
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

bool IniFile::Load(const std::string& path) {
  sections_.clear();
  if (path.empty())
    return false;
  int fd = OpenOwned(path, O_RDONLY);
  if (fd < 0)
    return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    close(fd);
    return false;
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {
      close(fd);
      return false;
    }
  }
  close(fd);
  if (n < 0)
    return false;
  Parse(text);
  return true;
}

bool IniFile::Save(const std::string& path) const {
  if (sections_.empty())
    return false;
  return WriteReplacing(path, Serialize());
}

bool IniFile::Clear(const std::string& path) {
  return WriteReplacing(path, std::string());
}

IniFile::_INI_Item* IniFile::FindItem(std::string_view section, std::string_view key) {
  for (_INI_Section& s : sections_) {
    if (s.name != section)
      continue;
    for (_INI_Item& item : s.items)
      if (item.name == key)
        return &item;
    return nullptr;
  }
  return nullptr;
}

IniFile::_INI_Value* IniFile::FirstValue(std::string_view section, std::string_view key) {
  _INI_Item* item = FindItem(section, key);
  return item && !item->values.empty() ? &item->values.front() : nullptr;
}

std::string IniFile::ReadStr(std::string_view section, std::string_view key) {
  _INI_Value* value = FirstValue(section, key);
  return value && value->type == _INI_Value::kText ? value->text : std::string();
}

void IniFile::AddItem(std::string_view section, std::string_view key, _INI_Value value) {
  _INI_Item item{std::string(key), {std::move(value)}};
  for (_INI_Section& s : sections_) {
    if (s.name == section) {
      s.items.push_back(std::move(item));
      return;
    }
  }
  sections_.push_back({std::string(section), {std::move(item)}});
}

void IniFile::WriteStr(std::string_view section, std::string_view key, const char* text) {
  _INI_Value value;
  value.type = _INI_Value::kText;
  value.text = text ? text : "";
  if (_INI_Item* item = FindItem(section, key)) {
    if (item->values.empty())
      item->values.push_back(std::move(value));
    else if (item->values.front().type == _INI_Value::kText)
      item->values.front().text = std::move(value.text);
    return;
  }
  AddItem(section, key, std::move(value));
}

void IniFile::WriteInt(std::string_view section, std::string_view key, int32_t number) {
  _INI_Value value;
  value.type = _INI_Value::kHex;
  value.integer = number;
  if (_INI_Item* item = FindItem(section, key)) {
    _INI_Value* first = item->values.empty() ? nullptr : &item->values.front();
    if (!first)
      item->values.push_back(value);
    else if (first->type == _INI_Value::kDecimal || first->type == _INI_Value::kHex)
      *first = value;
    return;
  }
  AddItem(section, key, value);
}
