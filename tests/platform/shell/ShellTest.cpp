// Special folders from a fake home, temporary names, environment defaults, the open verb's
// recorder and system information.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/shell/Environment.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/shell/ShellExecute.h"
#include "platform/shell/ShellItems.h"
#include "platform/shell/System.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ScopedEnv;
using tsl::testing::TempDir;

// Turns a failure into the text "<failed>", so a test can compare success and failure with the
// same EXPECT_EQ. The buffer is read only on success, as it starts out uninitialised.
std::string Folder(int csidl) {
  char16_t path[MAX_PATH];
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? win::Utf16ToUtf8(path) : "<failed>";
}

// For a value that does not fit, the call returns the size needed instead of the length copied, so
// n >= 512 means the buffer holds no usable text. An empty value also gives n == 0 and reads as
// "<unset>" here.
std::string Env(const char16_t* name) {
  char16_t value[512];
  DWORD n = GetEnvironmentVariableW(name, value, 512);
  return n == 0 || n >= 512 ? "<unset>" : win::Utf16ToUtf8(std::u16string(value, n));
}

TEST(Folders, XdgFoldersFromAFakeHome) {
  TempDir home;
  tsl::testing::ScopedMachineRoot root;
  ScopedEnv h("HOME", home.path().c_str());
  // With both XDG variables removed, the defaults below HOME apply, whatever the account running
  // the tests has set.
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  mkdir(home.File(".config").c_str(), 0700);
  // Only two folders are listed: one relative to $HOME and one absolute. Documents is left out on
  // purpose of the checks below, which expect its default name under the home folder.
  tsl::testing::WriteFile(home.File(".config/user-dirs.dirs"),
                          "# written by xdg-user-dirs-update\n"
                          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                          "XDG_PICTURES_DIR=\"/srv/pictures\"\n");
  EXPECT_EQ(Folder(CSIDL_APPDATA), home.File(".config"));
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), home.File(".local/share"));
  EXPECT_EQ(Folder(CSIDL_DESKTOP), home.File("Schreibtisch"));
  EXPECT_EQ(Folder(CSIDL_MYPICTURES), "/srv/pictures");
  EXPECT_EQ(Folder(CSIDL_PERSONAL), home.File("Documents"));
  EXPECT_EQ(Folder(CSIDL_WINDOWS), root.path() + "/windows");
  EXPECT_EQ(Folder(CSIDL_SYSTEM), root.path() + "/system");
  char16_t system[512];
  const UINT length = GetSystemDirectoryW(system, 512);
  EXPECT_EQ(win::NativePath(std::u16string_view(system, length)), root.path() + "/system");
  // On success the returned length leaves out the terminator; for a buffer that is too small it is
  // the size needed, terminator included, hence one more.
  EXPECT_EQ(GetSystemDirectoryW(system, 2), length + 1);
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), root.path() + "/programdata");
  EXPECT_EQ(Folder(0x7E), "<failed>");
  {
    // The variable is asked for again on each call, so a changed value shows at once. The block's
    // end puts the earlier setting back before the next check.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(Folder(CSIDL_APPDATA), "/elsewhere/config");
  }
  // Nothing in this test has made Documents before, and the plain query above succeeds without it.
  // The create flag must put it on disk, which the stat confirms.
  EXPECT_EQ(Folder(CSIDL_PERSONAL | CSIDL_FLAG_CREATE), home.File("Documents"));
  struct stat st;
  EXPECT_EQ(stat(home.File("Documents").c_str(), &st), 0);
}

