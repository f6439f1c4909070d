// imgtool convert on files damaged in ways that still give a picture: the picture is written
// (exit 0) and a warning names the input and says what the data lacked, instead of passing
// the damage off as a whole picture.
#include <gtest/gtest.h>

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
  };
  tsl::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string in = tsl::testing::TestDataPath(std::string("imaging/damaged/") + c.name);
    const ProgramResult r =
        RunProgram({tsl::testing::BuiltFile("imgtool"), "convert", in, dir.File("out.png")});
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.name << ": " << r.err;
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
