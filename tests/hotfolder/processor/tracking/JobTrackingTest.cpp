#include "hotfolder/processor/tracking/JobTracking.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

class FakeSpooler : public SpoolerJobSource {
 public:
  bool GetJobs(const String&, std::vector<SpoolerJob>* jobs, String*) override {
    *jobs = queue;
    return true;
  }
  std::vector<SpoolerJob> queue;
};

// A list with a fake clock and spooler; verdicts are collected by input path.
struct Tracker {
  // Inside RunDelayedCheck the delayed check runs its thread: each wait is recorded and moves
  // the fake clock on by its length; the wait after `waits_allowed` is cut short.
  explicit Tracker(size_t waits_allowed = 0) {
    TProcessedFilesList::Environment env;
    env.now = [this] { return now; };
    env.spooler = &spooler;
    env.computer = u"Host";
    env.user = u"me";
    env.max_print_time = [] { return 30; };
    env.output_record = dir.File("outputs");
    env.known_type = [](const String& ext) {
      return vcl::SameText(ext, u"docx") || vcl::SameText(ext, u"pdf") ||
             vcl::SameText(ext, u"png");
    };
    env.succeeded = [this](std::unique_ptr<TProcessingDoc> d) { succeeded.push_back(d->doc.path); };
    env.failed = [this](std::unique_ptr<TProcessingDoc> d) {
      failed[d->doc.path] = win::Utf16ToUtf8(d->error_text);
    };
    env.queue_count = [this](int n) { queue_count = n; };
    env.job_known = [this](const String& path, int64_t id) { jobs_known.emplace_back(path, id); };
    // Elsewhere each verdict pass is called by the test: the events a test feeds in do not start
    // the check's thread while the test still moves the clock.
    env.stopping = [this] { return !checks_on.load(); };
    env.settle_wait = [this, waits_allowed](uint32_t ms) {
      waits.push_back(ms);
      Advance(ms / 1000.0);
      return waits.size() <= waits_allowed;
    };
    list = std::make_unique<TProcessedFilesList>(env);
  }

  DocRegistration Doc(const String& path) {
    DocRegistration d;
    d.path = path;
    d.output_folder = out;
    d.start_time = now;
    d.nonconverted_folder = u"/failed/";
    d.processed_folder = out + u"Processed/";
    return d;
  }
  void Event(TSLEventKind kind,
             uint32_t state,
             const String& job,
             int64_t id,
             const String& output = String(),
             uint32_t code = 0,
             const String& text = String()) {
    list->CheckJob(job, code, now, kind, output, state, text, id);
  }
  void Advance(double seconds) { now += seconds * kSecond; }
  void RunDelayedCheck() {
    checks_on = true;
    list->StartDelayedCheck();
    list->JoinDelayedCheck();
    checks_on = false;
  }
  // A normal job's events: rendering, saving, then ready.
  void NormalJob(const String& job, int64_t id, const String& output) {
    Event(kOnStateChange, kStRendering, job, id, output);
    Event(kOnProgressStep, kStRendering, job, id, output);
    Event(kOnStateChange, kStReady, job, id, output);
    Event(kOnProgressStep, kStReady, job, id, output);
  }

  tsl::testing::TempDir dir;
  String out = win::Utf8ToUtf16(dir.path()) + u"/";
  double now = 46000.5;
  FakeSpooler spooler;
  std::unique_ptr<TProcessedFilesList> list;
  std::vector<String> succeeded;
  std::map<String, std::string> failed;
  int queue_count = -1;
  std::vector<std::pair<String, int64_t>> jobs_known;
  std::vector<uint32_t> waits;
  std::atomic<bool> checks_on{false};
};

TEST(JobTracking, AnEventBeforeItsRegistrationIsClaimedByIt) {
  Tracker t;
  t.NormalJob(u"report 1.docx", 7, t.out + u"report 1.pdf");
  ASSERT_EQ(t.list->Count(), 1);
  EXPECT_EQ(t.list->Item(0).key, u"");
  t.list->AddBookMark(t.Doc(u"/in/report 1.docx"));
  ASSERT_EQ(t.list->Count(), 1) << "the registration claims the event's entry";
  TrackedDoc d = t.list->Item(0);
  EXPECT_EQ(d.key, u"/in/report 1.docx");
  EXPECT_EQ(d.job_id, 7);
  EXPECT_EQ(d.processed_folder, t.out + u"Processed/");
  // Another folder, or another known extension, is not the same document.
  t.Event(kOnStateChange, kStRendering, u"other.pdf", 8, u"/elsewhere/other.pdf");
  t.list->AddBookMark(t.Doc(u"/in/other.pdf"));
  t.Event(kOnStateChange, kStRendering, u"pic.png", 9, t.out + u"pic.pdf");
  t.list->AddBookMark(t.Doc(u"/in/pic.docx"));
  EXPECT_EQ(t.list->Count(), 5);
}

