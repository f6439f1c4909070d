// The JPEG front end judged by the reference tools: pages written through the format
// registry and through SaveJPGImageData open in djpeg, exiftool reads their density and
// thumbnails, GetJPGFileInfo agrees with exiftool on files ImageMagick and wrjpgcom wrote, and
// an embedded ICC profile is applied as transicc applies it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/jpeg/Jpg.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/LoadSave.h"
#include "platform/win/CodePage.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

// exiftool's value of one tag (-s -s -s: the value alone), "" when absent.
std::string Exif(const std::string& path, const std::string& tag) {
  std::string out = RunProgram({OracleTool("exiftool"), "-s", "-s", "-s", "-" + tag, path}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

std::string Page() {
  std::string path = TempDir() + "/page.bmp";
  static const bool made =
      RunProgram({OracleTool("convert"), "rose:", "-resize", "600x400!", "-units", "PixelsPerInch",
                  "-density", "299.6x300.4", "-type", "TrueColor", path})
          .exit_code == 0;
  EXPECT_TRUE(made);
  return path;
}

// djpeg's RGBA bytes of a JPEG file.
std::string DjpegRgba(const std::string& path) {
  const std::string ppm = RunProgram({OracleTool("djpeg"), "-nosmooth", "-ppm", path}).out;
  std::istringstream in(ppm);
  std::string magic;
  int w = 0;
  int h = 0;
  int max = 0;
  in >> magic >> w >> h >> max;
  if (magic != "P6")
    return {};
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  std::string rgba;
  for (size_t i = start; i + 2 < ppm.size() + 0 && rgba.size() < size_t(w) * h * 4; i += 3) {
    rgba.append(ppm, i, 3);
    rgba.push_back(static_cast<char>(255));
  }
  return rgba;
}

class JpgOracle : public ::testing::Test {
 protected:
  void SetUp() override { glib::BindImageFormats(); }
};

// The page goes out through each road with a thumbnail of the box; exiftool sees 300 dpi and
// a JFXX thumbnail only for boxes whose fit stays below 256.
TEST_F(JpgOracle, PageThroughRegistryAndImageDataFunctions) {
  struct Box {
    int w, h;
    bool thumbnail;
  };
  for (const Box box : {Box{132, 100, true}, Box{300, 300, false}}) {
    for (const bool registry : {true, false}) {
      SCOPED_TRACE(std::to_string(box.w) + (registry ? " registry" : " image data"));
      const std::string out = TempDir() + (registry ? "/reg.jpg" : "/data.jpg");
      std::remove(out.c_str());
      glib::JPGSave options;
      options.thumbnail = 1;
      options.thumbnail_width = box.w;
      options.thumbnail_height = box.h;
      if (registry) {
        glib::Pixmap::Pixdata image;
        const std::u16string in = win::Utf8ToUtf16(Page());
        glib::Pixmap::LoadFromFile load(in.c_str(), 0xFFFFFFFF, nullptr);
        ASSERT_EQ(load.Run(&image, nullptr), glib::kRCOK);
        const std::u16string path = win::Utf8ToUtf16(out);
        glib::Pixmap::SaveToFile save(path.c_str(), &options);
        ASSERT_EQ(save.Run(&image, nullptr), glib::kRCOK);
      } else {
        glib::ImageDataExchange data;
        ASSERT_EQ(glib::LoadBMPImageData(Page().c_str(), &data, nullptr), glib::kRCOK);
        data.pages.At(0)->bitmap.owns = 1;
        ASSERT_EQ(glib::SaveJPGImageData(out.c_str(), &data, &options), glib::kRCOK);
      }
      EXPECT_EQ(Exif(out, "XResolution"), "300");
      EXPECT_EQ(Exif(out, "YResolution"), "300");
      EXPECT_EQ(Exif(out, "ResolutionUnit"), "inches");
      // exiftool shows a JFXX RGB thumbnail as ThumbnailTIFF: 132 x 88 pixels, 3 bytes each,
      // after the two size bytes.
      const std::string thumb = Exif(out, "ThumbnailTIFF");
      if (box.thumbnail)
        EXPECT_NE(thumb.find(std::to_string(132 * 88 * 3 + 2) + " bytes"), std::string::npos)
            << thumb;
      else
        EXPECT_EQ(thumb, "");
      // The reference decoder reads the page; our reader agrees with it.
      const std::string theirs = DjpegRgba(out);
      const Rgba ours = LoadRgba(glib::LoadJPGImageData, out);
      ASSERT_EQ(ours.rc, glib::kRCOK);
      EXPECT_EQ(ours.width, 600);
      EXPECT_EQ(ours.height, 400);
      EXPECT_EQ(CountDiffering(ours.bytes, theirs, 3), 0u);
      // And the source survives quality 75 recognisably.
      const Rgba page = LoadRgba(glib::LoadBMPImageData, Page());
      EXPECT_LT(CountDiffering(ours.bytes, page.bytes, 40), ours.bytes.size() / 400);
    }
  }
}

TEST_F(JpgOracle, FileInfoAgreesWithExiftool) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t sampling;
  };
  const Case cases[] = {
      {"s21.jpg", {"-sampling-factor", "2x1", "-density", "150", "-units", "PixelsPerInch"}, 0x21},
      {"s22.jpg",
       {"-sampling-factor", "2x2", "-density", "118", "-units", "PixelsPerCentimeter"},
       0x22},
      {"gray.jpg", {"-colorspace", "Gray", "-density", "72", "-units", "PixelsPerInch"}, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = TempDir() + "/plain_" + c.name;
    const std::string path = TempDir() + "/" + c.name;
    std::vector<std::string> argv = {OracleTool("convert"), "rose:"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(plain);
    ASSERT_EQ(RunProgram(argv).exit_code, 0);
    std::string command = OracleTool("wrjpgcom");
    command.append(" -comment 'a comment' '")
        .append(plain)
        .append("' > '")
        .append(path)
        .append("'");
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", command}).exit_code, 0);
    glib::ImageDataExchange data;
    glib::ImageInfo* raw = nullptr;
    ASSERT_EQ(glib::GetJPGFileInfo(path.c_str(), &data, &raw), glib::kRCOK);
    std::unique_ptr<glib::JPGInfo> info(dynamic_cast<glib::JPGInfo*>(raw));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::to_string(info->width), Exif(path, "ImageWidth"));
    EXPECT_EQ(std::to_string(info->height), Exif(path, "ImageHeight"));
    EXPECT_EQ(std::to_string(info->bitsPerSample), Exif(path, "BitsPerSample"));
    EXPECT_EQ(std::to_string(info->components), Exif(path, "ColorComponents"));
    EXPECT_EQ(info->sampling & 0xFF, c.sampling);
    if (info->components == 3) {
      const std::string sub = Exif(path, "YCbCrSubSampling");
      const std::string want =
          "(" + std::to_string(c.sampling >> 4) + " " + std::to_string(c.sampling & 15) + ")";
      EXPECT_NE(sub.find(want), std::string::npos) << sub;
    }
    // exiftool gives the stored density; centimetres are ours to convert.
    const double density = std::atof(Exif(path, "XResolution").c_str());
    const bool cm = Exif(path, "ResolutionUnit") == "cm";
    EXPECT_NEAR(info->xDpi, cm ? density * 2.54 : density, 0.01);
    EXPECT_NEAR(info->yDpi, info->xDpi, 0.01);
    EXPECT_EQ(std::string(info->comment.c_str()), Exif(path, "Comment"));
    EXPECT_EQ(info->fileSize, ReadFile(path).size());
  }
}

// An ICC profile embedded by exiftool is applied on load; transicc gives the same colours.
TEST_F(JpgOracle, EmbeddedProfileAgreesWithTransicc) {
  const std::string icc = TempDir() + "/p.icc";
  const std::string plain = TempDir() + "/flat.jpg";
  const std::string path = TempDir() + "/profiled.jpg";
  // A flat colour, so JPEG coding leaves the sample values exact.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "-size", "16x16", "xc:#A08060", "-quality", "100",
                        "-sampling-factor", "1x1", plain})
                .exit_code,
            0);
  // A wide-gamut RGB profile that ghostscript's data package installs (an oracle file, not
  // a product input).
  const std::string wide = "/usr/share/color/icc/ghostscript/a98.icc";
  ASSERT_TRUE(std::filesystem::exists(wide)) << "no " << wide << " (libgs-common)";
  WriteFile(icc, ReadFile(wide));
  std::remove(path.c_str());
  ASSERT_EQ(
      RunProgram({OracleTool("exiftool"), "-o", path, "-ICC_Profile<=" + icc, plain}).exit_code, 0);
  const std::string theirs_rgb = DjpegRgba(path);
  ASSERT_GE(theirs_rgb.size(), 4u);
  const int r = uint8_t(theirs_rgb[0]);
  const int g = uint8_t(theirs_rgb[1]);
  const int b = uint8_t(theirs_rgb[2]);
  // transicc: from the embedded profile to its built-in sRGB, 8-bit values.
  const ProgramResult t =
      RunProgram({OracleTool("transicc"), "-i" + icc, "-o*sRGB", "-t0", "-s"},
                 std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n");
  ASSERT_EQ(t.exit_code, 0) << t.err;
  double want[3] = {};
  ASSERT_NE(t.out.find("R="), std::string::npos) << t.out;
  ASSERT_EQ(std::sscanf(t.out.c_str() + t.out.find("R="), "R=%lf G=%lf B=%lf", &want[0], &want[1],
                        &want[2]),
            3)
      << t.out;

  glib::ImageLoad load;
  load.profileMode = 1;
  const Rgba ours = LoadRgba(glib::LoadJPGImageData, path, &load);
  ASSERT_EQ(ours.rc, glib::kRCOK);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(uint8_t(ours.bytes[k]), want[k], 2.0) << k;
}

}  // namespace