TEST(Folders, TempPathAndTempFileNames) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().c_str());
  char16_t path[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, path);
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(path, n)), tmp.path() + "/");
  EXPECT_EQ(GetTempPathW(2, path), n + 1);  // too small: the size needed

  char16_t name[MAX_PATH];
  // A unique number of 0 asks the call to choose one and to create the file. Only the first three
  // characters of the prefix count, so "tslx" gives a name that starts with "tsl".
  UINT first = GetTempFileNameW(win::Utf8ToUtf16(tmp.path()).c_str(), u"tslx", 0, name);
  ASSERT_NE(first, 0u);
  std::string created = win::Utf16ToUtf8(name);
  EXPECT_EQ(access(created.c_str(), F_OK), 0);
  EXPECT_TRUE(created.starts_with(tmp.path() + "/tsl"));
  EXPECT_TRUE(created.ends_with(".TMP"));
  // The first file still exists, so its number is taken and another must be chosen.
  UINT second = GetTempFileNameW(win::Utf8ToUtf16(tmp.path()).c_str(), u"tslx", 0, name);
  EXPECT_NE(second, first);
  // A number other than 0 is used as it is, in hexadecimal: 0x1F becomes "1F" after the prefix
  // "ab". The folder need not exist, and the name comes back in native form without the drive.
  EXPECT_EQ(GetTempFileNameW(u"C:\\folder\\", u"ab", 0x1F, name), 0x1Fu);
  EXPECT_EQ(win::Utf16ToUtf8(name), "/folder/ab1F.TMP");
}

TEST(Environment, DefaultsCaseAndExpansion) {
  tsl::testing::ScopedMachineRoot root;
  TempDir tmp;
  // TEMP and TMP are both removed so that their values below can only come from TMPDIR.
  ScopedEnv t1("TEMP", nullptr);
  ScopedEnv t2("TMP", nullptr);
  ScopedEnv t3("TMPDIR", tmp.path().c_str());
  ScopedEnv t4("USERNAME", nullptr);
  ScopedEnv t5("COMPUTERNAME", nullptr);
  ScopedEnv t6("SYSTEMROOT", nullptr);
  EXPECT_EQ(Env(u"TEMP"), tmp.path());
  EXPECT_EQ(Env(u"tmp"), tmp.path());
  EXPECT_EQ(Env(u"SystemDrive"), "/");
  EXPECT_EQ(Env(u"SYSTEMROOT"), root.path());
  EXPECT_EQ(Env(u"USERPROFILE"), getenv("HOME"));
  // The account name of the identity this process runs as.
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(Env(u"USERNAME"), account->pw_name);
  std::string computer = Env(u"COMPUTERNAME");
  // A NetBIOS computer name has at most 15 characters and is written in upper case, so a longer or
  // lower-case host name has to be adapted.
  EXPECT_LE(computer.size(), 15u);
  for (char c : computer)
    EXPECT_FALSE(c >= 'a' && c <= 'z');
  // The file is written after the name was already queried once, so the next query must read it
  // anew and drop the newline.
  tsl::testing::WriteFile(root.path() + "/computer-name", "SECONDPC\n");
  EXPECT_EQ(Env(u"COMPUTERNAME"), "SECONDPC");

  ASSERT_TRUE(SetEnvironmentVariableW(u"TSL_SHELL_TEST", u"v\u00e4lue"));
  EXPECT_EQ(Env(u"tsl_shell_test"), "v\xc3\xa4lue");
  char16_t small[3];
  // The value has five UTF-16 units, as the accented letter is one unit though two bytes in UTF-8.
  // With the terminator that makes 6, which is reported because three do not suffice.
  EXPECT_EQ(GetEnvironmentVariableW(u"TSL_SHELL_TEST", small, 3), 6u);
  ASSERT_TRUE(SetEnvironmentVariableW(u"TSL_SHELL_TEST", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"TSL_SHELL_TEST", small, 3), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  SetEnvironmentVariableW(u"TSL_A", u"x");
  char16_t out[256];
  // Both spellings of TSL_A become "x", the unknown variable keeps its percent signs, and "%%"
  // stays doubled rather than shrinking to one.
  const char16_t* source = u"%TSL_A%\\%tsl_a%-%NO_SUCH_VAR%-100%%-%TEMP%";
  // The first call only measures. The second must return the same count, as both include the
  // terminator.
  DWORD needed = ExpandEnvironmentStringsW(source, nullptr, 0);
  ASSERT_EQ(ExpandEnvironmentStringsW(source, out, 256), needed);
  EXPECT_EQ(win::Utf16ToUtf8(out), "x\\x-%NO_SUCH_VAR%-100%%-" + tmp.path());
  // The variable belongs to the whole process and would otherwise be visible to later tests.
  SetEnvironmentVariableW(u"TSL_A", nullptr);
}

TEST(ShellExecute, RecordsOpenAndRefusesOtherVerbs) {
  TempDir dir;
  tsl::testing::WriteFile(dir.File("out.pdf"), "%PDF");
  win::SetShellExecuteRecording(true);
  const std::u16string file = win::Utf8ToUtf16(dir.File("out.pdf"));
  // ShellExecuteW returns a number dressed as a handle: above 32 means success, while lower values
  // such as SE_ERR_FNF are error codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, u"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
            32);
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"https://example.org/a b",
                                                    nullptr, nullptr, SW_SHOW)),
            32);
  SHELLEXECUTEINFOW info = {};
  // The structure's size has to be filled in before the call, as it tells which layout the caller
  // uses.
  info.cbSize = sizeof(info);
  info.lpVerb = u"explore";
  std::u16string folder = win::Utf8ToUtf16(dir.path());
  info.lpFile = folder.c_str();
  EXPECT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, u"print", file.c_str(), nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, u"open", u"C:\\no\\such.pdf", nullptr, nullptr, 1)),
            SE_ERR_FNF);
  auto records = win::TakeShellExecuteRecords();
  win::SetShellExecuteRecording(false);
  // Five calls were made, but the refused verb and the missing file leave no record. The call with
  // a null verb is the second record and appears as "open".
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].argv, (std::vector<std::string>{"xdg-open", dir.File("out.pdf")}));
  EXPECT_EQ(records[1].verb, "open");
  EXPECT_EQ(records[1].argv[1], "https://example.org/a b");  // one argument, no shell
  EXPECT_EQ(records[2].verb, "explore");
}

