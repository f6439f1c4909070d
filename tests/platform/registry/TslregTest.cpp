// The tslreg tool: adding and querying values, and export, import and export again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

// Drives the built tslreg program as a separate process and checks its exit code and printed text.
// Each command goes through Run, which points it at one of two temporary roots, so what one step
// stores is found by the next through the files under that root. The tests are therefore sequences
// whose order matters. The second root starts empty, which lets a file exported from the first be
// imported where no earlier value could hide a loss.
class Tslreg : public ::testing::Test {
 protected:
  // args is taken by value because the program path and root go in front of it: {"query", key}
  // runs as tslreg --root <root> query <key>.
  ProgramResult Run(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), {tsl::testing::BuiltFile("tslreg"), "--root", root});
    return RunProgram(args);
  }
  tsl::testing::TempDir first_;
  tsl::testing::TempDir second_;
};

TEST_F(Tslreg, AddThenQueryPrintsTheValue) {
  const std::string key = "HKCU\\Software\\Norvane\\Tessaline";
  auto add = Run(first_.path(), {"add", key, "/v", "Log", "/t", "REG_BINARY", "/d", "01000000"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  auto query = Run(first_.path(), {"query", key});
  ASSERT_EQ(query.exit_code, 0) << query.err;
  // The short root name HKCU comes back in full, and a blank line closes the key's block.
  EXPECT_EQ(query.out,
            "HKEY_CURRENT_USER\\Software\\Norvane\\Tessaline\n"
            "    Log    REG_BINARY    01000000\n\n");
  // An existing value is replaced only with /f; bad data is refused.
  EXPECT_NE(Run(first_.path(), {"add", key, "/v", "log", "/t", "REG_DWORD", "/d", "1"}).exit_code,
            0);
  // 0x1FFFFFFFF needs 33 bits, one more than a REG_DWORD holds.
  EXPECT_NE(
      Run(first_.path(), {"add", key, "/v", "N", "/t", "REG_DWORD", "/d", "0x1FFFFFFFF"}).exit_code,
      0);
  // The lower-case "log" must reach the existing value. The query after it still prints "Log", the
  // spelling of the first add.
  ASSERT_EQ(Run(first_.path(), {"add", key, "/v", "log", "/t", "REG_DWORD", "/d", "0x10", "/f"})
                .exit_code,
            0);
  EXPECT_EQ(Run(first_.path(), {"query", key, "/v", "LOG"}).out,
            "HKEY_CURRENT_USER\\Software\\Norvane\\Tessaline\n"
            "    Log    REG_DWORD    0x10\n\n");
  ASSERT_EQ(Run(first_.path(), {"delete", key, "/v", "Log"}).exit_code, 0);
  EXPECT_NE(Run(first_.path(), {"query", key, "/v", "Log"}).exit_code, 0);
}

TEST_F(Tslreg, ExportImportExportIsStable) {
  const std::string key = "HKLM\\Software\\Norvane\\Sluicegate";
  // Each row is the tail of one add command and picks a case that is hard to carry through text:
  // quotes and backslashes, non-ASCII letters, a list split at \0, all 64 bits in use, 60 bytes of
  // binary, and a type with no data.
  const std::vector<std::vector<std::string>> adds = {
      {"/ve", "/d", "default"},
      {"/v", "Quote\"d", "/t", "REG_SZ", "/d", "C:\\In\\ \"x\" Grüße"},
      {"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "pdf\\0doc"},
      {"/v", "Expand", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\out"},
      {"/v", "Big", "/t", "REG_QWORD", "/d", "0x123456789abcdef0"},
      {"/v", "Period", "/t", "REG_DWORD", "/d", "2"},
      {"/v", "Blob", "/t", "REG_BINARY", "/d", std::string(120, 'c')},
      {"/v", "Empty", "/t", "REG_NONE"},
  };
  for (const auto& a : adds) {
    std::vector<std::string> args = {"add", key};
    args.insert(args.end(), a.begin(), a.end());
    auto r = Run(first_.path(), args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // A value two levels down makes the export and the /s query descend into subkeys.
  ASSERT_EQ(Run(first_.path(), {"add", key + "\\Rules\\Invoices", "/v", "PageWidth", "/t",
                                "REG_DWORD", "/d", "2100"})
                .exit_code,
            0);
  const std::string a = first_.File("a.reg");
  const std::string b = first_.File("b.reg");
  auto exp = Run(first_.path(), {"export", key, a});
  ASSERT_EQ(exp.exit_code, 0) << exp.err;
  auto imp = Run(second_.path(), {"import", a});
  ASSERT_EQ(imp.exit_code, 0) << imp.err;
  // b.reg lies in the first directory but is exported from the second root; equal files need the
  // same order of keys and values from both.
  ASSERT_EQ(Run(second_.path(), {"export", key, b}).exit_code, 0);
  EXPECT_EQ(tsl::testing::ReadFile(a), tsl::testing::ReadFile(b));
  // Comparing the files alone would miss a value that export leaves out, as it would be absent
  // from both; the query would still show it in the first root.
  EXPECT_EQ(Run(first_.path(), {"query", key, "/s"}).out,
            Run(second_.path(), {"query", key, "/s"}).out);

  // Malformed files are refused with the line that is wrong.
  tsl::testing::WriteFile(first_.File("bad.reg"),
                          "Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\X]\r\n"
                          "\"v\"=hex:0g\r\n");
  auto bad = Run(second_.path(), {"import", first_.File("bad.reg")});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find(":4:"), std::string::npos) << bad.err;
}

}  // namespace
