/*
 * Checks the processor's log by writing entries through TProcessorLog into a temporary folder and
 * reading the files back, as raw bytes or as decoded text. SetGeneral comes before the first
 * entry, since it names the files: events go to main.log, while errors, warnings and debug lines
 * go to error.log. Further tests cover rollover, the startup block, entries from several threads
 * at once, and the mail sent for an error.
 */
#include "hotfolder/processor/log/ProcessorLog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include <filesystem>
#include <thread>
#include <vector>

#include "hotfolder/shared/Msg2Send.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

// The time stamp that starts every log entry, "yyyy.mm.dd hh:nn:ss.zzz - "; 0 stands for a digit.
const std::string kStampShape = "0000.00.00 00:00:00.000 - ";

// Checks the shape only: 9999.99.99 99:99:99.999 would pass too. The length test comes first so
// that the loop cannot index past the end of a short text.
bool StartsWithStamp(const std::string& text) {
  if (text.size() < kStampShape.size())
    return false;
  for (size_t i = 0; i < kStampShape.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kStampShape[i] == '0' ? !digit : text[i] != kStampShape[i])
      return false;
  }
  return true;
}

using testing::ReadUtf16File;
using tsl::testing::TempDir;

// Sets only what the tests share; a test that needs a size limit, a debug mask or alerts changes
// its own copy before SetGeneral. The values 3 and 60 reappear in the startup block.
TProcessorLog::General Files(const TempDir& dir) {
  TProcessorLog::General g;
  g.log_file = win::Utf8ToUtf16(dir.File("main.log"));
  g.err_log_file = win::Utf8ToUtf16(dir.File("error.log"));
  g.period = 3;
  g.max_print_time = 60;
  return g;
}

