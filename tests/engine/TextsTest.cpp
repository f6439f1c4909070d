// Message texts, the language file, job result texts and the non-interactive switch.
#include <gtest/gtest.h>

#include <fstream>

#include "driver/shared/Localizer.h"
#include "engine/job/FailureReason.h"
#include "engine/job/JobResult.h"
#include "engine/messages/Texts.h"
#include "engine/settings/Settings.h"
#include "platform/shell/Path.h"
#include "platform/user/Testing.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;

// The Localizer is shared by the whole process. Resetting it on both sides keeps the German texts
// that one test loads out of the tests that expect the built-in ones.
class TextsTest : public ::testing::Test {
 protected:
  void SetUp() override { Localizer::Instance().Reset(); }
  void TearDown() override { Localizer::Instance().Reset(); }
  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(TextsTest, BuiltInTextsAndFormatting) {
  // The first argument is either a text id, as here, or the address of a format string cast to an
  // integer, as in the "Images" case below.
  EXPECT_EQ(FormatString(24, {int32_t{3}}), u"Page 3");
  EXPECT_EQ(GetText(88), nullptr);
  EXPECT_EQ(FormatString(reinterpret_cast<uintptr_t>(u"%1!s! Images"), {u"TIFF"}), u"TIFF Images");
  // Inserts the caller does not give become empty text or 0.
  EXPECT_EQ(FormatString(31), u"Cannot create output file: \"\"\n(error 0: \"\")");
  FreeText(nullptr);
}

// A code without a text of its own still gives a message: the first value past the imaging range
// reads "Unknown error". The engine failure prints its code as a signed number, so -520093694
// stands for 0xE1000002.
TEST_F(TextsTest, ResultTextsByCode) {
  struct Case {
    DWORD code;
    std::u16string text;
  } cases[] = {
      {kResultCancelled, u"Printing cancelled by user"},
      {kResultMacroError, u"Macro interpreter error."},
      {kResultInternalDriverError, u"Internal driver error."},
      {kResultImagingLast + 1, u"Unknown error"},
      {kResultEngineFailure, u"Engine failure (code = -520093694)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JobResultText(*JobResult::Make(c.code)), c.text) << std::hex << c.code;
  }
  // A detail text replaces the text of the code, and here the code follows in hexadecimal.
  auto detail = JobResult::WithDetail(0xE1010003, u"bad file");
  EXPECT_EQ(JobResultText(*detail), u"bad file (code e1010003)");
  auto folder = JobResult::WithPath(kResultFolderNotCreated, u"/x/y", 2);
  std::u16string text = JobResultText(*folder);
  // Only the start is compared, because the wording for error 2 comes after it. The check below
  // makes sure that wording brings no line break in before the closing quote.
  EXPECT_TRUE(text.starts_with(u"Cannot create folder or file: \"/x/y\"\n(error 2: \""))
      << win::Utf16ToUtf8(text);
  EXPECT_FALSE(text.ends_with(u"\r\n\")"));
}

// The job status of an output that could not be made names the folder, the account and why.
TEST_F(TextsTest, OutputFolderReasonNamesFolderAccountAndWhy) {
  struct Case {
    DWORD code;
    const char16_t* path;
    DWORD error;
    const char16_t* reason;
  };
  // A file that was not created is reported by its parent folder, a folder that was not created by
  // its own path. For "/page.tif" the parent must come out as "/", not as an empty text. A result
  // that is not about output gives an empty reason.
  for (Case c : {
           Case{kResultFileNotCreated, u"/srv/out/page-1.tif", ERROR_ACCESS_DENIED,
                u"The output folder \"/srv/out\" cannot be written by alice: permission denied"},
           Case{
               kResultFolderNotCreated, u"/srv/new", ERROR_WRITE_PROTECT,
               u"The output folder \"/srv/new\" cannot be written by alice: read-only file system"},
           Case{kResultFileNotCreated, u"/page.tif", ERROR_ACCESS_DENIED,
                u"The output folder \"/\" cannot be written by alice: permission denied"},
           Case{kResultMacroError, u"", 0, u""},
       }) {
    auto result = JobResult::WithPath(c.code, c.path, c.error);
    EXPECT_EQ(OutputFolderReason(*result, "alice"), c.reason) << win::Utf16ToUtf8(c.path);
  }
}

TEST_F(TextsTest, LanguageFileReplacesTextsAndBadConversionsFallBack) {
  tsl::testing::TempDir dir;
  // Id 25 stands in the top-level strings and the others in the Engine module, so both places are
  // looked up below.
  std::string xml =
      "<?xml version=\"1.0\"?>\n<lang>\n"
      " <Product id=\"tessaline\" version=\"1\" productVersion=\"1\"/>\n"
      " <language eName=\"German\" lName=\"Deutsch\" prefFont=\"Arial\" lcid=\"1031\"/>\n"
      " <strings><s id=\"25\" text=\"Bilder %1!s!\"/></strings>\n"
      " <module name=\"Engine\"><strings><s id=\"24\" text=\"Seite %1!d!\"/>"
      "<s id=\"69\" text=\"Voll: %d auf %c\"/><s id=\"70\" text=\"Datei %s "
      "kaputt\"/></strings></module>\n"
      "</lang>\n";
  std::string path = dir.File("tslloc.xml");
  auto result = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys; open(sys.argv[1],'w',encoding='utf-16-le').write('\\ufeff'+sys.argv[2])", path,
       xml});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Takes the folder, not the file, and returns 0 on success.
  ASSERT_EQ(LoadLanguageFile(win::WidePath(dir.path()).c_str()), 0u);
  EXPECT_EQ(FormatString(24, {int32_t{7}}), u"Seite 7");
  EXPECT_EQ(FormatString(25, {u"PNG"}), u"Bilder PNG");           // from the default module
  // A printf text is filled from untyped arguments, so a translation with other conversions would
  // read them as the wrong type; the built-in text is used instead. Id 70 keeps its %s and is
  // accepted. Both sides are compared as strings, by content.
  EXPECT_EQ(std::u16string(GetPrintfText(69)), BuiltInText(69));  // %d for %s: refused
  EXPECT_EQ(std::u16string(GetPrintfText(70)), u"Datei %s kaputt");
}

TEST_F(TextsTest, NonInteractiveModeSilencesShowMessage) {
  DWORD one = 1;
  ASSERT_TRUE(WriteSetting(u"Non-interactive Mode", &one, sizeof(one), false));
  user::ResetScript();
  // -1 is the answer when no box is shown, distinct from the IDOK a user would give.
  EXPECT_EQ(ShowMessage(u"hello", nullptr, MB_OK), -1);
  EXPECT_TRUE(user::MessageBoxLog().empty());
}

TEST_F(TextsTest, ShowMessageUsesTheDefaultCaption) {
  user::ResetScript();
  // The answer is scripted before the call, since ShowMessage returns only once the box has been
  // answered.
  user::Script(user::Expect().TextContains(u"hello").Answer(IDOK));
  EXPECT_EQ(ShowMessage(u"hello", nullptr, MB_OK), IDOK);
  auto log = user::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  // The null caption passed above is replaced by the product's name.
  EXPECT_EQ(log[0].title, u"Tessaline");
}

}  // namespace