// A registered document's job is told once, whether its events come before the registration
// or after it; an engine entry no document claims tells nothing.
TEST(JobTracking, ADocumentsJobIsToldOnceWhenItBecomesKnown) {
  using Known = std::vector<std::pair<String, int64_t>>;
  Tracker t;
  t.NormalJob(u"early.pdf", 4, t.out + u"early.pdf.pdf");
  t.NormalJob(u"nobody.pdf", 5, t.out + u"nobody.pdf.pdf");
  EXPECT_EQ(t.jobs_known, Known{});
  t.list->AddBookMark(t.Doc(u"/in/early.pdf"));
  EXPECT_EQ(t.jobs_known, (Known{{u"/in/early.pdf", 4}}));
  t.list->AddBookMark(t.Doc(u"/in/late.docx"));
  t.list->AddBookMark(t.Doc(u"/in/late.docx"));
  t.NormalJob(u"late.docx", 6, t.out + u"late.pdf");
  EXPECT_EQ(t.jobs_known, (Known{{u"/in/early.pdf", 4}, {u"/in/late.docx", 6}}));
}

TEST(JobTracking, ANormalJobSucceedsThreeSecondsAfterItsLastEventOnceReleased) {
  Tracker t;
  tsl::testing::WriteFile(t.dir.File("a.pdf"), "%PDF");
  t.list->AddBookMark(t.Doc(u"/in/a.docx"));
  t.NormalJob(u"a.docx", 3, t.out + u"a.pdf");
  t.Advance(4);
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.succeeded.empty()) << "not released yet";
  t.list->FreeBookMark(u"/in/a.docx");
  t.Advance(-2);  // 2 s after the last event
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.succeeded.empty());
  t.Advance(1.5);
  t.list->CheckJobsQueue();
  EXPECT_EQ(t.succeeded, std::vector<String>{u"/in/a.docx"});
  EXPECT_EQ(t.list->Count(), 0);
  EXPECT_EQ(t.queue_count, 0);
}

// The delayed check wakes when the document will have been quiet for the settle time, not a
// whole delay after it started, and keeps checking while a document is in flight.
TEST(JobTracking, TheDelayedCheckComesWhenTheSettleTimeEnds) {
  Tracker t(3);
  tsl::testing::WriteFile(t.dir.File("a.pdf"), "%PDF");
  t.list->AddBookMark(t.Doc(u"/in/a.docx"));
  t.NormalJob(u"a.docx", 3, t.out + u"a.pdf");
  t.Advance(1);
  t.RunDelayedCheck();
  EXPECT_TRUE(t.succeeded.empty()) << "not released yet";
  // 2 s to the end of the settle time (and a margin); then, still running, the longest waits
  // until the wait is cut short.
  ASSERT_EQ(t.waits.size(), 4u);
  EXPECT_EQ(t.waits[0], 2020u);
  EXPECT_EQ(t.waits[1], 3000u);
  EXPECT_EQ(t.list->Count(), 1);

  Tracker r(3);
  tsl::testing::WriteFile(r.dir.File("b.pdf"), "%PDF");
  r.list->AddBookMark(r.Doc(u"/in/b.docx"));
  r.list->FreeBookMark(u"/in/b.docx");
  r.NormalJob(u"b.docx", 4, r.out + u"b.pdf");
  r.Advance(2.5);
  r.RunDelayedCheck();
  EXPECT_EQ(r.waits, std::vector<uint32_t>{520u}) << "decided at the first check";
  EXPECT_EQ(r.succeeded, std::vector<String>{u"/in/b.docx"});
  // Once the list is empty, no check starts.
  r.RunDelayedCheck();
  EXPECT_EQ(r.waits.size(), 1u);
}

