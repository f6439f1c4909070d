// Loading pages of read documents and reading their content: judged instruction by
// instruction against pikepdf's parse, and run through a recording interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "tests/pdf/core/ReadFixtures.h"
#include "tests/support/Testing.h"

namespace pdf::testing {
namespace {

using tsl::testing::OraclePython;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;
using tsl::testing::WriteFile;

// Records every instruction it is handed: the operator and its operand count.
class Recorder : public TInterpreter {
 public:
  void SetOutDev(HDC__*,
                 const SPDFRect&,
                 const SPDFRect&,
                 int32_t,
                 void**,
                 int*,
                 int*,
                 glib::ImageDataExchange*) override {
    ++bound;
  }
  void ResetOutputDev() override {}
  void ResetGraphicsState() override {}
  void CallHandler(const SOperator* entry, TInstruction* instruction) override {
    ops.emplace_back(entry->text);
    counts.push_back(static_cast<int>(instruction->operands.size()));
  }
  void FreeLists() override {}
  int32_t RenderingIntent() const override { return 2; }

  std::vector<std::string> ops;
  std::vector<int> counts;
  int bound = 0;
};

TInterpreter* MakeRecorder(TPDFDoc*) {
  return new Recorder();
}

class PdfContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pdftest::MakeReadFixtures(&dir_); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    PDFInit();
    RegisterInterpreterFactory(&MakeRecorder);
  }
  void TearDown() override {
    RegisterInterpreterFactory(nullptr);
    PDFTerminate();
  }
  static std::string Fixture(const std::string& name) { return dir_->File(name + ".pdf"); }
  static TPDFDoc* Open(const std::string& name, const std::string& password = "") {
    const std::string path = Fixture(name);
    const std::u16string wide(path.begin(), path.end());
    int pages = 0;
    unsigned err = 0;
    char msg[520] = {};
    float size = -1;
    TPDFDoc* doc = PDFOpenDocument(wide.c_str(), 0, 0, &pages, &err, msg, nullptr, 0, 0, &size,
                                   &size, password.empty() ? nullptr : password.data(),
                                   static_cast<int>(password.size()));
    EXPECT_NE(doc, nullptr) << err << " " << msg;
    return doc;
  }
  static TempDir* dir_;
};
TempDir* PdfContent::dir_ = nullptr;

// The lines pdftool content prints: Format's line, an inline image's data as its length.
std::string ContentLines(TPage* page) {
  std::string out;
  TInstruction instruction;
  std::vector<char> line(1 << 16);
  while (page->ReadInstruction(&instruction)) {
    if (std::string(instruction.entry->text) == "ID") {
      out += "ID " + std::to_string(page->inline_data()->length) + "\n";
      continue;
    }
    const size_t n = instruction.Format(line.data(), line.size());
    EXPECT_GE(n, 2u);
    out.append(line.data(), n - 2);
    out += "\n";
  }
  return out;
}

TEST_F(PdfContent, InstructionsAgreeWithPikepdf) {
  const char* source = std::getenv("TSL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"content", ""}, {"content-objstm", ""}, {"content-r3", "u"}}) {
    SCOPED_TRACE(name);
    TPDFDoc* doc = Open(name, password);
    ASSERT_NE(doc, nullptr);
    int err = 0;
    ASSERT_EQ(PDFLoadPage(doc, 1, &err, nullptr, 0, 0), 1) << err;
    const std::string ours = dir_->File(name + ".txt");
    WriteFile(ours, ContentLines(doc->LoadedPage(1)));
    std::vector<std::string> argv = {OraclePython(),
                                     std::string(source) + "/tests/pdf/core/compare_content.py",
                                     Fixture(name), "1", ours};
    if (!password.empty())
      argv.push_back(password);
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    PDFCloseDocument(doc);
  }
}

// The font a Tf operand names is found among the page's Font resources, here without a
// registered font builder: the entry with its dictionary and no font object.
TEST_F(PdfContent, TfFindsItsFontEntry) {
  TPDFDoc* doc = Open("content");
  ASSERT_NE(doc, nullptr);
  TPage* page = doc->LoadPage(1);
  TInstruction instruction;
  int found = 0;
  while (page->ReadInstruction(&instruction)) {
    if (std::string(instruction.entry->text) != "Tf")
      continue;
    const auto* name = static_cast<const SStringObj*>(instruction.operands[0]);
    const SFontEntry* font =
        page->FindFont(reinterpret_cast<const char*>(name->data), name->length);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->font, nullptr);
    EXPECT_NE(font->dict, nullptr);
    ++found;
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(page->FindFont("F2", 2), nullptr);
  PDFCloseDocument(doc);
}