namespace {

class TiffHeaderCheck : public glib::EmbedLoader {
 public:
  glib::ERetcode LoadEmbedded(const uint8_t* data,
                              uint32_t size,
                              uint32_t format_id,
                              int32_t /*reserved*/) override {
    const std::string head(reinterpret_cast<const char*>(data), size < 4 ? size : 4);
    tiff = format_id == glib::kFormatTIF &&
           (head == std::string("II*\0", 4) || head == std::string("MM\0*", 4));
    return tiff ? glib::kRCOK : glib::kBADI;
  }
  bool tiff = false;
};

// An Exif thumbnail that exiftool adds reaches the embedded loader as the Exif TIFF block,
// and the Exif resolution wins over the JFIF density.
TEST_F(JpgOracle, ExiftoolThumbnailGoesToTheEmbeddedLoader) {
  const std::string path = TempDir() + "/exifthumb.jpg";
  const std::string small = TempDir() + "/t.jpg";
  ASSERT_EQ(RunProgram(
                {OracleTool("convert"), "rose:", "-density", "72", "-units", "PixelsPerInch", path})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-resize", "16x12", small}).exit_code, 0);
  ASSERT_EQ(
      RunProgram({OracleTool("exiftool"), "-q", "-overwrite_original", "-ThumbnailImage<=" + small,
                  "-XResolution=300", "-YResolution=300", "-ResolutionUnit=inches", path})
          .exit_code,
      0);
  TiffHeaderCheck embed;
  glib::ImageDataExchange data;
  data.embedLoader = &embed;
  EXPECT_EQ(glib::LoadJPGImageThumbnail(path.c_str(), &data, nullptr), glib::kOKAF);
  EXPECT_TRUE(embed.tiff);

  glib::ImageInfo* raw = nullptr;
  ASSERT_EQ(glib::GetJPGFileInfo(path.c_str(), &data, &raw), glib::kRCOK);
  std::unique_ptr<glib::ImageInfo> info(raw);
  EXPECT_EQ(info->xDpi, 300.0f);
  EXPECT_EQ(info->yDpi, 300.0f);
  EXPECT_GT(info->exifSize, 100u);

  // Saved again at 200 dpi with that block: exiftool reads the rebuilt Exif resolution, in
  // inches, and the thumbnail survives the rebuild.
  const std::string again = TempDir() + "/exifagain.jpg";
  glib::ImageDataExchange page;
  ASSERT_EQ(glib::LoadJPGImageData(path.c_str(), &page, nullptr), glib::kRCOK);
  page.pages.At(0)->bitmap.owns = 1;
  page.pages.At(0)->xDpi = page.pages.At(0)->yDpi = 200.0f;
  glib::JPGSave options;
  options.block1 = static_cast<const uint8_t*>(info->exifData);
  options.block1_size = info->exifSize;
  ASSERT_EQ(glib::SaveJPGImageData(again.c_str(), &page, &options), glib::kRCOK);
  EXPECT_EQ(Exif(again, "EXIF:XResolution"), "200");
  EXPECT_EQ(Exif(again, "EXIF:YResolution"), "200");
  EXPECT_EQ(Exif(again, "EXIF:ResolutionUnit"), "inches");
  EXPECT_NE(Exif(again, "EXIF:ThumbnailLength"), "");
}

}  // namespace
