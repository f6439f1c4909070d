// The printer status records: events fire on changes only (errors every time), slots are
// reused, snapshots stay still; and a job's later states stay with its own printer's record.
#include <string>
#include <vector>

#include "engine/api/PrinterStatus.h"
#include "engine/progress/Sinks.h"
#include "gtest/gtest.h"

namespace engine {
namespace {

struct Recorder : PrinterStatus::EventConsumer {
  std::vector<std::string> seen;
  HRESULT OnStateChange(PrinterStatus* s) override {
    seen.push_back("state " + std::to_string(s->state()));
    return 0;
  }
  HRESULT OnError(PrinterStatus* s) override {
    seen.push_back("error " + std::to_string(s->error_code()));
    return 0;
  }
  HRESULT OnPrintProgressStep(PrinterStatus* s) override {
    // A snapshot taken inside the notification sees the new value.
    auto snapshot = PrinterStatus::CreateSnapshot(*s);
    seen.push_back("progress " + std::to_string(snapshot->progress()) +
                   (snapshot->state() == ST_READY ? " ready" : ""));
    return 0;
  }
};

TEST(PrinterStatus, ChangesFireOnceAndErrorsEveryTime) {
  PrinterStatus& status = PrinterStatus::Get(u"Status test printer");
  EXPECT_EQ(status.state(), ST_READY);
  EXPECT_EQ(status.progress(), 0);
  EXPECT_EQ(status.job_name(), u"");
  EXPECT_EQ(status.error_code(), 0u);
  Recorder r;
  int slot = status.Subscribe(&r);
  status.SetState(ST_RENDERING);
  status.SetState(ST_RENDERING);
  status.SetProgress(40);
  status.SetProgress(40);
  status.SetError(5, u"denied");
  status.SetError(5, u"denied");
  // Ready again also brings the progress back to 0, after the state: a job's last event is a
  // progress event seen in ST_READY.
  status.SetState(ST_READY);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"state 1", "progress 40", "error 5", "error 5",
                                              "state 0", "progress 0 ready"}));
  status.Unsubscribe(slot);
  status.SetState(ST_SAVING);
  EXPECT_EQ(r.seen.size(), 6u);
  status.SetState(ST_READY);
}

TEST(PrinterStatus, SlotsSnapshotsJobsAndNames) {
  PrinterStatus& status = PrinterStatus::Get(u"Slots printer");
  Recorder a, b, c;
  EXPECT_EQ(status.Subscribe(&a), 0);
  EXPECT_EQ(status.Subscribe(&b), 1);
  status.Unsubscribe(0);
  status.Unsubscribe(57);  // ignored
  EXPECT_EQ(status.Subscribe(&c), 0);
  status.SetProgress(3);
  EXPECT_TRUE(a.seen.empty());
  EXPECT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(c.seen.size(), 1u);
  status.Unsubscribe(0);
  status.Unsubscribe(1);

  status.SetJob({7, u"report.doc", u"/out/report.tif"});
  status.SetJob({0, nullptr, nullptr});
  EXPECT_EQ(status.job_id(), 7u);
  EXPECT_EQ(status.job_name(), u"report.doc");
  EXPECT_EQ(status.output_file(), u"/out/report.tif");
  status.SetJob({0, nullptr, u""});
  EXPECT_EQ(status.output_file(), u"");

  auto snapshot = PrinterStatus::CreateSnapshot(status);
  EXPECT_TRUE(snapshot->is_snapshot());
  EXPECT_EQ(snapshot->Subscribe(&a), -1);
  status.SetProgress(90);
  EXPECT_EQ(snapshot->progress(), 3);
  EXPECT_EQ(snapshot->job_id(), 7u);

  // Names differ by their exact characters.
  EXPECT_NE(&PrinterStatus::Get(u"slots printer"), &status);
  EXPECT_EQ(&PrinterStatus::Get(u"Slots printer"), &status);
}

TEST(PrinterStatus, LaterStatesOfAJobStayWithItsPrinter) {
  LocalJobProgress progress;
  progress.SetState(u"Post-print printer", ST_READY);
  progress.SetState(u"", ST_POSTPRINT);  // as the post-print step names no printer
  EXPECT_EQ(PrinterStatus::Get(u"Post-print printer").state(), ST_POSTPRINT);
  EXPECT_EQ(PrinterStatus::Get(u"").state(), ST_READY);
  progress.SetState(u"", ST_READY);
  EXPECT_EQ(PrinterStatus::Get(u"Post-print printer").state(), ST_READY);
}

}  // namespace
}  // namespace engine
