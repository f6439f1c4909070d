#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/handover/OutputProof.h"
#include "hotfolder/processor/tracking/JobTracking.h"
#include "platform/shell/Files.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::MakePdf;
using testing::ProcessorFixture;
using tsl::testing::WriteFile;

// A little-endian TIFF of `pages` one-pixel bilevel pages, one directory each, as the engine
// writes a page at a time.
std::string MakeTiff(int pages) {
  std::string tiff("II*\0", 4);
  auto put = [&tiff](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      tiff += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  constexpr uint32_t kDirectory = 2 + 8 * 12 + 4;
  put(8, 4);
  for (int page = 0; page < pages; ++page) {
    const uint32_t at = static_cast<uint32_t>(tiff.size());
    const uint32_t pixel = at + kDirectory;
    put(8, 2);
    for (const auto& [tag, value] : {std::pair<uint16_t, uint32_t>{256, 1},
                                     {257, 1},
                                     {258, 1},
                                     {259, 1},
                                     {262, 0},
                                     {273, pixel},
                                     {278, 1},
                                     {279, 1}}) {
      put(tag, 2);
      put(tag == 273 || tag == 279 ? 4 : 3, 2);
      put(1, 4);
      put(value, 4);
    }
    put(page + 1 < pages ? pixel + 2 : 0, 4);
    put(0, 2);  // the pixel and a pad byte
  }
  return tiff;
}

int FilesIn(const std::string& folder) {
  int n = 0;
  for (auto& e : fs::directory_iterator(folder))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(Cycle, PassThroughFilesGoTenAtATimeAndLandInProcessed) {
  ProcessorFixture f;
  f.Save();
  for (int i = 0; i < 25; ++i)
    WriteFile(f.Dir("in/f" + std::to_string(i) + ".dat"), "data");
  WriteFile(f.Dir("in/UPPER.DAT"), "upper");
  auto p = f.Start();
  std::vector<int> outs;
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(p->MainTimerTick(), TProcessor::TickResult::kRan);
    outs.push_back(FilesIn(f.Dir("out")));
  }
  EXPECT_EQ(outs, (std::vector<int>{10, 20, 26}));
  EXPECT_EQ(FilesIn(f.Dir("in")), 0);
  EXPECT_EQ(FilesIn(f.Dir("out/Processed")), 26);
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/UPPER.DAT")), "upper");
  EXPECT_EQ(p->JobsProcessed(), 26);
  // One for the COM start-up, one per cycle, from -1.
  EXPECT_EQ(p->CycleCounter(), 3);
  std::string main_log = f.MainLog();
  EXPECT_NE(main_log.find("Sluicegate started. Module - "), std::string::npos) << main_log;
  EXPECT_EQ(f.Count(main_log, f.Dir("in/f")), 25);
}

TEST(Cycle, ACollisionInProcessedGivesANewName) {
  ProcessorFixture f;
  f.Save();
  fs::create_directories(f.Dir("out/Processed"));
  WriteFile(f.Dir("out/Processed/a.dat"), "old");
  WriteFile(f.Dir("in/a.dat"), "new");
  auto p = f.Start();
  p->MainTimerTick();
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/Processed/a.dat")), "old");
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/Processed/a (2).dat")), "new");
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/a.dat")), "new");
}

TEST(Cycle, DeleteInputFileRemovesTheInput) {
  ProcessorFixture f;
  f.rule.DeleteInputFile = true;
  f.Save();
  WriteFile(f.Dir("in/a.dat"), "x");
  auto p = f.Start();
  p->MainTimerTick();
  EXPECT_FALSE(fs::exists(f.Dir("in/a.dat")));
  EXPECT_FALSE(fs::exists(f.Dir("out/Processed")));
  EXPECT_TRUE(fs::exists(f.Dir("out/a.dat")));
}

TEST(Cycle, FilesInUseWaitUntilFree) {
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("in/held.dat"), "held");
  WriteFile(f.Dir("in/written.dat"), "part");
  // Another process holds one file without sharing; a python writer keeps the other open.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    std::u16string path = win::Utf8ToUtf16(f.Dir("in/held.dat"));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char c = h != INVALID_HANDLE_VALUE ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  pid_t writer = fork();
  if (writer == 0) {
    dup2(ready[1], STDOUT_FILENO);
    execl(tsl::testing::OraclePython().c_str(), "python3", "-c",
          "import sys, time\nf = open(sys.argv[1], 'a')\nf.write('more')\nf.flush()\n"
          "sys.stdout.write('ok\\n'); sys.stdout.flush()\ntime.sleep(60)\n",
          f.Dir("in/written.dat").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The writer says "ok" once it has the file open and has written to it; 30 s is only a bound
  // on a writer that never starts.
  pollfd said_ready{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&said_ready, 1, 30000), 1) << "the writer did not start";
  char said[3] = {};
  ASSERT_EQ(read(ready[0], said, 3), 3);
  ASSERT_EQ(std::string(said, 3), "ok\n");

  auto p = f.Start();
  p->MainTimerTick();
  EXPECT_TRUE(fs::exists(f.Dir("in/held.dat")));
  EXPECT_TRUE(fs::exists(f.Dir("in/written.dat")));
  EXPECT_EQ(FilesIn(f.Dir("out")), 0);

  kill(holder, SIGKILL);
  kill(writer, SIGKILL);
  waitpid(holder, nullptr, 0);
  waitpid(writer, nullptr, 0);
  p->MainTimerTick();
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/held.dat")), "held");
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/written.dat")), "partmore");
}

TEST(Cycle, FifosAndLinksAreSkippedUnopenedWithOneWarning) {
  ProcessorFixture f;
  f.Save();
  ASSERT_EQ(mkfifo(f.Dir("in/pipe.dat").c_str(), 0600), 0);
  WriteFile(f.Dir("secret.dat"), "secret");
  fs::create_symlink(f.Dir("secret.dat"), f.Dir("in/link.dat"));
  auto p = f.Start();
  for (int i = 0; i < 3; ++i)
    p->MainTimerTick();  // a FIFO opened for reading would block here
  EXPECT_TRUE(fs::exists(f.Dir("in/link.dat")));
  EXPECT_FALSE(fs::exists(f.Dir("out/link.dat")));
  std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "WARNING: Skipped, not a regular file - \"" + f.Dir("in/pipe.dat")), 1)
      << log;
  EXPECT_EQ(f.Count(log, "WARNING: Skipped, not a regular file - \"" + f.Dir("in/link.dat")), 1);
}

