// The separated-CMYK page with "CMYK.icm" beside the program: its ink values follow the
// profile as tificc (Little CMS) computes them from the same RGB, and the profile is embedded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/base/system/PlatformSeam.h"
#include "imaging/formats/tiff/TiffSaver.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/LoadSave.h"
#include "platform/win/CodePage.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/imaging/tiff/write/WriterTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using namespace tsl::testing;

constexpr const char kDebianCmyk[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Places the profile beside a stand-in program path in a folder of its own for the scope, so
// that no file is written into the build's program folder, where other tests run.
class ProfileBesideProgram {
 public:
  ProfileBesideProgram() {
    WriteFile(dir_.File("CMYK.icm"), ReadFile(kDebianCmyk));
    glib::seam::SetModulePathForTesting(dir_.File("program"));
  }
  ~ProfileBesideProgram() { glib::seam::SetModulePathForTesting(""); }

 private:
  TempDir dir_;
};

TEST(CmykProfileOracle, InksMatchTificcWithinTwo) {
  TempDir dir;
  ProfileBesideProgram profile;
  constexpr int kWidth = 16;
  constexpr int kHeight = 4;
  std::vector<uint8_t> bgra;
  std::vector<uint8_t> rgb;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint8_t r = static_cast<uint8_t>(i * 16);
    const uint8_t g = static_cast<uint8_t>(255 - i * 4);
    const uint8_t b = static_cast<uint8_t>((i * 53) & 0xFF);
    bgra.insert(bgra.end(), {b, g, r, 255});
    rgb.insert(rgb.end(), {r, g, b});
  }
  glib::Pixmap::Pixdata image;
  ASSERT_EQ(glib::testing::MakeImage(&image, kWidth, kHeight, glib::EFormat::kRgba32, bgra),
            glib::kRCOK);
  glib::BindTIFSavers();
  glib::TIFSave options;
  options.target = glib::EFormat::kRgba32;
  options.alpha_mode = 5;
  options.compression = 1;
  const std::string ours = dir.File("ours.tif");
  glib::Pixmap::SaveToFile save(win::Utf8ToUtf16(ours).c_str(), &options);
  ASSERT_EQ(save.Run(&image, nullptr), glib::kRCOK);

  PageSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.samples = 3;
  spec.photometric = 2;
  ASSERT_TRUE(WriteFile(dir.File("rgb.tif"), spec, rgb).ok());
  ProgramResult cc = RunProgram({OracleTool("tificc"), "-t0", std::string("-o") + kDebianCmyk,
                                 dir.File("rgb.tif"), dir.File("theirs.tif")});
  ASSERT_EQ(cc.exit_code, 0) << cc.err;
  const std::string script = R"(
import sys, numpy, tifffile
with tifffile.TiffFile(sys.argv[1]) as t:
    page = t.pages[0]
    ours = page.asarray().astype(int)
    icc = page.tags[34675].value
    photometric = page.photometric
theirs = tifffile.imread(sys.argv[2]).astype(int)
profile = open(sys.argv[3], 'rb').read()
print(int(photometric), ours.shape == theirs.shape, int(numpy.abs(ours - theirs).max()),
      bytes(icc) == profile)
)";
  ProgramResult py =
      RunProgram({OraclePython(), "-c", script, ours, dir.File("theirs.tif"), kDebianCmyk});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  int photometric = 0;
  char same_shape[8] = {};
  int diff = 99;
  char same_profile[8] = {};
  ASSERT_EQ(
      std::sscanf(py.out.c_str(), "%d %7s %d %7s", &photometric, same_shape, &diff, same_profile),
      4)
      << py.out;
  EXPECT_EQ(photometric, 5);
  EXPECT_STREQ(same_shape, "True");
  EXPECT_LE(diff, 2);
  EXPECT_STREQ(same_profile, "True");
}

}  // namespace
