// The whole print road with the real parts: the image printer prints to "Tessaline" through
// spoolsv, tslport, tslprn and the engine tslcore, which writes each page as a 24-bit BMP file
// equal to the picture printed (ImageMagick's compare judges).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Printers.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using tsl::testing::BuiltFile;

// Runs a program with its output discarded and returns its exit code. The engine that the
// driver starts from inside the program inherits its streams and outlives it, so they are not
// captured.
int RunQuietly(std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv)
      args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Ends the engines started from `program` (they stay for their session's next job).
void EndEngines(const std::string& program) {
  for (int pid : tsl::testing::ProcessesRunning(program)) {
    kill(pid, SIGTERM);
    const std::string proc = "/proc/" + std::to_string(pid);
    // Polls for the engine's end; 2 s is the bound before the next one.
    for (int i = 0; i < 100 && fs::exists(proc); ++i)
      usleep(20000);
  }
}

// A fresh machine root with the spooler, the "Tessaline" printer on the real driver, port
// monitor and engine, and the engine's output set to one BMP file per page.
class ImagePrintRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0);
    fs::create_directories(engine_dir_);
    fs::copy_file(BuiltFile("tslcore"), engine_dir_ + "/tslcore");
    const std::string macros =
        std::string(std::getenv("TSL_SOURCE_DIR")) + "/driver/shared/macros/tsl.us";
    fs::copy_file(macros, engine_dir_ + "/tsl.us");
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), BuiltFile("tslport.so"),
                                             u"TSL Port Monitor", u"tslport.so"));
    ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", BuiltFile("tslprn.so")));
    ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"TSL", u"Tessaline"));
    ASSERT_EQ(
        RunQuietly({BuiltFile("devmode"), "output", "Tessaline", out_ + "/page-&[PageNo].bmp"}), 0);
  }

  void TearDown() override {
    tsl::testing::StopSpoolerProcess(spooler_);
    EndEngines(engine_dir_ + "/tslcore");
  }

  // Prints `file` with tslimgprint --wait, bounded for a loaded machine; the pages written,
  // in page order.
  std::vector<std::string> Print(const std::string& file) {
    const std::string log = root_.path() + "/tslimgprint.log";
    tsl::testing::ChildProcess print(
        {BuiltFile("tslimgprint"), "--printer", "Tessaline", "--wait", file}, log);
    const bool ended = print.Wait(300000);
    if (!ended)
      print.Kill();
    EXPECT_TRUE(ended) << "tslimgprint did not end within 300 s";
    EXPECT_EQ(print.code(), 0) << tsl::testing::ReadFile(log);
    std::vector<std::string> pages;
    for (int page = 1; fs::exists(Page(page)); ++page)
      pages.push_back(Page(page));
    return pages;
  }

  std::string Page(int number) const { return out_ + "/page-" + std::to_string(number) + ".bmp"; }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::ScopedEnv session_{"TSL_SESSION_ID", "1"};
  tsl::testing::ScopedEnv interactive_{"TSL_INTERACTIVE", "1"};
  const std::string engine_dir_ = root_.path() + "/spool/drivers/x64/3";
  const std::string out_ = root_.path() + "/out";
  int spooler_ = -1;
};

TEST_F(ImagePrintRoad, PngArrivesAsA24BitBmpPixelForPixel) {
  // 300x400 pixels at the driver's 200 dpi: a whole number of tenths of a millimetre, so the
  // page is the image's size exactly.
  const std::string png = root_.path() + "/sample.png";
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "im = Image.new('RGB', (300, 400))\n"
      "im.putdata([((x * 7 + y) % 256, (x ^ y) % 256, y * 3 % 256)"
      " for y in range(400) for x in range(300)])\n"
      "im.save(sys.argv[1], dpi=(200, 200))\n";
  auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, png});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const std::vector<std::string> pages = Print(png);
  ASSERT_EQ(pages.size(), 1u);
  std::string bmp = tsl::testing::ReadFile(pages[0]);
  ASSERT_GE(bmp.size(), 30u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<uint8_t>(bmp[28]) | static_cast<uint8_t>(bmp[29]) << 8, 24);
  ASSERT_TRUE(tsl::testing::HasOracle("compare"));
  auto compare = tsl::testing::RunProgram(
      {tsl::testing::OracleTool("compare"), "-metric", "AE", png, pages[0], "null:"});
  EXPECT_EQ(compare.err, "0") << compare.out;
}

// Every page of a DCX file is printed, each on a page of its own size, pixel for pixel as
// ImageMagick decodes that page. ImageMagick makes the three pages (true colour, palette, true
// colour) at the driver's 200 dpi, in sizes of whole tenths of a millimetre.
TEST_F(ImagePrintRoad, EveryPageOfADcxIsPrinted) {
  ASSERT_TRUE(tsl::testing::HasOracle("convert"));
  const std::string dcx = root_.path() + "/pages.dcx";
  std::vector<std::string> make = {tsl::testing::OracleTool("convert")};
  std::istringstream words(
      "( -size 100x200 gradient:red-blue -type TrueColor ) "
      "( -size 200x100 plasma:fractal -type Palette ) "
      "( -size 300x100 radial-gradient:yellow-navy -type TrueColor ) "
      "-density 200 -units PixelsPerInch");
  for (std::string word; words >> word;)
    make.push_back(word);
  make.push_back("dcx:" + dcx);
  auto made = tsl::testing::RunProgram(make);
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const std::vector<std::string> pages = Print(dcx);
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_TRUE(tsl::testing::HasOracle("compare"));
  for (size_t n = 0; n < pages.size(); ++n) {
    auto compare =
        tsl::testing::RunProgram({tsl::testing::OracleTool("compare"), "-metric", "AE",
                                  dcx + "[" + std::to_string(n) + "]", pages[n], "null:"});
    EXPECT_EQ(compare.err, "0") << "page " << n + 1 << ": " << compare.out;
  }
}

}  // namespace