// Stand-in links whose back-end first lets `before_print` run, then reads the file it was
// handed.
class ReadingLinks : public ProcessorLinks {
 public:
  explicit ReadingLinks(std::function<void()> before_print)
      : inner_(MakeStandInLinks()), before_print_(std::move(before_print)) {}
  bool PrintDocument(TProcessor& processor, DocumentKind kind, const String& path) override {
    before_print_();
    try {
      read += tsl::testing::ReadFile(win::Utf16ToUtf8(path));
    } catch (const std::exception&) {
      read += "(unreadable)";
    }
    return inner_->PrintDocument(processor, kind, path);
  }
  void TerminatePrintApps(TProcessor& p) override { inner_->TerminatePrintApps(p); }
  String WordVersion(TProcessor& p) override { return inner_->WordVersion(p); }
  bool CreateEventSink(TProcessor& p, String* e) override { return inner_->CreateEventSink(p, e); }
  void ConnectEngineApi(TProcessor& p) override { inner_->ConnectEngineApi(p); }
  bool SetupEngineProfile(TProcessor& p) override { return inner_->SetupEngineProfile(p); }
  void CheckSpoolerQueue(TProcessor& p) override { inner_->CheckSpoolerQueue(p); }
  void FreeEngine(TProcessor& p) override { inner_->FreeEngine(p); }
  void AddBookMark(TProcessor& p, const DocRegistration& d) override { inner_->AddBookMark(p, d); }
  void AddPassTrough(TProcessor& p, const DocRegistration& d) override {
    ++passed;
    if (before_pass_through)
      before_pass_through();
    inner_->AddPassTrough(p, d);
  }
  void FreeBookMark(TProcessor& p, const String& path) override { inner_->FreeBookMark(p, path); }
  bool IsKnownDocument(const String& path) override { return inner_->IsKnownDocument(path); }
  void ScheduleDelayedCheck(TProcessor& p) override { inner_->ScheduleDelayedCheck(p); }
  SpoolerJobSource* Spooler() override { return spooler; }

  std::string read;
  SpoolerJobSource* spooler = nullptr;
  // Pass-through files handed over, and what happens before each is.
  int passed = 0;
  std::function<void()> before_pass_through;

 private:
  std::unique_ptr<ProcessorLinks> inner_;
  std::function<void()> before_print_;
};

TEST(Cycle, AnInputSwappedForALinkAfterItsCheckHandsOverOnlyWhatWasDroppedAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test acts as a second account (uid 65534): run it as root";
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("secret.txt"), "only root may read this");
  ASSERT_EQ(chmod(f.Dir("secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod(f.Dir("in").c_str(), 0777), 0);
  WriteFile(f.Dir("in/a.pdf"), "dropped");
  ASSERT_EQ(chown(f.Dir("in/a.pdf").c_str(), 65534, 65534), 0);
  // The dropper, another account, swaps its file for a link to the secret while the
  // processor works on it.
  const int in = open(f.Dir("in").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(in, 0);
  const std::string secret = f.Dir("secret.txt");
  auto links = std::make_unique<ReadingLinks>([&] {
    pid_t child = fork();
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        _exit(3);
      _exit(unlinkat(in, "a.pdf", 0) == 0 && symlinkat(secret.c_str(), in, "a.pdf") == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  });
  ReadingLinks* seen = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  p->MainTimerTick();
  close(in);
  EXPECT_EQ(seen->read, "dropped");
  // The link is neither moved as if it were the input nor followed.
  EXPECT_TRUE(fs::is_symlink(f.Dir("in/a.pdf")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.Dir("failed/a.pdf"))));
  EXPECT_EQ(tsl::testing::ReadFile(secret), "only root may read this");
  std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "The input was replaced after it was read, left where it is - \"" +
                             f.Dir("in/a.pdf")),
            1)
      << log;
  // The back-ends' reasons name the input, not the private copy.
  EXPECT_NE(log.find("Not Converted: No print back-end - " + f.Dir("in/a.pdf")), std::string::npos)
      << log;
}

TEST(Cycle, AFileWrittenInStepsIsTakenOnlyOnceItHasSettled) {
  ProcessorFixture f;
  f.Save();
  auto p = f.Start();
  // The file counts as settled once it has stayed the same for three quarters of this: the
  // check right after the last step comes well within that even on a loaded machine.
  constexpr int kSettleMs = 1000;
  p->SetSettleForTesting(kSettleMs);
  // Each step opens, writes and closes: between steps nobody holds the file.
  std::string whole;
  for (int step = 0; step < 4; ++step) {
    // Part of what is tested: the file changes at a writer's pace, well below the settle time.
    if (step > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string part = "step" + std::to_string(step) + ";";
    whole += part;
    FILE* out = fopen(f.Dir("in/slow.dat").c_str(), "ab");
    ASSERT_NE(out, nullptr);
    fwrite(part.data(), 1, part.size(), out);
    fclose(out);
    p->MainTimerTick();
    EXPECT_FALSE(fs::exists(f.Dir("out/slow.dat"))) << "taken after step " << step;
  }
  p->MainTimerTick();  // unchanged, but not yet for the settle time
  EXPECT_FALSE(fs::exists(f.Dir("out/slow.dat")));
  // Part of what is tested: the settle time passes with the file unchanged.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs + 100));
  p->MainTimerTick();
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/slow.dat")), whole);
  EXPECT_EQ(FilesIn(f.Dir("failed")), 0);
}

// A journal entry of a taken document.
TDocJournal::Entry EntryOf(const std::string& path,
                           TInputIdentity identity,
                           bool delete_input,
                           const std::string& processed) {
  TDocJournal::Entry e;
  e.path = path;
  e.identity = identity;
  e.delete_input = delete_input;
  e.processed_folder = processed;
  return e;
}

TEST(Journal, KeepsWhatIsUnfinishedAcrossOpensAndDropsATornLine) {
  tsl::testing::TempDir dir;
  const std::string file = dir.File("state/journal");
  const std::string odd = "/in/tab\there\nnew\\line.pdf";
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(file, &unfinished, &error)) << error;
    EXPECT_TRUE(unfinished.empty());
    journal.Taken(EntryOf(odd, {7, 8}, false, "/out/Processed/"));
    journal.Taken(EntryOf("/in/done.pdf", {7, 9}, true, ""));
    journal.Taken(EntryOf("/in/printing.pdf", {7, 10}, false, "/p/"));
    journal.OutputDone(odd);
    journal.JobKnown(odd, 12);
    journal.JobKnown("/in/not-taken.pdf", 13);
    journal.OutputDone("/in/done.pdf");
    journal.Finished("/in/done.pdf");
  }
  {
    // A crash in the middle of a line leaves it without its line feed.
    std::ofstream(file, std::ios::app) << "F\t/in/printing.pdf";
  }
  TDocJournal journal;
  std::vector<TDocJournal::Entry> unfinished;
  std::string error;
  ASSERT_TRUE(journal.Open(file, &unfinished, &error)) << error;
  ASSERT_EQ(unfinished.size(), 2u);
  EXPECT_EQ(unfinished[0].path, odd);
  EXPECT_TRUE(unfinished[0].output_done);
  EXPECT_EQ(unfinished[0].identity.inode, 8u);
  EXPECT_EQ(unfinished[0].processed_folder, "/out/Processed/");
  EXPECT_EQ(unfinished[0].job_id, 12);
  EXPECT_EQ(unfinished[1].path, "/in/printing.pdf");
  EXPECT_FALSE(unfinished[1].output_done);
  EXPECT_EQ(unfinished[1].job_id, -1);
  journal.Close();
  // Reopening rewrote the file with just those two, the job kept.
  ASSERT_TRUE(journal.Open(file, &unfinished, &error)) << error;
  ASSERT_EQ(unfinished.size(), 2u);
  EXPECT_EQ(unfinished[0].job_id, 12);
}

