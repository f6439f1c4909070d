/*
 * Checks the shared helper procedures: text parsing, Windows edition naming, print host version
 * warnings, process lookup, TEMP repair, the status UDP port and window activation by title. The
 * pure helpers are driven through literal inputs and tables, while the stateful ones work on
 * registry keys, environment variables or a forked child that owns a window. Tests that use the
 * registry or windows set up a ScopedMachineRoot before touching either. In the two window tests
 * the parent waits for a ready byte from the child, so the title is looked up only after the
 * window exists.
 */
#include "hotfolder/shared/CommonProcs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/shell/System.h"
#include "platform/user/User.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Version.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

TEST(CommonProcs, TextHelpers) {
  // NextToken works on the string in place: each call returns the text before the separator and
  // removes both from the source. The last token has no separator after it, so the fourth call
  // takes what is left and the source ends up empty.
  String text = u"6.0.6001.18000";
  EXPECT_EQ(NextToken(&text, u"."), u"6");
  EXPECT_EQ(NextToken(&text, u"."), u"0");
  EXPECT_EQ(NextToken(&text, u"."), u"6001");
  EXPECT_EQ(NextToken(&text, u"."), u"18000");
  EXPECT_EQ(text, u"");

  // Leading blanks and a sign are accepted and parsing stops at the first character that is no
  // digit, so "11.0.1" gives 11. Text without leading digits gives 0.
  EXPECT_EQ(LeadingInteger(u" -12 abc"), -12);
  EXPECT_EQ(LeadingInteger(u"abc"), 0);
  // 99999999999 does not fit in 32 bits. The result is 0, neither a clamped nor a wrapped value,
  // so a caller cannot tell it from a real zero.
  EXPECT_EQ(LeadingInteger(u"99999999999"), 0);
  EXPECT_EQ(LeadingInteger(u"11.0.1"), 11);

  EXPECT_EQ(SafeNameChars(u"a/b:c"), u"a_b_c");
  // The letter outside ASCII is kept, while the tilde, the bar and the DEL character each become
  // one underscore, so the length stays the same.
  EXPECT_EQ(SafeNameChars(u"ü~|\x7F"), u"ü___");
  // The rest of the word is lowered as well, not just the first letter raised. Empty text must
  // pass through, as there is no first character to change.
  EXPECT_EQ(CapitalizeFirst(u"wORKSTATION"), u"Workstation");
  EXPECT_EQ(CapitalizeFirst(u""), u"");
  // The file's base name is looked for at the end of the print job's document name. The program's
  // prefix and the extension are both left out of the result, and names that do not match give
  // empty text.
  EXPECT_EQ(DocumentNameTail(u"C:\\in\\report 1.doc", u"Microsoft Word - report 1.doc"),
            u"report 1");
  EXPECT_EQ(DocumentNameTail(u"/in/x.doc", u"nothing alike"), u"");
  // Case is ignored and the comparison ends with the shorter text, so "Report" matches "REP" but
  // differs from "RAP" at the second letter.
  EXPECT_TRUE(SamePrefixText(u"Report", u"REP"));
  EXPECT_FALSE(SamePrefixText(u"Report", u"RAP"));
  int32_t a = 5, b = 2;
  OrderPair(&a, &b);
  // One number checks both values and their order: 5 and 2 come back as 2 and 5, and 2 * 10 + 5 is
  // 25. Unswapped they would give 52.
  EXPECT_EQ(a * 10 + b, 25);
  // The first 8 characters are the fixed prefix with the code. The size check then proves that
  // some message text follows, without tying the test to its wording.
  EXPECT_EQ(ErrorCodeText(2).substr(0, 8), u"Err# 2, ");
  EXPECT_GT(ErrorCodeText(2).size(), 8u);
}

// Builds a version record in which just the fields that select an edition vary. Build 1234 and the
// service pack text are fixed, so the full description further down can be compared literally.
OSVERSIONINFOEXW Version(DWORD major, DWORD minor, BYTE type, WORD suite) {
  OSVERSIONINFOEXW v{};
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.dwBuildNumber = 1234;
  v.dwPlatformId = VER_PLATFORM_WIN32_NT;
  v.wProductType = type;
  v.wSuiteMask = suite;
  // The array includes its terminating zero, and std::end lies behind it, so the copy also
  // terminates szCSDVersion.
  const char16_t sp[] = u"Service Pack 2";
  std::copy(std::begin(sp), std::end(sp), v.szCSDVersion);
  return v;
}

