/*
 * Runs the built sgtool as a child process and judges it by exit code, output and what it leaves
 * behind. Mail settings are stored by one run and used by a later one, so each test also covers
 * the way through the stored configuration. Each test sets up a ScopedMachineRoot first and keeps
 * it for all its runs, which thereby share one state. Messages are delivered to a local SMTP peer
 * and read back from its folder.
 */
#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/SmtpPeer.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;
using tsl::testing::ScopedMachineRoot;
using tsl::testing::SmtpPeer;
using tsl::testing::SmtpPeerOptions;

std::string Sgtool() {
  return tsl::testing::BuiltFile("sgtool");
}

// The arguments are taken by value because the program's path is inserted in front of them. The
// input text becomes the child's standard input.
ProgramResult RunSgtool(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), Sgtool());
  return RunProgram(args, input);
}

// Every file below the folder that holds `needle`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& needle) {
  std::vector<std::string> found;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders and special files are skipped, since only a regular file can be read as a whole.
    if (!e.is_regular_file())
      continue;
    std::string bytes = tsl::testing::ReadFile(e.path().string());
    // A plain search for the bytes: it finds the text as written, not an encoded or scrambled form
    // of it.
    if (bytes.find(needle) != std::string::npos)
      found.push_back(e.path().string());
  }
  return found;
}

// The blanks at both ends belong to the password. The peer expects exactly this text, so a tool
// that trimmed its input would fail to log in.
const char kPassword[] = "  Zq8-unique-pass  ";