TEST(Scanner, AWorkFolderLeftByAKilledProcessorIsRemovedAndALiveOneKept) {
  tsl::testing::TempDir base;
  tsl::testing::ScopedEnv tmp("TMPDIR", base.path().c_str());
  TInputScanner live;
  std::string error;
  ASSERT_TRUE(live.CreateWorkFolder(&error)) << error;
  // A processor killed while it held a copy in its work folder.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    TInputScanner scanner;
    std::string error;
    bool ok = scanner.CreateWorkFolder(&error);
    ok = ok && (WriteFile(scanner.WorkFolder() + "/1", "copy"), true);
    (void)!write(ready[1], ok ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // Beside the living processor's folder: a link with a work folder's name, and someone
  // else's folder.
  fs::create_directories(base.File("target"));
  WriteFile(base.File("target/keep"), "keep");
  fs::create_directory_symlink(base.File("target"), base.File("sluicegate-work-link"));
  fs::create_directories(base.File("other"));
  auto work_folders = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(base.path()))
      n += e.path().filename().string().rfind("sluicegate-work-", 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_EQ(work_folders(), 3);

  TInputScanner again;
  int removed = -1;
  ASSERT_TRUE(again.CreateWorkFolder(&error, &removed)) << error;
  EXPECT_EQ(removed, 1);
  EXPECT_TRUE(fs::is_directory(live.WorkFolder()));
  EXPECT_TRUE(fs::exists(base.File("target/keep")));
  EXPECT_TRUE(fs::is_directory(base.File("other")));
  EXPECT_EQ(work_folders(), 3);  // the living one, the link and the new one
  again.RemoveWorkFolder();
  live.RemoveWorkFolder();
  EXPECT_EQ(work_folders(), 1);
}

TEST(Cycle, AStartUpProblemAndTheWorkFoldersItClearedAreLogged) {
  ProcessorFixture f;
  f.Save();
  tsl::testing::ScopedEnv tmp("TMPDIR", f.Dir("tmp").c_str());
  fs::create_directories(f.Dir("tmp/sluicegate-work-left/1"));
  WriteFile(f.Dir("blocked"), "a file where the journal's folder should be");
  auto p = std::make_unique<TProcessor>(MakeStandInLinks());
  p->SetJournalFileForTesting(f.Dir("blocked/journal"));
  p->StartProcessor([] { return false; });
  // The removal is stamped with its own time, not that of the first cycle, which comes later.
  auto stamp_now = [] {
    return win::Utf16ToUtf8(vcl::FormatDateTime(u"yyyy.mm.dd hh:nn:ss.zzz", vcl::Now()));
  };
  const std::string started = stamp_now();
  while (stamp_now() == started) {
  }
  p->MainTimerTick();
  EXPECT_FALSE(fs::exists(f.Dir("tmp/sluicegate-work-left")));
  const std::string removed =
      " - Recovered after a restart: removed 1 work folder(s) left by a processor that did not "
      "shut down";
  const std::string main_log = f.MainLog();
  EXPECT_EQ(f.Count(main_log, removed), 1) << main_log;
  const size_t at = main_log.find(removed);
  ASSERT_GE(at, started.size()) << main_log;
  EXPECT_LE(main_log.substr(at - started.size(), started.size()), started) << main_log;
  EXPECT_EQ(f.Count(f.ErrorLog(), f.Dir("blocked/journal")), 1) << f.ErrorLog();
}

// A killed processor's work folder can still be locked when the next one starts (a process
// that shared the lock outlives it by a moment): it is kept while held, and removed by the
// first cycle after the lock is gone.
TEST(Cycle, AWorkFolderStillHeldAtTheStartIsRemovedOnceItIsFree) {
  ProcessorFixture f;
  f.Save();
  tsl::testing::ScopedEnv tmp("TMPDIR", f.Dir("tmp").c_str());
  const std::string left = f.Dir("tmp/sluicegate-work-held");
  fs::create_directories(left + "/1");
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(release[1]);
    const int fd = open(left.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
      _exit(1);
    char byte;
    (void)read(release[0], &byte, 1);  // until the test closes its end
    _exit(0);
  }
  close(release[0]);
  // The holder has the lock once the folder cannot be locked here.
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    const int fd = open(left.c_str(), O_RDONLY | O_DIRECTORY);
    held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
      close(fd);
    if (!held)
      usleep(20000);  // 10 s in all bounds a holder that never starts
  }
  ASSERT_TRUE(held);
  auto p = std::make_unique<TProcessor>(MakeStandInLinks());
  p->StartProcessor([] { return false; });
  p->MainTimerTick();
  EXPECT_TRUE(fs::is_directory(left)) << "a held folder is kept";
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  p->MainTimerTick();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(f.Count(f.MainLog(),
                    "Recovered after a restart: removed 1 work folder(s) left by a "
                    "processor that did not shut down"),
            1)
      << f.MainLog();
}

