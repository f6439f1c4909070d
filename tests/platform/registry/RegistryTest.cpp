// The Reg* calls in one process: size rules, enumeration, deletion, names, types, A against W,
// access and the HKEY_CLASSES_ROOT and HKEY_USERS views.
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

std::string Bytes(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

std::string Wsz(std::u16string_view s, bool terminate = true) {
  std::string out = Bytes(s.data(), s.size() * 2);
  if (terminate)
    out.append(2, '\0');
  return out;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Norvane\\Tessaline", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  void Set(HKEY key, const char16_t* name, DWORD type, const std::string& data) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  HKEY Create(HKEY parent, const char16_t* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  std::string Query(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
      return "<missing>";
    std::string data(size, '\0');
    EXPECT_EQ(
        RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
        ERROR_SUCCESS);
    return data.substr(0, size);
  }

  tsl::testing::ScopedMachineRoot root_;
  HKEY key_ = nullptr;
};

TEST_F(Registry, SizeQueriesAndShortBuffers) {
  struct Case {
    DWORD type;
    std::string data;
  };
  const std::vector<Case> cases = {
      {REG_SZ, Wsz(u"C:\\Out\\")},
      {REG_DWORD, std::string("\x01\x00\x00\x00", 4)},
      {REG_BINARY, std::string(88, '\x5A')},
      {REG_NONE, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Set(key_, u"V", c.type, c.data);
    DWORD type = 99;
    DWORD size = 0;
    // A null buffer only reports the size.
    ASSERT_EQ(RegQueryValueExW(key_, u"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.data.size());
    EXPECT_EQ(type, c.type);
    if (!c.data.empty()) {
      std::string buf(c.data.size(), '\0');
      size = static_cast<DWORD>(c.data.size() - 1);
      EXPECT_EQ(RegQueryValueExW(key_, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()),
                                 &size),
                ERROR_MORE_DATA);
      EXPECT_EQ(size, c.data.size());
    }
    EXPECT_EQ(Query(key_, u"V"), c.data);
  }
  // A buffer without a size is refused; a missing value is not found.
  BYTE b[4];
  EXPECT_EQ(RegQueryValueExW(key_, u"V", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key_, u"Nope", nullptr, nullptr, b, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, FormsEnumerationWithFiveCharacterBuffer) {
  HKEY forms = Create(key_, u"Forms");
  for (const char16_t* name : {u"0110", u"010e", u"Longer", u"0abc"})
    RegCloseKey(Create(forms, name));
  // The forms store reads with room for four characters and the terminator; the sorted order
  // puts the four-character names first here and the enumeration stops at the long one.
  std::vector<std::u16string> seen;
  LONG status = ERROR_SUCCESS;
  DWORD index = 0;
  for (;; ++index) {
    char16_t name[5];
    DWORD len = 5;
    status = RegEnumKeyExW(forms, index, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
      break;
    EXPECT_EQ(len, 4u);
    seen.emplace_back(name, len);
  }
  EXPECT_EQ(status, ERROR_MORE_DATA);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"010e", u"0110", u"0abc"}));
  char16_t big[16];
  DWORD len = 16;
  EXPECT_EQ(RegEnumKeyExW(forms, 3, big, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(big, len), u"Longer");
  len = 16;
  EXPECT_EQ(RegEnumKeyExW(forms, 4, big, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Value names follow the same rule, and a short data buffer reports its size.
  Set(forms, u"Favorites", REG_BINARY, std::string("\x0e\x01\x10\x01", 4));
  char16_t vname[9];
  DWORD vlen = 9;
  EXPECT_EQ(RegEnumValueW(forms, 0, vname, &vlen, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  vlen = 10;
  char16_t vname10[10];
  BYTE data[2];
  DWORD dsize = 2;
  DWORD type = 0;
  EXPECT_EQ(RegEnumValueW(forms, 0, vname10, &vlen, nullptr, &type, data, &dsize), ERROR_MORE_DATA);
  EXPECT_EQ(dsize, 4u);
  EXPECT_EQ(std::u16string(vname10, vlen), u"Favorites");
  vlen = 10;
  EXPECT_EQ(RegEnumValueW(forms, 1, vname10, &vlen, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  RegCloseKey(forms);
}

TEST_F(Registry, DeletedKeyHandlesAndDeleteRules) {
  HKEY a = Create(key_, u"A");
  HKEY b = Create(key_, u"A\\B");
  Set(b, u"x", REG_DWORD, std::string(4, '\1'));

  // A key with subkeys is refused by RegDeleteKey; RegDeleteTree takes everything.
  EXPECT_EQ(RegDeleteKeyW(key_, u"A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(key_, u"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(key_, u"A"), ERROR_SUCCESS);
  HKEY probe;
  EXPECT_EQ(RegOpenKeyExW(key_, u"A", 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);

  // Handles to the deleted keys answer ERROR_KEY_DELETED, also after a key of the same name
  // is made again.
  RegCloseKey(Create(key_, u"A\\B"));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(b, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(a, u"y", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  char16_t name[8];
  DWORD len = 8;
  EXPECT_EQ(RegEnumKeyExW(a, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY child;
  EXPECT_EQ(RegCreateKeyExW(a, u"C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  RegCloseKey(a);
  RegCloseKey(b);

  // RegDeleteTree with no subkey empties the key and keeps it; RegDeleteKey takes a leaf;
  // SHDeleteKey takes a whole subtree.
  HKEY c = Create(key_, u"C");
  RegCloseKey(Create(c, u"D\\E"));
  Set(c, u"v", REG_SZ, Wsz(u"x"));
  EXPECT_EQ(RegDeleteTreeW(c, nullptr), ERROR_SUCCESS);
  DWORD subkeys = 9, values = 9;
  EXPECT_EQ(RegQueryInfoKeyW(c, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
  RegCloseKey(Create(c, u"Leaf"));
  EXPECT_EQ(RegDeleteKeyExW(c, u"Leaf", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  RegCloseKey(Create(c, u"D\\E"));
  EXPECT_EQ(SHDeleteKeyW(key_, u"C"), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(c), ERROR_KEY_DELETED);
  RegCloseKey(c);
  EXPECT_EQ(RegCloseKey(c), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirCase) {
  RegCloseKey(Create(key_, u"Wow6432Node\\ÄrgerKey"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(key_, u"WOW6432NODE\\ärgerkey\\", 0, KEY_READ | KEY_WOW64_32KEY, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY node = Create(key_, u"wow6432node");
  char16_t name[32];
  DWORD len = 32;
  ASSERT_EQ(RegEnumKeyExW(node, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"ÄrgerKey");

  Set(node, u"LogFile", REG_SZ, Wsz(u"a"));
  Set(node, u"LOGFILE", REG_SZ, Wsz(u"b"));
  len = 32;
  DWORD type;
  ASSERT_EQ(RegEnumValueW(node, 0, name, &len, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"LogFile");
  EXPECT_EQ(Query(node, u"logfile"), Wsz(u"b"));
  DWORD values = 0;
  RegQueryInfoKeyW(node, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  EXPECT_EQ(values, 1u);
  // Values enumerate in sorted order whatever their case.
  Set(node, u"alpha", REG_DWORD, std::string(4, '\0'));
  Set(node, u"Zeta", REG_DWORD, std::string(4, '\0'));
  std::vector<std::u16string> order;
  for (DWORD i = 0;; ++i) {
    len = 32;
    if (RegEnumValueW(node, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    order.emplace_back(name, len);
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"alpha", u"LogFile", u"Zeta"}));
  RegCloseKey(node);
}

TEST_F(Registry, TypesRoundTripAndGetValueTerminates) {
  uint64_t q = 0x0123456789ABCDEFull;
  struct Case {
    DWORD type;
    std::string data;
    std::string from_get;  // what RegGetValue returns
  };
  const std::string multi = Wsz(u"pdf") + Wsz(u"doc") + std::string(2, '\0');
  const std::vector<Case> cases = {
      {REG_MULTI_SZ, multi, multi},
      {REG_MULTI_SZ, Wsz(u"a", false), Wsz(u"a") + std::string(2, '\0')},
      {REG_EXPAND_SZ, Wsz(u"%NOPE_NOT_SET%\\x"), Wsz(u"%NOPE_NOT_SET%\\x")},
      {REG_QWORD, Bytes(&q, 8), Bytes(&q, 8)},
      {REG_BINARY, std::string("\0\1\2\xff", 4), std::string("\0\1\2\xff", 4)},
      {REG_SZ, Wsz(u"unterminated", false), Wsz(u"unterminated")},
      {REG_SZ, std::string("abc", 3), std::string("abc\0\0\0", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Set(key_, u"T", c.type, c.data);
    DWORD type = 0;
    EXPECT_EQ(Query(key_, u"T", &type), c.data);  // stored exactly as given
    EXPECT_EQ(type, c.type);
    DWORD size = 0;
    ASSERT_EQ(RegGetValueW(key_, nullptr, u"T", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size),
              ERROR_SUCCESS);
    std::string out(size, '\0');
    ASSERT_EQ(
        RegGetValueW(key_, nullptr, u"T", RRF_RT_ANY | RRF_NOEXPAND, &type, out.data(), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(out.substr(0, size), c.from_get);
  }
}

TEST_F(Registry, GetValueTypeFlags) {
  Set(key_, u"Num", REG_DWORD, std::string("\x07\0\0\0", 4));
  Set(key_, u"Bin3", REG_BINARY, std::string("\1\2\3", 3));
  Set(key_, u"Bin4", REG_BINARY, std::string("\1\0\0\0", 4));
  ASSERT_EQ(setenv("TSL_REG_TEST_DIR", "/srv/out", 1), 0);
  Set(key_, u"Path", REG_EXPAND_SZ, Wsz(u"%TSL_REG_TEST_DIR%\\a"));
  struct Case {
    const char16_t* sub_key;
    const char16_t* name;
    DWORD flags;
    LONG status;
    DWORD type;
  };
  const std::vector<Case> cases = {
      {nullptr, u"Num", RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD},
      {nullptr, u"Num", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, REG_NONE},
      {nullptr, u"Bin4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY},
      {nullptr, u"Bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, REG_NONE},
      {nullptr, u"Path", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ},
      {nullptr, u"Path", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, REG_NONE},
      {nullptr, u"Path", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ},
      {nullptr, u"Gone", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, REG_NONE},
      {u"NoSuchKey", u"Num", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, REG_NONE},
      {nullptr, u"Num", 0, ERROR_INVALID_PARAMETER, REG_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(win::Utf16ToUtf8(c.name)) + " " + std::to_string(c.flags));
    BYTE buf[64];
    DWORD size = sizeof buf;
    DWORD type = 77;
    EXPECT_EQ(RegGetValueW(key_, c.sub_key, c.name, c.flags, &type, buf, &size), c.status);
    EXPECT_EQ(type, c.type);
  }
  char16_t path[64];
  DWORD size = sizeof path;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Norvane\\Tessaline", u"Path", RRF_RT_REG_SZ,
                         nullptr, path, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(path), u"/srv/out\\a");
  // On failure with RRF_ZEROONFAILURE the buffer is cleared.
  BYTE dirty[4] = {1, 2, 3, 4};
  size = 4;
  EXPECT_EQ(
      RegGetValueW(key_, nullptr, u"Gone", RRF_RT_ANY | RRF_ZEROONFAILURE, nullptr, dirty, &size),
      ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dirty), 4), std::string(4, '\0'));
  unsetenv("TSL_REG_TEST_DIR");
}

TEST_F(Registry, AnsiCallsConvertAndCountBytes) {
  // "Grüße" is 5 UTF-16 units (12 bytes with the terminator) and 7 UTF-8 bytes (8).
  Set(key_, u"Grüße", REG_SZ, Wsz(u"Grüße"));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\NORVANE\\tessaline", 0, KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  DWORD size = 0;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "GRÜSSE", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegQueryValueExA(k, "grüße", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  char text[8];
  size = 7;
  EXPECT_EQ(RegQueryValueExA(k, "Grüße", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  ASSERT_EQ(RegQueryValueExA(k, "Grüße", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "Grüße");
  size = 0;
  ASSERT_EQ(RegQueryValueExW(key_, u"Grüße", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);

  // A writes are stored as UTF-16; a multi-string keeps its inner terminators.
  const char multi[] = "één\0twee\0";
  ASSERT_EQ(RegSetValueExA(k, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                           sizeof multi),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(key_, u"list"), Wsz(u"één") + Wsz(u"twee") + std::string(2, '\0'));
  char buf[32];
  size = sizeof buf;
  ASSERT_EQ(RegGetValueA(k, nullptr, "List", RRF_RT_REG_MULTI_SZ, nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(buf, size), std::string(multi, sizeof multi));

  // Enumerated names are counted in bytes of UTF-8.
  char name[8];
  DWORD len = 6;  // "Grüße" needs 7 + 1
  DWORD index = 0;
  for (; index < 2; ++index) {
    len = 6;
    if (RegEnumValueA(k, index, name, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_MORE_DATA)
      break;
  }
  ASSERT_LT(index, 2u);
  len = 8;
  EXPECT_EQ(RegEnumValueA(k, index, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(len, 7u);
  DWORD max_name = 0, max_len = 0;
  ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &max_name, &max_len, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(max_name, 7u);
  EXPECT_EQ(max_len, sizeof multi);
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &max_name, &max_len, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(max_name, 5u);
  EXPECT_EQ(max_len, 20u);  // "één\0twee\0\0" in UTF-16
  RegCloseKey(k);
}

TEST_F(Registry, AccessRightsOfHandles) {
  HKEY ro;
  ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(ro, u"x", 0, REG_NONE, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(ro, u"x"), ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExW(ro, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(ro);
  HKEY wo;
  ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_SET_VALUE, &wo), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(wo, u"x", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(wo, u"x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(wo);
  DWORD disposition = 0;
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExW(key_, u"Fresh", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(k);
  ASSERT_EQ(
      RegCreateKeyExW(key_, u"fresh", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyExW(key_, u"\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(key_, std::u16string(256, u'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, KEY_READ, &k),
            ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ClassesRootMergesUserOverMachine) {
  HKEY m = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  HKEY u = Create(HKEY_CURRENT_USER, u"Software\\Classes");
  HKEY k = Create(m, u".tif");
  Set(k, nullptr, REG_SZ, Wsz(u"machine"));
  Set(k, u"Content Type", REG_SZ, Wsz(u"image/tiff"));
  RegCloseKey(k);
  k = Create(u, u".TIF");
  Set(k, nullptr, REG_SZ, Wsz(u"user"));
  RegCloseKey(k);
  RegCloseKey(Create(m, u".png"));
  RegCloseKey(Create(u, u".pcx"));

  // Reads prefer the user's classes and fall back to the machine's.
  HKEY cr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".tif", 0, KEY_READ, &cr), ERROR_SUCCESS);
  EXPECT_EQ(Query(cr, nullptr), Wsz(u"user"));
  EXPECT_EQ(Query(cr, u"content type"), Wsz(u"image/tiff"));
  DWORD values = 0;
  RegQueryInfoKeyW(cr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  EXPECT_EQ(values, 2u);
  RegCloseKey(cr);

  // Enumeration merges both, sorted, each name once.
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[16];
    DWORD len = 16;
    if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, len);
  }
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], u".pcx");
  EXPECT_EQ(names[1], u".png");
  EXPECT_TRUE(names[2] == u".tif" || names[2] == u".TIF");

  // Writes land in the machine's classes, also for a key only the user has.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{1}", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &cr, nullptr),
            ERROR_SUCCESS);
  Set(cr, u"Server", REG_SZ, Wsz(u"tslcore"));
  RegCloseKey(cr);
  EXPECT_EQ(Query(m, u"CLSID\\{1}"), "<missing>");
  HKEY check;
  ASSERT_EQ(RegOpenKeyExW(m, u"CLSID\\{1}", 0, KEY_READ, &check), ERROR_SUCCESS);
  EXPECT_EQ(Query(check, u"Server"), Wsz(u"tslcore"));
  RegCloseKey(check);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".pcx", 0, KEY_ALL_ACCESS, &cr), ERROR_SUCCESS);
  Set(cr, u"Kind", REG_SZ, Wsz(u"picture"));
  RegCloseKey(cr);
  ASSERT_EQ(RegOpenKeyExW(m, u".pcx", 0, KEY_READ, &check), ERROR_SUCCESS);
  EXPECT_EQ(Query(check, u"Kind"), Wsz(u"picture"));
  RegCloseKey(check);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(m, u"CLSID", 0, KEY_READ, &check), ERROR_FILE_NOT_FOUND);
  RegCloseKey(m);
  RegCloseKey(u);
}

// Hive connections live as long as their process, so the WAL must be checkpointed as it
// grows: otherwise each process that opens the hive rebuilds its index from up to 1,000 frames.
TEST_F(Registry, ManyWritesKeepTheWalShort) {
  const std::string wal = win::RegistryHivePath(key_) + "-wal";
  for (int i = 0; i < 300; ++i) {
    const std::u16string name = u"Value" + win::Utf8ToUtf16(std::to_string(i));
    Set(key_, name.c_str(), REG_BINARY, std::string(3000, static_cast<char>(i)));
  }
  struct stat st {};
  ASSERT_EQ(stat(wal.c_str(), &st), 0) << wal;
  // A frame is a 4 KB page and its 24-byte header; each write above adds at least one.
  EXPECT_LE(st.st_size, 80 * 4120) << "frames: " << st.st_size / 4120;
  EXPECT_EQ(Query(key_, u"Value0"), std::string(3000, '\0'));
  EXPECT_EQ(Query(key_, u"Value299"), std::string(3000, static_cast<char>(299)));
}

TEST_F(Registry, UsersHoldDefaultAndTheCallersHive) {
  Set(key_, u"Mine", REG_DWORD, std::string(4, '\2'));
  // The hive appears under the SID of the caller's own token.
  alignas(8) BYTE user[64];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(GetCurrentProcessToken(), TokenUser, user, sizeof user, &size));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text));
  std::u16string sid = text;
  LocalFree(text);
  EXPECT_EQ(win::Utf16ToUtf8(sid), win::RegistryUserSid(geteuid()));
  HKEY k;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_USERS, (sid + u"\\Software\\Norvane\\Tessaline").c_str(), 0, KEY_READ, &k),
      ERROR_SUCCESS);
  EXPECT_EQ(Query(k, u"Mine"), std::string(4, '\2'));
  EXPECT_EQ(win::RegistryHivePath(k), win::RegistryHivePath(HKEY_CURRENT_USER));
  RegCloseKey(k);

  ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, u".DEFAULT\\Software\\Norvane\\Sluicegate", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(win::RegistryHivePath(k), root_.path() + "/registry/default.db");
  RegCloseKey(k);
  EXPECT_EQ(win::RegistryHivePath(HKEY_LOCAL_MACHINE), root_.path() + "/registry/machine.db");
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_USERS, u"Stranger", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_ACCESS_DENIED);
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[80];
    DWORD len = 80;
    if (RegEnumKeyExW(HKEY_USERS, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, len);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u".DEFAULT", sid}));
}

}  // namespace
