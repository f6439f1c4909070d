// imgtool convert on files whose headers declare far more than their data holds: the work
// and memory follow the data, and a file that cannot be read fails with a message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

// imgtool under a generous time bound (the sanitizer build is several times slower): a run
// that passes it is killed and reported as exit code 124.
ProgramResult Imgtool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"timeout", "-s", "KILL", "120",
                                   tsl::testing::BuiltFile("imgtool")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// imgtool's peak resident size in KB for one run (output and messages discarded), -1 when it
// could not run or did not exit normally; its processor seconds (user and system) go to
// `cpu` when given.
long ImgtoolPeakKb(const std::vector<std::string>& args, double* cpu = nullptr) {
  std::vector<std::string> argv = {tsl::testing::BuiltFile("imgtool")};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (std::string& a : argv)
      raw.push_back(a.data());
    raw.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) >= 126)
    return -1;
  if (cpu != nullptr)
    *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return usage.ru_maxrss;
}

void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// A BMP file header and 40-byte info header for width x height pixels of `bits` bits, with
// `colours` palette entries of grey.
std::string BmpHeader(uint32_t width,
                      uint32_t height,
                      uint32_t bits,
                      uint32_t compression,
                      uint32_t colours) {
  std::string h(54 + 4 * colours, '\0');
  h[0] = 'B';
  h[1] = 'M';
  Put32(h, 10, static_cast<uint32_t>(h.size()));
  Put32(h, 14, 40);
  Put32(h, 18, width);
  Put32(h, 22, height);
  Put16(h, 26, 1);
  Put16(h, 28, bits);
  Put32(h, 30, compression);
  Put32(h, 46, colours);
  for (uint32_t i = 0; i < colours; ++i)
    for (int c = 0; c < 3; ++c)
      h[54 + 4 * i + c] = static_cast<char>(i);
  return h;
}

class HostileInput : public ::testing::Test {
 protected:
  // Converts `in` to out.bmp and out.png; imgtool info must give each `rows` rows.
  void ConvertBoth(const std::string& in, int rows) {
    for (const char* ext : {"bmp", "png"}) {
      const std::string out = dir_.File(std::string("out.") + ext);
      const ProgramResult r = Imgtool({"convert", in, out});
      ASSERT_EQ(r.exit_code, 0) << ext << ": " << r.err;
      const ProgramResult info = Imgtool({"info", out});
      EXPECT_NE(info.out.find("height " + std::to_string(rows) + "\n"), std::string::npos)
          << ext << ": " << info.out;
    }
  }

  tsl::testing::TempDir dir_;
};

// Its ImageWidth says 16,777,816 pixels while the JBIG data is 600 x 400: reading it as the
// directory says ran for minutes and past the memory limit.
TEST_F(HostileInput, JbigDataNarrowerThanTheDirectoryFailsWithAMessage) {
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult r =
      Imgtool({"convert", tsl::testing::TestDataPath("imaging/hostile/jbig-wide-directory.tif"),
               dir_.File("out.png")});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("JBIG data is 600 pixels wide"), std::string::npos) << r.err;
  EXPECT_LT(seconds.count(), 60.0);
}