TEST(Cycle, ARestartFinishesAnInputWhoseOutputWasMadeInsteadOfPrintingItAgain) {
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("in/made.pdf"), "made");
  WriteFile(f.Dir("in/cut.pdf"), "cut");
  WriteFile(f.Dir("in/handed.pdf"), "handed");
  const std::string found_pdf = MakePdf({"/MediaBox [0 0 200 200]"});
  WriteFile(f.Dir("in/found.pdf"), found_pdf);
  // The output of the killed run, still owner-only as the engine made it (the run was killed
  // before it gave it the input's mode), and an older one of an earlier document of the same
  // name.
  WriteFile(f.Dir("out/found.pdf.pdf"), found_pdf);
  ASSERT_EQ(chmod(f.Dir("out/found.pdf.pdf").c_str(), 0600), 0);
  ASSERT_EQ(chmod(f.Dir("in/found.pdf").c_str(), 0640), 0);
  WriteFile(f.Dir("out/cut.pdf"), "old output");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(f.Dir("out/cut.pdf"), old);
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto identity = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return TInputIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  };
  // The killed run's engine recorded the output it made for "found.pdf"; the old "cut.pdf" is
  // no job's of this run.
  ASSERT_NO_FATAL_FAILURE(testing::RecordMadeOutput(testing::OutputRecordOf(f), 7, "found.pdf",
                                                    f.Dir("out/found.pdf.pdf")));
  {
    // What a run killed between the output and the move left behind.
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
    journal.Taken(EntryOf(f.Dir("in/made.pdf"), identity(f.Dir("in/made.pdf")), false,
                          f.Dir("out/Processed/")));
    journal.OutputDone(f.Dir("in/made.pdf"));
    // Killed before any output: the only one printed again.
    TDocJournal::Entry cut =
        EntryOf(f.Dir("in/cut.pdf"), identity(f.Dir("in/cut.pdf")), false, f.Dir("out/Processed/"));
    cut.output_folder = f.Dir("out");
    cut.taken_ns = now;
    journal.Taken(cut);
    // Killed once the printer had it, before its output came.
    journal.Taken(EntryOf(f.Dir("in/handed.pdf"), identity(f.Dir("in/handed.pdf")), false,
                          f.Dir("out/Processed/")));
    journal.Printed(f.Dir("in/handed.pdf"));
    // Killed while the back-end waited for the output it had made.
    TDocJournal::Entry found = EntryOf(f.Dir("in/found.pdf"), identity(f.Dir("in/found.pdf")),
                                       false, f.Dir("out/Processed/"));
    found.output_folder = f.Dir("out");
    found.taken_ns = now;
    journal.Taken(found);
  }
  auto links = std::make_unique<ReadingLinks>([] {});
  ReadingLinks* seen = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  // Neither the one killed before any output nor the one the printer had made no output for
  // has proof of a conversion: both are printed again.
  EXPECT_EQ(seen->read.size(), std::string("cut").size() + std::string("handed").size());
  EXPECT_NE(seen->read.find("cut"), std::string::npos) << seen->read;
  EXPECT_NE(seen->read.find("handed"), std::string::npos) << seen->read;
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/Processed/made.pdf")), "made");
  EXPECT_FALSE(fs::exists(f.Dir("in/made.pdf")));
  const std::string log = f.MainLog();
  EXPECT_EQ(f.Count(log, "Recovered after a restart: the output was made, the input moved to \"" +
                             f.Dir("out/Processed/") + "\" - " + f.Dir("in/made.pdf")),
            1)
      << log;
  EXPECT_EQ(f.Count(log, "Recovered after a restart: converting again, no output was made yet - " +
                             f.Dir("in/cut.pdf")),
            1)
      << log;
  EXPECT_EQ(
      f.Count(log, "Recovered after a restart: converting again, the printer made no output - " +
                       f.Dir("in/handed.pdf")),
      1)
      << log;
  EXPECT_EQ(f.Count(log, "Recovered after a restart: the output was made, the input moved to \"" +
                             f.Dir("out/Processed/") + "\" - " + f.Dir("in/found.pdf")),
            1)
      << log;
  EXPECT_TRUE(fs::exists(f.Dir("out/Processed/found.pdf")));
  // A restart knows no job of the run before: the output stays readable by this account alone,
  // given to no one, and the log says so.
  struct stat found_output {};
  ASSERT_EQ(lstat(f.Dir("out/found.pdf.pdf").c_str(), &found_output), 0);
  EXPECT_EQ(found_output.st_mode & 07777, 0600u);
  EXPECT_EQ(f.Count(f.ErrorLog(), "Output of \"" + f.Dir("in/found.pdf") +
                                      "\" - no job of the engine is known for the input"),
            1)
      << f.ErrorLog();
  // Both are finished in the journal now: another restart recovers nothing.
  p->StopProcessor();
  TDocJournal journal;
  std::vector<TDocJournal::Entry> unfinished;
  std::string error;
  ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
  EXPECT_TRUE(unfinished.empty());
}

