// The PDF back-end's flow with print programs that stand in for tslpdfprint: the arguments it
// gets, a refusal, and a program that hangs, which is ended at MaxPrintTime with its whole
// group while a program of another group lives on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <vector>

#include "hotfolder/processor/backends/PdfBackEnd.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/HangingGroup.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

using testing::ProcessorFixture;

// Registers a shell script as the ".pdf" Print program.
void RegisterPrintProgram(ProcessorFixture& f, const std::string& body) {
  const std::string script = f.Dir("reader.sh");
  std::ofstream(script) << "#!/bin/sh\n" << body;
  chmod(script.c_str(), 0755);
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reg.OpenKey(u"\\.pdf\\shell\\Print\\command", true));
  reg.WriteString(u"", u"\"" + win::Utf8ToUtf16(script) + u"\" \"%1\"");
  reg.CloseKey();
}

// The MaxPrintTime of a print that ends by itself: only a bound on a hang. A result that does not
// wait for the time-out comes in a fraction of it.
constexpr int kAmplePrintTime = 120;

struct PdfRun {
  bool result = false;
  String failure;
  double seconds = 0;
};

PdfRun Print(ProcessorFixture& f, int max_print_time) {
  f.general.MaxPrintTime = max_print_time;
  f.Save();
  tsl::testing::WriteFile(f.Dir("in/doc one.pdf"), "%PDF-1.4\n");
  auto p = std::make_unique<TProcessor>(MakeProcessorLinks());
  p->StartProcessor([] { return false; });
  EXPECT_TRUE(p->LoadRule(String(kRulesKey) + u"\\Rule1"));
  EXPECT_TRUE(p->Applications().pdf_reader);
  const auto start = std::chrono::steady_clock::now();
  PdfRun run;
  run.result = p->Links().PrintDocument(*p, kPdf, f.WideDir("in/doc one.pdf"));
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.failure = p->FailureText();
  return run;
}

TEST(PdfBackEnd, TheProgramGetsThePrinterTheTitleAndTheFileAndItsExitCodeAloneIsNoPrint) {
  ProcessorFixture f;
  RegisterPrintProgram(f, "for a in \"$@\"; do echo \"$a\"; done > \"" + f.Dir("args") + "\"\n");
  PdfRun run = Print(f, kAmplePrintTime);
  EXPECT_EQ(tsl::testing::ReadFile(f.Dir("args")),
            "--printer\nTessaline\n--title\ndoc one.pdf\n" + f.Dir("in/doc one.pdf") + "\n");
  // The program ended with 0, but no job of it went through the spooler (there is no printer
  // here to follow): that is no print.
  EXPECT_FALSE(run.result);
  EXPECT_EQ(win::Utf16ToUtf8(run.failure), "PDF - the print job cannot be followed - ");
  EXPECT_NE(f.ErrorLog().find("Can't open printer. "), std::string::npos) << f.ErrorLog();
  EXPECT_LT(run.seconds, kAmplePrintTime / 2);
}