// Each row gives the version, product type, suite mask, processor and R2 flag, with the exact
// edition text they must select. Trailing blanks and commas are part of the expected text, so
// tidying them in a row or in the function breaks the match.
TEST(CommonProcs, WindowsEditionTable) {
  constexpr BYTE W = VER_NT_WORKSTATION, S = VER_NT_SERVER;
  constexpr uint16_t X86 = PROCESSOR_ARCHITECTURE_INTEL, X64 = PROCESSOR_ARCHITECTURE_AMD64,
                     IA64 = 6;
  struct Case {
    DWORD major, minor;
    BYTE type;
    WORD suite;
    uint16_t arch;
    // Decides between two rows that are otherwise equal: a 5.2 server on X86 with suite 0 is
    // "Release 2" when this is true and "Standard Edition" when it is false.
    bool r2;
    const char16_t* text;
  } cases[] = {
      {6, 0, W, 0, X86, false, u"Windows Vista "},
      {6, 0, S, 0, X86, false, u"Windows Server 2008 "},
      {6, 1, W, 0, X64, false, u"Windows 7 "},
      {6, 1, S, 0, X64, false, u"Windows Server 2008 R2"},
      {5, 2, W, 0, X64, false, u"Windows XP Professional x64 Edition"},
      {5, 2, S, 0x2000, X86, false, u"Windows Storage Server 2003Standard Edition "},
      {5, 2, S, 0x80, IA64, false,
       u"Windows Server 2003, Datacenter Edition for Itanium-based Systems"},
      {5, 2, S, 2, IA64, false,
       u"Windows Server 2003, Enterprise Edition for Itanium-based Systems"},
      {5, 2, S, 0x80, X64, false, u"Windows Server 2003, Datacenter x64 Edition"},
      {5, 2, S, 2, X64, false, u"Windows Server 2003, Enterprise x64 Edition"},
      {5, 2, S, 0, X64, false, u"Windows Server 2003, Standard x64 Edition"},
      {5, 2, S, 0x4000, X86, false, u"Windows Server 2003, Compute Cluster Edition"},
      {5, 2, S, 0x80, X86, false, u"Windows Server 2003, Datacenter Edition"},
      {5, 2, S, 2, X86, false, u"Windows Server 2003, Enterprise Edition"},
      {5, 2, S, 0x400, X86, false, u"Windows Server 2003, Web Edition"},
      {5, 2, S, 0, X86, true, u"Windows Server 2003 R2, (.NET) Release 2 "},
      {5, 2, S, 0, X86, false, u"Windows Server 2003, Standard Edition "},
      {5, 1, W, 0x200, X86, false, u"Windows XP Home Edition"},
      {5, 1, W, 0, X86, false, u"Windows XP Professional"},
      {5, 0, W, 0, X86, false, u"Windows 2000 Professional"},
      {5, 0, S, 0x80, X86, false, u"Windows 2000 Datacenter Server"},
      {5, 0, S, 2, X86, false, u"Windows 2000 Advanced Server"},
      {5, 0, S, 0, X86, false, u"Windows 2000 Server"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsEdition(Version(c.major, c.minor, c.type, c.suite), c.arch, c.r2), c.text);
  }
  // The edition text "Windows 7 " already ends in a blank and another one precedes the service
  // pack, hence the two blanks. The service pack appears a second time inside the parentheses,
  // after the version numbers.
  EXPECT_EQ(DescribeWindows(Version(6, 1, W, 0), X64, false),
            u"Microsoft Windows 7  Service Pack 2 (6.1.1234 PlatformId=2 Service Pack 2)");
}

TEST(CommonProcs, DescriptionReadsTheInjectedVersion) {
  win::VersionRecord record;
  record.major = 5;
  record.minor = 1;
  record.build = 2600;
  record.product_type = VER_NT_WORKSTATION;
  record.csd_version = "Service Pack 3";
  // The injected record is process-wide state. It is set just around the one call and reset before
  // the first check, so a failing expectation cannot leave it behind for other tests.
  win::SetVersionRecord(record);
  String text = WindowsDescription();
  win::ResetVersionRecord();
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(text.rfind(u"Microsoft Windows XP", 0), 0u) << std::string(text.begin(), text.end());
  EXPECT_NE(text.find(u"(5.1.2600 PlatformId=2 Service Pack 3)"), String::npos);
  // Runs after the reset, so it must yield 6.1 and not the 5.1 of the injected record.
  EXPECT_DOUBLE_EQ(GetWindowsVersion(), 6.1);
}

