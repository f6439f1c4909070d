// The page inspector the Office objects use: crop boxes (else media boxes), turned by the
// page's rotation; a file that is not a PDF is refused with the library's reason.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hotfolder/processor/OfficeServices.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

// A PDF whose pages carry the given page dictionaries' extra entries.
std::string MakePdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[i] + " >>");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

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