// An array split across two content streams reads as one; an unknown operator is skipped
// with its operands; "1 2 re" (two operands of four) ends the content before it runs.
TEST_F(PdfContent, RunSkipsUnknownOperatorsAndStopsAtAShortInstruction) {
  TPDFDoc* doc = Open("content");
  ASSERT_NE(doc, nullptr);
  auto* recorder = dynamic_cast<Recorder*>(doc->interpreter());
  ASSERT_NE(recorder, nullptr);
  TPage* page = doc->LoadPage(2);
  page->Run(recorder);
  EXPECT_EQ(recorder->ops, (std::vector<std::string>{"RG", "BT", "TJ", "ET", "g"}));
  EXPECT_EQ(recorder->counts, (std::vector<int>{3, 0, 1, 0, 1}));

  // Page 1: the unknown operators inside BX/EX are gone, the inline image is BI, ID, EI with
  // its dictionary as BI's operand and the data up to the "EI" that white space follows.
  recorder->ops.clear();
  page = doc->LoadPage(1);
  page->Run(recorder);
  const std::vector<std::string> expected = {"q",  "cm", "g",  "BT", "Tf", "Tj",  "TJ",  "ET",
                                             "gs", "BX", "EX", "sh", "BX", "EX",  "m",   "l",
                                             "S",  "BI", "ID", "EI", "Q",  "BDC", "EMC", "d"};
  EXPECT_EQ(recorder->ops, expected);
  ASSERT_NE(page->inline_data(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->inline_data()->data),
                        page->inline_data()->length),
            std::string("\x01\x02"
                        "EI\x04",
                        5));
  PDFCloseDocument(doc);
}

TEST_F(PdfContent, LoadAndUnloadPages) {
  TPDFDoc* doc = Open("content");
  ASSERT_NE(doc, nullptr);
  int err = 0;
  char msg[520] = {};
  EXPECT_EQ(PDFLoadPage(doc, 0, &err, msg, 0, 0), 0);
  EXPECT_EQ(err, 84);
  EXPECT_EQ(PDFLoadPage(doc, 3, &err, msg, 0, 0), 0);
  EXPECT_EQ(err, 84);
  EXPECT_EQ(PDFUnloadPage(doc, 3, &err, msg), 0);
  EXPECT_EQ(err, 84);
  // Unloading a page never loaded only succeeds.
  EXPECT_EQ(PDFUnloadPage(doc, 2, &err, msg), 1);
  EXPECT_EQ(err, 0);
  ASSERT_EQ(PDFLoadPage(doc, 1, &err, msg, 0, 0), 1);
  TPage* first = doc->LoadedPage(1);
  ASSERT_EQ(PDFLoadPage(doc, 1, &err, msg, 0, 0), 1);
  EXPECT_EQ(doc->LoadedPage(1), first);  // loaded once
  EXPECT_EQ(doc->current_page(), 0);
  EXPECT_EQ(PDFUnloadPage(doc, 1, &err, msg), 1);
  EXPECT_EQ(doc->LoadedPage(1), nullptr);
  EXPECT_EQ(PDFLoadPage(nullptr, 1, &err, msg, 0, 0), 0);
  PDFCloseDocument(doc);
}

// A page whose content cannot be found or read fails alone; the others load and read.
TEST_F(PdfContent, ABadPageFailsAlone) {
  TPDFDoc* doc = Open("badpage");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->page_count(), 4);
  int err = 0;
  char msg[520] = {};
  const int expected[4][2] = {{1, 0}, {0, 18}, {0, -1}, {1, 0}};
  for (int page = 1; page <= 4; ++page) {
    EXPECT_EQ(PDFLoadPage(doc, page, &err, msg, 0, 0), expected[page - 1][0]) << page;
    if (expected[page - 1][1] >= 0)
      EXPECT_EQ(err, expected[page - 1][1]) << page << " " << msg;
    else
      EXPECT_NE(err, 0) << page;
  }
  auto* recorder = dynamic_cast<Recorder*>(doc->interpreter());
  doc->LoadedPage(4)->Run(recorder);
  EXPECT_EQ(recorder->ops, (std::vector<std::string>{"m", "S", "m", "S"}));
  PDFCloseDocument(doc);
}

TEST_F(PdfContent, DeepPageTreesHoldTheirPages) {
  for (const auto& [name, pages] :
       std::vector<std::pair<std::string, int>>{{"deep100", 1}, {"deep300", 1}}) {
    TPDFDoc* doc = Open(name);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->page_count(), pages) << name;
    PDFCloseDocument(doc);
  }
}

