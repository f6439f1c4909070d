// The processor works as root over folders that other accounts can write to. These tests act
// as such an account: it owns folders on the way, swaps names for links and FIFOs while the
// scan runs, drops huge sparse files, and reuses a name after a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/ProcessorLinks.h"
#include "hotfolder/processor/handover/OutputProof.h"
#include "hotfolder/processor/intake/InputScanner.h"
#include "hotfolder/processor/journal/DocJournal.h"
#include "hotfolder/shared/Settings.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::ProcessorFixture;
using tsl::testing::ReadFile;
using tsl::testing::WriteFile;

constexpr uid_t kOther = 65534;

// Runs `act` in a child that has become the other account; its exit code (0: done).
int AsOtherAccount(const std::function<bool()>& act) {
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
      _exit(3);
    _exit(act() ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void RequireRoot() {
  ASSERT_EQ(geteuid(), 0u) << "this test acts as a second account (uid 65534): run it as root";
}

// After a crash, an output folder that cannot be opened (the other account swapped it for a
// link of its own) proves nothing either way: the input is not printed again beside an output
// that may be whole. Only a folder that is not there says no output was made.
TEST(HostileFolders, AnOutputFolderSwappedForALinkIsNoProofOfNoOutputAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  fs::create_directories(f.Dir("user/real"));
  ASSERT_EQ(chown(f.Dir("user").c_str(), kOther, kOther), 0);
  WriteFile(f.Dir("user/real/a.pdf.pdf"), "%PDF-1.4 made before the crash");
  WriteFile(f.Dir("a.pdf"), "%PDF-1.4 the input");
  const std::string real = f.Dir("user/real");
  const int user = open(f.Dir("user").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(user, 0);
  ASSERT_EQ(AsOtherAccount([&] { return symlinkat(real.c_str(), user, "out") == 0; }), 0);
  close(user);
  const TOutputRecord record(f.Dir("outputs"));
  const TOutputProof swapped = ProveOutputs({f.Dir("a.pdf"), {}, f.Dir("user/out"), 1}, record);
  EXPECT_EQ(swapped.verdict, TOutputProof::Verdict::kUnproven);
  EXPECT_NE(swapped.reason.find("cannot be opened"), std::string::npos) << swapped.reason;
  const TOutputProof missing = ProveOutputs({f.Dir("a.pdf"), {}, f.Dir("user/none"), 1}, record);
  EXPECT_EQ(missing.verdict, TOutputProof::Verdict::kNone);
}

// A folder on the way to the input folder belongs to the other account, which points the
// input folder at a folder only root can read: nothing there is read, copied or moved.
TEST(HostileFolders, ALinkAboveTheInputIsNotFollowedAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  fs::create_directories(f.Dir("secret"));
  ASSERT_EQ(chmod(f.Dir("secret").c_str(), 0700), 0);
  WriteFile(f.Dir("secret/s.dat"), "only root may read this");
  ASSERT_EQ(chmod(f.Dir("secret/s.dat").c_str(), 0600), 0);
  fs::create_directories(f.Dir("user"));
  ASSERT_EQ(chown(f.Dir("user").c_str(), kOther, kOther), 0);
  f.rule.SetInputFolder(f.WideDir("user/in") + u"/");
  f.Save();
  const std::string secret = f.Dir("secret"), in = f.Dir("user/in");
  // The other account cannot enter the test's private folder: it acts on a descriptor of its
  // own folder, as it would from its own session.
  const int user = open(f.Dir("user").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(user, 0);
  ASSERT_EQ(AsOtherAccount([&] { return symlinkat(secret.c_str(), user, "in") == 0; }), 0);
  close(user);
  auto p = f.Start();
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_FALSE(fs::exists(f.Dir("out/s.dat")));
  EXPECT_FALSE(fs::exists(f.Dir("out/Processed/s.dat")));
  EXPECT_EQ(ReadFile(f.Dir("secret/s.dat")), "only root may read this");
  const std::string log = f.ErrorLog();
  EXPECT_NE(log.find("access \"" + in + "/\""), std::string::npos) << log;
}

// A rule's folders may lie behind a link only root or the service's account could have made,
// as /var/run -> /run: it is followed. A link owned by another account is refused, and the log
// says which link and whose it is.
TEST(HostileFolders, ALinkOnTheWayIsFollowedOnlyWhenRootOwnsItAsRoot) {
  RequireRoot();
  struct Case {
    uid_t owner;
    bool followed;
  } cases[] = {{0, true}, {kOther, false}};
  for (const Case& c : cases) {
    ProcessorFixture f;
    fs::create_directories(f.Dir("real/in"));
    const std::string link = f.Dir("linked");
    ASSERT_EQ(symlink("real", link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    f.rule.SetInputFolder(f.WideDir("linked/in") + u"/");
    f.Save();
    WriteFile(f.Dir("real/in/a.dat"), "dropped");
    auto p = f.Start();
    p->MainTimerTick();
    p->MainTimerTick();
    EXPECT_EQ(fs::exists(f.Dir("out/a.dat")), c.followed) << c.owner;
    EXPECT_EQ(fs::exists(f.Dir("real/in/a.dat")), !c.followed) << c.owner;
    const std::string log = f.ErrorLog();
    const std::string refused = "Can't access \"" + f.Dir("linked/in") + "/\" : the link \"" +
                                link + "\" is owned by uid " + std::to_string(c.owner);
    EXPECT_EQ(log.find(refused) != std::string::npos, !c.followed) << log;
  }
}

// The other account owns the output folder and points "Processed" at a folder of root's:
// the input it dropped is not moved there.
TEST(HostileFolders, AProcessedFolderLinkedElsewhereGetsNothingAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  fs::create_directories(f.Dir("rootonly"));
  ASSERT_EQ(chmod(f.Dir("in").c_str(), 0777), 0);
  ASSERT_EQ(chown(f.Dir("out").c_str(), kOther, kOther), 0);
  const std::string target = f.Dir("rootonly"), processed = f.Dir("out/Processed"),
                    dropped = f.Dir("in/a.dat");
  const int out = open(f.Dir("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int in = open(f.Dir("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  ASSERT_EQ(AsOtherAccount([&] {
              const int fd = openat(in, "a.dat", O_WRONLY | O_CREAT | O_EXCL, 0644);
              return symlinkat(target.c_str(), out, "Processed") == 0 && fd >= 0 &&
                     write(fd, "dropped", 7) == 7 && close(fd) == 0;
            }),
            0);
  close(out);
  close(in);
  ASSERT_TRUE(fs::exists(dropped));
  auto p = f.Start();
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_TRUE(fs::is_empty(f.Dir("rootonly")));
  EXPECT_TRUE(fs::is_symlink(processed));
  EXPECT_EQ(ReadFile(dropped), "dropped");
  const std::string log = f.ErrorLog();
  EXPECT_NE(log.find("Can't access \"" + processed), std::string::npos) << log;
}

// A race: the other account swaps "Processed" with a link to root's folder over and over
// while inputs are moved. A folder checked by name and then used by name again would take
// some of them there; held once, it takes none.
TEST(HostileFolders, AProcessedFolderSwappedForALinkDuringMovesGetsNothingAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  fs::create_directories(f.Dir("rootonly"));
  ASSERT_EQ(chown(f.Dir("out").c_str(), kOther, kOther), 0);
  constexpr int kFiles = 10;
  for (int i = 0; i < kFiles; ++i)
    WriteFile(f.Dir("in/" + std::to_string(i) + ".dat"), std::to_string(i));
  const std::string target = f.Dir("rootonly");
  const int out = open(f.Dir("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  ASSERT_EQ(AsOtherAccount([&] {
              return mkdirat(out, "Processed", 0755) == 0 &&
                     symlinkat(target.c_str(), out, "evil") == 0;
            }),
            0);
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
      _exit(3);
    for (;;)
      renameat2(out, "Processed", out, "evil", RENAME_EXCHANGE);
  }
  auto p = f.Start();
  for (int tick = 0; tick < 20; ++tick)
    p->MainTimerTick();
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  close(out);
  EXPECT_TRUE(fs::is_empty(f.Dir("rootonly")));
  // Each input is still in the input folder or in the real folder, under whichever name the
  // swaps left it.
  const std::string real =
      fs::is_symlink(f.Dir("out/evil")) ? f.Dir("out/Processed") : f.Dir("out/evil");
  int moved_count = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(i) + ".dat";
    const bool in = fs::exists(f.Dir("in/" + name));
    const std::string there = (fs::path(real) / name).string();
    const bool moved = fs::exists(there);
    moved_count += moved ? 1 : 0;
    EXPECT_NE(in, moved) << name;
    EXPECT_EQ(ReadFile(in ? f.Dir("in/" + name) : there), std::to_string(i));
  }
  RecordProperty("moved", moved_count);
}

// A race: another process swaps the input's name between a file and a FIFO over and over. A
// check that opened the name again would block on the FIFO for good; the scan goes on.
TEST(HostileFolders, AFifoSwappedInDoesNotBlockTheScan) {
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("in/a.pdf"), "dropped");
  ASSERT_EQ(mkfifo(f.Dir("in/b.pdf").c_str(), 0600), 0);
  const int in = open(f.Dir("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;)
      renameat2(in, "a.pdf", in, "b.pdf", RENAME_EXCHANGE);
  }
  close(in);
  auto p = f.Start();
  p->SetSettleForTesting(60000);  // never taken: the file changes all the time
  auto scans = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i)
      p->MainTimerTick();
  });
  // A bound on a hang only: fifty scans take a fraction of this.
  const bool done = scans.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  if (!done) {
    // Frees a scan blocked on the FIFO, so that the test ends.
    for (const char* name : {"in/a.pdf", "in/b.pdf"}) {
      int fd = open(f.Dir(name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
        close(fd);
    }
  }
  scans.wait();
  EXPECT_TRUE(done) << "a scan blocked on the FIFO";
}

// Another account opens a dropped file for writing over and over while the scan asks whether
// anyone writes it. The kernel tells the asker of an open in that moment with a signal, which
// must not end the process that asked.
TEST(HostileFolders, AWriterOpeningTheFileBeingCheckedLeavesTheScanAliveAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  const std::string file = f.Dir("in/a.pdf");
  WriteFile(file, "dropped");
  ASSERT_EQ(chmod(f.Dir("in").c_str(), 0777), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const int in = open(f.Dir("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
      _exit(3);
    for (;;) {
      const int fd = openat(in, "a.pdf", O_WRONLY | O_CLOEXEC);
      if (fd >= 0)
        close(fd);
    }
  }
  close(in);
  // The checks run in a child of their own, so that a signal that ends it is seen.
  const pid_t checker = fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end)
      TInputScanner::NoWriter(file);
    _exit(0);
  }
  int status = 0;
  waitpid(checker, &status, 0);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checks ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Prints each document as the engine would: writes "<name>.pdf" (or "<stem>.pdf" when
// `by_stem`, "<...>(n).pdf" when the name is taken) into the output folder, this account's, mode
// 0600, records it as that document's job's output, and finishes the document as soon as it is
// released, with its job's id, as the tracking would. `after_output` runs after each output is
// written: another account acting in the folder meanwhile.
class OutputWritingLinks : public ProcessorLinks {
 public:
  explicit OutputWritingLinks(std::string out, bool by_stem = false)
      : out_(std::move(out)), by_stem_(by_stem) {}
  bool PrintDocument(TProcessor& processor, DocumentKind, const String& path) override {
    const fs::path input(win::Utf16ToUtf8(path));
    const std::string base = out_ + "/" + (by_stem_ ? input.stem() : input.filename()).string();
    std::string output = base + ".pdf";
    for (int n = 1; fs::exists(fs::symlink_status(output)); ++n)
      output = base + "(" + std::to_string(n) + ").pdf";
    WriteFile(output, "converted");
    chmod(output.c_str(), 0600);
    const std::string document = input.filename().string();
    testing::RecordMadeOutput(processor.OutputRecord().File(), ++jobs_, document, output);
    job_of_[document] = jobs_;
    input_of[fs::path(output).filename().string()] = document;
    ++printed;
    if (after_output)
      after_output(input.filename().string(), output);
    return true;
  }
  void TerminatePrintApps(TProcessor&) override {}
  String WordVersion(TProcessor&) override { return String(); }
  bool CreateEventSink(TProcessor&, String*) override { return true; }
  void ConnectEngineApi(TProcessor&) override {}
  bool SetupEngineProfile(TProcessor&) override { return true; }
  void CheckSpoolerQueue(TProcessor&) override {}
  void FreeEngine(TProcessor&) override {}
  void AddBookMark(TProcessor&, const DocRegistration& doc) override { pending_[doc.path] = doc; }
  void AddPassTrough(TProcessor&, const DocRegistration&) override {}
  void FreeBookMark(TProcessor& processor, const String& path) override {
    auto it = pending_.find(path);
    if (it == pending_.end())
      return;
    auto finished = std::make_unique<TProcessingDoc>();
    finished->doc = it->second;
    finished->job_id = job_of_[fs::path(win::Utf16ToUtf8(path)).filename().string()];
    pending_.erase(it);
    processor.AddSucceeded(std::move(finished));
  }
  bool IsKnownDocument(const String& path) override { return pending_.count(path) != 0; }
  void ScheduleDelayedCheck(TProcessor&) override {}

  int printed = 0;
  std::map<std::string, std::string> input_of;  // output name: its input's name
  std::function<void(const std::string& name, const std::string& output)> after_output;

 private:
  std::string out_;
  bool by_stem_;
  int64_t jobs_ = 0;
  std::map<String, DocRegistration> pending_;
  std::map<std::string, int64_t> job_of_;
};

// An output is readable by no more accounts than its input: it gets the input's owner, group
// and mode, whoever wrote it. A root file of mode 0600 dropped under a second name stays
// root's 0600 in its output; a file its owner may not read is not converted.
TEST(HostileFolders, AnOutputIsNoMoreReadableThanItsInputAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool converted;
  } cases[] = {
      {"mine.pdf", kOther, 0640, true},
      {"secret.pdf", 0, 0600, true},
      {"blind.pdf", kOther, 0200, false},
  };
  for (const Case& c : cases) {
    const std::string input = f.Dir(std::string("in/") + c.name);
    WriteFile(input, "%PDF dropped");
    ASSERT_EQ(chown(input.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(input.c_str(), c.mode), 0);
  }
  auto links = std::make_unique<OutputWritingLinks>(f.Dir("out"));
  OutputWritingLinks* seen = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_EQ(seen->printed, 2);
  for (const Case& c : cases) {
    const std::string output = f.Dir(std::string("out/") + c.name + ".pdf");
    struct stat st {};
    EXPECT_EQ(lstat(output.c_str(), &st) == 0, c.converted) << c.name;
    if (!c.converted) {
      EXPECT_TRUE(fs::exists(f.Dir(std::string("in/") + c.name))) << c.name;
      continue;
    }
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
    EXPECT_EQ(st.st_gid, c.owner) << c.name;
  }
  const std::string log = f.MainLog() + f.ErrorLog();
  EXPECT_NE(log.find("Skipped, its owner may not read it - \"" + f.Dir("in/blind.pdf")),
            std::string::npos)
      << log;
}

// Two accounts and root share one hot folder, and outputs are named by their input's stem. Each
// output goes to its own input's owner with its input's mode, whatever its name shares with
// another's: "report(1).pdf" of the second account's "report.png" is not the first account's
// "report.pdf"'s, nor is the second account's "scan(1).pdf" root's "scan.pdf"'s (dropped again a
// moment after root's was converted). Files no job made (root's own file linked under an
// output's name) and an output that got a second name are given to no one.
TEST(HostileFolders, EachOutputGoesToItsOwnInputsOwnerAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  constexpr uid_t kSecond = 65533;
  const std::string secret = f.Dir("secret");
  WriteFile(secret, "root's own");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  auto drop = [&](const std::string& name, uid_t owner, mode_t mode) {
    const std::string input = f.Dir("in/" + name);
    WriteFile(input, "%PDF dropped");
    ASSERT_EQ(chown(input.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(input.c_str(), mode), 0);
  };
  auto links = std::make_unique<OutputWritingLinks>(f.Dir("out"), true);
  OutputWritingLinks* engine = links.get();
  engine->after_output = [&](const std::string& name, const std::string& output) {
    if (name == "report.pdf") {
      // As an engine that keeps no record would make it.
      WriteFile(f.Dir("out/report(9).pdf"), "converted");
      ASSERT_EQ(chmod(f.Dir("out/report(9).pdf").c_str(), 0644), 0);
    } else if (name == "linked.pdf") {
      // Fresh, so that it looks made since the input was taken.
      ASSERT_EQ(link(secret.c_str(), f.Dir("out/linked(7).pdf").c_str()), 0);
      ASSERT_EQ(utimensat(AT_FDCWD, secret.c_str(), nullptr, 0), 0);
    } else if (name == "shared.pdf") {
      ASSERT_EQ(link(output.c_str(), f.Dir("out/kept elsewhere").c_str()), 0);
    }
  };
  auto p = f.Start(std::move(links));
  auto convert = [&](const std::vector<std::tuple<const char*, uid_t, mode_t>>& inputs) {
    for (const auto& [name, owner, mode] : inputs)
      ASSERT_NO_FATAL_FAILURE(drop(name, owner, mode));
    p->MainTimerTick();
    p->MainTimerTick();
  };
  ASSERT_NO_FATAL_FAILURE(convert({{"report.pdf", kOther, 0640},
                                   {"report.png", kSecond, 0604},
                                   {"linked.pdf", kOther, 0644},
                                   {"shared.pdf", kSecond, 0644},
                                   {"scan.pdf", 0, 0600}}));
  ASSERT_NO_FATAL_FAILURE(convert({{"scan.pdf", kSecond, 0644}}));
  ASSERT_EQ(engine->printed, 6) << f.ErrorLog();
  const std::string log = f.MainLog() + f.ErrorLog();
  // The order the scan takes them in decides which "report" gets the "(1)".
  const bool pdf_first = engine->input_of["report.pdf"] == "report.pdf";
  struct {
    const char* output;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"report.pdf", pdf_first ? kOther : kSecond, pdf_first ? 0640u : 0604u},
      {"report(1).pdf", pdf_first ? kSecond : kOther, pdf_first ? 0604u : 0640u},
      {"report(9).pdf", 0, 0600},
      {"linked.pdf", kOther, 0644},
      {"linked(7).pdf", 0, 0600},  // root's own file, as it was
      {"shared.pdf", 0, 0600},     // as the engine made it: root's alone
      {"scan.pdf", 0, 0600},
      {"scan(1).pdf", kSecond, 0644},
  };
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(lstat(f.Dir(std::string("out/") + c.output).c_str(), &st), 0) << c.output;
    EXPECT_EQ(st.st_uid, c.owner) << c.output;
    EXPECT_EQ(st.st_gid, c.owner) << c.output;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.output;
  }
  EXPECT_EQ(ReadFile(secret), "root's own");
  EXPECT_NE(log.find("shared.pdf\" has more than one name: left this account's"), std::string::npos)
      << log;
}

// A failed document whose job is unknown (or a restart, which knows no job) takes nothing:
// the first account's broken "report.pdf" beside the second account's "report.png", whose
// output "report(1).pdf" (named by its stem) is the only one of a job that bears its name. It
// stays as the engine made it until the second account's own pass gives it. A job's output is
// given only to that job's document: not to another job's, nor to a document named otherwise.
TEST(HostileFolders, AnOutputIsGivenOnlyToTheDocumentOfItsJobAsRoot) {
  RequireRoot();
  constexpr uid_t kSecond = 65533;
  ProcessorFixture f;
  const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  fs::create_directories(f.Dir("in"));
  fs::create_directories(f.Dir("out"));
  WriteFile(f.Dir("in/report.pdf"), "broken");
  WriteFile(f.Dir("in/report.png"), "picture");
  WriteFile(f.Dir("out/report.pdf"), "an older output, root's");
  WriteFile(f.Dir("out/report(1).pdf"), "converted");
  ASSERT_EQ(chmod(f.Dir("out/report(1).pdf").c_str(), 0600), 0);
  const TOutputRecord record(f.Dir("outputs"));
  ASSERT_NO_FATAL_FAILURE(
      testing::RecordMadeOutput(record.File(), 2, "report.png", f.Dir("out/report(1).pdf")));
  auto give = [&](const char* input, int64_t job, uid_t owner, mode_t mode) {
    std::vector<std::string> notes;
    const int given =
        RestrictOutputs({f.Dir(std::string("in/") + input), {}, f.Dir("out"), since, job},
                        {owner, owner, mode}, record, &notes);
    std::string all;
    for (const std::string& note : notes)
      all += note + "\n";
    return std::make_pair(given, all);
  };
  auto owner_and_mode = [&](const char* output) {
    struct stat st {};
    EXPECT_EQ(lstat(f.Dir(std::string("out/") + output).c_str(), &st), 0) << output;
    return std::make_pair(st.st_uid, st.st_mode & 07777);
  };
  for (int64_t job : {int64_t{-1}, int64_t{3}}) {
    const auto [given, notes] = give("report.pdf", job, kOther, 0644);
    EXPECT_EQ(given, 0) << job;
    EXPECT_EQ(owner_and_mode("report(1).pdf"), std::make_pair(uid_t{0}, mode_t{0600})) << job;
    if (job < 0) {
      EXPECT_NE(notes.find("no job of the engine is known for the input"), std::string::npos)
          << notes;
    }
  }
  // The job's own number for a document named otherwise is not its document's either.
  EXPECT_EQ(give("report.pdf", 2, kOther, 0644).first, 0);
  EXPECT_EQ(owner_and_mode("report(1).pdf"), std::make_pair(uid_t{0}, mode_t{0600}));
  EXPECT_EQ(give("report.png", 2, kSecond, 0604).first, 1);
  EXPECT_EQ(owner_and_mode("report(1).pdf"), std::make_pair(kSecond, mode_t{0604}));
}

// The output record follows the documents in flight, not the work done. Long use left a record
// far beyond what a reader would hold whole, and a restart's document keeps waiting (its output
// folder is for now another account's link): a new document's output is still given to its
// owner, and the record shrinks to the entries of the documents in flight, the waiting one's
// among them.
TEST(HostileFolders, TheOutputRecordFollowsTheDocumentsInFlightAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  const std::string record_file = testing::OutputRecordOf(f);
  fs::create_directories(f.Dir("user/real"));
  ASSERT_EQ(chown(f.Dir("user").c_str(), kOther, kOther), 0);
  const std::string out = f.Dir("user/out");
  WriteFile(f.Dir("in/waiting.pdf"), "%PDF waiting");
  WriteFile(f.Dir("user/real/waiting.pdf.pdf"), "made before the crash");
  ASSERT_NO_FATAL_FAILURE(testing::RecordMadeOutput(
      record_file, 1, "waiting.pdf", f.Dir("user/real/waiting.pdf.pdf"), out + "/waiting.pdf.pdf"));
  ASSERT_EQ(symlink("real", out.c_str()), 0);
  ASSERT_EQ(lchown(out.c_str(), kOther, kOther), 0);
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
    struct stat st {};
    ASSERT_EQ(lstat(f.Dir("in/waiting.pdf").c_str(), &st), 0);
    TDocJournal::Entry e;
    e.path = f.Dir("in/waiting.pdf");
    e.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    e.processed_folder = out + "/Processed/";
    e.output_folder = out;
    e.taken_ns = 1;
    journal.Taken(e);
    journal.Printed(e.path);
  }
  {
    // The outputs of documents long done, some 20 MB of them.
    std::ofstream record(record_file, std::ios::app);
    TMadeOutput old{7, 2049, 0, 1, "", ""};
    for (int i = 0; i < 130000; ++i) {
      old.inode = 1000 + static_cast<uint64_t>(i);
      old.document = "done-" + std::to_string(i) + ".pdf";
      old.path = "/srv/the shared hot folder of the office/out/" + old.document + ".pdf";
      record << TOutputRecord::Line(old);
    }
  }
  ASSERT_GT(fs::file_size(record_file), 16u << 20);
  WriteFile(f.Dir("in/new.pdf"), "%PDF dropped");
  ASSERT_EQ(chown(f.Dir("in/new.pdf").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod(f.Dir("in/new.pdf").c_str(), 0640), 0);
  auto links = std::make_unique<OutputWritingLinks>(f.Dir("out"));
  OutputWritingLinks* engine = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  p->MainTimerTick();
  ASSERT_EQ(engine->printed, 1) << f.ErrorLog();
  struct stat st {};
  ASSERT_EQ(lstat(f.Dir("out/new.pdf.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::exists(f.Dir("in/waiting.pdf"))) << "a waiting document was filed";
  EXPECT_LT(fs::file_size(record_file), 4096u);
  std::vector<TMadeOutput> left;
  std::string error;
  ASSERT_TRUE(TOutputRecord(record_file).Read(&left, &error)) << error;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].document, "waiting.pdf");
  EXPECT_EQ(f.ErrorLog().find("cannot be read"), std::string::npos) << f.ErrorLog();
}

// A run killed after its engine made the output, before it gave it: the journal names the
// document's job, so a restart gives that job's output to the input's owner with the input's
// mode. Another job's output under the same name stays as the engine made it.
TEST(HostileFolders, ARestartGivesTheOutputOfTheJournalsJobToItsInputsOwnerAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  const std::string record_file = testing::OutputRecordOf(f);
  const std::string pdf = testing::MakePdf({"/MediaBox [0 0 200 200]"});
  WriteFile(f.Dir("in/mine.pdf"), pdf);
  ASSERT_EQ(chown(f.Dir("in/mine.pdf").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod(f.Dir("in/mine.pdf").c_str(), 0640), 0);
  for (const char* output : {"out/mine.pdf.pdf", "out/mine.pdf(1).pdf"}) {
    WriteFile(f.Dir(output), pdf);
    ASSERT_EQ(chmod(f.Dir(output).c_str(), 0600), 0);
  }
  ASSERT_NO_FATAL_FAILURE(
      testing::RecordMadeOutput(record_file, 9, "mine.pdf", f.Dir("out/mine.pdf.pdf")));
  ASSERT_NO_FATAL_FAILURE(
      testing::RecordMadeOutput(record_file, 8, "mine.pdf", f.Dir("out/mine.pdf(1).pdf")));
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
    struct stat st {};
    ASSERT_EQ(lstat(f.Dir("in/mine.pdf").c_str(), &st), 0);
    TDocJournal::Entry e;
    e.path = f.Dir("in/mine.pdf");
    e.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    e.processed_folder = f.Dir("out/Processed/");
    e.output_folder = f.Dir("out");
    e.taken_ns = 1;
    journal.Taken(e);
    journal.Printed(e.path);
    journal.JobKnown(e.path, 9);
  }
  auto links = std::make_unique<OutputWritingLinks>(f.Dir("out"));
  OutputWritingLinks* engine = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  EXPECT_EQ(engine->printed, 0) << f.MainLog();
  EXPECT_TRUE(fs::exists(f.Dir("out/Processed/mine.pdf"))) << f.MainLog() << f.ErrorLog();
  auto owner_and_mode = [&](const char* output) {
    struct stat st {};
    EXPECT_EQ(lstat(f.Dir(output).c_str(), &st), 0) << output;
    return std::make_pair(st.st_uid, st.st_mode & 07777);
  };
  EXPECT_EQ(owner_and_mode("out/mine.pdf.pdf"), std::make_pair(kOther, mode_t{0640}))
      << f.ErrorLog();
  EXPECT_EQ(owner_and_mode("out/mine.pdf(1).pdf"), std::make_pair(uid_t{0}, mode_t{0600}));
}

// A pass-through input's copy in the output folder is its dropper's, with the input's mode,
// under the input's name or the next free one; root's private file stays root's and private.
TEST(HostileFolders, APassThroughCopyTakesItsInputsOwnerAndModeAsRoot) {
  RequireRoot();
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("out/mine.dat"), "an earlier file of that name");
  const struct {
    const char* input;
    const char* output;
    uid_t owner;
    mode_t mode;
  } cases[] = {{"mine.dat", "mine (2).dat", kOther, 0640}, {"root.dat", "root.dat", 0, 0600}};
  for (const auto& c : cases) {
    WriteFile(f.Dir(std::string("in/") + c.input), c.input);
    ASSERT_EQ(chown(f.Dir(std::string("in/") + c.input).c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(f.Dir(std::string("in/") + c.input).c_str(), c.mode), 0);
  }
  auto p = f.Start();
  p->MainTimerTick();
  for (const auto& c : cases) {
    const std::string output = f.Dir(std::string("out/") + c.output);
    struct stat st {};
    ASSERT_EQ(lstat(output.c_str(), &st), 0) << c.output << f.ErrorLog();
    EXPECT_EQ(ReadFile(output), c.input);
    EXPECT_EQ(st.st_uid, c.owner) << c.output;
    EXPECT_EQ(st.st_gid, c.owner) << c.output;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.output;
  }
  EXPECT_EQ(ReadFile(f.Dir("out/mine.dat")), "an earlier file of that name");
}

// Inputs over the rule's size limit are refused with the reason; a sparse input under it
// costs no more blocks in its copies than in itself.
TEST(HostileFolders, LargeInputsAreRefusedAndHolesAreNotFilled) {
  ProcessorFixture f;
  f.rule.MaxInputFileSize = 300;  // MB
  f.Save();
  auto sparse = [&](const std::string& name, off_t size) {
    int fd = open(f.Dir(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  };
  sparse("in/huge.dat", off_t{301} << 20);
  sparse("in/holes.dat", off_t{256} << 20);
  auto p = f.Start();
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_TRUE(fs::exists(f.Dir("in/huge.dat")));
  EXPECT_FALSE(fs::exists(f.Dir("out/huge.dat")));
  const std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "Can't copy \"" + f.Dir("in/huge.dat") +
                             "\" to the work folder: the "
                             "file has 315621376 bytes, more than the limit of 314572800 bytes"),
            1)
      << log;
  struct stat st {};
  ASSERT_EQ(stat(f.Dir("out/holes.dat").c_str(), &st), 0) << log;
  EXPECT_EQ(st.st_size, off_t{256} << 20);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were filled";
  char head[4] = {};
  const int fd = open(f.Dir("out/holes.dat").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(pread(fd, head, 4, 0), 4);
  close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
}

// The limit is one of the rule's values, kept in the registry and in the INI export; rules
// saved before it existed take the default.
TEST(HostileFolders, TheSizeLimitIsSavedLoadedAndDefaulted) {
  ProcessorFixture f;
  f.rule.MaxInputFileSize = 5;
  f.Save();
  tsl::testing::TempDir dir;
  const String ini = win::Utf8ToUtf16(dir.File("rule.ini"));
  f.rule.SaveToIniFile(ini);
  TLocalSettings loaded;
  loaded.LoadFromIniFile(ini);
  EXPECT_EQ(loaded.MaxInputFileSize, 5);
  WriteFile(dir.File("old.ini"), "[LocalSettings]\nRuleName=old\n");
  loaded.LoadFromIniFile(win::Utf8ToUtf16(dir.File("old.ini")));
  EXPECT_EQ(loaded.MaxInputFileSize, TLocalSettings::kDefaultMaxInputFileSize);
  vcl::TRegistry reg(KEY_ALL_ACCESS);
  reg.SetRootKey(HKEY_USERS);
  const String key = String(kRulesKey) + u"\\Rule1";
  loaded.LoadFromRegistry(reg, key);
  EXPECT_EQ(loaded.MaxInputFileSize, 5);
  ASSERT_TRUE(reg.OpenKey(key, false));
  ASSERT_TRUE(reg.DeleteValue(u"MaxInputFileSize"));
  reg.CloseKey();
  loaded.LoadFromRegistry(reg, key);
  EXPECT_EQ(loaded.MaxInputFileSize, TLocalSettings::kDefaultMaxInputFileSize);
}

// After a crash, a new file under the same name got the old one's inode: it is converted, not
// filed as done on the strength of its device and inode. A journal line of the earlier form
// (device and inode alone) is still read.
TEST(HostileFolders, ANewFileThatReusesAnInodeIsConvertedAfterARestart) {
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("in/a.dat"), "the new file");
  WriteFile(f.Dir("in/old.dat"), "old form");
  struct stat st {
  }, old{};
  ASSERT_EQ(stat(f.Dir("in/a.dat").c_str(), &st), 0);
  ASSERT_EQ(stat(f.Dir("in/old.dat").c_str(), &old), 0);
  const std::string journal_file = f.Dir(".local/state/sluicegate/journal");
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(journal_file, &unfinished, &error)) << error;
    // The file taken before the crash: same device and inode, another size and time.
    TDocJournal::Entry e;
    e.path = f.Dir("in/a.dat");
    e.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 3,
                  int64_t{1} << 60};
    e.processed_folder = f.Dir("out/Processed/");
    journal.Taken(e);
    journal.OutputDone(e.path);
  }
  // A line of the earlier form, whose output was made: filed as done by device and inode.
  std::ofstream(journal_file, std::ios::app)
      << "T\t" << old.st_dev << "\t" << old.st_ino << "\t0\t" << f.Dir("out/Processed/")
      << "\t\t0\t" << f.Dir("in/old.dat") << "\nD\t" << f.Dir("in/old.dat") << "\n";
  auto p = f.Start();
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_EQ(ReadFile(f.Dir("out/a.dat")), "the new file") << "the new file was not converted";
  EXPECT_EQ(ReadFile(f.Dir("out/Processed/a.dat")), "the new file");
  EXPECT_FALSE(fs::exists(f.Dir("out/old.dat")));
  EXPECT_EQ(ReadFile(f.Dir("out/Processed/old.dat")), "old form");
}

}  // namespace
}  // namespace sg
