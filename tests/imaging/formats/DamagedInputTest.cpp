// imgtool convert on files damaged in ways that still give a picture: the picture is written
// (exit 0) and a warning names the input and says what the data lacked, instead of passing
// the damage off as a whole picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

TEST(DamagedInput, PictureComesWithAWarning) {
  struct Case {
    const char* name;   // under imaging/damaged
    const char* words;  // in the warning
  };
  const Case cases[] = {
      // The data end after a scan, before the next one and before EOI.
      {"jpeg-progressive-cut-between-scans.jpg", "Premature EOS in scan "},
      // The 256-colour palette at the end lacks its last byte.
      {"pcx-vga-palette-short.pcx", "palette at the end of the file is missing or cut"},
      // The codes end inside the last row.
      {"gif-cut-in-last-row.gif", "data ends after row 95 of 96; the rest is blank"},
      // The file ends inside the second frame's codes, and inside its colour table: the file
      // has two pages, the cut one is not passed over.
      {"gif-second-frame-cut.gif", "page 2: data ends after row 8 of 20; the rest is blank"},
      {"gif-cut-in-second-colour-table.gif", "file ends inside the colour table of frame 2"},
      // The WhitePoint's values lie past the end of the file.
      {"tiff-lab-whitepoint-past-eof.tif", "(the first of tag 318) cannot be read"},
      // The JBIG2 data of the page's image end inside a segment.
      {"pdf-jbig2-truncated.pdf",
       "page 1 drawn from damaged data: image 'Im1': its JBIG2 data end inside a segment"},
      // The last directory names a next one past the end of the file.
      {"tiff-3-pages-cut.tif", "lies past the end of the file (offset 16140): the file is cut"},
      // The file ends inside the extension block that follows the first frame.
      {"gif-3-frames-cut.gif", "file ends inside an extension after frame 1"},
      {"png-filter-type-7.png", "16 of 16 rows have filter type 7"},
      {"png-index-beyond-palette.png", "16 rows index colours past the 1 of the palette"},
      {"tiff-palette-without-colormap.tif", "the palette picture has no colour map"},
      {"bmp-bitfield-masks-zero.bmp", "its bit-field masks are all zero"},
      // A run of ten pixels in a row of four; a PCX and a TGA run past the last pixel.
      {"bmp-rle8-run-past-row.bmp", "RLE codes run past the end of stored row 1 of 2"},
      {"pcx-run-past-end.pcx", "a run of the last row goes 8 bytes past the end"},
      {"tga-rle-run-past-end.tga", "a run-length packet runs past the last pixel"},
      // A two-entry colour map and a pixel of index 200.
      {"tga-map-index-past-map.tga", "pixels index colours past the 2 of the colour map"},
  };
  tsl::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string in = tsl::testing::TestDataPath(std::string("imaging/damaged/") + c.name);
    const ProgramResult r =
        RunProgram({tsl::testing::BuiltFile("imgtool"), "convert", in, dir.File("out.png")});
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.name << ": " << r.err;
    // save loads every page through the image-data function (a single page goes through the
    // row loader above): the same words.
    const ProgramResult saved =
        RunProgram({tsl::testing::BuiltFile("imgtool"), "save", in, dir.File("saved.png")});
    EXPECT_EQ(saved.exit_code, 0) << c.name << ": " << saved.err;
    EXPECT_NE(saved.err.find(c.words), std::string::npos) << c.name << ": " << saved.err;
    // pdftool draws PDF pages through the same front end and says the same.
    if (std::string(c.name).ends_with(".pdf")) {
      const ProgramResult drawn =
          RunProgram({tsl::testing::BuiltFile("pdftool"), "render", in, dir.File("page.png")});
      EXPECT_EQ(drawn.exit_code, 0) << c.name << ": " << drawn.err;
      EXPECT_NE(drawn.err.find("pdftool: warning: " + in + " " + c.words), std::string::npos)
          << c.name << ": " << drawn.err;
    }
  }
}

}  // namespace

