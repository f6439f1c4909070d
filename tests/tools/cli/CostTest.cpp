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
// it used, and its peak resident bytes when asked; killed after 300 s of the clock.
int RunTimed(const std::vector<std::string>& argv, double* seconds, uint64_t* peak = nullptr) {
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
  if (peak != nullptr)
    *peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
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

// A GIF of 150,000 frames of one pixel each (one colour, the smallest LZW data).
std::string GifOfTinyFrames(uint32_t frames) {
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  gif += std::string("\0\0\0\xff\xff\xff", 6);
  const std::string frame("\x2c\0\0\0\0\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
  gif.reserve(gif.size() + frame.size() * frames + 1);
  for (uint32_t i = 0; i < frames; ++i)
    gif += frame;
  return gif + ";";
}

// Files whose pages are many and small cost what their data hold: every page of a TIFF of 1,000
// 16x16 pages (parsed once for the pages, not once for each), the first page of a GIF of
// 150,000 frames (the frames past it skipped, not decoded and held). The bounds are for the
// sanitised build on a loaded machine; a cost that grows with the square of the pages takes
// a minute and more, and the GIF held every frame in some gigabytes.
TEST(ToolCost, ManySmallPagesCostTheirData) {
  tsl::testing::TempDir dir;
  const std::string imgtool = BuiltFile("imgtool");
  double seconds = 0;
  uint64_t peak = 0;
  const std::string tiff = tsl::testing::TestDataPath("imaging/cost/tiff-1000-pages.tif");
  const std::string out = dir.File("pages.tif");
  ASSERT_EQ(RunTimed({imgtool, "--quiet", "convert", tiff, out}, &seconds, &peak), 0);
  EXPECT_LT(seconds, 20.0) << "processor seconds for 1,000 pages";
  EXPECT_LT(peak, uint64_t{1} << 30);
  const ProgramResult info = tsl::testing::RunProgram({imgtool, "info", out});
  EXPECT_NE(info.out.find("\npages 1000\n"), std::string::npos) << info.out;

  const std::string gif = dir.File("frames.gif");
  tsl::testing::WriteFile(gif, GifOfTinyFrames(150000));
  ASSERT_EQ(RunTimed({imgtool, "--quiet", "convert", gif, dir.File("first.png")}, &seconds, &peak),
            0);
  EXPECT_LT(seconds, 20.0) << "processor seconds for the first of 150,000 frames";
  EXPECT_LT(peak, uint64_t{1} << 30);
}

}  // namespace
