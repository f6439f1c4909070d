// The page inspector the Office objects use: crop boxes (else media boxes), turned by the
// page's rotation; a file that is not a PDF is refused with the library's reason.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hotfolder/processor/backends/OfficeServices.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using testing::MakePdf;

TEST(OfficeServices, PagesComeFromCropBoxesTurnedByRotation) {
  tsl::testing::TempDir dir;
  const std::string file = dir.File("converted.pdf");
  tsl::testing::WriteFile(
      file, MakePdf({"/MediaBox [0 0 842 595]", "/MediaBox [0 0 612 792] /CropBox [10 10 310 410]",
                     "/MediaBox [0 0 595 842] /Rotate 90"}));
  std::vector<office::PdfPageBox> pages;
  std::string error;
  ASSERT_TRUE(InspectPdfPages(file, &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_DOUBLE_EQ(pages[0].width, 842);
  EXPECT_DOUBLE_EQ(pages[0].height, 595);
  EXPECT_DOUBLE_EQ(pages[1].width, 300);
  EXPECT_DOUBLE_EQ(pages[1].height, 400);
  EXPECT_DOUBLE_EQ(pages[2].width, 842);
  EXPECT_DOUBLE_EQ(pages[2].height, 595);
  // Word's sections of these pages: landscape, portrait, landscape again.
  const std::vector<office::TSection> sections = office::SectionsOf(pages);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].Orientation, 1);
  EXPECT_EQ(sections[1].Orientation, 0);
  EXPECT_EQ(sections[2].Orientation, 1);
}

TEST(OfficeServices, AFileThatIsNotAPdfIsRefused) {
  tsl::testing::TempDir dir;
  const std::string file = dir.File("broken.pdf");
  tsl::testing::WriteFile(file, "PK\x03\x04 not a PDF");
  std::vector<office::PdfPageBox> pages;
  std::string error;
  EXPECT_FALSE(InspectPdfPages(file, &pages, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(pages.empty());
  // An unknown printer has no port.
  EXPECT_EQ(PrinterPort(u"No such printer"), u"");
}

}  // namespace
}  // namespace sg