// The engine printer's queue as a restart finds it: the jobs a killed run left, and which of
// them the recovery removed.
class LeftQueue : public SpoolerJobSource {
 public:
  bool GetJobs(const String&, std::vector<SpoolerJob>* jobs, String*) override {
    *jobs = jobs_;
    return true;
  }
  bool RemoveJob(const String&, uint32_t id, String*) override {
    removed.push_back(id);
    std::erase_if(jobs_, [&](const SpoolerJob& job) { return job.id == id; });
    return true;
  }
  void Add(uint32_t id, const String& machine, const String& user, const String& document) {
    SpoolerJob job;
    job.id = id;
    job.machine = machine;
    job.user = user;
    job.document = document;
    job.status = 0x82;  // printed, error: its engine was killed
    jobs_.push_back(job);
  }
  std::vector<uint32_t> removed;

 private:
  std::vector<SpoolerJob> jobs_;
};

// An output on disk is not proof enough: one with fewer pages than its input (PDF pages, TIFF
// directories) sends the input to the non-converted folder with the reason, and a document whose
// job the killed run left in the queue has that job removed and is printed again. Other users'
// jobs stay.
TEST(Cycle, ARestartFilesAnInputOnlyWhenItsOutputIsComplete) {
  ProcessorFixture f;
  f.Save();
  const std::string page = "/MediaBox [0 0 200 200]";
  WriteFile(f.Dir("in/partial.pdf"), MakePdf({page, page, page}));
  WriteFile(f.Dir("in/whole.pdf"), MakePdf({page, page}));
  WriteFile(f.Dir("in/picture.png"), "taken as one page");
  WriteFile(f.Dir("in/queued.pdf"), "queued");
  WriteFile(f.Dir("in/faxed.pdf"), MakePdf({page, page, page}));
  WriteFile(f.Dir("in/cut.pdf"), MakePdf({page, page, page}));
  // What the killed run had made: two pages of three, both pages of two (in two files, one per
  // page), the picture's page.
  WriteFile(f.Dir("out/partial.pdf"), MakePdf({page}));
  WriteFile(f.Dir("out/whole.pdf"), MakePdf({page}));
  WriteFile(f.Dir("out/whole(1).pdf"), MakePdf({page}));
  WriteFile(f.Dir("out/picture.pdf"), MakePdf({page}));
  // TIFF outputs: a directory for each page printed.
  WriteFile(f.Dir("out/faxed.pdf.tif"), MakeTiff(3));
  WriteFile(f.Dir("out/cut.pdf.tif"), MakeTiff(2));
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() -
                      std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  // As the killed run's engine recorded them, one job per document.
  for (const auto& [job, document, output] :
       {std::tuple{1, "partial.pdf", "out/partial.pdf"},
        std::tuple{2, "whole.pdf", "out/whole.pdf"}, std::tuple{2, "whole.pdf", "out/whole(1).pdf"},
        std::tuple{3, "picture.png", "out/picture.pdf"},
        std::tuple{4, "faxed.pdf", "out/faxed.pdf.tif"},
        std::tuple{5, "cut.pdf", "out/cut.pdf.tif"}}) {
    ASSERT_NO_FATAL_FAILURE(
        testing::RecordMadeOutput(testing::OutputRecordOf(f), job, document, f.Dir(output)));
  }
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
    for (const char* name :
         {"partial.pdf", "whole.pdf", "picture.png", "queued.pdf", "faxed.pdf", "cut.pdf"}) {
      struct stat st {};
      ASSERT_EQ(lstat(f.Dir(std::string("in/") + name).c_str(), &st), 0);
      TDocJournal::Entry e =
          EntryOf(f.Dir(std::string("in/") + name),
                  {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, false,
                  f.Dir("out/Processed/"));
      e.output_folder = f.Dir("out");
      e.taken_ns = now;
      journal.Taken(e);
      journal.Printed(e.path);
    }
  }
  LeftQueue queue;
  auto links = std::make_unique<ReadingLinks>([] {});
  ReadingLinks* seen = links.get();
  seen->spooler = &queue;
  auto p = f.Start(std::move(links));
  queue.Add(11, p->ComputerName(), p->UserName(), u"queued.pdf");
  queue.Add(12, u"ANOTHER-PC", p->UserName(), u"queued.pdf");
  queue.Add(13, p->ComputerName(), u"someone", u"queued.pdf");
  queue.Add(14, p->ComputerName(), p->UserName(), u"unrelated.pdf");
  p->MainTimerTick();

  EXPECT_EQ(queue.removed, std::vector<uint32_t>{11});
  EXPECT_EQ(seen->read, "queued") << "only the document whose job was left is printed again";
  EXPECT_TRUE(fs::exists(f.Dir("out/Processed/whole.pdf")));
  EXPECT_TRUE(fs::exists(f.Dir("out/Processed/picture.png")));
  EXPECT_TRUE(fs::exists(f.Dir("out/Processed/faxed.pdf")));
  EXPECT_TRUE(fs::exists(f.Dir("failed/cut.pdf")));
  EXPECT_TRUE(fs::exists(f.Dir("failed/partial.pdf")));
  EXPECT_FALSE(fs::exists(f.Dir("in/partial.pdf")));
  const std::string errors = f.ErrorLog();
  EXPECT_EQ(f.Count(errors, "Not Converted: " + f.Dir("in/partial.pdf")), 1) << errors;
  EXPECT_EQ(f.Count(errors, "Recovered after a restart: the output \"" + f.Dir("out/partial.pdf") +
                                "\" does not hold the input's pages"),
            1)
      << errors;
  const std::string log = f.MainLog();
  EXPECT_EQ(f.Count(log, "Recovered after a restart: removed the spooler job 11 \"queued.pdf\""), 1)
      << log;
  EXPECT_EQ(f.Count(log,
                    "Recovered after a restart: converting again, the engine did not finish "
                    "its job - " +
                        f.Dir("in/queued.pdf")),
            1)
      << log;
}