TEST(System, DiskMemoryAndProcessor) {
  ULARGE_INTEGER avail, total, free_bytes;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"/", &avail, &total, &free_bytes));
  EXPECT_GT(total.QuadPart, 0u);
  // Space available to the caller can be less than the free space, because of quotas or blocks
  // reserved for root.
  EXPECT_LE(avail.QuadPart, free_bytes.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"/no/such/folder", &avail, nullptr, nullptr));
  MEMORYSTATUSEX memory = {};
  // dwLength is still 0 here, and the call must refuse a structure whose size was not set.
  EXPECT_FALSE(GlobalMemoryStatusEx(&memory));
  memory.dwLength = sizeof(memory);
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_GT(memory.ullTotalPhys, 0u);
  EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
  EXPECT_LE(memory.dwMemoryLoad, 100u);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The allocation granularity is a fixed 64 KiB as on Windows, whereas the page size follows the
  // host.
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

}  // namespace

// Combining a folder's absolute id with a child's relative one: the child's entries follow the
// parent's, and malformed input on either side gives nothing.
TEST(ShellItems, ILCombineJoinsWellFormedListsOnly) {
  using Bytes = std::vector<uint8_t>;
  const Bytes home = shell::MakeItemIdList({"home"});
  const Bytes docs = shell::MakeItemIdList({"home", "docs"});
  const Bytes child = shell::MakeItemIdList({"out"});
  const Bytes two = shell::MakeItemIdList({"a", "b"});
  struct Case {
    const char* name;
    Bytes parent, child;
    bool ok;
    std::vector<std::string> names;
  };
  // An entry is a two-byte size, low byte first, that counts itself, followed by the name; a size
  // of 0 ends the list. So {4, 0, 'o', 'u'} is a whole entry with no terminator, {9, 0, 'o', 0, 0}
  // claims nine bytes where five exist, and a size of 2 leaves no room for a name.
  const Case cases[] = {
      {"under a folder", docs, child, true, {"home", "docs", "out"}},
      {"two entries", home, two, true, {"home", "a", "b"}},
      {"desktop as empty parent", {}, home, true, {"home"}},
      {"desktop terminator only", {0, 0}, home, true, {"home"}},
      {"unknown root", {}, child, false, {}},
      {"child without terminator", home, {4, 0, 'o', 'u'}, false, {}},
      {"child entry past the end", home, {9, 0, 'o', 0, 0}, false, {}},
      {"child entry too short", home, {2, 0, 0, 0}, false, {}},
      {"bytes after the terminator", home, {3, 0, 'o', 0, 0, 7}, false, {}},
      {"parent cut", {6, 0, 'h', 'o'}, child, false, {}},
      {"dot-dot name", home, shell::MakeItemIdList({".."}), false, {}},
      {"slash in a name", home, shell::MakeItemIdList({"a/b"}), false, {}},
  };
  for (const Case& c : cases) {
    // Starts with leftover bytes so that a refused call is seen to clear the output, not merely to
    // leave it alone.
    Bytes combined{1, 2, 3};
    EXPECT_EQ(shell::ILCombine(c.parent, c.child, &combined), c.ok) << c.name;
    std::vector<std::string> names;
    if (c.ok) {
      ASSERT_TRUE(shell::ParseItemIdList(combined.data(), combined.size(), &names)) << c.name;
      EXPECT_EQ(names, c.names) << c.name;
    } else {
      EXPECT_TRUE(combined.empty()) << c.name;
    }
  }
  // Two lists within the size limit whose combination is not.
  const Bytes big_parent =
      shell::MakeItemIdList(std::vector<std::string>(214, std::string(150, 'p')));
  // Dropping the two terminator bytes lets the entries of big_parent follow "root" in one list;
  // left in, they would end the list after the first entry.
  Bytes with_root = shell::MakeItemIdList({"root"});
  with_root.pop_back();
  with_root.pop_back();
  with_root.insert(with_root.end(), big_parent.begin(), big_parent.end());
  ASSERT_LE(with_root.size(), shell::kMaxItemIdListBytes);
  Bytes combined;
  EXPECT_TRUE(shell::ILCombine(with_root, child, &combined));
  // At two size bytes per entry, with_root takes 6 + 214 * 152 + 2 = 32536 bytes. The child "out"
  // adds only 5 and still fits, while a name of 250 characters adds 252, for 32788 in all, and
  // must be refused.
  EXPECT_FALSE(
      shell::ILCombine(with_root, shell::MakeItemIdList({std::string(250, 'c')}), &combined));
}