TEST(JobTracking, ErrorEventsFailTheJobWithTheirCodesAndTexts) {
  Tracker t;
  t.list->AddBookMark(t.Doc(u"/in/b.docx"));
  t.list->FreeBookMark(u"/in/b.docx");
  t.Event(kOnStateChange, kStRendering, u"b.docx", 4, t.out + u"b.pdf");
  t.Event(kOnError, kStRendering, u"b.docx", 4, t.out + u"b.pdf", 0x10, u"disk full");
  t.Event(kOnError, kStRendering, u"b.docx", 4, t.out + u"b.pdf", 0x01, u"cannot write");
  t.Event(kOnProgressStep, kStRendering, u"b.docx", 4, t.out + u"b.pdf");
  t.Advance(2);
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.failed.empty()) << "within the settle time";
  t.Advance(2);
  t.list->CheckJobsQueue();
  ASSERT_EQ(t.failed.count(u"/in/b.docx"), 1u);
  EXPECT_EQ(t.failed[u"/in/b.docx"], "ErCode=17; Job: b.docx\ndisk full cannot write");
}

TEST(JobTracking, APassThroughCopyIsDecidedAfterTheMaximumPrintTimeAndSucceeds) {
  Tracker t;
  tsl::testing::WriteFile(t.dir.File("c.dat"), "copy");
  t.list->AddPassTrough(t.Doc(u"/in/c.dat"));
  t.list->FreeBookMark(u"/in/c.dat");
  t.Advance(27);  // its last event counts as 5 s ago: 32 s < 30 + 3
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.succeeded.empty());
  t.Advance(2);
  t.list->CheckJobsQueue();
  EXPECT_EQ(t.succeeded, std::vector<String>{u"/in/c.dat"});
}

// A document whose output never appears fails with 258, also when the engine never named an
// output file at all: nothing was written, so the input must not be deleted or filed away.
TEST(JobTracking, AMissingOutputFailsWith258) {
  Tracker t;
  t.list->AddBookMark(t.Doc(u"/in/d.docx"));
  t.list->FreeBookMark(u"/in/d.docx");
  t.list->AddBookMark(t.Doc(u"/in/e.docx"));
  t.list->FreeBookMark(u"/in/e.docx");
  t.Event(kOnStateChange, kStRendering, u"e.docx", 5, t.out + u"e.pdf");
  t.Advance(33.5);
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.succeeded.empty());
  ASSERT_EQ(t.failed.size(), 2u);
  EXPECT_EQ(t.failed[u"/in/d.docx"], "ErCode=258; Job: d.docx\nOutput file not found!");
  EXPECT_EQ(t.failed[u"/in/e.docx"], "ErCode=258; Job: e.docx\nOutput file not found!");
}

// The engine was ended after it made an output and before it named it. What was made for the
// input since it was taken is judged by its pages: a whole output succeeds, a short one fails
// with the reason, and a name that only starts like the input's is no output of it.
TEST(JobTracking, AnOutputTheEngineDidNotNameIsJudgedByItsPages) {
  Tracker t;
  const std::string page = "/MediaBox [0 0 200 200]";
  const std::string two = testing::MakePdf({page, page}), one = testing::MakePdf({page});
  struct Case {
    const char* input;
    const char* output;
    const std::string* output_pdf;
    const char* failure;  // empty: succeeds
  } cases[] = {
      {"whole.pdf", "whole.pdf.pdf", &two, ""},
      {"short.pdf", "short.pdf", &one,
       "ErCode=258; Job: short.pdf\nthe output \"OUT/short.pdf\" does not hold the input's pages"},
      {"other.pdf", "other.b.pdf.pdf", &two, "ErCode=258; Job: other.pdf\nOutput file not found!"},
  };
  const int64_t taken = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  std::filesystem::create_directories(t.dir.File("in"));
  for (const Case& c : cases) {
    const std::string input = t.dir.File(std::string("in/") + c.input);
    tsl::testing::WriteFile(input, two);
    tsl::testing::WriteFile(t.dir.File(c.output), *c.output_pdf);
    // The engine recorded what it made, and then was ended.
    ASSERT_NO_FATAL_FAILURE(
        testing::RecordMadeOutput(t.dir.File("outputs"), -1, c.input, t.dir.File(c.output)));
    struct stat st {};
    ASSERT_EQ(lstat(input.c_str(), &st), 0);
    DocRegistration d = t.Doc(win::Utf8ToUtf16(input));
    d.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    d.taken_ns = taken;
    t.list->AddBookMark(d);
    t.list->FreeBookMark(d.path);
  }
  t.Advance(33.5);
  t.list->CheckJobsQueue();
  EXPECT_EQ(t.succeeded, std::vector<String>{win::Utf8ToUtf16(t.dir.File("in/whole.pdf"))});
  for (const Case& c : cases) {
    if (*c.failure == 0)
      continue;
    std::string want = c.failure;
    const size_t at = want.find("OUT/");
    if (at != std::string::npos)
      want.replace(at, 4, t.dir.path() + "/");
    EXPECT_EQ(t.failed[win::Utf8ToUtf16(t.dir.File(std::string("in/") + c.input))], want)
        << c.input;
  }
}

