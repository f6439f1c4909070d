// imgtool convert on files cut short: a picture completed from what the data hold is written
// with a warning that names the input and says how much was there; a file that gives no
// picture fails naming the input, never the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

struct Cut {
  const char* name;     // fixture, made from the 128 x 128 base picture
  const char* options;  // ImageMagick options that make it
  double share;         // of the file kept
  const char* words;    // in the warning
};

// Cuts well inside the pixel data: each gives a picture and a warning.
const Cut kCuts[] = {
    {"plain.png", "", 0.1, "data ends after row "},
    {"plain.png", "", 0.6, " of 128; the rest is blank"},
    {"interlaced.png", "-interlace PNG", 0.5, "bytes of interlaced rows; the rest is blank"},
    {"plain.gif", "", 0.5, " of 128; the rest is blank"},
    {"interlaced.gif", "-interlace GIF", 0.5, " of 128 interlaced rows; the rest is blank"},
    {"plain.bmp", "", 0.5, " of 128; the picture keeps the rows it holds"},
    {"plain.pcx", "", 0.5, " of 128; the rest is blank"},
    {"plain.tga", "", 0.3, " of 128; the rest is blank"},
    {"rle.tga", "-compress RLE", 0.7, " of 128; the rest is blank"},
    {"baseline.jpg", "", 0.6, " of 128; the rest is blank"},
    {"cmyk.jpg", "-colorspace CMYK", 0.6, " of 128; the rest is blank"},
    {"progressive.jpg", "-interlace JPEG", 0.5, "in scan "},
};

class TruncatedInput : public ::testing::Test {
 protected:
  // The fixture `name`, made once per test.
  std::string Fixture(const Cut& cut) {
    std::string path = dir_.File(cut.name);
    if (std::filesystem::exists(path))
      return path;
    std::vector<std::string> argv = {"convert", "-size", "128x128", "gradient:#2050E0-#F0C020",
                                     "-fill",   "white", "-draw",   "circle 64,64 100,90"};
    for (std::string options = cut.options; !options.empty();) {
      const size_t space = options.find(' ');
      argv.push_back(options.substr(0, space));
      options = space == std::string::npos ? "" : options.substr(space + 1);
    }
    argv.push_back(path);
    const ProgramResult made = RunProgram(argv);
    EXPECT_EQ(made.exit_code, 0) << "ImageMagick (scripts/packages.txt): " << made.err;
    return path;
  }

  // `in` cut to `bytes` bytes, as a file of its own.
  std::string CutFile(const std::string& in, size_t bytes, const std::string& name) {
    std::string path = dir_.File(name);
    tsl::testing::WriteFile(path, tsl::testing::ReadFile(in).substr(0, bytes));
    return path;
  }

  tsl::testing::TempDir dir_;
};

TEST_F(TruncatedInput, PictureFromWhatTheDataHoldComesWithAWarning) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  for (const Cut& cut : kCuts) {
    const std::string whole = Fixture(cut);
    const size_t size = tsl::testing::ReadFile(whole).size();
    ASSERT_GT(size, 1000u) << cut.name;
    const std::string in =
        CutFile(whole, static_cast<size_t>(size * cut.share), std::string("cut-") + cut.name);
    const std::string out = dir_.File("out.png");
    const ProgramResult r = RunProgram({imgtool, "convert", in, out});
    EXPECT_EQ(r.exit_code, 0) << cut.name << " at " << cut.share << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos)
        << cut.name << " at " << cut.share << ": " << r.err;
    EXPECT_NE(r.err.find(cut.words), std::string::npos)
        << cut.name << " at " << cut.share << ": " << r.err;
    // The picture keeps its width (the PNG header's big-endian field at byte 16).
    const std::string png = tsl::testing::ReadFile(out);
    ASSERT_GT(png.size(), 24u) << cut.name;
    EXPECT_EQ(png.substr(16, 4), std::string("\0\0\0\x80", 4)) << cut.name;
  }
}

// Paged conversion (every page of a multi-page input, or a chosen page) warns for each page
// completed from damaged data, naming the input and the page; whole pages stay silent.
TEST_F(TruncatedInput, PagedConversionWarnsForTheDamagedPage) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string two = dir_.File("two.dcx");
  const ProgramResult made = RunProgram({"convert", "-size", "128x128", "gradient:#2050E0-#F0C020",
                                         "-size", "128x128", "gradient:#F0C020-#2050E0", two});
  ASSERT_EQ(made.exit_code, 0) << "ImageMagick (scripts/packages.txt): " << made.err;
  // The cut lies inside the second page's data; the page table at the front names both.
  const std::string in = CutFile(two, tsl::testing::ReadFile(two).size() * 4 / 5, "cut.dcx");
  const ProgramResult every = RunProgram({imgtool, "convert", in, dir_.File("every.tif")});
  EXPECT_EQ(every.exit_code, 0) << every.err;
  EXPECT_NE(every.err.find("imgtool: " + in + ": page 2: data ends after row "), std::string::npos)
      << every.err;
  EXPECT_EQ(every.err.find("page 1:"), std::string::npos) << every.err;
  const ProgramResult chosen =
      RunProgram({imgtool, "convert", in, dir_.File("chosen.png"), "--page", "2"});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_NE(chosen.err.find("imgtool: " + in + ": page 2: data ends after row "), std::string::npos)
      << chosen.err;
}