// Stores a full mail setup through the tool. The assertion at its end leaves just this helper and
// marks the test as failed; the calling test itself runs on.
void SetMail(int port, const std::string& ca_file, bool require_tls) {
  std::vector<std::string> args = {"mail",
                                   "set",
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(port),
                                   "--auth",
                                   "1",
                                   "--user",
                                   "alerts",
                                   "--from",
                                   "Sluicegate <sg@example.test>",
                                   "--to",
                                   "ops@example.test",
                                   "--reply",
                                   "desk@example.test",
                                   "--password-stdin"};
  // With an empty path the option is left out altogether, so the tool never gets an empty file
  // name.
  if (!ca_file.empty()) {
    args.emplace_back("--ca-file");
    args.push_back(ca_file);
  }
  if (require_tls)
    args.emplace_back("--require-tls");
  // The password goes through standard input, not the argument list, which other processes can
  // read. The line break ends it and is not part of it.
  auto r = RunSgtool(args, std::string(kPassword) + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(Sgtool, MailTestSendsOverStartTlsWithAuth) {
  ScopedMachineRoot root;
  SmtpPeerOptions options;
  options.starttls = true;
  options.auth_user = "alerts";
  options.auth_password = kPassword;
  SmtpPeer peer(options);
  ASSERT_NE(peer.port(), 0);
  SetMail(peer.port(), peer.CertFile(), true);
  auto r = RunSgtool({"mail", "test"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The blank before the line break comes from the message text itself.
  EXPECT_EQ(r.out, "EMail Message sent. \n");
  // Must hold before going on, because the parser below opens this message's file.
  ASSERT_TRUE(peer.HasMessage(1));
  // Python's mail parser decodes the headers and the base64 body, so the test compares what a
  // recipient would see and not the raw encoding.
  auto parsed = RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys, email\nfrom email import policy\n"
       "m = email.message_from_binary_file(open(sys.argv[1],'rb'), policy=policy.default)\n"
       "for h in ('Subject','From','To','Reply-To','X-Priority','X-Mailer',"
       "'Content-Transfer-Encoding'):\n    print('%s=%s' % (h, m[h]))\n"
       "print('charset=%s' % m.get_content_charset())\n"
       "print('body=%r' % m.get_content())\n",
       peer.dir() + "/1.eml"});
  EXPECT_EQ(parsed.out,
            "Subject=Sluicegate message\n"
            "From=Sluicegate <sg@example.test>\n"
            "To=ops@example.test\n"
            "Reply-To=desk@example.test\n"
            "X-Priority=3\n"
            "X-Mailer=Sluicegate Notification System\n"
            "Content-Transfer-Encoding=base64\n"
            "charset=utf-8\n"
            "body='This is test message to check e-mail settings.'\n")
      << parsed.err;

  // A wrong password fails, and the password is nowhere: not in the registry, the root, the
  // peer's files or any output.
  auto wrong = RunSgtool({"mail", "set", "--password-stdin"}, "not it\n");
  ASSERT_EQ(wrong.exit_code, 0);
  r = RunSgtool({"mail", "test"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("EMail error: ", 0), 0u) << r.out;
  // The peer numbers its messages from 1, so a second one would mean that the mail went out
  // despite the wrong password.
  EXPECT_FALSE(peer.HasMessage(2));
  // The core without the outer blanks, so a copy would be found even if something had trimmed it.
  const std::string secret = "Zq8-unique-pass";
  EXPECT_TRUE(FilesHolding(root.path(), secret).empty());
  EXPECT_TRUE(FilesHolding(peer.dir(), secret).empty());
  EXPECT_EQ(r.out.find(secret), std::string::npos);
  EXPECT_EQ(r.err.find(secret), std::string::npos);
}

TEST(Sgtool, MailTestFailuresEndInTime) {
  ScopedMachineRoot root;
  int closed_port;
  {
    // The peer exists just long enough to get a port number. Leaving the block shuts it down, and
    // the number then belongs to a port where nobody listens.
    SmtpPeer gone;
    closed_port = gone.port();
  }
  SetMail(closed_port, "", false);
  auto start = std::chrono::steady_clock::now();
  auto r = RunSgtool({"mail", "test"});
  // A refused connection ends the test at once; the bound stops a wait for the send's 60 s cap
  // and leaves a loaded machine time to start the program.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("EMail error: ", 0), 0u) << r.out;

  // Required TLS against a peer without STARTTLS: nothing is sent.
  SmtpPeer plain;
  ASSERT_NE(plain.port(), 0);
  // This peer is built with default options and offers no STARTTLS. The tool must fail here and
  // not fall back to an unencrypted connection.
  SetMail(plain.port(), "", true);
  r = RunSgtool({"mail", "test"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("EMail error: ", 0), 0u) << r.out;
  EXPECT_FALSE(plain.HasMessage(1));

  // A password over 240 bytes is refused.
  r = RunSgtool({"mail", "set", "--password-stdin"}, std::string(241, 'p') + "\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(Sgtool, SettingsAndRulesRoundTrip) {
  ScopedMachineRoot root;
  tsl::testing::TempDir dir;
  auto r = RunSgtool({"settings", "set", "Period=5", "MaxPrintTime=30", "Language=gERMAN",
                      "LogFileName=/var/log/sg.log"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunSgtool({"settings", "show"});
  EXPECT_NE(r.out.find("Period=5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MaxPrintTime=30\n"), std::string::npos);
  // The language is normalised on the way in: gERMAN comes back as German.
  EXPECT_NE(r.out.find("Language=German\n"), std::string::npos);
  // FirstStart was not among the values given; storing the settings has cleared it.
  EXPECT_NE(r.out.find("FirstStart=0\n"), std::string::npos);
  // A wrong value or an unknown name ends with status 2, which keeps usage errors apart from the
  // status 1 of a failed mail test.
  EXPECT_EQ(RunSgtool({"settings", "set", "Period=abc"}).exit_code, 2);
  EXPECT_EQ(RunSgtool({"settings", "set", "Nope=1"}).exit_code, 2);

  tsl::testing::WriteFile(dir.File("in.ini"),
                          "[LocalSettings]\r\nRuleName=Imported\r\n"
                          "InputFolder=/srv/in\r\n");
  r = RunSgtool({"rule", "import", dir.File("in.ini"), "Rule7"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunSgtool({"rule", "list"});
  // The columns are the key name, the rule name and the folders, separated by tabs. The input
  // folder has gained its backslash, and no output folder was imported, so the line ends right
  // after the arrow and its blank.
  EXPECT_EQ(r.out, "Rule7\tImported\t/srv/in\\ -> \n");
  r = RunSgtool({"rule", "export", "Rule7", dir.File("out.ini")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string ini = tsl::testing::ReadFile(dir.File("out.ini"));
  EXPECT_NE(ini.find("RuleName=Imported"), std::string::npos) << ini;
  // The imported file had no such entry. The value is the import's default, stored with the rule
  // and written out again.
  EXPECT_NE(ini.find("CompressionMethod=3"), std::string::npos);
  // A backslash separates registry keys, so this name would lead out of the rule's own key. It is
  // refused as a usage error, while the unknown rule below only has to fail in some way.
  EXPECT_EQ(RunSgtool({"rule", "export", "..\\x", dir.File("x.ini")}).exit_code, 2);
  EXPECT_NE(RunSgtool({"rule", "export", "Missing", dir.File("x.ini")}).exit_code, 0);
}

// The ".pdf" Print association names tslpdfprint beside sgtool, as the processor reads it.
TEST(Sgtool, AppsRegisterMakesTslpdfprintThePdfPrintProgram) {
  ScopedMachineRoot root;
  ProgramResult r = RunSgtool({"apps", "register"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string program = tsl::testing::BuiltFile("tslpdfprint");
  // TSL_ROOT must be set at this point, because a std::string cannot be built from a null result.
  EXPECT_EQ(r.out, ".pdf Print: " + program + "\nOffice applications: " +
                       std::string(std::getenv("TSL_ROOT")) + "/office\n");
  // The /ve switch asks for the key's default value, which holds the command line. The quotes
  // around the program and around %1 keep paths with blanks together as one argument.
  ProgramResult shown = RunProgram(
      {tsl::testing::BuiltFile("tslreg"), "query", "HKCR\\.pdf\\shell\\Print\\command", "/ve"});
  EXPECT_NE(shown.out.find("\"" + program + "\" \"%1\""), std::string::npos)
      << shown.out << shown.err;
}

}  // namespace
