// tslreg: reads and writes the registry of a machine root from the command line, and moves
// keys in and out of the usual text form of registry exports.
//
//   tslreg [--root DIR] query KEY [/v NAME | /ve | /s]
//   tslreg [--root DIR] add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   tslreg [--root DIR] delete KEY [/v NAME | /ve] [/f]
//   tslreg [--root DIR] export KEY FILE
//   tslreg [--root DIR] import FILE
//
// The output is stable: keys and values in sorted order, data in one fixed form per type.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/HexDigit.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"
#include "tools/cli/Cli.h"

namespace {

// Gives command-line access to registry keys and values: main picks the command, resolves its key
// and then lists, changes or deletes entries, or moves a whole tree to or from text. What is read
// from a key travels as a Value holding raw bytes, which the display and export code turn into
// text; DataFromText and Import go the other way and hand bytes straight to the registry. Names
// and paths are UTF-8 inside the program and UTF-16 at the registry calls, with W and U converting
// between them. Errors mostly end the process where they are found, through Fail or
// WrongArguments, so many helpers return only good results.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  // The bytes as the registry holds them, including any string terminator, so the size need not
  // match what the type suggests. Code that reads a number from it checks the size first.
  std::string data;
};

// A key split into a predefined root and the path below it. ParseKey leaves no trailing backslash
// on sub, so Full and the tree walks can join parts with a single backslash.
struct KeyPath {
  HKEY root = nullptr;
  std::string root_name;  // the long form
  std::string sub;        // may be empty
  std::string Full() const { return sub.empty() ? root_name : root_name + "\\" + sub; }
};

const char kUsage[] =
    "usage: tslreg [--root DIR] query KEY [/v NAME | /ve | /s]\n"
    "       tslreg [--root DIR] add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       tslreg [--root DIR] delete KEY [/v NAME | /ve] [/f]\n"
    "       tslreg [--root DIR] export KEY FILE\n"
    "       tslreg [--root DIR] import FILE\n"
    "\n"
    "KEY starts with HKLM, HKCU, HKCR or HKU. The registry is the machine root's (--root DIR,\n"
    "else TSL_ROOT, else the user's default root).\n";

// Leaves through std::exit, so callers need no return after it. Local destructors do not run and
// open key handles are left to the end of the process.
[[noreturn]] void Fail(const std::string& message) {
  std::exit(cli::FailText({}, message));
}

// Wrong arguments: the problem and the usage, exit code 2.
[[noreturn]] void WrongArguments(const std::string& problem) {
  std::exit(cli::Usage(problem));
}

std::string Upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, hence the cast for bytes above
  // 127.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits at the first backslash and matches the root in any letter case, by short or long name.
// For example "hklm\Software\" gives the root name HKEY_LOCAL_MACHINE and the sub "Software". A
// text with no backslash names the root itself and leaves sub empty. When the root is unknown the
// result is false, but sub has already been overwritten.
bool ParseKey(const std::string& text, KeyPath* out) {
  size_t slash = text.find('\\');
  std::string root = Upper(text.substr(0, slash));
  out->sub = slash == std::string::npos ? "" : text.substr(slash + 1);
  while (!out->sub.empty() && out->sub.back() == '\\')
    out->sub.pop_back();
  struct Root {
    const char* short_name;
    const char* long_name;
    HKEY key;
  };
  const Root roots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                        {"HKU", "HKEY_USERS", HKEY_USERS}};
  for (const Root& r : roots) {
    if (root == r.short_name || root == r.long_name) {
      out->root = r.key;
      out->root_name = r.long_name;
      return true;
    }
  }
  return false;
}

KeyPath KeyArg(const std::string& text) {
  KeyPath key;
  if (!ParseKey(text, &key))
    WrongArguments("unknown root key in \"" + text + "\" (HKLM, HKCU, HKCR or HKU)");
  return key;
}

std::u16string W(const std::string& s) {
  return win::Utf8ToUtf16(s);
}

std::string U(const std::u16string& s) {
  return win::Utf16ToUtf8(s);
}

std::string StatusMessage(LONG status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_KEY_DELETED:
      return "key was deleted";
    default:
      return cli::SystemText(static_cast<DWORD>(status)) + " (" + std::to_string(status) + ")";
  }
}