// imgtool save loads every page (or the chosen one) at once: it warns for the page completed
// from damaged data as convert does, naming the input and, for a file of several pages, the
// page, with what the data lacked; a page it cannot read is named in the refusal.
TEST_F(TruncatedInput, SaveNamesTheDamagedPage) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string png = Fixture(kCuts[0]);
  const std::string cut_png = CutFile(png, tsl::testing::ReadFile(png).size() / 2, "cut.png");
  // Two pages each; the cuts lie inside the second page's data.
  std::vector<std::string> cut_pages;
  for (const char* name : {"two.dcx", "two.gif"}) {
    const std::string two = dir_.File(name);
    const ProgramResult made =
        RunProgram({"convert", "-size", "128x128", "gradient:#2050E0-#F0C020", "-size", "128x128",
                    "gradient:#F0C020-#2050E0", two});
    ASSERT_EQ(made.exit_code, 0) << "ImageMagick (scripts/packages.txt): " << made.err;
    cut_pages.push_back(
        CutFile(two, tsl::testing::ReadFile(two).size() * 4 / 5, std::string("cut-") + name));
  }
  const struct {
    std::vector<std::string> args;  // after "save IN OUT"
    std::string in;
    std::string words;  // after "imgtool: "
  } cases[] = {
      {{}, cut_png, cut_png + ": data ends after row "},
      {{}, cut_pages[0], cut_pages[0] + ": page 2: data ends after row "},
      {{"--page", "1"}, cut_pages[0], cut_pages[0] + ": page 2: data ends after row "},
      {{}, cut_pages[1], cut_pages[1] + ": page 2: data ends after row "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {imgtool, "save", c.in, dir_.File("saved.tif")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << c.in << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + c.words), std::string::npos) << c.in << ": " << r.err;
    EXPECT_EQ(r.err.find("page 1:"), std::string::npos) << c.in << ": " << r.err;
  }
  // A DCX cut inside the second page's header: the refusal names that page.
  const std::string dcx = dir_.File("two.dcx");
  const std::string bytes = tsl::testing::ReadFile(dcx);
  const size_t second = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  const std::string head = CutFile(dcx, second + 50, "head.dcx");
  const ProgramResult r = RunProgram({imgtool, "save", head, dir_.File("saved.tif")});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(
      r.err.find("imgtool: " + head + ": Bad image file: page 2: file ends inside its header"),
      std::string::npos)
      << r.err;
}

// imgtool thumb: a thumbnail reduced from damaged data warns as a full load does, naming the
// input; a whole bottom-up TGA (the format's usual origin) is reduced without a word.
TEST_F(TruncatedInput, ThumbnailFromDamagedDataWarns) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const struct {
    const Cut& fixture;
    double share;  // of the file kept; 1: whole
  } cases[] = {{kCuts[0], 0.6}, {kCuts[5], 0.5}, {kCuts[6], 0.5},
               {kCuts[7], 0.5}, {kCuts[9], 0.6}, {kCuts[7], 1.0}};
  for (const auto& c : cases) {
    const std::string whole = Fixture(c.fixture);
    const size_t size = tsl::testing::ReadFile(whole).size();
    const std::string in = c.share < 1 ? CutFile(whole, static_cast<size_t>(size * c.share),
                                                 std::string("thumb-") + c.fixture.name)
                                       : whole;
    const ProgramResult r =
        RunProgram({imgtool, "thumb", in, dir_.File("thumb.bmp"), "--fallback", "--box", "32x32"});
    EXPECT_EQ(r.exit_code, 0) << in << ": " << r.err;
    if (c.share < 1) {
      EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" of 128; the rest is blank"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "") << in;
    }
  }
}

// A strict reader's refusal and a cut before any row: the input is named with the cause.
TEST_F(TruncatedInput, RefusalNamesTheInputAndTheCause) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  struct Refusal {
    const Cut& fixture;
    size_t bytes_after_header;  // pixel bytes kept past the headers (-1: a cut inside them)
    const char* words;
  };
  const Refusal refusals[] = {
      {kCuts[5], 10, "data ends before the first of 128 rows"},
      {kCuts[5], size_t(-1), "file ends inside its headers"},
      {kCuts[9], size_t(-1), "file ends or breaks off before its first scan"},
  };
  for (const Refusal& refusal : refusals) {
    const std::string whole = Fixture(refusal.fixture);
    // Cuts past the headers count from the BMP file header's data offset; others keep 30 bytes.
    const std::string bytes = tsl::testing::ReadFile(whole);
    const size_t data = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
    const size_t keep =
        refusal.bytes_after_header == size_t(-1) ? 30 : data + refusal.bytes_after_header;
    const std::string in = CutFile(whole, keep, std::string("head-") + refusal.fixture.name);
    const std::string out = dir_.File("refused.png");
    const ProgramResult r = RunProgram({imgtool, "convert", in, out});
    EXPECT_EQ(r.exit_code, 1) << refusal.fixture.name << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + in + ": Bad image file"), std::string::npos)
        << refusal.fixture.name << ": " << r.err;
    EXPECT_NE(r.err.find(refusal.words), std::string::npos)
        << refusal.fixture.name << ": " << r.err;
    EXPECT_EQ(r.err.find(out), std::string::npos) << r.err;
  }
  // A baseline JPEG cut inside its data used to fail at the save, naming the output.
  const std::string jpeg = Fixture(kCuts[9]);
  const std::string in =
      CutFile(jpeg, tsl::testing::ReadFile(jpeg).size() * 3 / 4, "three-quarters.jpg");
  const ProgramResult r = RunProgram({imgtool, "convert", in, dir_.File("jpeg.png")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("jpeg.png"), std::string::npos) << r.err;
}

}  // namespace