namespace {

std::string Damaged(const std::string& name) {
  return tsl::testing::TestDataPath("imaging/damaged/" + name);
}

// Fax coding on 8-bit samples holds no picture of them: refused with the reason.
TEST(DamagedInput, FaxCodingOfDeepSamplesIsRefused) {
  tsl::testing::TempDir dir;
  const ProgramResult r = RunProgram({tsl::testing::BuiltFile("imgtool"), "convert",
                                      Damaged("tiff-g3-on-8-bit.tif"), dir.File("out.png")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("CCITT fax coding holds 1-bit samples, not 1 of 8 bits"), std::string::npos)
      << r.err;
}

// A JPEG-compressed TIFF of several strips whose BitsPerSample says 1 or 4 (the JPEG data hold 8):
// the samples are the data's, so every saver writes the picture the file with BitsPerSample 8
// gives, never bytes read past the rows.
TEST(DamagedInput, JpegTiffSamplesComeFromTheData) {
  tsl::testing::TempDir dir;
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string reference = dir.File("reference.bmp");
  ASSERT_EQ(RunProgram({imgtool, "convert", Damaged("tiff-jpeg-bitspersample-8.tif"), reference})
                .exit_code,
            0);
  for (const char* name : {"tiff-jpeg-bitspersample-1.tif", "tiff-jpeg-bitspersample-4.tif"}) {
    for (const char* ext : {".png", ".bmp", ".pcx", ".tga"}) {
      const std::string out = dir.File(std::string("out") + ext);
      const ProgramResult r = RunProgram({imgtool, "convert", Damaged(name), out});
      ASSERT_EQ(r.exit_code, 0) << name << ext << ": " << r.err;
      const std::string back = dir.File("back.bmp");
      ASSERT_EQ(RunProgram({imgtool, "convert", out, back}).exit_code, 0) << name << ext;
      // The pixels after the 54 bytes of header (whose resolution follows the format's).
      const std::string ours = tsl::testing::ReadFile(back);
      const std::string theirs = tsl::testing::ReadFile(reference);
      ASSERT_EQ(ours.size(), theirs.size()) << name << ext;
      EXPECT_TRUE(ours.compare(54, std::string::npos, theirs, 54) == 0) << name << ext;
    }
  }
}

}  // namespace

namespace {

// A 300-page G4 TIFF cut short at points spread over the file: every cut loses pages or rows,
// and no run passes that off as a whole file (the chain of directories ended early without a
// word at many points: inside a directory, inside its next offset).
TEST(DamagedInput, EveryCutOfAMultiPageTiffIsTold) {
  const std::string whole = tsl::testing::ReadFile(Damaged("tiff-300-pages-g4.tif"));
  ASSERT_GT(whole.size(), 40000u);
  tsl::testing::TempDir dir;
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  // 33 cuts, the first inside the second directory, none at a directory's start.
  for (size_t cut = 200; cut < whole.size(); cut += whole.size() / 33) {
    const std::string in = dir.File("cut-" + std::to_string(cut) + ".tif");
    tsl::testing::WriteFile(in, whole.substr(0, cut));
    const ProgramResult r = RunProgram({imgtool, "convert", in, dir.File("out.tif")});
    if (r.exit_code == 0) {
      EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << cut << ": " << r.err;
    }
  }
}

}  // namespace

namespace {

// The page count of `info`'s output; -1 without one.
long PagesOf(const std::string& info) {
  const size_t at = info.find("\npages ");
  return at == std::string::npos ? -1 : std::strtol(info.c_str() + at + 7, nullptr, 10);
}

// imgtool info counts the pages a cut multi-page TIFF still holds, and when its chain of pages
// ends early (a cut directory, a next directory past the end, a directory that names itself)
// says that pages are lost instead of passing the count off as the file's.
TEST(DamagedInput, InfoOfACutChainOfPagesSaysPagesAreLost) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string whole_path = Damaged("tiff-300-pages-g4.tif");
  const ProgramResult whole = RunProgram({imgtool, "info", whole_path});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(PagesOf(whole.out), 300) << whole.out;
  EXPECT_EQ(whole.err, "");

  const ProgramResult loop = RunProgram({imgtool, "info", Damaged("tiff-directory-loop.tif")});
  EXPECT_EQ(loop.exit_code, 0) << loop.err;
  EXPECT_EQ(PagesOf(loop.out), 1) << loop.out;
  EXPECT_NE(loop.err.find("the chain of pages loops"), std::string::npos) << loop.err;

  const std::string bytes = tsl::testing::ReadFile(whole_path);
  tsl::testing::TempDir dir;
  int told = 0;
  // 41 cuts spread over the file, each inside a page's data, its directory or its next offset.
  for (size_t cut = 150; cut < bytes.size(); cut += bytes.size() / 41) {
    const std::string in = dir.File("cut-" + std::to_string(cut) + ".tif");
    tsl::testing::WriteFile(in, bytes.substr(0, cut));
    const ProgramResult r = RunProgram({imgtool, "info", in});
    if (r.exit_code != 0)
      continue;  // a first directory cut short is no picture: refused, which says so
    const long pages = PagesOf(r.out);
    EXPECT_GE(pages, 1) << cut << ": " << r.out;
    if (pages == 300)
      continue;  // cut inside the last page's data: the chain of pages is whole
    EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << cut << ": " << r.err;
    EXPECT_NE(r.err.find("the pages after it are lost"), std::string::npos) << cut << ": " << r.err;
    ++told;
  }
  EXPECT_GT(told, 30);
}

}  // namespace
