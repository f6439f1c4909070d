// The Office back-ends over a scripted converter and print program: the page size each one
// derives from the converted pages, the printer check, a refusing print program, and a hanging
// one that is ended at MaxPrintTime with its own group only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "hotfolder/processor/backends/OfficeBackEnds.h"
#include "platform/office/Office.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/HangingGroup.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

using testing::ProcessorFixture;

// Writes "%PDF-1.4" and one "WxH" line per page of TSL_TEST_PAGES into the output folder.
constexpr char kConverter[] = R"(#!/bin/sh
outdir=""; input=""
while [ $# -gt 0 ]; do
  case "$1" in --outdir) outdir="$2"; shift ;; -*) ;; *) input="$1" ;; esac
  shift
done
name=$(basename "$input"); name="${name%.*}"
{ echo "%PDF-1.4"; for box in $TSL_TEST_PAGES; do echo "$box"; done; } > "$outdir/$name.pdf"
)";

bool ReadBoxes(const std::string& pdf, std::vector<office::PdfPageBox>* pages, std::string*) {
  std::ifstream in(pdf);
  const std::regex box("([0-9.]+)x([0-9.]+)");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, box))
      pages->push_back({std::stod(m[1]), std::stod(m[2])});
  return true;
}

struct PrintRun {
  bool result = false;
  std::string failure;
  double seconds = 0;
  double width = 0, height = 0;
  int orientation = -1;
};

class OfficeBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Script("soffice", kConverter);
    Script("print.sh", "for a in \"$@\"; do echo \"$a\"; done > \"" + f_.Dir("args") + "\"\n");
    // Each extension's Print command names the application, as the stand-ins' links do.
    for (auto [ext, exe] : {std::pair{u".doc", "WINWORD.EXE"}, std::pair{u".xls", "EXCEL.EXE"},
                            std::pair{u".ppt", "POWERPNT.EXE"}}) {
      symlink("/bin/true", f_.Dir(exe).c_str());
      vcl::TRegistry reg;
      reg.SetRootKey(HKEY_CLASSES_ROOT);
      ASSERT_TRUE(reg.OpenKey(String(u"\\") + ext + u"\\shell\\Print\\command", true));
      reg.WriteString(u"", u"\"" + f_.WideDir(exe) + u"\" /p \"%1\"");
    }
    office::SetPdfInspector(ReadBoxes);
    Ports(u"TSL:");
  }
  void TearDown() override {
    office::SetPdfInspector(nullptr);
    office::SetPortResolver(nullptr);
  }
  void Script(const std::string& name, const std::string& body) {
    std::ofstream(f_.Dir(name)) << "#!/bin/sh\n" << body;
    chmod(f_.Dir(name).c_str(), 0755);
  }
  // The spooler's answer for the engine printer's port; empty: no such printer.
  void Ports(const std::u16string& port) {
    office::SetPortResolver([port](const std::u16string& printer) {
      return printer == u"Tessaline" ? port : std::u16string();
    });
  }
  // The default MaxPrintTime bounds the conversion and the print only against a hang.
  PrintRun Print(DocumentKind kind,
                 const std::string& file,
                 const char* pages,
                 int max_print_time = 120) {
    f_.general.MaxPrintTime = max_print_time;
    f_.Save();
    tsl::testing::WriteFile(f_.Dir(file), "document");
    tsl::testing::ScopedEnv converter("TSL_SOFFICE", f_.Dir("soffice").c_str());
    tsl::testing::ScopedEnv printer("TSL_PDFPRINT", f_.Dir("print.sh").c_str());
    tsl::testing::ScopedEnv boxes("TSL_TEST_PAGES", pages);
    auto p = std::make_unique<TProcessor>(MakeProcessorLinks());
    p->StartProcessor([] { return false; });
    EXPECT_TRUE(p->LoadRule(String(kRulesKey) + u"\\Rule1"));
    const auto start = std::chrono::steady_clock::now();
    PrintRun run;
    run.result = p->Links().PrintDocument(*p, kind, f_.WideDir(file));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.failure = win::Utf16ToUtf8(p->FailureText());
    run.width = p->CurrentRule().page_width;
    run.height = p->CurrentRule().page_height;
    run.orientation = p->CurrentRule().orientation;
    p->StopProcessor();
    return run;
  }

  ProcessorFixture f_;
};

