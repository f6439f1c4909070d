// The image from raw rows in a file: adoption, rectangle copies, clamping and short files.
#include "imaging/pixmap/CreateFromFileDescriptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/spool/Pixdata.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using testing::Rows;

class FromFile : public ::testing::Test {
 protected:
  // A 100 x 50 gray image whose pixel (x, y) is x + y.
  FILE* Page(size_t trim = 0) {
    std::string bytes;
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 100; ++x) {
        bytes.push_back(static_cast<char>(x + y));
      }
    }
    bytes.resize(bytes.size() - trim);
    tsl::testing::WriteFile(path_, bytes);
    return std::fopen(path_.c_str(), "r+b");
  }
  CoreBitmap Header() {
    CoreBitmap h;
    h.width = 100;
    h.height = 50;
    h.format = EFormat::kGray8;
    return h;
  }
  tsl::testing::TempDir dir_;
  std::string path_ = dir_.File("page.raw");
};

TEST_F(FromFile, WholeImageAdoptsTheFile) {
  const CoreBitmap header = Header();
  FILE* file = Page();
  bool adopted = false;
  {
    Pixmap::Pixdata image;
    Pixmap::CreateFromFileDescriptor op(&header, file, false, &adopted);
    ASSERT_EQ(op.Run(&image, nullptr), kRCOK);
    EXPECT_TRUE(adopted);
    EXPECT_EQ(image.bytes_per_line, 0);
    EXPECT_EQ(Rows(&image).size(), 5000u);
  }
  struct stat info;
  EXPECT_EQ(::stat(path_.c_str(), &info), 0);  // closed, never deleted
}

TEST_F(FromFile, RectanglesAreCopiedAndClamped) {
  const CoreBitmap header = Header();
  FILE* file = Page();
  struct Case {
    int32_t x, y, w, h;
    ERetcode result;
    int32_t width, height;
  } cases[] = {
      {10, 5, -1, -1, kRCOK, 90, 45},
      {150, 0, -1, 1, kRCOK, 100, 1},  // x past the width becomes 0
      {100, 0, -1, -1, kIFSZ, 0, 0},   // x equal to the width leaves nothing
      {0, 0, -1, -1, kRCOK, 100, 50},  // copy flag set below
  };
  for (const Case& c : cases) {
    Pixmap::Pixdata image;
    bool adopted = true;
    Pixmap::CreateFromFileDescriptor op(&header, file, true, &adopted, c.x, c.y, c.w, c.h);
    ASSERT_EQ(op.Run(&image, nullptr), c.result) << c.x;
    if (c.result == kRCOK) {
      EXPECT_FALSE(adopted);
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.height, c.height);
      const auto rows = Rows(&image);
      ASSERT_EQ(rows.size(), size_t(c.width) * c.height);
      const int32_t x0 = c.x > 100 ? 0 : c.x;
      EXPECT_EQ(rows[0], x0 + c.y);
      EXPECT_EQ(rows.back(), x0 + c.width - 1 + c.y + c.height - 1);
    }
  }
  std::fclose(file);
}

TEST_F(FromFile, ShortFilesAndShortReads) {
  const CoreBitmap header = Header();
  FILE* file = Page(1);
  Pixmap::Pixdata image;
  Pixmap::CreateFromFileDescriptor whole(&header, file, true, nullptr, 10, 10, 5, 5);
  EXPECT_EQ(whole.Run(&image, nullptr), kIFSZ);
  std::fclose(file);
  Pixmap::CreateFromFileDescriptor none(&header, nullptr, false, nullptr);
  EXPECT_EQ(none.Run(&image, nullptr), kBADA);

  // Rows of a pitch beyond the packed length: the file holds the packed size but the copy's
  // reads at the pitch run past its end. The image keeps what it had.
  ASSERT_EQ(testing::MakeImage(&image, 1, 1, EFormat::kGray8, {77}), kRCOK);
  CoreBitmap pitched;
  pitched.width = 3;
  pitched.height = 2;
  pitched.bytes_per_line = 16;
  pitched.format = EFormat::kRgb24;
  tsl::testing::WriteFile(path_, std::string(18, 'p'));
  file = std::fopen(path_.c_str(), "rb");
  Pixmap::CreateFromFileDescriptor copy(&pitched, file, true, nullptr);
  EXPECT_EQ(copy.Run(&image, nullptr), kRERR);
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(Rows(&image), std::vector<uint8_t>{77});
  std::fclose(file);
}

TEST_F(FromFile, OneBitRectanglesStartAtTheNextWholeByte) {
  std::string bytes(size_t{2} * 4, '\0');
  bytes[1] = '\xAB';
  bytes[5] = '\xCD';
  tsl::testing::WriteFile(path_, bytes);
  FILE* file = std::fopen(path_.c_str(), "rb");
  CoreBitmap header;
  header.width = 32;
  header.height = 2;
  header.format = EFormat::kGray1;
  Pixmap::Pixdata image;
  Pixmap::CreateFromFileDescriptor op(&header, file, false, nullptr, 3, 0, -1, -1);
  ASSERT_EQ(op.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(image.width, 29);
  const auto rows = Rows(&image);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], 0xAB);
  EXPECT_EQ(rows[4], 0xCD);
  std::fclose(file);
}

}  // namespace
}  // namespace glib
