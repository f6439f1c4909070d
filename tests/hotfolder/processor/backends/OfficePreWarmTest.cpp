// The processor starts its document converter when it starts, not when the first Office
// document comes: before anything is dropped LibreOffice already runs in the processor's work
// folder, a document dropped while it still starts waits for that one, and the document comes
// out as LibreOffice's own PDF of it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "hotfolder/processor/backends/OfficeServices.h"
#include "platform/vcl/Registry.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::Bin;
using testing::FilesIn;
using testing::ProcessorFixture;
using tsl::testing::OraclePython;
using tsl::testing::OracleTool;
using tsl::testing::RunProgram;
using tsl::testing::WaitUntil;

// The pids of the processes whose command line holds `needle` (and `also`).
std::vector<pid_t> ProcessesWith(const std::string& needle, const std::string& also = "") {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || pid == getpid())
      continue;
    std::string line;
    try {
      line = tsl::testing::ReadFile(entry.path().string() + "/cmdline");
    } catch (const std::exception&) {
      continue;  // ended meanwhile
    }
    if (line.find(needle) != std::string::npos && line.find(also) != std::string::npos)
      found.push_back(pid);
  }
  return found;
}

// Each page of `output` against the same page of `reference` (PSNR of 60-dpi renderings);
// empty when the page counts differ.
std::vector<double> PageScores(const std::string& reference, const std::string& output) {
  static const char kJudge[] =
      "import glob, math, subprocess, sys, tempfile\n"
      "from PIL import Image, ImageChops, ImageStat\n"
      "def pages(pdf, d):\n"
      "  subprocess.run([sys.argv[3], '-r', '60', '-png', pdf, d + '/p'], check=True)\n"
      "  return [Image.open(f).convert('L') for f in sorted(glob.glob(d + '/p*.png'))]\n"
      "with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:\n"
      "  want, got = pages(sys.argv[1], a), pages(sys.argv[2], b)\n"
      "  if len(want) != len(got):\n"
      "    print('pages', len(want), len(got)); sys.exit(0)\n"
      "  for w, g in zip(want, got):\n"
      "    g = g.resize(w.size)\n"
      "    mse = ImageStat.Stat(ImageChops.difference(w, g)).rms[0] ** 2\n"
      "    print(99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse))\n";
  auto r = RunProgram({OraclePython(), "-c", kJudge, reference, output, OracleTool("pdftoppm")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<double> scores;
  if (r.out.rfind("pages", 0) == 0) {
    ADD_FAILURE() << "page counts differ: " << r.out;
    return scores;
  }
  std::istringstream in(r.out);
  for (double db; in >> db;)
    scores.push_back(db);
  return scores;
}

class OfficePreWarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.rule.ImageFileFormat = 7;
    f_.rule.ImageFileColorDepth = 5;
    f_.rule.PrintQualityX = 150;
    f_.rule.PrintQualityY = 150;
    // A bound that stops a hang, not a speed check.
    f_.general.MaxPrintTime = 300;
    f_.Save();
  }
  void TearDown() override {
    if (spooler_ > 0)
      tsl::testing::StopSpoolerProcess(spooler_);
    testing::EndEngines();
  }

  ProcessorFixture f_;
  tsl::testing::ScopedEnv session_{"TSL_SESSION_ID", "3"};
  tsl::testing::ScopedEnv interactive_{"TSL_INTERACTIVE", "1"};
  int spooler_ = -1;
};