TEST_F(PdfContent, DisplayNeedsADeviceContextAndAnInterpreter) {
  RegisterInterpreterFactory(nullptr);
  TPDFDoc* doc = Open("content");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->interpreter(), nullptr);
  TPage* page = doc->LoadPage(1);
  auto code = [&](HDC__* dc) {
    try {
      page->Display(doc->interpreter(), dc, nullptr, nullptr, nullptr, nullptr);
    } catch (const TException& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code(nullptr), 39);
  EXPECT_EQ(code(reinterpret_cast<HDC__*>(1)), 41);
  PDFCloseDocument(doc);

  RegisterInterpreterFactory(&MakeRecorder);
  doc = Open("content");
  ASSERT_NE(doc, nullptr);
  page = doc->LoadPage(2);
  page->Display(doc->interpreter(), reinterpret_cast<HDC__*>(1), nullptr, nullptr, nullptr,
                nullptr);
  auto* recorder = dynamic_cast<Recorder*>(doc->interpreter());
  EXPECT_EQ(recorder->bound, 1);
  EXPECT_EQ(recorder->ops.size(), 5u);
  PDFCloseDocument(doc);
}

struct ProgressLog {
  std::vector<int32_t> current;
  bool stop_after_first = false;
};

bool LogProgress(glib::ProgressInfo* info) {
  auto* log = static_cast<ProgressLog*>(info->user_data);
  log->current.push_back(info->current);
  return !(log->stop_after_first && info->current >= 0);
}

// Progress counts bytes across both content streams; a false answer stops the run quietly.
TEST_F(PdfContent, ProgressAcrossStreamsAndStop) {
  TPDFDoc* doc = Open("content");
  ASSERT_NE(doc, nullptr);
  ProgressLog log;
  doc->SetProgress(&LogProgress, &log);
  TPage* page = doc->LoadPage(1);
  auto* recorder = dynamic_cast<Recorder*>(doc->interpreter());
  page->Run(recorder);
  ASSERT_GE(log.current.size(), 3u);
  EXPECT_EQ(log.current.front(), glib::kProgressStart);
  EXPECT_EQ(log.current.back(), glib::kProgressEnd);
  // Positions rise into the second stream, up to the joined length.
  const int32_t last = log.current[log.current.size() - 2];
  EXPECT_GT(last, 120);
  EXPECT_LE(last, static_cast<int32_t>(page->content_length()) + 1);

  log = ProgressLog{};
  log.stop_after_first = true;
  recorder->ops.clear();
  page->Run(recorder);
  EXPECT_EQ(recorder->ops.size(), 1u);
  PDFCloseDocument(doc);
}

TEST_F(PdfContent, FormatReportsAFullBuffer) {
  TInstruction instruction;
  instruction.entry = FindOperator("re", 2);
  for (int i = 0; i < 4; ++i)
    instruction.operands.Push(new SIntObj(100 + i, -1, -1, nullptr));
  char buffer[32];
  EXPECT_EQ(instruction.Format(buffer, sizeof(buffer)), 20u);
  EXPECT_EQ(std::string(buffer, 20), "100 101 102 103 re\r\n");
  // The operator fits, the line end does not.
  EXPECT_EQ(instruction.Format(buffer, 19), 0u);
  instruction.FreeArgs();
  EXPECT_EQ(instruction.operands.size(), 0u);
}

// Call order 3 with the recording interpreter on eight threads at once.
TEST_F(PdfContent, RenderOrderOnEightThreads) {
  std::vector<size_t> seen(8, 0);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      PDFInit();
      for (int round = 0; round < 3; ++round) {
        TPDFDoc* doc = Open(t % 2 == 0 ? "content" : "content-r3", t % 2 == 0 ? "" : "u");
        if (doc == nullptr)
          continue;
        size_t total = 0;
        for (int page = 1; page <= doc->page_count(); ++page) {
          int err = 0, media[4], crop[4];
          if (PDFLoadPage(doc, page, &err, nullptr, 0, 0) != 1 ||
              PDFGetPageBoxes(doc, page, media, crop, 0) != 0)
            continue;
          auto* recorder = dynamic_cast<Recorder*>(doc->interpreter());
          recorder->ops.clear();
          doc->LoadedPage(page)->Run(recorder);
          total += recorder->ops.size();
          PDFUnloadPage(doc, page, &err, nullptr);
        }
        seen[size_t(t)] = total;
        PDFCloseDocument(doc);
      }
      PDFTerminate();
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(seen, std::vector<size_t>(8, 29));
}

}  // namespace
}  // namespace pdf::testing
