// imgtool and pdftool over a corpus of mutated files (scripts/make-mutated-corpus: bit flips
// and cuts of valid BMP, GIF, PNG, JPEG, TIFF, PCX, DCX, TGA, EMF, WMF and PDF files): every
// run ends by itself within a bound of processor time, without a crash or a sanitizer report,
// within 1 GiB resident, and a run that fails says why on standard error. Files run four at a time.
// The corpus is run in shards, each its own test with its own time bound, so that a loaded
// machine (or one with few cores) stretches no single test past its bound and the shards run
// side by side where cores are free.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/BoundedRuns.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;

const bool kSanitized = tsl::testing::Sanitized();

bool HasText(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Eight shards keep each CTest test near two and a half minutes on a quiet machine, so that its
// bound holds with room to spare when the machine is loaded.
constexpr size_t kShards = 8;

class MutatedCorpusShard : public ::testing::TestWithParam<size_t> {};

TEST_P(MutatedCorpusShard, EveryRunEndsQuicklyCleanlyAndSaysWhyItFailed) {
  const size_t shard = GetParam();
  const char* source = std::getenv("TSL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  ASSERT_EQ(access(imgtool.c_str(), X_OK), 0) << imgtool;
  ASSERT_EQ(access(pdftool.c_str(), X_OK), 0) << pdftool;

  tsl::testing::TempDir dir;
  setenv("IMGTOOL", imgtool.c_str(), 1);
  // The sanitizer build runs each file several times slower: it takes half the mutations.
  const tsl::testing::ProgramResult made = tsl::testing::RunProgram(
      {std::string(source) + "/scripts/make-mutated-corpus", dir.path(), kSanitized ? "20" : "40"});
  unsetenv("IMGTOOL");
  ASSERT_EQ(made.exit_code, 0) << made.err;

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.File("mutated")))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), kSanitized ? 800u : 1500u) << made.out;
  // Every kind of seed is there.
  for (const char* ext :
       {".bmp", ".gif", ".png", ".jpg", ".tif", ".pcx", ".dcx", ".tga", ".emf", ".wmf", ".pdf"})
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return f.ends_with(ext);
    })) << ext;
  const std::string page = dir.File("seeds/rgb24.bmp");

  // Every shard makes the same corpus (the same tools and seeds give the same files) and runs
  // every kShards-th file of it.
  std::vector<tsl::testing::BoundedRun> runs;
  for (size_t i = shard; i < files.size(); i += kShards) {
    tsl::testing::BoundedRun run;
    run.input = files[i];
    const std::string out = dir.File("out" + std::to_string(i));
    if (run.input.ends_with(".pdf")) {
      run.output = out + ".png";
      run.argv = {pdftool, "render", run.input, run.output, "--dpi", "72", "--count", "2"};
    } else if (run.input.ends_with(".emf") || run.input.ends_with(".wmf")) {
      run.output = out + ".bmp";
      run.argv = {imgtool, "watermark", page, run.output, "--picture", run.input};
    } else {
      run.output = out + ".png";
      run.argv = {imgtool, "convert", run.input, run.output};
    }
    runs.push_back(std::move(run));
  }
  // Runs take well under a second of processor time; the sanitizer build is several times
  // slower.
  tsl::testing::BoundedLimits limits;
  limits.workers = 4;
  limits.cpu_seconds = kSanitized ? 20.0 : 4.0;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  size_t failed_runs = 0;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        if (WIFEXITED(result.status) && WEXITSTATUS(result.status) != 0) {
          ++failed_runs;
          EXPECT_TRUE(HasText(result.log)) << run.input << " failed with no message";
        }
      });
  EXPECT_EQ(finished, runs.size());
  // The mutations reach the readers' error paths: many runs fail, and many succeed.
  EXPECT_GT(failed_runs, runs.size() / 10);
  EXPECT_LT(failed_runs, runs.size());
}

INSTANTIATE_TEST_SUITE_P(Shards, MutatedCorpusShard, ::testing::Range<size_t>(0, kShards));

