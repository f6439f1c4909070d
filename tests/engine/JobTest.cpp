// The print job in-process: output naming through the job, the save prompt, results of
// refused pages and the post-print program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/job/PostPrint.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/progress/Sinks.h"
#include "imaging/formats/ImageFunctions.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/shell/Path.h"
#include "platform/user/Testing.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"
#include "tests/engine/FakeDriver.h"

namespace {

using namespace engine;
using tsl::testing::FakeDriver;
namespace fs = std::filesystem;

// Every entry of a folder, hidden ones too.
int Entries(const std::string& folder) {
  // The default-constructed iterator is the end. The walk leaves out "." and ".." and does not
  // enter subfolders, so a hidden part left beside an output raises the count.
  return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs each test over its own machine root and temporary folder, with jobs driven in-process by a
// FakeDriver. The macro evaluator and the user-interface script outlive a single test, so they are
// reset around it.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    user::ResetScript();
    glib::BindImageFormats();
  }
  void TearDown() override {
    // Post-print threads have to end here, while the temporary folder and the machine root still
    // exist: both are destroyed after TearDown.
    WaitForPostPrintThreads();
    ResetMacroEvaluatorForTesting();
  }
  // Builds the path only; a test that needs the folder beforehand creates it itself.
  std::string Out(const std::string& name) { return dir_.path() + "/out/" + name; }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
};

TEST_F(JobTest, PagesAreNumberedOverwrittenOrAppended) {
  fs::create_directories(dir_.path() + "/out");
  // The temporary stream closes at the end of the statement, so the file is on disk before the job
  // looks for a free name.
  std::ofstream(Out("page.bmp")) << "existing";
  {
    FakeDriver driver(dir_.path());
    ASSERT_TRUE(driver.Create());
    for (int i = 0; i < 2; ++i) {
      auto page = driver.PrintPage(40, 30, tsl::testing::Gradient);
      EXPECT_TRUE(page.started && page.ended);
    }
    // Page numbers start at 1, so after two pages the next one is 3.
    EXPECT_EQ(driver.job()->page_number(), 3u);
  }
  EXPECT_EQ(tsl::testing::ReadFile(Out("page.bmp")), "existing");
  // 40 x 30 pixels at 3 bytes are 3600 bytes, with no row padding because 120 is a multiple of 4.
  // A whole bitmap is larger by its headers.
  EXPECT_GT(fs::file_size(Out("page(1).bmp")), 3600u);
  EXPECT_GT(fs::file_size(Out("page(2).bmp")), 3600u);
  {
    FakeDriver driver(dir_.path());
    // With the overwrite flag the existing name is used as it is, so page.bmp is replaced and no
    // page(3).bmp appears.
    driver.SetOutput(win::WidePath(Out("page.bmp")), kOutputOverwrite);
    ASSERT_TRUE(driver.Create());
    EXPECT_TRUE(driver.PrintPage(40, 30, tsl::testing::Gradient).ended);
  }
  EXPECT_GT(fs::file_size(Out("page.bmp")), 3600u);
  EXPECT_FALSE(fs::exists(Out("page(3).bmp")));
}

TEST_F(JobTest, ReservedCharactersAndFoldersInTheTemplate) {
  FakeDriver driver(dir_.path());
  // None of the folders a, b and c exists yet; the job has to create the whole chain.
  driver.SetOutput(win::WidePath(dir_.path()) + u"/a/b/c/&[DocName(0)].&[ImageType]");
  driver.SetDocument(u"Report: Q1?");
  ASSERT_TRUE(driver.Create());
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  // The colon and the question mark of the document name each become an underscore, while the
  // space stays: "Report: Q1?" gives "Report_ Q1_".
  EXPECT_TRUE(fs::exists(dir_.path() + "/a/b/c/Report_ Q1_.bmp"));
}

