// The whole print road with the real parts: the image printer prints a PNG to "Tessaline"
// through spoolsv, tslport, tslprn and the engine tslcore, which writes the page as a 24-bit
// BMP file equal to the PNG (ImageMagick's compare judges).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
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

TEST(ImagePrintRoad, PngArrivesAsA24BitBmpPixelForPixel) {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::ScopedEnv session("TSL_SESSION_ID", "1");
  tsl::testing::ScopedEnv interactive("TSL_INTERACTIVE", "1");
  const std::string engine_dir = root.path() + "/spool/drivers/x64/3";
  int spooler = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(spooler, 0);

  fs::create_directories(engine_dir);
  fs::copy_file(BuiltFile("tslcore"), engine_dir + "/tslcore");
  const std::string macros =
      std::string(std::getenv("TSL_SOURCE_DIR")) + "/driver/shared/macros/tsl.us";
  fs::copy_file(macros, engine_dir + "/tsl.us");
  ASSERT_TRUE(tsl::testing::AddTestMonitor(root.path(), BuiltFile("tslport.so"),
                                           u"TSL Port Monitor", u"tslport.so"));
  ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", BuiltFile("tslprn.so")));
  ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"TSL", u"Tessaline"));

  const std::string out = root.path() + "/out";
  ASSERT_EQ(RunQuietly({BuiltFile("devmode"), "output", "Tessaline", out + "/page-&[PageNo].bmp"}),
            0);
  // 300x400 pixels at the driver's 200 dpi: a whole number of tenths of a millimetre, so the
  // page is the image's size exactly.
  const std::string png = root.path() + "/sample.png";
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "im = Image.new('RGB', (300, 400))\n"
      "im.putdata([((x * 7 + y) % 256, (x ^ y) % 256, y * 3 % 256)"
      " for y in range(400) for x in range(300)])\n"
      "im.save(sys.argv[1], dpi=(200, 200))\n";
  auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, png});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  auto run =
      tsl::testing::RunProgram({BuiltFile("tslimgprint"), "--printer", "Tessaline", "--wait", png});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> pages;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec))
    pages.push_back(entry.path().string());
  tsl::testing::StopSpoolerProcess(spooler);
  EndEngines(engine_dir + "/tslcore");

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

}  // namespace