// The output folder is one its users write to. A name that merely starts like an output's
// ("a.b.pdf.pdf" for "a.pdf") and a link that points at a whole output elsewhere prove
// nothing: the input is printed again. An output that cannot be read as a document proves
// nothing either: its input goes to the non-converted folder with the reason.
TEST(Cycle, ARestartTrustsOnlyExactOutputNamesAndCountedPages) {
  ProcessorFixture f;
  f.Save();
  const std::string one_page = MakePdf({"/MediaBox [0 0 200 200]"});
  WriteFile(f.Dir("in/a.pdf"), one_page);
  WriteFile(f.Dir("in/scan.tif"), std::string("II*\0 a multi-page picture", 25));
  WriteFile(f.Dir("out/a.b.pdf.pdf"), one_page);
  fs::create_directories(f.Dir("elsewhere"));
  WriteFile(f.Dir("elsewhere/a.pdf.pdf"), one_page);
  ASSERT_EQ(symlink(f.Dir("elsewhere/a.pdf.pdf").c_str(), f.Dir("out/a.pdf.pdf").c_str()), 0);
  WriteFile(f.Dir("out/scan.pdf"), "%PDF cut short");
  const int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() -
                         std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  // The killed run's engine made "scan.pdf" (cut short); the names beside "a.pdf" are no
  // job's.
  ASSERT_NO_FATAL_FAILURE(
      testing::RecordMadeOutput(testing::OutputRecordOf(f), 1, "scan.tif", f.Dir("out/scan.pdf")));
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
    for (const char* name : {"a.pdf", "scan.tif"}) {
      struct stat st {};
      ASSERT_EQ(lstat(f.Dir(std::string("in/") + name).c_str(), &st), 0);
      TDocJournal::Entry e =
          EntryOf(f.Dir(std::string("in/") + name),
                  {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, false,
                  f.Dir("out/Processed/"));
      e.output_folder = f.Dir("out");
      e.taken_ns = before;
      journal.Taken(e);
      journal.Printed(e.path);
    }
  }
  auto links = std::make_unique<ReadingLinks>([] {});
  ReadingLinks* seen = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  EXPECT_EQ(seen->read, one_page) << "only a.pdf is printed again";
  EXPECT_FALSE(fs::exists(f.Dir("out/Processed/a.pdf")));
  EXPECT_TRUE(fs::exists(f.Dir("failed/scan.tif")));
  EXPECT_FALSE(fs::exists(f.Dir("out/Processed/scan.tif")));
  const std::string log = f.MainLog();
  EXPECT_EQ(f.Count(log,
                    "Recovered after a restart: converting again, the printer made no "
                    "output - " +
                        f.Dir("in/a.pdf")),
            1)
      << log;
  const std::string errors = f.ErrorLog();
  EXPECT_EQ(f.Count(errors, "Not Converted: " + f.Dir("in/scan.tif") +
                                "\r\n\tRecovered after a restart: the pages of the output \"" +
                                f.Dir("out/scan.pdf") + "\" cannot be counted"),
            1)
      << errors;
}