// A stored template joined with "\" expands to a native folder ("&[Documents]\Out\..." gives
// "/home/u/Documents\Out\..."): the job writes and reports the native path.
TEST_F(JobTest, BackslashesOfANativeTemplateBecomeSlashes) {
  FakeDriver driver(dir_.path());
  driver.SetOutput(win::WidePath(dir_.path()) + u"\\out\\&[DocName(0)].&[ImageType]");
  driver.SetDocument(u"Report");
  ASSERT_TRUE(driver.Create());
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  // The reported path must match the file on disk, so the separators are converted in the job's
  // result and not just when the file is opened.
  EXPECT_EQ(driver.job()->output_file(), win::WidePath(dir_.path()) + u"/out/Report.bmp");
  EXPECT_TRUE(fs::exists(Out("Report.bmp")));
}

TEST_F(JobTest, PromptOpensInTheDeepestExistingFolder) {
  fs::create_directories(dir_.path() + "/out");
  // The answer must be scripted before the page is printed, because the prompt opens in the middle
  // of PrintPage. The picked name has no folder, so where the file lands shows which folder the
  // prompt opened in.
  user::Script(user::Expect().Title(u"Specify filename for output image").PickFile(u"chosen.bmp"));
  FakeDriver driver(dir_.path());
  // Of this path only "out" exists, so the prompt should fall back two levels to it.
  driver.SetOutput(win::WidePath(dir_.path()) + u"/out/missing/deeper/x.bmp", kOutputPrompt);
  ASSERT_TRUE(driver.Create());
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(1000, &error)) << error;
  EXPECT_TRUE(fs::exists(Out("chosen.bmp")));
  // The second page takes the chosen name without asking again.
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  EXPECT_TRUE(fs::exists(Out("chosen(1).bmp")));
}

TEST_F(JobTest, CancelledPromptRefusesThePageButEndsIt) {
  user::Script(user::Expect().Title(u"Specify filename for output image").Cancel());
  FakeDriver driver(dir_.path());
  driver.SetOutput(win::WidePath(dir_.path()) + u"/out/x.bmp", kOutputPrompt);
  ASSERT_TRUE(driver.Create());
  // 130 rows in bands of 64 make three stripes: 64, 64 and 2 rows. The stripes are still sent
  // after the refused start, and each must be refused as well.
  auto page = driver.PrintPage(16, 130, tsl::testing::Gradient);
  EXPECT_FALSE(page.started);
  ASSERT_EQ(page.stripes.size(), 3u);
  for (bool stripe : page.stripes) {
    EXPECT_FALSE(stripe);
  }
  // A cancelled page still ends successfully: cancelling is the user's choice and not an error,
  // and only the result code tells it apart.
  EXPECT_TRUE(page.ended);
  EXPECT_EQ(driver.job()->result().code, kResultCancelled);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(1000, &error)) << error;
  EXPECT_FALSE(fs::exists(dir_.path() + "/out/x.bmp"));
}