// Mutations found by fuzzing whose headers declare pictures far wider than their data (a BMP
// RLE8 of 1,048,776 columns, raw and RLE TGA files of 16584 x 2177 pixels holding 200 x 129),
// and files of 16000 x 30000 pixels or more holding a row or two (a PCX of 676 bytes, a PNG
// of 117, a GIF frame of 29, one-strip TIFF files of 422 bytes in PackBits and 32 KB plain),
// or, interlaced, a part of the first pass (a PNG of 119 bytes, a GIF frame of 29): the
// pictures shrink to the pixels the data reach, so a conversion costs what the data do. GIF
// and PNG files go through both loaders: rows streamed, and whole pages (with --page).
// Files whose structure, not their pixels, used to cost: a TIFF of 7 KB whose SubIFDs list
// offsets into a run of SubIFDs entries (a directory at every entry, each walking the list
// again, took seconds and hundreds of megabytes) is written from its one real picture; and a
// TIFF of 198 bytes declaring one row of 20,000,000 floating-point RGB pixels is refused for
// its short data, and one of 603 bytes declaring 268,435,456 x 10 pixels for its size, before
// a row's scratch (hundreds of megabytes) is made.
TEST(MutatedCorpus, WideHeadersCostWhatTheirDataHold) {
  tsl::testing::TempDir dir;
  std::vector<tsl::testing::BoundedRun> runs;
  enum Outcome {
    kKeepsRows,  // written, with a word on the rows the data hold
    kWritten,    // written
    kRefused,    // refused, naming the input and why
  };
  struct Input {
    const char* name;
    bool paged;
    Outcome outcome = kKeepsRows;
    const char* reason = "";
  };
  const Input inputs[] = {
      {"bmp8rle-wide.bmp", false},
      {"tga-raw-wide.tga", false},
      {"tga-rle-wide.tga", false},
      {"pcx-tall.pcx", false},
      {"png-tall.png", false},
      {"png-tall-interlaced.png", false},
      {"png-tall-interlaced.png", true},
      {"gif-tall-frame.gif", false},
      {"gif-tall-frame.gif", true},
      {"gif-tall-interlaced.gif", false},
      {"gif-tall-interlaced.gif", true},
      {"tiff-packbits-tall.tif", false},
      {"tiff-plain-tall.tif", false},
      {"tiff-subifd-maze.tif", false, kWritten},
      {"tiff-float-wide.tif", false, kRefused,
       "Uncompressed data holds 64 bytes, less than its first row of 240000000 bytes"},
      {"tiff-wide-too-large.tif", false, kRefused, "Image of 268435456x10 pixels is too large"},
  };
  std::map<std::string, const Input*> by_input;
  for (const auto& input : inputs) {
    tsl::testing::BoundedRun run;
    run.input = tsl::testing::TestDataPath(std::string("imaging/hostile/") + input.name);
    run.output = dir.File(std::string(input.name) + (input.paged ? ".paged.png" : ".png"));
    run.argv = {tsl::testing::BuiltFile("imgtool"), "convert", run.input, run.output};
    if (input.paged)
      run.argv.insert(run.argv.end(), {"--page", "1"});
    by_input[run.output] = &input;
    runs.push_back(std::move(run));
  }
  tsl::testing::BoundedLimits limits;
  limits.cpu_seconds = 2.0;
  size_t judged = 0;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        const auto& input = *by_input.at(run.output);
        const bool exited = WIFEXITED(result.status);
        if (input.outcome == kRefused) {
          EXPECT_TRUE(exited && WEXITSTATUS(result.status) != 0) << run.input;
          EXPECT_NE(result.log.find(run.input), std::string::npos) << result.log;
          EXPECT_NE(result.log.find(input.reason), std::string::npos) << result.log;
          // A refusal decided from the header costs no more than starting the program.
          EXPECT_LT(result.max_resident_kb, 256L * 1024) << run.input;
        } else {
          EXPECT_TRUE(exited && WEXITSTATUS(result.status) == 0) << run.input << ": " << result.log;
          // The picture is written, with a word on what the data lacked where they end early.
          if (input.outcome == kKeepsRows) {
            EXPECT_NE(result.log.find("the picture keeps"), std::string::npos) << run.input;
          }
        }
        ++judged;
      });
  EXPECT_EQ(finished, runs.size());
  EXPECT_EQ(judged, runs.size());
}

}  // namespace
