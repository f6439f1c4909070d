// pdftool and imgtool on PDF pages they cannot draw and documents they cannot open: the
// message names the input and says what was wrong (the page and its reason, or the structure
// at fault), without the "Internal error" text of a code that only means "not drawn".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RawPdf.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

// One page of fifty fills of the whole page: a few thousand steps of work at 72 dpi.
std::string FilledPage() {
  std::string content = "1 0 0 rg\n";
  for (int i = 0; i < 50; ++i)
    content += "0 0 100 100 re f\n";
  return tsl::testing::RawPdf({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>"},
      {4,
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
  });
}

TEST(PdfRefusal, MessageIsTheReasonNotAnInternalError) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  const std::string page = dir.File("fills.pdf");
  tsl::testing::WriteFile(page, FilledPage());
  const std::string broken = dir.File("broken.pdf");
  tsl::testing::WriteFile(broken, "%PDF-1.4\nno objects, no cross-reference table\n");
  const std::string out = dir.File("out.png");
  // The budget of every page drawn by the children.
  const tsl::testing::ScopedEnv budget("TSL_PDF_PAGE_BUDGET", "100");
  const struct {
    std::vector<std::string> argv;
    std::string words;  // after "TOOL: IN: "
  } cases[] = {
      {{pdftool, "render", page, out, "--dpi", "72"}, "page 1: work limit reached after "},
      {{imgtool, "convert", page, out, "--dpi", "72"}, "page 1: work limit reached after "},
      {{pdftool, "render", broken, out}, "startxref"},
      {{imgtool, "convert", broken, out}, "startxref"},
      {{pdftool, "info", broken}, "open: startxref"},
      {{pdftool, "content", broken, "1"}, "open: startxref"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunProgram(c.argv);
    const std::string tool = c.argv[0].substr(c.argv[0].rfind('/') + 1);
    const std::string what = tool + " " + c.argv[1] + " " + c.argv[2] + ": " + r.err;
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_NE(r.err.find(tool + ": " + c.argv[2] + ": "), std::string::npos) << what;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << what;
    EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << what;
    EXPECT_EQ(r.err.find("(IERR)"), std::string::npos) << what;
  }
}

// A page drawn with a failing operator skipped is kept, and every imgtool command that writes
// it says so, as pdftool does: the input, the page and the operator.
TEST(PdfRefusal, PageDrawnInPartIsWrittenWithAWarning) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  const std::string content = "1 0 0 rg 0 0 50 50 re f /Fm9 Do";
  const std::string in = dir.File("unknown-xobject.pdf");
  tsl::testing::WriteFile(
      in, tsl::testing::RawPdf({
              {1, "<< /Type /Catalog /Pages 2 0 R >>"},
              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>"},
              {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream"},
          }));
  for (const std::string command : {"convert", "save", "thumb"}) {
    const ProgramResult r = RunProgram({imgtool, command, in, dir.File("out.bmp")});
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + in +
                         ": page 1 drawn with 1 error(s), the failing operators skipped: operator "
                         "'Do'"),
              std::string::npos)
        << command << ": " << r.err;
  }
}

}  // namespace