// A job's failure reaches the printer status and, with the messages option, a message box
// with the printing application appended.
TEST_F(JobTest, ResultsAreReportedOnceWithTheirTexts) {
  // A regular file where the first case needs a folder: no "sub" can be created below it. The
  // second case names an existing folder as the output file itself.
  std::ofstream(dir_.File("blocker")) << "x";
  struct Case {
    const char* name;
    std::u16string output;
    bool remove_script;
    DWORD flags;
    DWORD code;
    const char16_t* text;
  };
  fs::create_directories(dir_.path() + "/adir");
  const Case cases[] = {
      {"folder", win::WidePath(dir_.File("blocker")) + u"/sub/x.bmp", false, 0,
       kResultFolderNotCreated, u"Cannot create folder or file: "},
      {"file", win::WidePath(dir_.path()) + u"/adir", false, kOutputOverwrite,
       kResultFileNotCreated, u"Cannot create output file: "},
      {"macro", win::WidePath(dir_.path()) + u"/out/x.bmp", true, 0, kResultMacroError,
       u"Macro interpreter error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly one message box, so what an earlier case left must not count. The
    // evaluator is reset too, or it could go on with a script loaded before the file is removed.
    user::ResetScript();
    ResetMacroEvaluatorForTesting();
    FakeDriver driver(dir_.path());
    // The removal must follow the FakeDriver's construction, which installs the script, and come
    // before Create and the first page.
    if (c.remove_script) {
      fs::remove(root_.path() + "/spool/drivers/x64/3/tsl.us");
    }
    driver.SetOutput(c.output, c.flags);
    driver.settings.options.flags = 2;  // show messages
    ASSERT_TRUE(driver.Create());
    auto page = driver.PrintPage(8, 4, tsl::testing::Gradient);
    EXPECT_FALSE(page.started);
    EXPECT_EQ(driver.job()->result().code, c.code);
    // Zero means that the driver adds no result of its own, so the job's own failure is reported.
    driver.job()->ReportResult(0);
    driver.job()->ReportResult(0);  // a job reports once
    // The status is looked up by printer name, apart from the job, so this checks that the failure
    // was really published.
    EXPECT_EQ(PrinterStatus::Get(u"Tessaline").error_code(), c.code);
    auto boxes = user::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.text), std::u16string::npos);
    EXPECT_NE(boxes[0].text.find(u"Printing application name:"), std::u16string::npos);
    EXPECT_EQ(boxes[0].title, u"Tessaline");
  }
  // A cancellation from the driver is information, without the application lines.
  user::ResetScript();
  FakeDriver driver(dir_.path());
  driver.settings.options.flags = 2;
  ASSERT_TRUE(driver.Create());
  // No page was printed and the job itself has no failure: the code comes from the driver's
  // argument alone. The exact text comparison below shows that no application lines were appended.
  driver.job()->ReportResult(kResultCancelled);
  auto boxes = user::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Printing cancelled by user");
}

// A one-file multipage output grows page by page, but under a hidden name: its final name
// appears once, whole, when the job ends; a job that fails on a later page leaves no output.
TEST_F(JobTest, MultipageOutputAppearsOnlyWhenComplete) {
  struct Case {
    BYTE format;
    const char* name;
  };
  for (const Case& c : {Case{kFormatPdf, "doc.pdf"}, Case{kFormatTiff, "doc.tif"}}) {
    SCOPED_TRACE(c.name);
    const std::string out = Out(c.name);
    {
      FakeDriver driver(dir_.path());
      // The last argument is the composition; 2 collects all pages of the job in one file.
      driver.SetFormat(c.format, 24, 0, 2);
      driver.SetOutput(win::WidePath(out));
      ASSERT_TRUE(driver.Create());
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(driver.PrintPage(40, 30, tsl::testing::Gradient).ended)
            << std::hex << driver.job()->result().code;
        EXPECT_FALSE(fs::exists(out)) << "page " << i;
      }
      // Finish puts the file under its final name, so it has to run before the page count is read.
      driver.Finish();
    }
    // Independent tools count the pages. With "%n", identify prints the count once per image, so
    // the check searches for the text and does not compare the whole output.
    auto pages = c.format == kFormatPdf
                     ? tsl::testing::RunProgram({tsl::testing::OracleTool("pdfinfo"), out})
                     : tsl::testing::RunProgram(
                           {tsl::testing::OracleTool("identify-im6.q16"), "-format", "%n\n", out});
    ASSERT_EQ(pages.exit_code, 0) << pages.err;
    EXPECT_NE(pages.out.find(c.format == kFormatPdf ? "Pages:           3" : "3\n"),
              std::string::npos)
        << pages.out;
    // One entry means that the hidden part was renamed and not copied; a leftover would be counted
    // too.
    EXPECT_EQ(Entries(dir_.path() + "/out"), 1);
    // The second half expects an empty folder at its end, so the good document has to go first.
    fs::remove(out);

    // The second page is refused: the job fails and nothing is left, not even the hidden part.
    FakeDriver driver(dir_.path());
    driver.SetFormat(c.format, 24, 0, 2);
    driver.SetOutput(win::WidePath(out));
    ASSERT_TRUE(driver.Create());
    ASSERT_TRUE(driver.PrintPage(40, 30, tsl::testing::Gradient).ended);
    // A width of zero makes the page invalid. It comes after a good page, so the hidden part
    // already has content that the job must discard.
    EXPECT_FALSE(driver.PrintPage(0, 30, tsl::testing::Gradient).ended);
    driver.Finish();
    EXPECT_EQ(Entries(dir_.path() + "/out"), 0);
  }
}

