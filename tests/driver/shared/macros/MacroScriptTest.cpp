// The shipped macro script: every macro the menus offer, for one fixed print.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/shared/macros/MacroEvaluator.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

using namespace macros;
namespace fs = std::filesystem;

class MacroScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(folder);
    fs::copy_file(TSL_MACRO_SCRIPT, folder + "/tsl.us");
    JobSettings settings{};
    settings.format = 3;  // TIFF
    const DWORD bpp = 1;
    std::memcpy(settings.format_block + 6, &bpp, sizeof(bpp));  // behind flags and composition
    SetText(settings.document, u"Q4 report/final");
    SetText(settings.output.path, u"/no/such/dir/out.tif");
    settings.copies = 2;
    MacroContext::Init(&context_, &settings);
    context_.page_number = 3;
    context_.file_number = 12;
    context_.print_time = {2026, 12, 1, 14, 21, 5, 7, 0};
    owned_ = MacroEvaluator::Create(&context_);
    evaluator_ = owned_.get();
  }
  static void SetText(char16_t* field, const std::u16string& text) {
    std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  std::u16string Expand(const std::u16string& text) {
    return evaluator_->ExpandFor(&context_, text);
  }

  tsl::testing::ScopedMachineRoot root_;
  MacroContext context_;
  std::unique_ptr<MacroEvaluator> owned_;
  MacroEvaluator* evaluator_ = nullptr;
};

TEST_F(MacroScriptTest, EveryMenuMacroForAFixedPrint) {
  ASSERT_NE(evaluator_, nullptr);
  const struct {
    const char16_t* macro;
    const char16_t* value;
  } cases[] = {
      {u"&[DocName(0)]", u"Q4 report_final"},
      {u"&[DocName(1)]", u"Q4 REPORT_FINAL"},
      {u"&[DocName(2)]", u"q4 report_final"},
      {u"&[Page(0)]", u"3"},
      {u"&[Page(3)]", u"003"},
      {u"&[PageNo(6)]", u"000003"},
      {u"&[PageNo]", u"3"},
      {u"&[Counter(0)]", u"12"},
      {u"&[Counter(4)]", u"0012"},
      {u"&[ImageType]", u"tif"},
      {u"&[ColorDepth]", u"1"},
      {u"&[Year(0)]", u"2026"},
      {u"&[Year(1)]", u"26"},
      {u"&[Month(0)]", u"December"},
      {u"&[Month(1)]", u"Dec"},
      {u"&[Month(2)]", u"XII"},
      {u"&[MonthDay(0)]", u"14"},
      {u"&[MonthDay(1)]", u"14"},
      {u"&[WeekDay(0)]", u"Monday"},
      {u"&[WeekDay(1)]", u"1"},
      {u"&[WeekDay(2)]", u"01"},
      {u"&[Date(0)]", u"14 December 2026"},
      {u"&[Date(1)]", u"14-Dec-2026"},
      {u"&[Date(2)]", u"2026-12-14"},
      {u"&[Hour(0)]", u"21"},
      {u"&[Hour(1)]", u"09"},
      {u"&[Hour(2)]", u"PM"},
      {u"&[Min(0)]", u"05"},
      {u"&[Sec(0)]", u"07"},
      {u"&[Time(0)]", u"21.05.07"},
      {u"&[Time(1)]", u"21.05"},
      {u"&[Time(2)]", u"09.05 PM"},
      {u"&[Time(4)]", u"210507"},
      {u"&[Time(5)]", u"2105"},
      {u"&[Time(6)]", u"0905PM"},
      {u"&[OutFile(0)]", u"/no/such/dir/out.tif"},
      {u"&[OutFile(1)]", u"<Undetermined>"},
      {u"&[Copies]", u"2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::Utf16ToUtf8(Expand(c.macro)), win::Utf16ToUtf8(c.value))
        << win::Utf16ToUtf8(c.macro);
}

TEST_F(MacroScriptTest, DocumentNamesCannotLeaveTheFolder) {
  ASSERT_NE(evaluator_, nullptr);
  const struct {
    const char16_t* document;
    const char16_t* value;
  } cases[] = {
      {u"../../etc/passwd", u".._.._etc_passwd"}, {u"a\\b:c", u"a_b_c"}, {u"..", u"_"},
      {u"x*?\"<>|\x1f\x7fy", u"x________y"},      {u"", u"_"},
  };
  for (const auto& c : cases) {
    SetText(context_.settings.document, c.document);
    EXPECT_EQ(win::Utf16ToUtf8(Expand(u"&[DocName(0)]")), win::Utf16ToUtf8(c.value))
        << win::Utf16ToUtf8(c.document);
  }
}

// Programs get the output file as this system names it, whatever separators the job's path has.
TEST_F(MacroScriptTest, OutFileIsTheNativePath) {
  ASSERT_NE(evaluator_, nullptr);
  SetText(context_.settings.output.path, u"/no/such\\dir\\out.tif");
  EXPECT_EQ(Expand(u"&[OutFile(0)]|&[OutFile(1)]"), u"/no/such/dir/out.tif|<Undetermined>");
}

// Morning and midnight hours on the 12-hour clock; Sunday is day 7.
TEST_F(MacroScriptTest, TwelveHourClockAndSunday) {
  ASSERT_NE(evaluator_, nullptr);
  context_.print_time = {2026, 12, 0, 13, 0, 4, 9, 0};
  EXPECT_EQ(Expand(u"&[Hour(1)]|&[Hour(2)]|&[Time(2)]|&[WeekDay(1)]|&[MonthDay(0)]"),
            u"12|AM|12.04 AM|7|13");
  context_.print_time = {2026, 1, 0, 5, 12, 30, 0, 0};
  EXPECT_EQ(Expand(u"&[Hour(1)]&[Hour(2)]|&[MonthDay(1)]|&[Month(2)]|&[Date(1)]"),
            u"12PM|05|I|05-Jan-2026");
}

}  // namespace
