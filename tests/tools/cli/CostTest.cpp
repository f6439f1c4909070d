// What a many-page conversion costs: a DCX whose 1023 entries all name one 300x200 page costs
// about 1023 pages' work to TIFF and DCX, not a cost that grows with the square of the pages (a
// saver that re-reads or copies the output for each page added). Judged by processor time,
// which a loaded machine does not stretch as it stretches the clock.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::BuiltFile;
using tsl::testing::ProgramResult;
using tsl::testing::ReadFile;

// Runs `argv` to its end and gives its exit code and the processor seconds (user and system)
// it used; killed after 300 s of the clock.
int RunTimed(const std::vector<std::string>& argv, double* seconds) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    alarm(300);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child)
    return -1;
  *seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PutWord(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes->push_back(static_cast<char>(value >> (8 * i)));
}

// A DCX of `entries` pages that all point at the one PCX page `page`.
std::string DcxOfOnePage(const std::string& page, uint32_t entries) {
  std::string dcx;
  PutWord(&dcx, 0x3ADE68B1u);
  const uint32_t header = 4 + 1024 * 4;
  for (uint32_t i = 0; i < 1024; ++i)
    PutWord(&dcx, i < entries ? header : 0);
  return dcx + page;
}

TEST(ToolCost, ManyPagesCostWhatThePagesCost) {
  tsl::testing::TempDir dir;
  const std::string imgtool = BuiltFile("imgtool");
  // A 300x200 page of stripes, as PCX.
  std::string rows;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      rows += {static_cast<char>(x), static_cast<char>(y), static_cast<char>((x / 10) * 25)};
  tsl::testing::WriteFile(dir.File("page.raw"), rows);
  const std::string page = dir.File("page.pcx");
  const ProgramResult made =
      tsl::testing::RunProgram({imgtool, "raw2img", "--width", "300", "--height", "200", "--format",
                                "24", dir.File("page.raw"), page});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string reference = dir.File("reference.bmp");
  ASSERT_EQ(tsl::testing::RunProgram({imgtool, "convert", page, reference}).exit_code, 0);

  for (const std::string extension : {".tif", ".dcx"}) {
    SCOPED_TRACE(extension);
    double cost[2] = {};
    const uint32_t entries[2] = {128, 1023};
    for (int k = 0; k < 2; ++k) {
      const std::string in = dir.File("pages-" + std::to_string(entries[k]) + ".dcx");
      tsl::testing::WriteFile(in, DcxOfOnePage(ReadFile(page), entries[k]));
      const std::string out = dir.File("out-" + std::to_string(entries[k]) + extension);
      ASSERT_EQ(RunTimed({imgtool, "--quiet", "convert", in, out}, &cost[k]), 0) << out;
      // Every page is there, and the last one is the page.
      const ProgramResult info = tsl::testing::RunProgram({imgtool, "info", out});
      EXPECT_TRUE(info.out.find("\npages " + std::to_string(entries[k]) + "\n") !=
                  std::string::npos)
          << info.out;
      const std::string last = dir.File("last.bmp");
      const ProgramResult drawn = tsl::testing::RunProgram(
          {imgtool, "convert", out, last, "--page", std::to_string(entries[k])});
      ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
      EXPECT_EQ(ReadFile(last), ReadFile(reference)) << "page " << entries[k] << " of " << out;
    }
    // Eight times the pages: a cost that grows with the pages stays near eight times (less,
    // with the start-up shared), one that grows with their square comes near 64 times.
    EXPECT_LT(cost[1], 16 * cost[0]) << cost[0] << " s for 128 pages, " << cost[1] << " s for 1023";
    EXPECT_LT(cost[1], 120.0) << "processor seconds for 1023 pages";
  }
}

}  // namespace