// A read-only output is neither replaced nor appended to, even by root: the job fails with
// "Cannot create output file" and the file keeps its bytes.
TEST_F(JobTest, ReadOnlyOutputIsKept) {
  fs::create_directories(dir_.path() + "/out");
  const std::string out = Out("kept.tif");
  {
    // A job writes the file first, so the append case below meets a valid TIFF and can fail only
    // because of the file's mode.
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatTiff, 24);
    driver.SetOutput(win::WidePath(out));
    ASSERT_TRUE(driver.Create());
    ASSERT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  }
  // Root is not held back by permission bits when it opens a file, so the job has to look at the
  // mode itself for this test to pass as root.
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  const std::string before = tsl::testing::ReadFile(out);
  struct Case {
    const char* name;
    DWORD flags;
    BYTE composition;
  };
  // The two ways to touch an existing file: replacing it through the overwrite flag, and adding a
  // page to it through composition 3.
  for (const Case& c : {Case{"overwrite", kOutputOverwrite, 0}, Case{"append", 0, 3}}) {
    SCOPED_TRACE(c.name);
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatTiff, 24, 0, c.composition);
    driver.SetOutput(win::WidePath(out), c.flags);
    ASSERT_TRUE(driver.Create());
    EXPECT_FALSE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
    EXPECT_EQ(driver.job()->result().code, kResultFileNotCreated);
    EXPECT_EQ(driver.job()->result().error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The result names the output the user asked for and not a hidden temporary name.
    EXPECT_EQ(driver.job()->result().path, win::WidePath(out));
    driver.Finish();
    EXPECT_EQ(tsl::testing::ReadFile(out), before);
    EXPECT_EQ(Entries(dir_.path() + "/out"), 1);
  }
}

TEST_F(JobTest, UnwrittenReservationIsGivenBack) {
  // A page that fails after naming leaves no empty file behind.
  FakeDriver driver(dir_.path());
  driver.SetFormat(kFormatJpeg, 32);  // refused by the format check
  driver.SetOutput(win::WidePath(Out("r.jpg")));
  ASSERT_TRUE(driver.Create());
  auto page = driver.PrintPage(16, 8, tsl::testing::Gradient);
  EXPECT_FALSE(page.started);
  driver.Finish();
  EXPECT_FALSE(fs::exists(Out("r.jpg")));
}

// Page records and bands from the driver are checked before any pixel is read.
TEST_F(JobTest, BadPageRecordsAndBandsAreRefused) {
  // stride_delta is added to the correct stride, and stripe is the byte count given to AddStripe.
  // The other fields go into the page record or set the size of the shared section.
  struct Case {
    const char* name;
    DWORD stride_delta;
    DWORD band_bytes;
    DWORD band_count;
    DWORD section_bytes;
    DWORD stripe;
  };
  // Rows are padded to whole 4-byte words: 16 pixels are 384 bits, (384 + 31) / 8 is 51, and
  // clearing the low two bits gives 48.
  const DWORD stride = ((16 * 24 + 31) / 8) & ~3u;  // 48
  // Each case breaks one rule. A stride of 50 is long enough but not a multiple of 4; 44 is a
  // multiple of 4 but shorter than a row, the unsigned -4 wrapping in the sum. A section of 96
  // bytes cannot hold a band of 192. Stripes of 240 and 51 bytes exceed the band and split a row.
  // The last stripe fits its band, but its four rows exceed the page's three.
  const Case cases[] = {
      {"stride not words", 2, stride * 4, 2, stride * 4, stride},
      {"stride short", DWORD(-4), stride * 4, 2, stride * 4, stride},
      {"empty band", 0, 0, 2, stride * 4, stride},
      {"no bands", 0, stride * 4, 0, stride * 4, stride},
      {"view past section", 0, stride * 4, 2, stride * 2, stride},
      {"band past view", 0, stride * 4, 2, stride * 4, stride * 5},
      {"band not rows", 0, stride * 4, 2, stride * 4, stride + 3},
      {"band past page", 0, stride * 4, 2, stride * 4, stride * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver(dir_.path());
    ASSERT_TRUE(driver.Create());
    PageRecord page{16, 3, 0, 0, stride + c.stride_delta, c.band_bytes, c.band_count};
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        c.section_bytes, nullptr);
    // The job is called directly because the bad values have to reach it unchanged.
    bool started = driver.job()->StartPage(page, section);
    // Sent even when the page was refused. Some cases fail at the start and others only at the
    // stripe, so the check asks that not both succeed, and the result code must be the same either
    // way.
    bool stripe = driver.job()->AddStripe(c.stripe);
    EXPECT_FALSE(started && stripe);
    EXPECT_EQ(driver.job()->result().code, kResultInternalDriverError);
  }
}