// After a crash, the output folder is for the moment a link another account made (it swaps
// its folder with one): the restart can neither prove the output nor file the input, so it
// waits, printing nothing and filing nothing, and files the input once the folder is back.
TEST(Cycle, ARestartWaitsForAnOutputFolderSwappedForALinkAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  ProcessorFixture f;
  fs::create_directories(f.Dir("user/real"));
  ASSERT_EQ(chown(f.Dir("user").c_str(), 65534, 65534), 0);
  f.rule.SetOutputFolder(f.WideDir("user/out") + u"/");
  f.Save();
  const std::string one_page = MakePdf({"/MediaBox [0 0 200 200]"});
  WriteFile(f.Dir("in/a.pdf"), one_page);
  const int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() -
                         std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  WriteFile(f.Dir("user/real/a.pdf.pdf"), one_page);
  const std::string out = f.Dir("user/out");
  // The killed run's engine made it when the folder was there.
  ASSERT_NO_FATAL_FAILURE(testing::RecordMadeOutput(
      testing::OutputRecordOf(f), 1, "a.pdf", f.Dir("user/real/a.pdf.pdf"), out + "/a.pdf.pdf"));
  ASSERT_EQ(symlink("real", out.c_str()), 0);
  ASSERT_EQ(lchown(out.c_str(), 65534, 65534), 0);
  {
    TDocJournal journal;
    std::vector<TDocJournal::Entry> unfinished;
    std::string error;
    ASSERT_TRUE(journal.Open(f.Dir(".local/state/sluicegate/journal"), &unfinished, &error));
    struct stat st {};
    ASSERT_EQ(lstat(f.Dir("in/a.pdf").c_str(), &st), 0);
    TDocJournal::Entry e = EntryOf(
        f.Dir("in/a.pdf"), {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
        false, out + "/Processed/");
    e.output_folder = out;
    e.taken_ns = before;
    journal.Taken(e);
    journal.Printed(e.path);
  }
  auto links = std::make_unique<ReadingLinks>([] {});
  ReadingLinks* seen = links.get();
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_EQ(seen->read, "") << "printed again beside an output that may be whole";
  EXPECT_TRUE(fs::exists(f.Dir("in/a.pdf")));
  EXPECT_FALSE(fs::exists(f.Dir("failed/a.pdf"))) << f.ErrorLog();
  // The other account swaps its folder back.
  ASSERT_EQ(unlink(out.c_str()), 0);
  ASSERT_EQ(rename(f.Dir("user/real").c_str(), out.c_str()), 0);
  p->MainTimerTick();
  EXPECT_EQ(seen->read, "");
  EXPECT_TRUE(fs::exists(out + "/Processed/a.pdf")) << f.MainLog() << f.ErrorLog();
  EXPECT_FALSE(fs::exists(f.Dir("in/a.pdf")));
  EXPECT_FALSE(fs::exists(f.Dir("failed/a.pdf")));
  EXPECT_EQ(f.ErrorLog().find("Not Converted"), std::string::npos) << f.ErrorLog();
}

// The processed folder is swapped for another account's link after the document is converted:
// the input cannot be moved, and stays where it is until it can be, never converted again.
TEST(Cycle, AnInputThatCannotBeMovedAfterItsConversionIsNotConvertedAgainAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("in/a.dat"), "data");
  fs::create_directories(f.Dir("elsewhere"));
  const std::string processed = f.Dir("out/Processed");
  auto links = std::make_unique<ReadingLinks>([] {});
  ReadingLinks* seen = links.get();
  seen->before_pass_through = [&] {
    fs::remove_all(processed);
    ASSERT_EQ(symlink(f.Dir("elsewhere").c_str(), processed.c_str()), 0);
    ASSERT_EQ(lchown(processed.c_str(), 65534, 65534), 0);
  };
  auto p = f.Start(std::move(links));
  p->MainTimerTick();
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_EQ(seen->passed, 1);
  EXPECT_TRUE(fs::exists(f.Dir("in/a.dat")));
  EXPECT_TRUE(fs::is_empty(f.Dir("elsewhere")));
  seen->before_pass_through = nullptr;
  ASSERT_EQ(unlink(processed.c_str()), 0);
  p->MainTimerTick();
  p->MainTimerTick();
  EXPECT_EQ(seen->passed, 1) << "converted a second time";
  EXPECT_EQ(tsl::testing::ReadFile(processed + "/a.dat"), "data") << f.ErrorLog();
  EXPECT_FALSE(fs::exists(f.Dir("in/a.dat")));
  // The log quotes the folder in the native form, its closing quote a plain one.
  const std::string log = f.ErrorLog();
  EXPECT_NE(log.find("Can't access \"" + processed + "/\" : the link"), std::string::npos) << log;
  EXPECT_EQ(log.find("\\\""), std::string::npos) << log;
}

TEST(Cycle, UnknownAndUnprintableTypesGoToTheNonConvertedFolder) {
  ProcessorFixture f;
  f.Save();
  WriteFile(f.Dir("in/note.xyz"), "?");
  WriteFile(f.Dir("in/doc.pdf"), "%PDF");
  auto p = f.Start();
  p->MainTimerTick();
  std::string log = f.ErrorLog();
  EXPECT_NE(log.find("Not Converted: Unknown file type - " + f.Dir("in/note.xyz")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Not Converted: No print back-end - " + f.Dir("in/doc.pdf")),
            std::string::npos);
  EXPECT_TRUE(fs::exists(f.Dir("failed/note.xyz")));
  EXPECT_TRUE(fs::exists(f.Dir("failed/doc.pdf")));
  EXPECT_FALSE(fs::exists(f.Dir("in/note.xyz")));
}

// Names are bytes: one that is not UTF-8, or holds a line feed, is converted or refused once
// and filed like any other, never taken again.
TEST(Cycle, NamesThatAreNotUtf8OrHoldALineFeedAreFiledOnce) {
  ProcessorFixture f;
  f.Save();
  const std::string copied = "f\xFF\xFE.dat", fed = "new\nline.dat", refused = "n\xFF.pdf";
  for (const std::string& name : {copied, fed, refused})
    WriteFile(f.Dir("in/" + name), name);
  auto p = f.Start();
  for (int i = 0; i < 3; ++i)
    p->MainTimerTick();
  for (const std::string& name : {copied, fed}) {
    EXPECT_EQ(tsl::testing::ReadFile(f.Dir("out/" + name)), name);
    EXPECT_TRUE(fs::exists(f.Dir("out/Processed/" + name))) << name;
  }
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("failed/" + refused)), refused);
  EXPECT_EQ(FilesIn(f.Dir("in")), 0);
  const std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "Not Converted: "), 1) << log;
  EXPECT_EQ(f.Count(log, "replaced after it was read"), 0) << log;
  EXPECT_EQ(p->JobsProcessed(), 2);
  // The log reads whole the documented way, each name escaped on its own line.
  auto main_log =
      tsl::testing::RunProgram({"iconv", "-f", "UTF-16", "-t", "UTF-8", f.Dir("logs/main.log")});
  ASSERT_EQ(main_log.exit_code, 0) << main_log.err;
  EXPECT_EQ(f.Count(main_log.out, "in/f\\xFF\\xFE.dat\r\n"), 1) << main_log.out;
  EXPECT_EQ(f.Count(main_log.out, "in/new\\x0Aline.dat\r\n"), 1) << main_log.out;
}