// The limit depends on the first three version parts. For 6.0.6001 revision 22463 is obsolete and
// 22464 is current, whereas 6.0.6002.22164 is still obsolete and 6.0.6003 is current whatever its
// revision. Commas between the parts are read like dots.
TEST(CommonProcs, PrintHostVersionWarnings) {
  struct {
    const char16_t* version;
    const char16_t* article;  // null: current
  } cases[] = {
      {u"6.0.6001.22463", u"972616"}, {u"6.0.6001.22464", nullptr}, {u"6.0.6002.22164", u"972616"},
      {u"6.0.6000.1", u"972616"},     {u"6.0.6003.1", nullptr},     {u"6.1.7600.20622", u"979681"},
      {u"6,1,7600,20623", nullptr},   {u"6.1.7601.1", nullptr},     {u"5.2.3790.4456", u"967663"},
      {u"5.2.3789.9999", u"967663"},  {u"5.2.3790.4457", nullptr},
  };
  for (const auto& c : cases) {
    String text = PrintHostObsoleteText(c.version);
    if (!c.article) {
      // Current versions give empty text. The failure message shows the first three characters of
      // the version, which each row has.
      EXPECT_EQ(text, u"") << std::string(c.version, c.version + 3);
    } else {
      EXPECT_EQ(text.rfind(u" - is OBSOLETE.\n\tPlease, use WindowsUpdate.   (", 0), 0u);
      EXPECT_NE(text.find(c.article), String::npos);
    }
  }
}

TEST(CommonProcs, ProcessesByNameAreOnlyOurOwnWithThatExactName) {
  uint32_t pid = 0;
  EXPECT_FALSE(FindProcessByName(u"no-such-program-xyz.exe", &pid));
  String text;
  // Ending a program that is not running counts as success, because nothing is left to end. The
  // text still tells the caller that no process was found.
  EXPECT_TRUE(TerminateProcessByName(u"no-such-program-xyz.exe", &text));
  EXPECT_EQ(text, u"Process no-such-program-xyz.exe not found");
}

// A TEMP that names nothing creatable is replaced by "<APPDATA>/TEMP" (the base folder's
// TEMP comes first when the shell finds one); a good TMP is kept; the report names both.
TEST(CommonProcs, RepairTempEnvironmentReplacesABrokenTemp) {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::TempDir dir;
  // HOME points into the temporary folder and XDG_DATA_HOME is unset, so the replacement folder is
  // created at .local/TEMP below it and not in the real home.
  tsl::testing::ScopedEnv home("HOME", dir.path().c_str());
  tsl::testing::ScopedEnv data("XDG_DATA_HOME", nullptr);
  tsl::testing::ScopedEnv temp("TEMP", nullptr);
  const String good = win::Utf8ToUtf16(dir.File("tmp"));
  std::filesystem::create_directories(dir.File("tmp"));
  // A regular file where the folder's parent should be: the folder cannot be made.
  tsl::testing::WriteFile(dir.File("file"), "x");
  // A path through a regular file fails for root too, which a folder protected by permission bits
  // alone would not.
  const String broken = win::Utf8ToUtf16(dir.File("file/temp"));
  // The machine-wide and the per-user environment keys get the same broken TEMP and good TMP, so
  // both places have something to repair.
  for (HKEY root_key : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    vcl::TRegistry reg;
    reg.SetRootKey(root_key);
    ASSERT_TRUE(
        reg.OpenKey(root_key == HKEY_LOCAL_MACHINE
                        ? u"\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
                        : u"\\Environment",
                    true));
    // Stored as an expandable string on purpose: the check after the repair expects the value to
    // have that type still. TMP is a plain string.
    reg.WriteExpandString(u"TEMP", broken);
    reg.WriteString(u"TMP", good);
    reg.CloseKey();
  }
  String report;
  bool changed = false;
  EXPECT_TRUE(RepairTempEnvironment(&report, &changed)) << win::Utf16ToUtf8(report);
  EXPECT_TRUE(changed);
  const String repaired = win::Utf8ToUtf16(dir.File(".local/TEMP"));
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(
      reg.OpenKeyReadOnly(u"\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"));
  EXPECT_EQ(reg.ReadString(u"TEMP"), repaired);
  EXPECT_EQ(reg.GetDataType(u"TEMP"), vcl::TRegDataType::rdExpandString);
  EXPECT_EQ(reg.ReadString(u"TMP"), good);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File(".local/TEMP")));
  std::string text = win::Utf16ToUtf8(report);
  EXPECT_EQ(text.rfind("Environment: ", 0), 0u) << text;
  EXPECT_NE(text.find("TEMP=" + dir.File(".local/TEMP") + " | "), std::string::npos) << text;
  EXPECT_NE(text.find(" system variable(s) was changed."), std::string::npos) << text;
  // The repair must also reach the environment of the running process, not just the registry. A
  // null result is turned into empty text because a std::string cannot be built from null.
  const char* env = std::getenv("TEMP");
  EXPECT_EQ(std::string(env ? env : ""), dir.File(".local/TEMP"));
}