TEST_F(OfficeBackEnd, PageSizesComeFromTheConvertedPages) {
  struct Case {
    DocumentKind kind;
    const char* file;
    const char* pages;
    double width, height;
    int orientation;
  } cases[] = {
      // A landscape and a portrait A4 section: one portrait A4 page.
      {kWord, "two sections.docx", "842x595 595x842", 210, 297, 0},
      // A landscape section wider than the portrait one sets both maxima.
      {kWord, "mixed.doc", "595x842 1191x842", 297, 420, 0},
      // 254 x 190.5 mm slides: a landscape page 191 mm wide and 254 mm high.
      {kPowerPoint, "slides.pptx", "720x540 720x540", 191, 254, 1},
      {kPowerPoint, "tall.ppt", "540x720", 191, 254, 0},
      // Excel prints on A4 portrait whatever its sheets are.
      {kExcel, "sheets.xlsx", "842x595 842x595", 210, 297, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PrintRun run = Print(c.kind, c.file, c.pages);
    EXPECT_TRUE(run.result) << run.failure;
    EXPECT_EQ(run.width, c.width);
    EXPECT_EQ(run.height, c.height);
    EXPECT_EQ(run.orientation, c.orientation);
    // The converted document went to the engine printer, titled with the input's name.
    const std::string args = tsl::testing::ReadFile(f_.Dir("args"));
    EXPECT_EQ(args.rfind("--printer\nTessaline\n--title\n" + std::string(c.file) + "\n", 0), 0u)
        << args;
  }
}

TEST_F(OfficeBackEnd, TheEnginePrinterMustBeTheActiveOne) {
  EXPECT_TRUE(WordPrinterMatches(u"Tessaline on TSL:", u"Tessaline"));
  EXPECT_TRUE(WordPrinterMatches(u"TESSALINE", u"Tessaline"));
  EXPECT_FALSE(WordPrinterMatches(u"Tessa", u"Tessaline"));
  EXPECT_FALSE(WordPrinterMatches(u"Office Laser on LPT1:", u"Tessaline"));

  // The spooler knows no "Tessaline": the applications keep their printer and print nothing.
  Ports(u"");
  struct Case {
    DocumentKind kind;
    const char* file;
    const char* failure;
  } cases[] = {
      {kWord, "a.docx", "Word - NEW printer is  (must be = Tessaline) - "},
      {kExcel, "a.xls", "printer \"Tessaline\" not found - "},
      {kPowerPoint, "a.ppt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    unlink(f_.Dir("args").c_str());
    PrintRun run = Print(c.kind, c.file, "595x842");
    EXPECT_FALSE(run.result);
    EXPECT_NE(run.failure.find(c.failure), std::string::npos) << run.failure;
    EXPECT_NE(access(f_.Dir("args").c_str(), F_OK), 0);
  }
  EXPECT_NE(f_.ErrorLog().find("PowerPoint - NEW printer is  (must be = Tessaline)"),
            std::string::npos);
}

TEST_F(OfficeBackEnd, FailuresOfOpeningAndPrintingAreReasons) {
  // Nothing converted: no page, an opening error.
  PrintRun run = Print(kWord, "empty.docx", "");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.failure,
            "Error opening: " + f_.Dir("empty.docx") + " - the converted PDF has no pages - ");
  // The print program refuses the converted file: nothing was printed, nothing succeeded.
  Script("print.sh", "exit 1\n");
  run = Print(kExcel, "refused.xlsx", "595x842");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.failure, "Error printing: " + f_.Dir("refused.xlsx") +
                             " - the PDF print program ended with code 1 - ");
  // Visio is not detected here.
  run = Print(kVisio, "plan.vsd", "595x842");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.failure, "MS Visio not intstalled - ");
}

TEST_F(OfficeBackEnd, AHangingPrintEndsAtMaxPrintTimeWithItsGroupOnly) {
  testing::HangingGroup group(f_.Dir("ours"), f_.Dir("theirs"));
  Script("print.sh", group.Script());
  // MaxPrintTime bounds the conversion too: it must be done before the hanging print is reached.
  PrintRun run = Print(kWord, "hangs.docx", "595x842", testing::kHangingPrintTime);
  EXPECT_FALSE(run.result);
  ASSERT_EQ(run.failure, "Max print time interval exceeded - ");
  // Cut at the time-out, not when the helpers would have ended.
  EXPECT_GE(run.seconds, testing::kHangingPrintTime);
  EXPECT_LT(run.seconds, testing::kHangSeconds);
  EXPECT_NE(f_.ErrorLog().find("Max print time interval exceeded - " + f_.Dir("hangs.docx")),
            std::string::npos)
      << f_.ErrorLog();
  group.ExpectOnlyTheGroupEnded();
}

// Debug category 11 puts the start-up's debug buffer into a new Word document; without it there
// is none.
TEST_F(OfficeBackEnd, DebugCategory11DumpsTheStartUpBufferIntoAWordDocument) {
  f_.Save();
  namespace fs = std::filesystem;
  fs::create_directories(f_.Dir("tmp"));
  tsl::testing::ScopedEnv tmp("TMPDIR", f_.Dir("tmp").c_str());
  for (uint32_t mask : {0x0000000Fu, 0xF000000Fu}) {
    {
      vcl::TRegistry reg;
      reg.SetRootKey(HKEY_USERS);
      ASSERT_TRUE(reg.OpenKey(kProductKey, false));
      reg.WriteInteger(u"SG_DebugLog", static_cast<int32_t>(mask));
    }
    auto p = std::make_unique<TProcessor>(MakeProcessorLinks());
    p->StartProcessor([] { return false; });
    p->StopProcessor();
  }
  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(f_.Dir("tmp")))
    dumps.push_back(entry.path().string());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("/Sluicegate debug "), std::string::npos) << dumps[0];
  const std::string text = tsl::testing::ReadFile(dumps[0]);
  EXPECT_NE(text.find(" - initialization\n\n\"DebugStr: \"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Association *.DOC - WINWORD.EXE\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace sg