// The engine names an output after its document, made safe for a file name: the forms it
// makes of an input's name still name that input's outputs, and no other name does.
TEST(OutputNames, TheEnginesFormsOfANameNameItsOutputs) {
  const struct {
    const char* file;
    const char* input;
    bool output;
  } cases[] = {
      {"new_line.pdf.pdf", "new\nline.pdf", true},
      {"new_line.pdf", "new\nline.pdf", true},
      {"a_b_.pdf.pdf", "a:b|.pdf", true},
      {"bad\xEF\xBF\xBD\xEF\xBF\xBDname.png.pdf", "bad\xFF\xFEname.png", true},
      {"bad\xFF\xFEname.png(2).pdf", "bad\xFF\xFEname.png", true},
      // A name of dots only names no file: the engine calls its outputs "_".
      {"_.pdf", "...", true},
      {"newXline.pdf.pdf", "new\nline.pdf", false},
      {"bad__name.png.pdf", "bad\xFF\xFEname.png", false},
      {"new_line.pdf.pdf", "new_line2.pdf", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsOutputName(c.file, c.input), c.output) << c.file << " of " << c.input;
}

TEST(Cycle, AnUnwritableNonConvertedFolderKeepsTheInput) {
  ProcessorFixture f;
  WriteFile(f.Dir("blocker"), "a file where a folder should be");
  f.general.SetNonConvertedFolder(f.WideDir("blocker") + u"/failed/");
  f.Save();
  WriteFile(f.Dir("in/note.xyz"), "keep me");
  auto p = f.Start();
  for (int i = 0; i < 3; ++i)
    p->MainTimerTick();
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("in/note.xyz")), "keep me");
  std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "Not Converted: Unknown file type"), 1) << log;  // never printed again
  EXPECT_EQ(f.Count(log, "Error moving \"" + f.Dir("in/note.xyz")), 1) << log;
}

TEST(Cycle, FoldersAreCreatedOrReportedOnce) {
  ProcessorFixture f;
  f.rule.SetOutputFolder(f.WideDir("new/out") + u"/");
  f.Save();
  WriteFile(f.Dir("in/a.dat"), "x");
  auto p = f.Start();
  p->MainTimerTick();
  EXPECT_TRUE(fs::exists(f.Dir("new/out/a.dat")));

  WriteFile(f.Dir("blocker"), "x");
  f.rule.SetOutputFolder(f.WideDir("blocker") + u"/out/");
  f.Save();
  WriteFile(f.Dir("in/b.dat"), "x");
  for (int i = 0; i < 3; ++i)
    p->MainTimerTick();
  std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "Can't access \"" + f.Dir("blocker") + "/out/\""), 1) << log;
  EXPECT_TRUE(fs::exists(f.Dir("in/b.dat")));
}

TEST(Cycle, FirstStartSkipsARuleAndEndsTheProgram) {
  ProcessorFixture f;
  f.Save();
  {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    ASSERT_TRUE(reg.OpenKey(String(kRulesKey) + u"\\Rule1", false));
    reg.WriteInteger(u"FirstStart", 1);
    reg.CloseKey();
  }
  WriteFile(f.Dir("in/a.dat"), "x");
  auto p = f.Start();
  p->MainTimerTick();
  EXPECT_TRUE(fs::exists(f.Dir("in/a.dat")));

  {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    ASSERT_TRUE(reg.OpenKey(kProductKey, false));
    reg.WriteInteger(u"FirstStart", 1);
    reg.CloseKey();
  }
  String asked;
  EXPECT_EQ(p->MainTimerTick([&](const String& q) {
    asked = q;
    return false;
  }),
            TProcessor::TickResult::kTerminate);
  EXPECT_EQ(asked, kConfigureQuestion);

  {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    ASSERT_TRUE(reg.DeleteKey(kProductKey));
  }
  EXPECT_EQ(p->MainTimerTick(), TProcessor::TickResult::kExit160);
}

TEST(Cycle, DocumentKinds) {
  TProcessor p(MakeStandInLinks());
  EXPECT_EQ(p.Apps().KindOf(u"DOC"), kWord);
  EXPECT_EQ(p.Apps().KindOf(u"docx"), kUnknownDocument);  // no OOXML support detected
  EXPECT_EQ(p.Apps().KindOf(u"wk3"), kExcel);
  EXPECT_EQ(p.Apps().KindOf(u"pps"), kPowerPoint);
  EXPECT_EQ(p.Apps().KindOf(u"vst"), kVisio);
  EXPECT_EQ(p.Apps().KindOf(u"JPEG"), kImage);
  EXPECT_EQ(p.Apps().KindOf(u"pdf"), kPdf);
  EXPECT_EQ(p.Apps().KindOf(u""), kUnknownDocument);
  EXPECT_EQ(p.Apps().MissingText(),
            u" \"MS Office Word\"  \"MS Office Excel\"  \"MS Office PowerPoint\"  \"MS Office "
            u"VISIO\"  \"Acrobat Reader\" is not detected!");
}

}  // namespace
}  // namespace sg

namespace sg {
namespace {

TEST(Cycle, PrintApplicationsComeFromTheRegisteredPrintVerb) {
  testing::ProcessorFixture f;
  f.Save();
  {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Classes\\.pdf", true));
    reg.WriteString(u"", u"pdffile");
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Classes\\pdffile\\shell\\Print\\command", true));
    reg.WriteString(u"", u"\"/opt/some reader/reader\" /p \"%1\"");
    // An open verb alone names no print application.
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Classes\\.doc\\shell\\Open\\command", true));
    reg.WriteString(u"", u"/usr/bin/writer %1");
    reg.CloseKey();
  }
  auto p = f.Start();
  String missing = p->Apps().MissingText();
  EXPECT_EQ(missing.find(u"Acrobat Reader"), String::npos);
  EXPECT_NE(missing.find(u"MS Office Word"), String::npos);
  p->MainTimerTick();
  std::string log = f.ErrorLog();
  EXPECT_NE(log.find("INFO: Association *.PDF - reader"), std::string::npos) << log;
  EXPECT_EQ(log.find("Association *.DOC"), std::string::npos);
}

}  // namespace
}  // namespace sg