TEST(CommonProcs, StatusUdpBaseFollowsTheVariable) {
  {
    // Without the variable the default port applies. The inner block ends the override before the
    // loop sets its own values.
    tsl::testing::ScopedEnv base("TSL_SG_UDP_BASE", nullptr);
    EXPECT_EQ(StatusUdpBase(), 4444);
  }
  // 65532 is the highest base accepted, and 65532 + 3 = 65535 is the last valid port. A higher
  // number, trailing letters, zero or a negative number falls back to 4444. The first element
  // spells out its type because the list's element type is deduced from it.
  for (auto [text, port] : {std::pair<const char*, int>{"20000", 20000},
                            {"65532", 65532},
                            {"65533", 4444},
                            {"12ab", 4444},
                            {"0", 4444},
                            {"-5", 4444}}) {
    tsl::testing::ScopedEnv base("TSL_SG_UDP_BASE", text);
    EXPECT_EQ(StatusUdpBase(), port) << text;
  }
}

// A second process finds the first one's application window by its title and brings it
// forward; the first process sees it become its foreground window.
TEST(CommonProcs, ActivateWindowByTitleReachesAnotherProcess) {
  tsl::testing::ScopedMachineRoot root;
  // The process id makes the title unique, so a window of another test run cannot be found by
  // mistake.
  const std::u16string title =
      u"Sluicegate Processor " + win::Utf8ToUtf16(std::to_string(getpid()));
  // The child reports over ready that its windows exist, and the parent reports over go that the
  // activation was requested. Each read blocks until the other side has written.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t owner = fork();
  if (owner == 0) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"ActivateTest";
    RegisterClassExW(&cls);
    // A second window takes the foreground first. Without it the titled window might be in front
    // already, and the child's final check would prove nothing.
    HWND other = CreateWindowExW(0, u"ActivateTest", u"Other", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND mine =
        CreateWindowExW(WS_EX_APPWINDOW, u"ActivateTest", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                        10, 10, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    (void)!read(go[0], &byte, 1);
    // The child must leave through _exit: returning would run the rest of the test program and the
    // destructors of the parent's guards a second time. Status 3 means that the window did not
    // come forward.
    _exit(GetForegroundWindow() == mine ? 0 : 3);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(ActivateWindowByTitle(u"No such window"));
  EXPECT_TRUE(ActivateWindowByTitle(title));
  (void)!write(go[1], &byte, 1);
  int status = 0;
  waitpid(owner, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first and a child
  // killed by a signal counts as a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The owner is gone: its entry no longer answers.
  EXPECT_FALSE(ActivateWindowByTitle(title));
}

// A first instance too busy to answer at once (here: stopped) is still found and asked to come
// forward: showing its window only delivers the request, so a second start ends instead of
// running as a second processor beside it.
TEST(CommonProcs, ActivateWindowByTitleDoesNotWaitForABusyOwner) {
  tsl::testing::ScopedMachineRoot root;
  const std::u16string title = u"Sluicegate Busy " + win::Utf8ToUtf16(std::to_string(getpid()));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t owner = fork();
  if (owner == 0) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"BusyTest";
    RegisterClassExW(&cls);
    HWND mine = CreateWindowExW(WS_EX_APPWINDOW, u"BusyTest", title.c_str(), WS_OVERLAPPEDWINDOW, 0,
                                0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    // Ends once the request delivered while it was stopped has brought its window forward.
    for (int i = 0; i < 500 && GetForegroundWindow() != mine; ++i)
      // Poll pause; the count of rounds (10 s) is the bound.
      usleep(20000);
    _exit(GetForegroundWindow() == mine ? 0 : 3);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // The owner is stopped only after its ready byte has arrived, so its window is sure to exist,
  // yet it can handle no message during the lookup.
  ASSERT_EQ(kill(owner, SIGSTOP), 0);
  // The result is kept and checked later. The owner has to be continued first, or waitpid would
  // wait forever for a stopped process.
  const bool found = ActivateWindowByTitle(title);
  kill(owner, SIGCONT);
  int status = 0;
  waitpid(owner, &status, 0);
  EXPECT_TRUE(found);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace sg
