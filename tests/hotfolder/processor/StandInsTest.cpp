// `sgtool apps register` makes the processor detect all five print applications, with the
// Office version of the stand-in program's version block; sgworker carries a version block too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hotfolder/shared/CommonProcs.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using testing::ProcessorFixture;
using tsl::testing::BuiltFile;

TEST(StandIns, RegisteredApplicationsAreDetected) {
  ProcessorFixture f;
  f.Save();
  // Nothing registered: nothing detected.
  EXPECT_FALSE(f.Start()->Applications().word);

  auto r = tsl::testing::RunProgram({BuiltFile("sgtool"), "apps", "register"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto p = f.Start();
  const TProcessor::Detected d = p->Applications();
  EXPECT_TRUE(d.word);
  EXPECT_TRUE(d.excel);
  EXPECT_TRUE(d.powerpoint);
  EXPECT_TRUE(d.visio) << "Visio needs a version above 10";
  EXPECT_TRUE(d.pdf_reader);
  EXPECT_TRUE(d.office);
  EXPECT_TRUE(d.ooxml);
  EXPECT_EQ(d.office_version, 16);
  EXPECT_EQ(d.pdf_reader_version, 100);
  EXPECT_EQ(p->Apps().MissingText(), u"");

  // The links report the stand-in's version; sgworker reports its own.
  int major = 0;
  const String visio = win::Utf8ToUtf16(std::string(std::getenv("TSL_ROOT")) + "/office/VISIO.EXE");
  EXPECT_EQ(GetModuleVersionText(visio, &major), u"VISIO.EXE v16.0");
  EXPECT_EQ(major, 16);
  const String worker = GetModuleVersionText(win::Utf8ToUtf16(BuiltFile("sgworker")), &major);
  EXPECT_EQ(worker.rfind(u"sgworker v", 0), 0u) << win::Utf16ToUtf8(worker);
}

TEST(StandIns, TslofficeRefusesWhatItCannotPrint) {
  ProcessorFixture f;
  EXPECT_EQ(tsl::testing::RunProgram({BuiltFile("tsloffice")}).exit_code, 2);
  // A converter that writes nothing: an opening error, nothing printed.
  tsl::testing::ScopedEnv converter("TSL_SOFFICE", "/bin/true");
  tsl::testing::WriteFile(f.Dir("a.docx"), "document");
  auto r = tsl::testing::RunProgram({BuiltFile("tsloffice"), "/p", f.Dir("a.docx")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error opening: " + f.Dir("a.docx")), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sg