// A sink double that records what the job reports and cancels on request.
class RecordingProgress : public LocalJobProgress {
 public:
  // The vector belongs to the test, so the events can still be read after the job is done with its
  // sink.
  explicit RecordingProgress(std::vector<std::string>* events) : events_(events) {}
  // A negative cancel_after turns cancelling off and leaves the counter alone. Otherwise the first
  // cancel_after queries answer no and later ones yes: with 1, the second query cancels.
  bool IsCancelled() override { return cancel_after >= 0 && ++stripes_seen > cancel_after; }
  void Begin(int32_t total) override {
    // Only a Begin that comes before any other event is recorded, so the checks can rely on it
    // being the first entry.
    if (events_->empty()) {
      events_->push_back("Begin " + std::to_string(total));
    }
  }
  void SetState(const char16_t*, StateID state) override {
    events_->push_back("State " + std::to_string(state));
  }
  int cancel_after = -1;
  int stripes_seen = 0;

 private:
  std::vector<std::string>* events_;
};

TEST_F(JobTest, StatesStepsAndCancelThroughTheSink) {
  std::vector<std::string> events;
  int cancel_after = -1;
  SinkFactory factory;
  // Both locals are captured by reference, so raising cancel_after later affects the sink of the
  // next job without a new factory.
  factory.progress = [&](const char16_t*) {
    auto* sink = new RecordingProgress(&events);
    sink->cancel_after = cancel_after;
    return sink;
  };
  SetSinkFactoryForTesting(&factory);
  {
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatBmp, 8);
    ASSERT_TRUE(driver.Create());
    EXPECT_TRUE(driver.PrintPage(8, 4, tsl::testing::Gradient).ended);
    driver.Finish();
  }
  // Four leading events and one closing event are checked below, so fewer than five would make
  // those checks overlap or read past the end.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0], "Begin 3");  // a colour reduction step follows the bands
  EXPECT_EQ(events[1], "State 0");
  EXPECT_EQ(events[2], "State 1");
  EXPECT_EQ(events[3], "State 2");
  // After the page the state returns to the one it began with.
  EXPECT_EQ(events.back(), "State 0");
  cancel_after = 1;
  {
    FakeDriver driver(dir_.path());
    driver.band_rows = 2;
    ASSERT_TRUE(driver.Create());
    // Six rows in bands of two give three stripes. The first query stays within the limit of 1, so
    // that stripe is taken; the second exceeds it, and the third is refused as well.
    auto page = driver.PrintPage(8, 6, tsl::testing::Gradient);
    EXPECT_EQ(page.stripes, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(page.ended);  // a cancellation is no failure
    EXPECT_EQ(driver.job()->result().code, kResultCancelled);
  }
  // The factory is a local of this test, so the pointer to it must be withdrawn before it goes out
  // of scope.
  SetSinkFactoryForTesting(nullptr);
}

}  // namespace