// Opens an existing key or ends the program; it does not create one. The caller owns the handle
// and closes it.
HKEY Open(const KeyPath& key, REGSAM sam) {
  HKEY h = nullptr;
  LONG s = RegOpenKeyExW(key.root, W(key.sub).c_str(), 0, sam, &h);
  if (s != ERROR_SUCCESS)
    Fail(key.Full() + ": " + StatusMessage(s));
  return h;
}

// Reads each value in two steps: the enumeration gives the name, type and data size, then a query
// by name fetches the data into a buffer of that size. The order is that of the enumeration, as
// nothing is sorted here.
std::vector<Value> Values(HKEY key) {
  std::vector<Value> out;
  for (DWORD i = 0;; ++i) {
    // A value name has at most 16383 characters, so this leaves room for the terminator. The
    // length is both input and output of the call, which is why it is set again on each round.
    std::u16string name(16384, u'\0');
    DWORD len = static_cast<DWORD>(name.size());
    DWORD size = 0;
    Value v;
    LONG s = RegEnumValueW(key, i, name.data(), &len, nullptr, &v.type, nullptr, &size);
    if (s == ERROR_NO_MORE_ITEMS)
      break;
    if (s != ERROR_SUCCESS)
      Fail("cannot enumerate values: " + StatusMessage(s));
    v.name = name.substr(0, len);
    v.data.resize(size);
    s = RegQueryValueExW(key, v.name.c_str(), nullptr, &v.type,
                         reinterpret_cast<BYTE*>(v.data.data()), &size);
    if (s != ERROR_SUCCESS)
      Fail("cannot read value " + U(v.name) + ": " + StatusMessage(s));
    // The query reports the size it really wrote, which may be smaller than the one enumerated if
    // the value changed in between.
    v.data.resize(size);
    out.push_back(std::move(v));
  }
  return out;
}

// Collects the names before the caller opens any of them, so a tree walk does not recurse in the
// middle of an enumeration. A key name has at most 255 characters, which fits the buffer with its
// terminator.
std::vector<std::u16string> SubKeys(HKEY key) {
  std::vector<std::u16string> out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD len = 256;
    LONG s = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS)
      break;
    if (s != ERROR_SUCCESS)
      Fail("cannot enumerate subkeys: " + StatusMessage(s));
    out.emplace_back(name, len);
  }
  return out;
}

// --- display ----------------------------------------------------------------------------------

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      // PrintValue tests for this null and shows the type's number instead.
      return nullptr;
  }
}

bool TypeFromName(const std::string& name, DWORD* type) {
  // Each type in this list needs its own case in TypeName: the comparison below builds on a
  // non-null name.
  for (DWORD t :
       {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD}) {
    if (Upper(name) == TypeName(t)) {
      *type = t;
      return true;
    }
  }
  return false;
}

// Reads the bytes as UTF-16 units. An odd last byte is dropped, so 5 bytes give 2 units.
std::u16string Units(const std::string& data) {
  return win::DecodeUtf16(reinterpret_cast<const uint8_t*>(data.data()), data.size() & ~size_t{1},
                          false);
}

std::string HexUpper(const std::string& data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Gives the text shown for a value's data. Strings stop at their first null, whatever follows it,
// and numbers are shown in hexadecimal without leading zeros. A number whose size does not fit its
// type, and every type without a case here, falls through to plain hex bytes.
std::string Display(const Value& v) {
  char buf[32];
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string text = Units(v.data);
      return U(text.substr(0, text.find(u'\0')));
    }
    case REG_MULTI_SZ: {
      std::u16string text = Units(v.data);
      // Removes the terminators of the last string and of the list, so that only the nulls between
      // strings are left to be shown as \0.
      while (!text.empty() && text.back() == u'\0')
        text.pop_back();
      std::string out;
      for (char16_t c : text) {
        if (c == u'\0')
          out += "\\0";
        else
          out += U(std::u16string(1, c));
      }
      return out;
    }
    case REG_DWORD:
      if (v.data.size() == 4) {
        uint32_t d;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof buf, "0x%x", d);
        return buf;
      }
      break;
    case REG_QWORD:
      if (v.data.size() == 8) {
        uint64_t q;
        std::memcpy(&q, v.data.data(), 8);
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(q));
        return buf;
      }
      break;
    default:
      break;
  }
  return HexUpper(v.data);
}

void PrintValue(const Value& v) {
  const char* type = TypeName(v.type);
  char other[24];
  // For a type without a name, such as 8, this gives REG_0x8.
  std::snprintf(other, sizeof other, "REG_0x%X", v.type);
  std::string type_text = type ? type : other;
  std::cout << "    " << (v.name.empty() ? "(Default)" : U(v.name)) << "    " << type_text << "    "
            << Display(v) << "\n";
}

