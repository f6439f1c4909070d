// The warm converter over real LibreOffice through its real helper.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/office/WarmConverter.h"
#include "tests/platform/office/ProcessGone.h"
#include "tests/support/Testing.h"

namespace office {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Real LibreOffice through the real helper: two documents of different kinds convert in one
// LibreOffice; when LibreOffice dies between documents the next one starts a new one.
TEST(WarmLibreOffice, ConvertsAndComesBackAfterItDies) {
  tsl::testing::ScopedEnv no_helper("TSL_OFFICE_HELPER", nullptr);
  tsl::testing::ScopedEnv no_soffice("TSL_SOFFICE", nullptr);
  ASSERT_TRUE(TWarmConverter::Usable()) << TWarmConverter::HelperProgram();
  tsl::testing::TempDir dir;
  const std::string script =
      "import sys, docx, openpyxl\n"
      "d = docx.Document()\n"
      "d.add_paragraph('warm')\n"
      "d.save(sys.argv[1] + '/w.docx')\n"
      "b = openpyxl.Workbook()\n"
      "b.active['A1'] = 42\n"
      "b.save(sys.argv[1] + '/s.xlsx')\n"
      "open(sys.argv[1] + '/cut.docx', 'wb').write(open(sys.argv[1] + '/w.docx', "
      "'rb').read()[:900])\n";
  auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, dir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  TWarmConverter warm(dir.File("office"));
  // Bounds that stop a hang: LibreOffice's first start on a loaded machine takes a while.
  auto convert = [&](const std::string& name, std::string* reason) {
    return warm.Convert(dir.File(name), dir.File(name + ".pdf"),
                        Clock::now() + std::chrono::minutes(4), nullptr, reason);
  };
  auto pages = [&](const std::string& pdf) {
    auto info = tsl::testing::RunProgram({tsl::testing::OracleTool("pdfinfo"), pdf});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    return info.out.find("Pages:           1") != std::string::npos;
  };
  std::string reason;
  ASSERT_EQ(convert("w.docx", &reason), ConvertResult::kDone) << reason;
  const pid_t group = warm.Group();
  ASSERT_EQ(convert("s.xlsx", &reason), ConvertResult::kDone) << reason;
  EXPECT_EQ(warm.Group(), group);
  EXPECT_TRUE(pages(dir.File("w.docx.pdf")));
  EXPECT_TRUE(pages(dir.File("s.xlsx.pdf")));
  EXPECT_EQ(convert("cut.docx", &reason), ConvertResult::kFailed);
  EXPECT_EQ(reason, "the document does not open");
  EXPECT_FALSE(fs::exists(dir.File("cut.docx.pdf")));

  // LibreOffice itself (not the helper) dies between documents.
  auto office = tsl::testing::RunProgram({"pgrep", "-g", std::to_string(group), "soffice.bin"});
  ASSERT_EQ(office.exit_code, 0) << "no LibreOffice in the converter's group";
  kill(std::stoi(office.out), SIGKILL);
  ASSERT_TRUE(GoneWithin(group, std::chrono::seconds(30)))
      << "the helper ends with its LibreOffice";
  fs::remove(dir.File("w.docx.pdf"));
  ASSERT_EQ(convert("w.docx", &reason), ConvertResult::kDone) << reason;
  EXPECT_NE(warm.Group(), group);
  EXPECT_TRUE(pages(dir.File("w.docx.pdf")));
}

}  // namespace
}  // namespace office