// A native folder is joined with "/", a Windows-style one with "\"; an absolute name stands
// alone, and a result of MAX_PATH characters or more is refused.
TEST(Path, PathCombineJoinsWithTheFoldersOwnSeparator) {
  struct Case {
    const char16_t* folder;
    const char16_t* file;
    const char16_t* joined;
  };
  // The separator is chosen from the folder alone: a plain "out" has no leading slash and counts
  // as Windows-style. One that is already at the end is not doubled, and an empty folder or file
  // adds none.
  const Case cases[] = {
      {u"/home/u/out", u"doc-001.png", u"/home/u/out/doc-001.png"},
      {u"/home/u/out/", u"doc.png", u"/home/u/out/doc.png"},
      {u"C:\\out", u"doc.png", u"C:\\out\\doc.png"},
      {u"out", u"doc.png", u"out\\doc.png"},
      {u"/home/u", u"/abs/doc.png", u"/abs/doc.png"},
      {u"", u"doc.png", u"doc.png"},
      {u"/home/u", u"", u"/home/u"},
  };
  for (const Case& c : cases) {
    char16_t out[MAX_PATH] = {};
    ASSERT_NE(PathCombineW(out, c.folder, c.file), nullptr) << win::Utf16ToUtf8(c.joined);
    EXPECT_EQ(std::u16string(out), c.joined);
  }
  const std::u16string long_name(MAX_PATH, u'n');
  // The first character is set beforehand, so the check for 0 proves that the failed call emptied
  // the buffer.
  char16_t out[MAX_PATH] = {u'x'};
  EXPECT_EQ(PathCombineW(out, u"/home", long_name.c_str()), nullptr);
  EXPECT_EQ(out[0], 0);
}