// Prints a key with its values before going down into its subkeys. The caller keeps ownership of
// the handle passed in; handles opened for children are closed here after their subtree is done.
void QueryTree(HKEY key, const std::string& path) {
  std::cout << path << "\n";
  for (const Value& v : Values(key))
    PrintValue(v);
  std::cout << "\n";
  for (const auto& name : SubKeys(key)) {
    HKEY child;
    // A subkey that cannot be opened is left out with its subtree, and the walk goes on with the
    // next one.
    if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS)
      continue;
    QueryTree(child, path + "\\" + U(name));
    RegCloseKey(child);
  }
}

// --- data from the command line ---------------------------------------------------------------

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty())
    return false;
  // strtoull reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "31" and "0x1f" both give 31, while "010" gives 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Text left after the number, as in "12x", is refused, and so is a value above the caller's
  // limit.
  if (errno != 0 || *end != '\0' || text[0] == '-' || v > max)
    return false;
  *out = v;
  return true;
}

// Commas and spaces are skipped before the digits are paired, so "01,ff", "01 ff" and "01ff" all
// give the two bytes 1 and 255. An empty text is valid and gives no bytes. After a failure the
// output may hold the bytes read so far.
bool ParseHexBytes(const std::string& text, std::string* out) {
  std::string digits;
  for (char c : text) {
    if (c != ',' && c != ' ')
      digits.push_back(c);
  }
  if (digits.size() % 2)
    return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = win::HexDigit(digits[i]);
    int lo = win::HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Builds the bytes that add stores. Without /d the text is empty: strings become a lone terminator
// and binary data becomes empty, but the number types fail because ParseNumber refuses an empty
// text.
std::string DataFromText(DWORD type, const std::string& text) {
  std::string out;
  uint64_t n = 0;
  switch (type) {
    case REG_DWORD:
      if (!ParseNumber(text, 0xFFFFFFFFu, &n))
        Fail("not a 32-bit number: " + text);
      out.resize(4);
      {
        uint32_t d = static_cast<uint32_t>(n);
        std::memcpy(out.data(), &d, 4);
      }
      return out;
    case REG_QWORD:
      if (!ParseNumber(text, ~uint64_t{0}, &n))
        Fail("not a 64-bit number: " + text);
      out.resize(8);
      std::memcpy(out.data(), &n, 8);
      return out;
    case REG_BINARY:
    case REG_NONE:
      if (!ParseHexBytes(text, &out))
        Fail("not hexadecimal bytes: " + text);
      return out;
    case REG_MULTI_SZ: {
      std::u16string all;
      size_t start = 0;
      // The separator is the two typed characters backslash and zero, hence the step of 2. The
      // text a\0b becomes a, null, b, null, and the null added after the loop closes the list. An
      // empty text skips the loop and leaves only that closing null.
      while (start <= text.size() && !text.empty()) {
        size_t sep = text.find("\\0", start);
        all += W(text.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        all.push_back(u'\0');
        if (sep == std::string::npos)
          break;
        start = sep + 2;
      }
      all.push_back(u'\0');
      return win::EncodeUtf16(all, false);
    }
    // Of the types TypeFromName accepts, REG_SZ and REG_EXPAND_SZ come here. The terminator is
    // part of the stored data.
    default:
      return win::EncodeUtf16(W(text) + std::u16string(1, u'\0'), false);
  }
}

// --- export and import ------------------------------------------------------------------------

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

// Puts a backslash before each backslash and quote, which ReadQuoted undoes. Working on single
// bytes is enough, as neither character can occur inside a multi-byte UTF-8 sequence.
std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char c : U(text)) {
    if (c == '\\' || c == '"')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Hex data in lines of at most 80 characters, continued with a backslash.
std::string HexList(const std::string& prefix, const std::string& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = prefix;
  size_t line = out.size();
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    std::string item{kDigits[c >> 4], kDigits[c & 15]};
    if (i + 1 < data.size())
      item.push_back(',');
    // An item is two digits and a comma, so stopping at 77 leaves room for the backslash. With the
    // prefix "a"=hex: of 8 characters, 23 bytes fill the first line (8 + 69 = 77) and later lines
    // take 25 (2 + 75). The last byte has no comma and stays on its line, which then reaches 79 at
    // most, unless the prefix alone is longer than 77.
    if (line + item.size() > 77 && i + 1 < data.size()) {
      out += "\\\r\n  ";
      line = 2;
    }
    out += item;
    line += item.size();
  }
  return out;
}

std::string ExportValue(const Value& v) {
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  // The quoted form stands for text with exactly one null, at the end, since Import adds that null
  // back. A string with no terminator or with inner nulls is written as hex(1) instead, which
  // keeps its bytes.
  if (v.type == REG_SZ && v.data.size() >= 2 && v.data.size() % 2 == 0) {
    std::u16string text = Units(v.data);
    if (text.back() == u'\0' && text.find(u'\0') == text.size() - 1)
      return line + Quote(text.substr(0, text.size() - 1));
  }
  // A REG_DWORD of any other size cannot be written as eight digits and goes out as hex(4).
  if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t d;
    std::memcpy(&d, v.data.data(), 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return line + buf;
  }
  char prefix[16];
  if (v.type == REG_BINARY)
    std::snprintf(prefix, sizeof prefix, "hex:");
  else
    std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
  return HexList(line + prefix, v.data);
}

// Appends the key line, its values and a blank line, then each subkey in the same way with its
// full path, so every section can be read without the one before it.
void ExportTree(HKEY key, const std::string& path, std::string* out) {
  *out += "[" + path + "]\r\n";
  for (const Value& v : Values(key))
    *out += ExportValue(v) + "\r\n";
  *out += "\r\n";
  for (const auto& name : SubKeys(key)) {
    HKEY child;
    if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS)
      continue;
    ExportTree(child, path + "\\" + U(name), out);
    RegCloseKey(child);
  }
}