TEST(PdfBackEnd, ANotificationIsReadPerJobAndItsTextsStayInTheirBuffers) {
  // Two jobs' fields in one notification, one text without its terminator.
  std::vector<unsigned char> memory(sizeof(PRINTER_NOTIFY_INFO) +
                                    5 * sizeof(PRINTER_NOTIFY_INFO_DATA));
  auto* info = reinterpret_cast<PRINTER_NOTIFY_INFO*>(memory.data());
  info->Count = 6;
  char16_t machine[] = u"\\\\Host";
  char16_t user[] = {u'r', u'o', u'o', u't', u'X', u'X'};  // 4 units given, no terminator
  char16_t document[] = u"doc one.pdf";
  char16_t other[] = u"other.pdf";
  SYSTEMTIME submitted{2026, 12, 2, 15, 10, 20, 30, 400};
  auto text = [](PRINTER_NOTIFY_INFO_DATA& d, WORD field, DWORD id, char16_t* buffer, DWORD bytes) {
    d = {JOB_NOTIFY_TYPE, field, 0, id, {}};
    d.NotifyData.Data.cbBuf = bytes;
    d.NotifyData.Data.pBuf = buffer;
  };
  text(info->aData[0], JOB_NOTIFY_FIELD_MACHINE_NAME, 7, machine, sizeof machine);
  text(info->aData[1], JOB_NOTIFY_FIELD_USER_NAME, 7, user, 4 * sizeof(char16_t));
  text(info->aData[2], JOB_NOTIFY_FIELD_DOCUMENT, 7, document, sizeof document);
  info->aData[3] = {JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_STATUS, 0, 7, {}};
  info->aData[3].NotifyData.adwData[0] = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING;
  info->aData[4] = {JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_SUBMITTED, 0, 7, {}};
  info->aData[4].NotifyData.Data.cbBuf = sizeof submitted;
  info->aData[4].NotifyData.Data.pBuf = &submitted;
  text(info->aData[5], JOB_NOTIFY_FIELD_DOCUMENT, 8, other, sizeof other);

  TSGJobInformation job;
  EXPECT_FALSE(job.IdKnown());
  ReadJobNotification(*info, 7, &job);
  EXPECT_TRUE(job.IdKnown());
  EXPECT_EQ(job.job_id_low, 7u);
  EXPECT_EQ(job.job_id_high, 0u);
  EXPECT_EQ(job.machine, u"Host");
  EXPECT_EQ(job.user, u"root");
  EXPECT_EQ(job.document, u"doc one.pdf");
  EXPECT_EQ(job.status, JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING);
  EXPECT_EQ(job.submitted.wMinute, 20);
  EXPECT_GT(job.submitted_time.dwHighDateTime, 0u);
  TSGJobInformation second;
  ReadJobNotification(*info, 8, &second);
  EXPECT_EQ(second.document, u"other.pdf");
  EXPECT_TRUE(second.machine.empty());
  // A submit time that does not convert leaves 1.
  SYSTEMTIME bad{2026, 13, 0, 40, 99, 99, 99, 9999};
  second.SetSubmitted(bad);
  EXPECT_EQ(second.submitted_time.dwLowDateTime, 1u);
  EXPECT_EQ(second.submitted_time.dwHighDateTime, 0u);
}

TEST(PdfBackEnd, ARefusalFailsTheDocumentAtOnce) {
  ProcessorFixture f;
  // The program's own words, from either stream, reach the failure text.
  RegisterPrintProgram(f,
                       "echo 'Reading the file' \necho 'Invalid PDF file signature' >&2\nexit 1\n");
  PdfRun run = Print(f, kAmplePrintTime);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(win::Utf16ToUtf8(run.failure),
            "PDF - print process failed (exit code 1): Reading the file Invalid PDF file "
            "signature - ");
  EXPECT_LT(run.seconds, kAmplePrintTime / 2);
}

TEST(PdfBackEnd, AHangingProgramEndsAtMaxPrintTimeWithItsGroupOnly) {
  ProcessorFixture f;
  // One helper in the program's own group, one in a group of its own (as a program the user
  // started would be); both write their pids.
  testing::HangingGroup group(f.Dir("ours"), f.Dir("theirs"));
  RegisterPrintProgram(f, group.Script());
  PdfRun run = Print(f, testing::kHangingPrintTime);
  EXPECT_FALSE(run.result);
  ASSERT_EQ(win::Utf16ToUtf8(run.failure), "Max print time interval exceeded - ");
  // Cut at the time-out, not when the helpers would have ended.
  EXPECT_GE(run.seconds, testing::kHangingPrintTime);
  EXPECT_LT(run.seconds, testing::kHangSeconds);
  EXPECT_NE(f.ErrorLog().find("Max print time interval exceeded - " + f.Dir("in/doc one.pdf")),
            std::string::npos)
      << f.ErrorLog();
  group.ExpectOnlyTheGroupEnded();
}

}  // namespace
}  // namespace sg
