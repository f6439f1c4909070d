// Resource tables: finding entries by id, "#id" and name, string tables and their bounds.
#include "platform/kernel/Resource.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/Status.h"

namespace {

// One RT_STRING block: 16 counted strings.
std::string StringBlock(const std::u16string (&texts)[16]) {
  std::string out;
  for (const std::u16string& text : texts) {
    // The length goes in low byte first, then the UTF-16 units as they lie in memory: "One"
    // becomes 03 00 and six bytes. An empty text is just 00 00, which keeps the later strings at
    // their slot numbers.
    out.push_back(static_cast<char>(text.size() & 0xFF));
    out.push_back(static_cast<char>(text.size() >> 8));
    out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  }
  return out;
}

TEST(Resource, FindLoadAndStrings) {
  // Nothing is loaded at this address; the value serves as the key that ties the table to the
  // lookups below.
  HMODULE module = reinterpret_cast<HMODULE>(0x710000);
  alignas(2) static const unsigned char png[] = {0x89, 'P', 'N', 'G'};
  static const std::u16string texts[16] = {u"", u"One", u"", u"Three"};
  // The second entry holds a raw pointer into this string, so it must neither change nor go away
  // while the table is in use.
  static const std::string block = StringBlock(texts);
  static const unsigned char truncated[] = {0x10, 0x00, 'x', 0};  // claims 16 characters
  // Type 6 is RT_STRING. Its entry ids are block numbers: block 1 holds string ids 0 to 15 and
  // block 2 holds 16 to 31.
  win::ResourceEntry entries[] = {
      {u"PNG", 0, nullptr, 101, 0, png, sizeof png},
      {nullptr, 6, nullptr, 1, 0, reinterpret_cast<const unsigned char*>(block.data()),
       block.size()},
      {nullptr, 6, nullptr, 2, 0, truncated, sizeof truncated},
  };
  ASSERT_TRUE(win::RegisterResources(module, entries, 3));

  for (LPCWSTR type : {static_cast<LPCWSTR>(u"PNG"), static_cast<LPCWSTR>(u"png")}) {
    for (LPCWSTR name : {MAKEINTRESOURCEW(101), static_cast<LPCWSTR>(u"#101")}) {
      HRSRC found = FindResourceW(module, name, type);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(SizeofResource(module, found), sizeof png);
      EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, found)), png, sizeof png), 0);
    }
  }
  // A missing type and a missing name give different errors: 101 exists, but only under PNG, so
  // asking for it as a bitmap fails on the type. "#99999" does not fit a 16-bit id and must not
  // wrap round to some other entry.
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    DWORD error;
  } cases[] = {{MAKEINTRESOURCEW(102), u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
               {MAKEINTRESOURCEW(101), RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
               {u"#99999", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindResourceW(module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A module without a table has its own error, distinct from a missing type or name.
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(0x720000), MAKEINTRESOURCEW(1), RT_RCDATA),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  // An HRSRC of no table is refused rather than read.
  int other = 0;
  EXPECT_EQ(LoadResource(module, reinterpret_cast<HRSRC>(&other)), nullptr);

  char16_t buffer[8];
  // String 3 is looked up in block 3 / 16 + 1 = 1, slot 3 % 16 = 3. The result counts characters
  // without the terminator.
  EXPECT_EQ(LoadStringW(module, 3, buffer, 8), 5);
  EXPECT_EQ(std::u16string(buffer), u"Three");
  EXPECT_EQ(LoadStringW(module, 3, buffer, 3), 2);  // cut and terminated
  EXPECT_EQ(std::u16string(buffer), u"Th");
  LPCWSTR direct = nullptr;
  // With a size of 0 the buffer argument is taken as the address of a pointer, which is set to the
  // string inside the block. That string has no terminator, so the returned length must be used to
  // read it.
  EXPECT_EQ(LoadStringW(module, 1, reinterpret_cast<LPWSTR>(&direct), 0), 3);
  EXPECT_EQ(std::u16string(direct, 3), u"One");
  char utf8[8];
  EXPECT_EQ(LoadStringA(module, 1, utf8, 8), 3);
  EXPECT_STREQ(utf8, "One");
  EXPECT_EQ(LoadStringW(module, 2, buffer, 8), 0);  // empty slot
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // String 16 is slot 0 of block 2. Its count asks for 32 bytes where only two follow, so the load
  // must fail instead of reading on.
  EXPECT_EQ(LoadStringW(module, 16, buffer, 8), 0);  // count past the block's end
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

  win::UnregisterResources(module);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(101), u"PNG"), nullptr);
}

}  // namespace