// Reads a quoted name or string starting at text[*pos] == '"'; advances past the closing quote.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out) {
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // text: "a\"b" gives a"b.
    if (text[i] == '\\' && i + 1 < text.size()) {
      out->push_back(text[++i]);
    } else if (text[i] == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(text[i]);
    }
  }
  // No closing quote was found; the position is left where it was.
  return false;
}

// Works in two passes: physical lines are first joined into logical ones, then these are applied
// in order. Changes are made as each line is reached, so when a bad line ends the program, those
// before it have already taken effect.
void Import(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    std::exit(cli::FailSystem(file, win::Win32FromErrno(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text =
      U(win::DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // Logical lines: a trailing backslash continues a line.
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream stream(text);
  std::string raw;
  int number = 0;
  std::string pending;
  int pending_number = 0;
  while (std::getline(stream, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();
    // Remembers where a logical line starts, so that messages name its first physical line. For a
    // continuation line the indentation is removed instead.
    if (pending.empty())
      pending_number = number;
    else
      raw.erase(0, raw.find_first_not_of(" \t") == std::string::npos
                       ? raw.size()
                       : raw.find_first_not_of(" \t"));
    if (!raw.empty() && raw.back() == '\\' && pending_number != 0 && raw.find('=') != 0 &&
        (raw.find("=hex") != std::string::npos || !pending.empty())) {
      pending += raw.substr(0, raw.size() - 1);
      continue;
    }
    lines.emplace_back(pending_number, pending + raw);
    pending.clear();
  }
  // The file ended right after a continuation backslash; what was gathered is still handled as a
  // line.
  if (!pending.empty())
    lines.emplace_back(pending_number, pending);

  size_t first = 0;
  while (first < lines.size() && lines[first].second.empty())
    ++first;
  if (first == lines.size() || lines[first].second != kHeader)
    Fail(file + ": missing header line \"" + kHeader + "\"");
  HKEY current = nullptr;
  // Does not return, because Fail ends the process. The code after each check depends on that, for
  // instance when it indexes content or uses the open key.
  auto fail_at = [&](int line, const std::string& why) {
    Fail(file + ":" + std::to_string(line) + ": " + why);
  };
  for (size_t i = first + 1; i < lines.size(); ++i) {
    const auto& [line, content] = lines[i];
    if (content.empty() || content[0] == ';')
      continue;
    if (content[0] == '[') {
      if (content.back() != ']')
        fail_at(line, "key line without ']'");
      if (current)
        RegCloseKey(current);
      // A removal line opens no new key, so the closed handle must be forgotten here. Otherwise it
      // would be closed a second time later, and values after the removal would be written to it
      // instead of being refused.
      current = nullptr;
      bool remove = content.size() > 1 && content[1] == '-';
      KeyPath key;
      // Cuts off the brackets and the minus sign. [-HKCU\A] has 9 characters, so 6 are taken from
      // index 2, giving HKCU\A.
      if (!ParseKey(content.substr(remove ? 2 : 1, content.size() - (remove ? 3 : 2)), &key))
        fail_at(line, "unknown root key");
      if (remove) {
        LONG s = SHDeleteKeyW(key.root, W(key.sub).c_str());
        // A key that is already gone counts as deleted, so the same file can be imported again.
        // Values are treated likewise below.
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
          fail_at(line, "cannot delete key: " + StatusMessage(s));
        continue;
      }
      LONG s = RegCreateKeyExW(key.root, W(key.sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &current, nullptr);
      if (s != ERROR_SUCCESS)
        fail_at(line, "cannot create key: " + StatusMessage(s));
      continue;
    }
    if (!current)
      fail_at(line, "value outside a key");
    std::string name;
    size_t pos = 0;
    // The at sign stands for the default value, whose name is empty. Both name forms leave pos at
    // the character that must be the equals sign.
    if (content[0] == '@') {
      pos = 1;
    } else if (content[0] != '"' || !ReadQuoted(content, &pos, &name)) {
      fail_at(line, "value name must be quoted");
    }
    if (pos >= content.size() || content[pos] != '=')
      fail_at(line, "missing '=' after the value name");
    std::string data = content.substr(pos + 1);
    std::u16string wname = W(name);
    if (data == "-") {
      LONG s = RegDeleteValueW(current, wname.c_str());
      if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
        fail_at(line, "cannot delete value: " + StatusMessage(s));
      continue;
    }
    DWORD type = REG_SZ;
    std::string bytes;
    if (!data.empty() && data[0] == '"') {
      std::string str;
      size_t p = 0;
      // The closing quote must be the last character of the line; anything after it is an error.
      if (!ReadQuoted(data, &p, &str) || p != data.size())
        fail_at(line, "unterminated string");
      bytes = win::EncodeUtf16(W(str) + std::u16string(1, u'\0'), false);
    } else if (data.rfind("dword:", 0) == 0) {
      uint64_t n = 0;
      // The size is 6 characters of "dword:" plus exactly 8 digits. The added 0x makes ParseNumber
      // read them as hexadecimal: dword:0000001f gives 31.
      if (data.size() != 14 || !ParseNumber("0x" + data.substr(6), 0xFFFFFFFFu, &n))
        fail_at(line, "bad dword");
      type = REG_DWORD;
      uint32_t d = static_cast<uint32_t>(n);
      bytes.assign(reinterpret_cast<const char*>(&d), 4);
    } else if (data.rfind("hex", 0) == 0) {
      size_t colon = data.find(':');
      if (colon == std::string::npos)
        fail_at(line, "bad hex value");
      // The text between "hex" and the colon is empty for REG_BINARY, else a type number in
      // parentheses. It is hexadecimal, as ExportValue writes it, so hex(b) is type 11, REG_QWORD.
      std::string kind = data.substr(3, colon - 3);
      type = REG_BINARY;
      if (!kind.empty()) {
        uint64_t t = 0;
        if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
            !ParseNumber("0x" + kind.substr(1, kind.size() - 2), 0xFFFFFFFFu, &t))
          fail_at(line, "bad hex type");
        type = static_cast<DWORD>(t);
      }
      if (!ParseHexBytes(data.substr(colon + 1), &bytes))
        fail_at(line, "bad hex bytes");
    } else {
      fail_at(line, "unknown value form");
    }
    LONG s =
        RegSetValueExW(current, wname.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    if (s != ERROR_SUCCESS)
      fail_at(line, "cannot set value: " + StatusMessage(s));
  }
  if (current)
    RegCloseKey(current);
}

// --- commands ---------------------------------------------------------------------------------

struct Options {
  // Tells /ve, which sets this with an empty name, from no value option at all, where the command
  // applies to the key.
  bool has_name = false;
  std::string name;
  bool recurse = false;
  // Only add looks at this; delete accepts /f and acts the same without it.
  bool force = false;
  std::string type = "REG_SZ";
  std::string data;
};

Options ParseOptions(const std::vector<std::string>& args, size_t from) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    std::string a = Upper(args[i]);
    // Takes the following argument and moves the loop past it. It is used as typed, so "/d /f"
    // stores the text /f rather than setting the flag.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size())
        WrongArguments(args[i] + " needs a value");
      return args[++i];
    };
    if (a == "/V") {
      o.has_name = true;
      o.name = next();
    } else if (a == "/VE") {
      o.has_name = true;
      o.name.clear();
    } else if (a == "/S") {
      o.recurse = true;
    } else if (a == "/F") {
      o.force = true;
    } else if (a == "/T") {
      o.type = next();
    } else if (a == "/D") {
      o.data = next();
    } else {
      WrongArguments("unknown option " + args[i]);
    }
  }
  return o;
}

int Usage() {
  return cli::Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tslreg", kUsage, &argc, argv); done >= 0)
    return done;
  std::vector<std::string> args = cli::Arguments(argc, argv);
  if (args.empty())
    return Usage();
  const std::string command = args[0];
  // Import comes first because its argument is a file; every later command has a key in that
  // place.
  if (command == "import") {
    if (args.size() != 2)
      return Usage();
    Import(args[1]);
    return 0;
  }
  if (args.size() < 2)
    return Usage();
  KeyPath key = KeyArg(args[1]);

  if (command == "export") {
    if (args.size() != 3)
      return Usage();
    HKEY h = Open(key, KEY_READ);
    std::string out = std::string(kHeader) + "\r\n\r\n";
    ExportTree(h, key.Full(), &out);
    RegCloseKey(h);
    // The file is opened only after the whole tree has been collected, so a failure while reading
    // the registry leaves an existing file untouched.
    std::ofstream file(args[2], std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size())))
      Fail("cannot write " + args[2]);
    return 0;
  }

  Options o = ParseOptions(args, 2);
  if (command == "query") {
    HKEY h = Open(key, KEY_READ);
    if (o.recurse) {
      QueryTree(h, key.Full());
    } else if (o.has_name) {
      bool found = false;
      std::cout << key.Full() << "\n";
      for (const Value& v : Values(h)) {
        // Both sides go through Upper, so letter case does not matter. With /ve the wanted name is
        // empty and matches the default value.
        if (win::Utf8ToUtf16(Upper(U(v.name))) == W(Upper(o.name))) {
          PrintValue(v);
          found = true;
        }
      }
      if (!found)
        Fail("value " + (o.name.empty() ? std::string("(Default)") : o.name) + " not found");
      std::cout << "\n";
    } else {
      std::cout << key.Full() << "\n";
      for (const Value& v : Values(h))
        PrintValue(v);
      std::cout << "\n";
      for (const auto& name : SubKeys(h))
        std::cout << key.Full() << "\\" << U(name) << "\n";
    }
    RegCloseKey(h);
    return 0;
  }
  if (command == "add") {
    HKEY h = nullptr;
    LONG s = RegCreateKeyExW(key.root, W(key.sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &h, nullptr);
    if (s != ERROR_SUCCESS)
      Fail(key.Full() + ": " + StatusMessage(s));
    // With neither /v nor /ve the command only makes sure that the key exists.
    if (o.has_name) {
      DWORD type;
      if (!TypeFromName(o.type, &type))
        Fail("unknown type " + o.type);
      std::u16string name = W(o.name);
      DWORD size = 0;
      // A query without a data buffer succeeds when the value exists, which is all that is asked
      // here.
      if (!o.force &&
          RegQueryValueExW(h, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS)
        Fail("value " + o.name + " exists; use /f to overwrite it");
      std::string bytes = DataFromText(type, o.data);
      s = RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
      if (s != ERROR_SUCCESS)
        Fail("cannot set value: " + StatusMessage(s));
    }
    RegCloseKey(h);
    return 0;
  }
  if (command == "delete") {
    LONG s;
    if (o.has_name) {
      HKEY h = Open(key, KEY_READ | KEY_SET_VALUE);
      s = RegDeleteValueW(h, W(o.name).c_str());
      // The handle is closed before the status is checked below, since Fail would not come back to
      // close it.
      RegCloseKey(h);
    } else {
      // An empty path would make the recursive delete apply to the root itself.
      if (key.sub.empty())
        Fail("a root key cannot be deleted");
      s = SHDeleteKeyW(key.root, W(key.sub).c_str());
    }
    // Unlike in an import, a missing key or value is an error here.
    if (s != ERROR_SUCCESS)
      Fail(key.Full() + ": " + StatusMessage(s));
    return 0;
  }
  return cli::Usage("unknown command " + command);
}