// The engine was ended before it named its output, and the output folder is for the moment
// another account's link (it swaps its folder): nothing can be judged yet, so the document
// waits, and succeeds once the folder is back.
TEST(JobTracking, AnOutputFolderOutOfReachIsWaitedForAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  Tracker t;
  const std::string two = testing::MakePdf({"/MediaBox [0 0 200 200]", "/MediaBox [0 0 200 200]"});
  const int64_t taken = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  const std::string input = t.dir.File("in/a.pdf"), out = t.dir.File("user/out");
  std::filesystem::create_directories(t.dir.File("in"));
  std::filesystem::create_directories(t.dir.File("user/real"));
  tsl::testing::WriteFile(input, two);
  tsl::testing::WriteFile(t.dir.File("user/real/a.pdf.pdf"), two);
  ASSERT_NO_FATAL_FAILURE(testing::RecordMadeOutput(
      t.dir.File("outputs"), 1, "a.pdf", t.dir.File("user/real/a.pdf.pdf"), out + "/a.pdf.pdf"));
  ASSERT_EQ(symlink("real", out.c_str()), 0);
  ASSERT_EQ(lchown(out.c_str(), 65534, 65534), 0);
  struct stat st {};
  ASSERT_EQ(lstat(input.c_str(), &st), 0);
  DocRegistration d = t.Doc(win::Utf8ToUtf16(input));
  d.output_folder = win::Utf8ToUtf16(out + "/");
  d.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  d.taken_ns = taken;
  t.list->AddBookMark(d);
  t.list->FreeBookMark(d.path);
  t.Advance(33.5);
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.failed.empty()) << (t.failed.empty() ? "" : t.failed.begin()->second);
  EXPECT_TRUE(t.succeeded.empty());
  ASSERT_EQ(unlink(out.c_str()), 0);
  ASSERT_EQ(rename(t.dir.File("user/real").c_str(), out.c_str()), 0);
  t.Advance(1);
  t.list->CheckJobsQueue();
  EXPECT_EQ(t.succeeded, std::vector<String>{win::Utf8ToUtf16(input)});
  EXPECT_TRUE(t.failed.empty());
}

TEST(JobTracking, AJobStillInTheSpoolerKeepsItsDocumentRunning) {
  Tracker t;
  tsl::testing::WriteFile(t.dir.File("g.pdf"), "%PDF");
  t.list->AddBookMark(t.Doc(u"/in/f.docx"));
  t.list->FreeBookMark(u"/in/f.docx");
  // Found by name: our machine and user, submitted after the print start.
  SpoolerJob by_name{11, u"host", u"ME", u"f.docx", 0x8, t.now + kSecond};
  // Another user's job of the same name does not count.
  SpoolerJob other{12, u"host", u"you", u"g.docx", 0x8, t.now + kSecond};
  t.spooler.queue = {by_name, other};
  t.list->AddBookMark(t.Doc(u"/in/g.docx"));
  t.list->FreeBookMark(u"/in/g.docx");
  t.Event(kOnStateChange, kStRendering, u"g.docx", 12, t.out + u"g.pdf");
  t.Advance(40);
  t.list->CheckJobsQueue();
  EXPECT_TRUE(t.failed.empty());
  EXPECT_TRUE(t.succeeded.empty()) << "f by its name and g by its job id are still queued";
  EXPECT_EQ(t.queue_count, 2);
  // Once printed (and g gone), f is decided: its engine named no output, so it fails; g's
  // output exists.
  t.spooler.queue[0].status = 0x80;
  t.spooler.queue.pop_back();
  t.list->CheckJobsQueue();
  EXPECT_EQ(t.succeeded, std::vector<String>{u"/in/g.docx"});
  EXPECT_EQ(t.failed.count(u"/in/f.docx"), 1u);
}

TEST(JobTracking, StatusTexts) {
  EXPECT_EQ(JobStatusText(0), u"JOB_POSITION_UNSPECIFIED");
  EXPECT_EQ(JobStatusText(0x18), u"JOB_STATUS_SPOOLING - JOB_STATUS_PRINTING");
  EXPECT_EQ(JobStatusText(0x801), u"JOB_STATUS_PAUSED - JOB_STATUS_RESTART");
}

}  // namespace
}  // namespace sg
