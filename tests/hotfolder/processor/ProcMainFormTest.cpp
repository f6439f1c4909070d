/*
 * Drives the processor's main form directly, calling its create, timer and run methods by hand
 * instead of waiting for real timers. Each test saves settings through the fixture, starts a
 * processor and builds the form over it with replaced hooks for the service check and message
 * boxes. The tests then compare status pictures, labels and exit codes.
 */
#include "hotfolder/processor/ProcMainForm.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

using testing::ProcessorFixture;

// Four free loopback ports in a row.
uint16_t FreeBase() {
  // The process id spreads the starting point, so test processes running side by side seldom probe
  // the same ports: id 41234 starts at 31234. A taken port moves the search on by four.
  for (uint16_t base = static_cast<uint16_t>(30000 + getpid() % 20000);; base += 4) {
    bool free = true;
    for (uint16_t port = base; port < base + 4 && free; ++port) {
      net::UdpSocket probe;
      // The probe lives for one round only, so the port is released again before the form needs
      // it.
      free = probe.Bind("127.0.0.1", port);
    }
    if (free)
      return base;
  }
}

// The form's hooks write through `shown`, so that vector must outlive the form. Messages are
// collected there instead of opening a box that would block the test.
TSG_ProcMainForm::Options Quiet(std::vector<String>* shown, bool service_runs = false) {
  TSG_ProcMainForm::Options options;
  options.udp_base = FreeBase();
  options.service_running = [service_runs] { return service_runs; };
  options.show_message = [shown](const String& text) { shown->push_back(text); };
  return options;
}

TEST(ProcMainForm, IdlePicturesAndLabels) {
  ProcessorFixture f;
  f.Save();
  auto p = f.Start();
  std::vector<String> shown;
  TSG_ProcMainForm form(*p, Quiet(&shown));
  std::string pictures;
  // Eighteen ticks cover two full rounds of nine: picture 1 for seven ticks, then picture 2 for
  // two.
  for (int tick = 0; tick < 18; ++tick) {
    form.TimerRefreshTimer();
    pictures += static_cast<char>('0' + form.StatusPicture());
  }
  EXPECT_EQ(pictures, "111111122111111122");
  EXPECT_EQ(form.StatusText(), u"Waiting for documents...");
  p->SetDocsInQueue(4);
  p->SetWaitingForQueue(true);
  form.RefreshStatusLabels();
  EXPECT_EQ(form.QueueLabel(), u"4");
  EXPECT_EQ(form.StatusText(), u"Waiting for queue...");
  EXPECT_EQ(form.JobsLabel(), u"0");
}

TEST(ProcMainForm, ExitCodes) {
  ProcessorFixture f;
  f.Save();
  auto p = f.Start();
  std::vector<String> shown;
  {
    TSG_ProcMainForm form(*p, Quiet(&shown, true));
    EXPECT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitServiceRunning);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"\"Sluicegate Service\" is running!\n\rApplication to be terminated.");
  }
  {
    // The service itself ignores a running service (itself) and shows nothing.
    TSG_ProcMainForm::Options options = Quiet(&shown, true);
    options.service_mode = true;
    TSG_ProcMainForm form(*p, options);
    EXPECT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitOk);
    EXPECT_EQ(form.Caption(), u"Sluicegate Processor (Service mode)");
    EXPECT_EQ(form.TimerMainProcTimer(), -1) << "a cycle ran, the form goes on";
    // Asked for ahead of Run, so that Run comes back with the exit code instead of keeping the
    // test waiting.
    form.Terminate();
    EXPECT_EQ(form.Run(), TSG_ProcMainForm::kExitOk);
  }
  {
    // Settings that cannot be read end the program with 160 at the next tick.
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    // Removes the key that Save wrote. FormCreate still succeeds afterwards; the loss shows only
    // at the main timer's call.
    ASSERT_TRUE(reg.DeleteKey(kProductKey));
    TSG_ProcMainForm form(*p, Quiet(&shown));
    EXPECT_EQ(form.FormCreate(), TSG_ProcMainForm::kExitOk);
    EXPECT_EQ(form.TimerMainProcTimer(), TSG_ProcMainForm::kExitSettings);
  }
}

}  // namespace
}  // namespace sg