TEST_F(OfficePreWarmTest, TheConverterRunsBeforeTheFirstDocumentAndServesIt) {
  ASSERT_NO_FATAL_FAILURE(testing::RegisterEngine());
  spooler_ = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(spooler_, 0);
  ASSERT_NO_FATAL_FAILURE(testing::AddPrinter());
  auto registered = RunProgram({Bin("sgtool"), "apps", "register"});
  ASSERT_EQ(registered.exit_code, 0) << registered.err;
  InstallOfficeServices();
  // Two A4 pages, a coloured block on each, so that a missing or misplaced page shows.
  const std::string script =
      "import sys, docx\n"
      "from PIL import Image\n"
      "from docx.shared import Mm\n"
      "d = sys.argv[1]\n"
      "Image.new('RGB', (600, 400), (40, 90, 200)).save(d + '/blue.png')\n"
      "Image.new('RGB', (600, 400), (220, 60, 30)).save(d + '/red.png')\n"
      "w = docx.Document()\n"
      "s = w.sections[0]\n"
      "s.page_width, s.page_height = Mm(210), Mm(297)\n"
      "w.add_heading('Started ahead', 0)\n"
      "w.add_picture(d + '/blue.png', width=Mm(150))\n"
      "w.add_page_break()\n"
      "w.add_picture(d + '/red.png', width=Mm(120))\n"
      "w.save(d + '/first.docx')\n";
  fs::create_directories(f_.Dir("made"));
  auto made = RunProgram({OraclePython(), "-c", script, f_.Dir("made")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  fs::create_directories(f_.Dir("ref-in"));
  fs::copy_file(f_.Dir("made/first.docx"), f_.Dir("ref-in/first.docx"));
  // The converter's helper starts through this script, which counts its starts.
  const std::string python = f_.Dir("python3");
  tsl::testing::WriteFile(
      python, "#!/bin/sh\necho start >> \"$0.starts\"\nexec " + OraclePython() + " \"$@\"\n");
  chmod(python.c_str(), 0755);
  tsl::testing::ScopedEnv counted("TSL_OFFICE_PYTHON", python.c_str());

  auto p = std::make_unique<TProcessor>(MakeProcessorLinks());
  p->SetRetryForTesting(2, 10);
  p->StartProcessor([] { return false; });
  const std::string work = p->Scanner().WorkFolder();
  ASSERT_FALSE(work.empty());
  // No scan has run and nothing is dropped: LibreOffice starts in the work folder all the
  // same, its helper listening on the converter's socket.
  const std::string folder = work + "/office-converter";
  EXPECT_TRUE(WaitUntil([&] { return !ProcessesWith(folder + "/converter.sock").empty(); },
                        std::chrono::seconds(60)));
  EXPECT_TRUE(
      WaitUntil([&] { return !ProcessesWith(folder + "/profile", "UserInstallation").empty(); },
                std::chrono::seconds(180)))
      << "no LibreOffice runs with the converter's profile";

  // Dropped at once, most likely while LibreOffice still starts: it waits for that start.
  fs::rename(f_.Dir("made/first.docx"), f_.Dir("in/first.docx"));
  tsl::testing::ProgramResult reference;
  std::thread referee([&] {
    reference = RunProgram({OracleTool("soffice"), "--headless", "--norestore",
                            "-env:UserInstallation=file://" + f_.Dir("ref-profile"), "--convert-to",
                            "pdf", "--outdir", f_.Dir("ref"), f_.Dir("ref-in/first.docx")});
  });
  for (int tick = 0; tick < 2400; ++tick) {
    if (FilesIn(f_.Dir("out/Processed")).size() + FilesIn(f_.Dir("failed")).size() >= 1)
      break;
    ASSERT_EQ(p->MainTimerTick(), TProcessor::TickResult::kRan);
    usleep(250000);  // the timer's pace; the count of ticks is the bound
  }
  const std::string log = f_.ErrorLog();
  p.reset();
  referee.join();
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  ASSERT_EQ(FilesIn(f_.Dir("out/Processed")), std::vector<std::string>{"first.docx"}) << log;
  EXPECT_EQ(log.find("Document converter unavailable"), std::string::npos) << log;
  EXPECT_EQ(tsl::testing::ReadFile(python + ".starts"), "start\n");
  std::string output;
  for (const std::string& name : FilesIn(f_.Dir("out")))
    if (name.rfind("first", 0) == 0)
      output = f_.Dir("out/") + name;
  ASSERT_FALSE(output.empty()) << log;
  const std::vector<double> scores = PageScores(f_.Dir("ref/first.pdf"), output);
  ASSERT_EQ(scores.size(), 2u);
  for (size_t page = 0; page < scores.size(); ++page)
    EXPECT_GE(scores[page], 20) << "page " << page + 1;
  // The stopped processor leaves neither LibreOffice nor its work folder behind.
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(folder).empty(); }, std::chrono::seconds(30)))
      << ProcessesWith(folder).size() << " converter processes left";
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace sg