TEST(Log, FileStartsWithABomAndEntriesAreTrimmedAndTimed) {
  TempDir dir;
  TProcessorLog log;
  log.SetGeneral(Files(dir));
  log.LogEvent(u"  abc  ");
  std::string bytes = tsl::testing::ReadFile(dir.File("main.log"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Naming UTF-16LE outright makes iconv keep the byte order mark as a character, so the output
  // starts with its three UTF-8 bytes.
  auto r =
      tsl::testing::RunProgram({"iconv", "-f", "UTF-16LE", "-t", "UTF-8", dir.File("main.log")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The mark takes 3 bytes and the stamp 26, so the text must be longer than 29 bytes for the
  // substr calls below to find an entry.
  ASSERT_GT(r.out.size(), 3 + kStampShape.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(StartsWithStamp(r.out.substr(3))) << r.out;
  EXPECT_EQ(r.out.substr(3 + kStampShape.size()), "abc\r\n");
  // Nothing for empty texts or names.
  log.LogEvent(u"   ");
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("main.log")), bytes);
}

TEST(Log, RollsOverToBakAtTheConfiguredSize) {
  TempDir dir;
  TProcessorLog log;
  auto g = Files(dir);
  g.max_log_kb = 10;
  log.SetGeneral(g);
  tsl::testing::WriteFile(dir.File("error.bak"), "older");
  String long_text(200, u'x');
  // Stops at the first write that takes the file past 10 KB, that is 10 * 1024 = 10240 bytes. The
  // size is acted on at the next write, so error.bak still holds its old text here and is replaced
  // by the "after" entry.
  while (!std::filesystem::exists(dir.File("error.log")) ||
         std::filesystem::file_size(dir.File("error.log")) <= 10240) {
    log.LogWarning(long_text);
  }
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("error.bak")), "older");
  log.LogWarning(u"after");
  std::string bak = tsl::testing::ReadFile(dir.File("error.bak"));
  EXPECT_GT(bak.size(), 10240u);
  EXPECT_EQ(bak.substr(0, 2), "\xFF\xFE");
  std::string fresh = tsl::testing::ReadFile(dir.File("error.log"));
  EXPECT_EQ(fresh.substr(0, 2), "\xFF\xFE");
  EXPECT_LT(fresh.size(), 1024u);
  EXPECT_NE(ReadUtf16File(dir.File("error.log")).find("WARNING: after"), std::string::npos);
}

TEST(Log, StartupBlockComesFirstAndTheMarkerFollowsTheMask) {
  TempDir dir;
  TProcessorLog log;
  log.SetGeneral(Files(dir));
  log.AddStartupLine(u"Microsoft Windows 7");
  log.AddStartupLine(u"WARNING:  \"Acrobat Reader\" is not detected!");
  log.LogError(u"first");
  std::string text = ReadUtf16File(dir.File("error.log"));
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this block. A startup line that already carries WARNING: gets no INFO: in front.
  EXPECT_EQ(
      text.rfind("INFO: Microsoft Windows 7\r\nWARNING:  \"Acrobat Reader\" is not detected!\r\n"
                 "INFO: General Settings: Period=3\r\n"
                 "INFO: General Settings: MaxPrintTime=60\r\n"
                 "INFO: General Settings: ServiceStartType=Manual\r\n",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find(" - first\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\u258C"), std::string::npos);
  EXPECT_EQ(log.TotalErrors(), 1);

  auto g = Files(dir);
  g.debug_mask = 16;
  log.SetGeneral(g);
  log.LogError(u"second");
  text = ReadUtf16File(dir.File("error.log"));
  EXPECT_NE(text.find(" - \u258C\u258C\u258C\u258C\u258C second\r\n"), std::string::npos) << text;
  // First and last match are the same, so the block was written once and a second SetGeneral does
  // not repeat it.
  EXPECT_EQ(text.find("General Settings: Period"), text.rfind("General Settings: Period"));
  EXPECT_TRUE(log.DebugOn(2));
  EXPECT_FALSE(log.DebugOn(0));
  log.LogDebug(0, u"hidden");
  log.LogDebug(2, u"shown");
  text = ReadUtf16File(dir.File("error.log"));
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("DEBUG: shown"), std::string::npos);
}

TEST(Log, ControlCharactersInNamesCannotForgeLines) {
  // CR, LF and DEL each become a backslash, an x and two upper-case hex digits, so a name with a
  // line break stays on one log line.
  EXPECT_EQ(LogSafe(u"a\r\n2026.01.01 00:00:00.000 - forged\x7f.doc"),
            u"a\\x0D\\x0A2026.01.01 00:00:00.000 - forged\\x7F.doc");
}

TEST(Log, ConcurrentEntriesStayWhole) {
  TempDir dir;
  TProcessorLog log;
  log.SetGeneral(Files(dir));
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run; the
    // log is shared by reference on purpose.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) {
        log.LogEvent(u"thread " + vcl::IntToStr(t) + u" entry " + vcl::IntToStr(i) + u" end");
      }
    });
  }
  for (auto& th : threads)
    th.join();
  std::string text = ReadUtf16File(dir.File("main.log"));
  int lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    ASSERT_TRUE(StartsWithStamp(line)) << line;
    int thread = -1;
    int entry = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + kStampShape.size(), "thread %d entry %d", &thread, &entry),
              2)
        << line;
    EXPECT_TRUE(thread >= 0 && thread <= 3) << line;
    // Rebuilding the line from the two parsed numbers catches text from another thread mixed in
    // anywhere, and a lost ending.
    EXPECT_EQ(line.substr(kStampShape.size()),
              "thread " + std::to_string(thread) + " entry " + std::to_string(entry) + " end");
    ++lines;
    start = end + 2;
  }
  // Four threads with 500 entries each; the order between threads is left open.
  EXPECT_EQ(lines, 2000);
}

TEST(Log, ErrorLineGoesOutAsAnAlert) {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::SmtpPeer peer;
  ASSERT_NE(peer.port(), 0);
  TempDir dir;
  TMsg2Send mail;
  mail.SetHost(u"127.0.0.1");
  mail.SetPort(static_cast<uint16_t>(peer.port()));
  mail.SetAuthType(0);
  mail.SetFrom(u"sg@example.test");
  mail.SetRecipients(u"ops@example.test");
  TProcessorLog log;
  auto g = Files(dir);
  g.email_alerts = true;
  log.SetGeneral(g);
  // The log is given a pointer, so mail is declared before it and outlives it.
  log.SetMail(&mail);
  log.LogError(u"Not Converted: broken.pdf");
  ASSERT_TRUE(peer.HasMessage(1));
  // Python's email parser undoes the transfer encoding, so the check sees the text as a reader
  // would.
  auto r = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys, email\nfrom email import policy\n"
       "m = email.message_from_binary_file(open(sys.argv[1],'rb'), policy=policy.default)\n"
       "print(m.get_content())",
       peer.dir() + "/1.eml"});
  EXPECT_NE(r.out.find(" - Not Converted: broken.pdf"), std::string::npos) << r.out;
  std::string text = ReadUtf16File(dir.File("error.log"));
  size_t error = text.find("Not Converted: broken.pdf");
  size_t sent = text.find(" - EMail Message sent.");
  ASSERT_NE(error, std::string::npos);
  ASSERT_NE(sent, std::string::npos) << text;
  // The error is on file before the line that reports its mail.
  EXPECT_LT(error, sent);
}

}  // namespace
}  // namespace sg
