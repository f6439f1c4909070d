// GetTIFFileInfo on files tifffile wrote, against what exiftool and tiffinfo report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using Facts = std::map<std::string, std::map<std::string, std::string>>;

Facts WriteCases(const std::string& folder) {
  const char* source = std::getenv("TSL_SOURCE_DIR");
  const std::string script = std::string(source != nullptr ? source : ".") +
                             "/tests/imaging/formats/tiff/tiff_info_cases.py";
  const auto r = tsl::testing::RunProgram({tsl::testing::OraclePython(), script, folder});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Facts facts;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) {
      continue;
    }
    facts[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  return facts;
}

std::unique_ptr<TIFInfo> Info(const std::string& path) {
  ImageDataExchange data;
  ImageInfo* info = nullptr;
  const ERetcode rc = GetTIFFileInfo(path.c_str(), &data, &info);
  std::unique_ptr<ImageInfo> owned(info);
  EXPECT_EQ(rc, kRCOK) << path;
  return std::unique_ptr<TIFInfo>(static_cast<TIFInfo*>(owned.release()));
}

std::string Str(const gen::basic_string<char>& s) {
  return s.Count() != 0 ? std::string(s.Data()) : std::string();
}

int Num(const std::string& text) {
  return std::atoi(text.c_str());
}

TEST(TiffInfoOracle, AgreesWithExiftoolAndTiffinfo) {
  tsl::testing::TempDir dir;
  Facts facts = WriteCases(dir.path());
  ASSERT_EQ(facts.size(), 4u);

  auto& pages = facts["pages"];
  auto info = Info(pages["path"]);
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->description, "Tagged Image File Format");
  EXPECT_EQ(Num(pages["tiffinfo:directories"]), 4);
  EXPECT_EQ(info->pageCount, 2u);  // two pages, each with a reduced image
  ASSERT_EQ(info->pages.Count(), 2u);
  EXPECT_EQ(info->pages.At(1)->index, 2u);
  EXPECT_EQ(info->pages.At(1)->bitsPerPixel, 8);
  EXPECT_EQ(info->width, Num(pages["IFD0:ImageWidth"]));
  EXPECT_EQ(info->height, Num(pages["IFD0:ImageHeight"]));
  EXPECT_EQ(static_cast<int>(info->compression), Num(pages["IFD0:Compression"]));
  EXPECT_FLOAT_EQ(info->xDpi, static_cast<float>(Num(pages["IFD0:XResolution"])));
  EXPECT_EQ(Str(info->imageDescription), pages["IFD0:ImageDescription"]);
  EXPECT_EQ(Str(info->software), pages["IFD0:Software"]);
  EXPECT_EQ(info->littleEndian, 1);

  auto& big = facts["big"];
  info = Info(big["path"]);
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->description, "BigTIFF");
  EXPECT_EQ(info->littleEndian, 0);
  EXPECT_EQ(info->width, Num(big["IFD0:ImageWidth"]));
  EXPECT_EQ(info->rowsPerStrip, 8);
  EXPECT_EQ(info->layout, 0);  // several strips
  EXPECT_EQ(Num(big["IFD0:ResolutionUnit"]), 3);
  EXPECT_NEAR(info->xDpi, Num(big["IFD0:XResolution"]) * 2.54, 0.01);  // 299.72

  auto& profile = facts["profile"];
  info = Info(profile["path"]);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hasProfile, 1);
  EXPECT_EQ(info->profileSpace, 0x52474220u);  // 'RGB '
  ASSERT_NE(info->profileName, nullptr);
  EXPECT_EQ(std::string(info->profileName), profile["ICC_Profile:ProfileDescription"]);
  EXPECT_EQ(Str(info->artist), profile["IFD0:Artist"]);
  EXPECT_EQ(Str(info->copyright), profile["IFD0:Copyright"]);
  EXPECT_EQ(Str(info->documentName), profile["IFD0:DocumentName"]);
  EXPECT_EQ(info->orientation, Num(profile["IFD0:Orientation"]));

  auto& dng = facts["dng"];
  info = Info(dng["path"]);
  ASSERT_TRUE(info);
  EXPECT_EQ(Str(info->dngVersion), "1.4.0.0");
  EXPECT_EQ(Str(info->dngBackwardVersion), "1.1.0.0");
  EXPECT_EQ(Str(info->uniqueCameraModel), dng["IFD0:UniqueCameraModel"]);
  EXPECT_EQ(Str(info->cfaPattern), "2x2: [R-G-G-B]");
  EXPECT_EQ(Str(info->cfaPlaneColor), "[R-G-B]");
  EXPECT_EQ(info->photometric, 32803);
}

TEST(TiffInfoFiles, MissingAndDamagedFiles) {
  tsl::testing::TempDir dir;
  ImageDataExchange data;
  ImageInfo* info = nullptr;
  EXPECT_EQ(GetTIFFileInfo(dir.File("none.tif").c_str(), &data, &info), kMISS);
  ASSERT_NE(info, nullptr);  // handed over before the source is opened
  delete info;
  // The first directory's offset lies far beyond the file's end.
  tsl::testing::WriteFile(dir.File("bad.tif"), std::string("II*\x00\xff\xff\xff\x7f garbage", 16));
  info = nullptr;
  EXPECT_EQ(GetTIFFileInfo(dir.File("bad.tif").c_str(), &data, &info), kBADI);
  ASSERT_NE(info, nullptr);
  EXPECT_GT(info->fileSize, 0u);
  delete info;
}

}  // namespace
}  // namespace glib