// A JBIG-compressed TIFF of 64 x 48 pixels whose JBIG header (one flipped bit) declares
// 4,194,352 rows: the rows past the strip were cleared, inverted and copied, 70 MB touched
// for 488 bytes. The picture is the directory's, and the run costs about what a plain
// conversion of it does.
TEST_F(HostileInput, JbigEntityTallerThanTheStripTouchesOnlyTheStrip) {
  const std::string in = tsl::testing::TestDataPath("imaging/hostile/jbig-tall-entity.tif");
  const std::string out = dir_.File("tall.png");
  const ProgramResult r = Imgtool({"convert", in, out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ProgramResult info = Imgtool({"info", out});
  EXPECT_NE(info.out.find("width 64\nheight 48\n"), std::string::npos) << info.out;
  const long baseline = ImgtoolPeakKb({"convert", out, dir_.File("again.png")});
  const long peak = ImgtoolPeakKb({"convert", in, out});
  ASSERT_GT(baseline, 0);
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak - baseline, 24 * 1024) << "KB beyond converting the 64 x 48 picture";
}

// 600 x 131,472 pixels declared, 400 rows stored: the image is the 400 rows, bottom-up as
// stored, instead of 131,072 blank rows more.
TEST_F(HostileInput, UncompressedBmpGivesTheRowsItHolds) {
  const uint32_t width = 600;
  const uint32_t stored = 400;
  std::string file = BmpHeader(width, 131472, 24, 0, 0);
  const size_t data = file.size();
  for (uint32_t row = 0; row < stored; ++row)
    for (uint32_t x = 0; x < width * 3; ++x)
      file.push_back(static_cast<char>((row * 7 + x) & 0xFF));
  const std::string in = dir_.File("tall.bmp");
  tsl::testing::WriteFile(in, file);
  ASSERT_NO_FATAL_FAILURE(ConvertBoth(in, 400));
  // Stored rows keep their place: the file's first row is still the bottom row.
  const std::string written = tsl::testing::ReadFile(dir_.File("out.bmp"));
  ASSERT_GT(written.size(), 54u);
  const uint32_t offset = Get32(written, 10);
  ASSERT_EQ(written.size(), offset + uint64_t{width} * 3 * stored);
  EXPECT_EQ(written.substr(offset), file.substr(data));
}

// An RLE8 file of 24 coded rows and an end of bitmap that declares 262,544 rows: the picture
// is the 24 rows the codes reach, bottom-up as coded, instead of 262,520 blank rows more
// that took seconds to write.
TEST_F(HostileInput, RleBmpGivesTheRowsItsCodesReach) {
  const uint32_t width = 600;
  const uint32_t coded = 24;
  std::string file = BmpHeader(width, 262544, 8, 1, 256);
  for (uint32_t row = 0; row < coded; ++row) {
    for (uint32_t x = 0; x < width; x += 200) {
      file.push_back(static_cast<char>(200));
      file.push_back(static_cast<char>(row + x / 200));
    }
    file.append("\0\0", 2);
  }
  file.append("\0\1", 2);
  const std::string in = dir_.File("rle.bmp");
  tsl::testing::WriteFile(in, file);
  ASSERT_NO_FATAL_FAILURE(ConvertBoth(in, 24));
  const std::string written = tsl::testing::ReadFile(dir_.File("out.bmp"));
  ASSERT_GT(written.size(), 54u);
  const uint32_t offset = Get32(written, 10);
  ASSERT_EQ(written.size(), offset + uint64_t{width} * coded);
  // Bottom-up: the first coded row is still the bottom row.
  for (uint32_t row = 0; row < coded; ++row)
    for (uint32_t x = 0; x < width; ++x)
      ASSERT_EQ(static_cast<uint8_t>(written[offset + row * width + x]), row + x / 200)
          << row << "," << x;
}

// A few bytes whose frames or regions declare far more than a page holds: a GIF of a 2 x 2
// screen with frames 16,385 wide and at row 8,193 (17 s and 1.59 GB when the canvas grew to
// the frames), a JBIG2 region of 65,535 x 65,535 in a PDF image of 300 x 200 (past 1 GB
// when the page and the region were decoded as declared), and a G4 TIFF of 65,535 x 65,535
// with 15 bytes of data (past 20 s to PNG and 30 s to TIFF when every row past the data was
// decoded and written). The page is the screen's, the PDF page's or the rows the data reach,
// and the run costs little processor time and memory (generous bounds: the sanitizer build on
// a loaded machine).
TEST_F(HostileInput, DeclaredSizesBeyondThePageCostNothing) {
  struct Case {
    const char* name;
    const char* size;  // of the page written, as imgtool info prints it
  };
  const Case cases[] = {
      {"gif-frames-grow-canvas.gif", "width 2\nheight 2\n"},
      {"pdf-jbig2-region-65535.pdf", "width 427\nheight 294\n"},
      {"tiff-g4-65535-15-bytes.tif", "width 65535\nheight 1\n"},
  };
  for (const Case& c : cases) {
    const std::string in = tsl::testing::TestDataPath(std::string("imaging/hostile/") + c.name);
    for (const char* ext : {"png", "tif"}) {
      const std::string out = dir_.File(std::string("page.") + ext);
      double cpu = 0;
      const long peak = ImgtoolPeakKb({"convert", in, out, "--page", "1"}, &cpu);
      ASSERT_GT(peak, 0) << c.name << " to " << ext;
      EXPECT_LT(cpu, 20.0) << c.name << " to " << ext;
      EXPECT_LT(peak, 512 * 1024) << c.name << " to " << ext;
      const ProgramResult info = Imgtool({"info", out});
      EXPECT_NE(info.out.find(c.size), std::string::npos)
          << c.name << " to " << ext << ": " << info.out;
    }
  }
}

}  // namespace
