// Exif blocks and JPEG markers judged by exiftool, exiv2 and ImageMagick: a JPEG tagged by
// exiftool keeps its values through the extractor, CopyExifBlock (II and MM pages) and the
// EXIF block builder; the extractor agrees with exiftool on JPEGs of cjpeg and ImageMagick.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/write/ExifBlock.h"
#include "imaging/tiff/write/Writer.h"
#include "tests/imaging/tiff/write/WriterTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using namespace tsl::testing;

// Checks metadata handling against outside tools, which must be installed for the tests to pass.
// The first test tags a JPEG with exiftool, extracts its Exif block, then carries that block into
// two TIFF files and into a rebuilt JPEG; the text that ExiftoolTags and Exiv2Tags print for the
// source must come out again for each result. The second test feeds the extractor JPEGs made or
// altered by the tools, or spliced by hand, and compares its fields with known values or with the
// tools' answers.
class ExifOracle : public ::testing::Test {
 protected:
  std::string Run(const std::vector<std::string>& argv) {
    ProgramResult r = RunProgram(argv);
    // A failing tool marks the test as failed but does not stop it, so callers still get whatever
    // the tool wrote to its standard output.
    EXPECT_EQ(r.exit_code, 0) << argv[0] << r.err;
    return r.out;
  }
  // A small JPEG from cjpeg (4:2:0).
  std::string MakeJpeg(const std::string& name) {
    Run({OracleTool("convert-im6.q16"), "-size", "64x48", "gradient:red-blue", dir_.File("a.ppm")});
    // cjpeg writes the JPEG to standard output, so the captured text is the file itself.
    ProgramResult r = RunProgram({OracleTool("cjpeg"), "-sample", "2x2", dir_.File("a.ppm")});
    EXPECT_EQ(r.exit_code, 0);
    WriteFile(dir_.File(name), r.out);
    return dir_.File(name);
  }
  static bool Extract(const std::string& bytes, glib::Libjpeg::MetadataExtractor* ex) {
    std::string copy = bytes;
    VMemStream s(copy.data(), copy.size());
    // 0xDA is JPEG's SOS marker. It follows the application, comment and frame segments whose
    // values these tests look at.
    return ex->Extract(&s, 0xDA);
  }
  TempDir dir_;
};

// The tags an Exif block carries, as exiftool and exiv2 print them.
// Repeated lines are dropped: the builder's block also points to the Interoperability
// directory from its directory 0, which exiftool then lists twice.
std::string ExiftoolTags(const std::string& path) {
  // The IFD0 tags are named one by one because a TIFF page has image tags of its own there, which
  // the JPEG lacks. The exit code is not looked at: a failed run shows up as missing lines.
  ProgramResult r = RunProgram(
      {OracleTool("exiftool"), "-a", "-G1", "-s", "-IFD0:Make", "-IFD0:Model", "-IFD0:ModifyDate",
       "-IFD0:Orientation", "-IFD0:XResolution", "-IFD0:ResolutionUnit", "-IFD0:YCbCrPositioning",
       "-ExifIFD:all", "-GPS:all", "-InteropIFD:all", path});
  std::istringstream in(r.out);
  std::string line;
  std::string kept;
  for (; std::getline(in, line);) {
    if (kept.find(line + "\n") == std::string::npos)
      kept += line + "\n";
  }
  return kept;
}

std::string Exiv2Tags(const std::string& path) {
  ProgramResult r = RunProgram({OracleTool("exiv2"), "-pa", path});
  std::istringstream in(r.out);
  std::string line;
  std::string kept;
  for (; std::getline(in, line);) {
    // rfind with position 0 is a starts-with test.
    const bool sub = line.rfind("Exif.Photo.", 0) == 0 || line.rfind("Exif.GPSInfo.", 0) == 0 ||
                     line.rfind("Exif.Iop.", 0) == 0;
    // The blank after each name keeps out longer names that begin the same way.
    const bool main =
        line.rfind("Exif.Image.Make ", 0) == 0 || line.rfind("Exif.Image.Model ", 0) == 0 ||
        line.rfind("Exif.Image.DateTime ", 0) == 0 || line.rfind("Exif.Image.Orientation ", 0) == 0;
    // InteroperabilityTag holds a file offset, which changes with the layout although the metadata
    // stays the same.
    if ((sub || main) && line.find("InteroperabilityTag") == std::string::npos) {
      kept += line + "\n";
    }
  }
  return kept;
}

TEST_F(ExifOracle, ValuesSurviveCopyAndRebuild) {
  const std::string source = MakeJpeg("tagged.jpg");
  // The # after Orientation makes exiftool take 6 as the stored number instead of a description to
  // look up.
  Run({OracleTool("exiftool"), "-q", "-overwrite_original", "-IFD0:Make=Maker", "-IFD0:Model=M1",
       "-IFD0:ModifyDate=2020:01:02 03:04:05", "-IFD0:XResolution=300", "-IFD0:YResolution=300",
       "-IFD0:ResolutionUnit=inches", "-IFD0:Orientation#=6", "-ExifIFD:ExposureTime=1/125",
       "-ExifIFD:FNumber=5.6", "-ExifIFD:ISO=200", "-ExifIFD:UserComment=hi there",
       "-GPS:GPSLatitude=48.5", "-GPS:GPSLatitudeRef=N", "-GPS:GPSAltitude=123.4",
       "-InteropIFD:InteropIndex=R98", source});
  const std::string jpeg = ReadFile(source);
  glib::Libjpeg::MetadataExtractor ex;
  ex.collectExif = 1;
  ASSERT_TRUE(Extract(jpeg, &ex));
  EXPECT_EQ(ex.xDpi, 300.0f);
  ASSERT_GT(ex.exifData.GetSize(), 100u);
  // This points into the buffer of ex, so ex must stay alive and unchanged until the last use of
  // exif below.
  const uint8_t* exif = ex.exifData.GetBuffer();
  const size_t exif_size = static_cast<size_t>(ex.exifData.GetSize());
  const std::string expected_tool = ExiftoolTags(source);
  const std::string expected_exiv2 = Exiv2Tags(source);
  // Without these two checks, empty output from a tool would equal empty output later and the
  // comparisons would prove nothing.
  ASSERT_NE(expected_tool.find("InteropIndex"), std::string::npos) << expected_tool;
  ASSERT_NE(expected_exiv2.find("Exif.GPSInfo.GPSAltitude"), std::string::npos);

  // Pages of both byte orders, the block copied in.
  for (bool little : {true, false}) {
    const std::string path = dir_.File(little ? "ii.tif" : "mm.tif");
    {
      // The inner scope ends the writer and then the file before the tools open the path.
      VStdioFileStream file;
      ASSERT_TRUE(file.Open(path.c_str(), "wb"));
      glib::Libtiff::Writer writer(nullptr, &file, false, little, false, false, nullptr);
      ASSERT_TRUE(writer.Open());
      // The block is copied in after Open and before the page is written, so that it belongs to
      // that page.
      ASSERT_EQ(glib::Libtiff::CopyExifBlock(writer, exif, exif_size), glib::kRCOK);
      PageSpec spec;
      spec.width = 8;
      spec.height = 2;
      // 8 x 2 pixels of one byte each make the 16 bytes given here.
      ASSERT_TRUE(WritePage(writer, spec, std::vector<uint8_t>(16, 7), false).ok());
    }
    EXPECT_EQ(ExiftoolTags(path), expected_tool) << path;
    EXPECT_EQ(Exiv2Tags(path), expected_exiv2) << path;
    EXPECT_EQ(RunProgram({OracleTool("tiffinfo"), path}).exit_code, 0);
  }

  // The builder's block in place of the JPEG's own APP1.
  VMemStream in(const_cast<uint8_t*>(exif), exif_size);
  glib::Libtiff::Parser parser(&in);
  glib::Libtiff::EXIFBuild build;
  ASSERT_TRUE(build.Build(parser, false));
  const uint8_t* block = nullptr;
  size_t size = 0;
  ASSERT_TRUE(build.GetData(&block, &size));
  const glib::Libjpeg::CodestreamParser::MapItem* app1 = nullptr;
  // The loop has no break, so with several APP1 segments the last one is taken.
  for (const auto& item : ex.codestream.map) {
    if (item.marker == 0xE1)
      app1 = &item;
  }
  ASSERT_NE(app1, nullptr);
  // The explicit 6 keeps both zero bytes; without it the string would end after "Exif".
  std::string segment =
      std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(block), size);
  // A JPEG segment length counts its own two bytes and is stored high byte first: a 500-byte block
  // gives 506 + 2 = 508, written as 01 FC.
  const size_t length = segment.size() + 2;
  // Only the two SOI bytes are kept from before the old APP1, so a segment standing between them
  // is dropped; the rest of the JPEG follows unchanged.
  const std::string rebuilt = jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) +
                              static_cast<char>(length & 0xFF) + segment +
                              jpeg.substr(app1->position + app1->length);
  WriteFile(dir_.File("rebuilt.jpg"), rebuilt);
  EXPECT_EQ(ExiftoolTags(dir_.File("rebuilt.jpg")), expected_tool);
  EXPECT_EQ(Exiv2Tags(dir_.File("rebuilt.jpg")), expected_exiv2);
}

TEST_F(ExifOracle, ExtractorAgreesOnToolJpegs) {
  const std::string plain = MakeJpeg("plain.jpg");
  glib::Libjpeg::MetadataExtractor ex;
  ASSERT_TRUE(Extract(ReadFile(plain), &ex));
  EXPECT_EQ(ex.colorModel, 6);
  // The low byte 0x22 matches the 2x2 sampling asked of cjpeg for the first component.
  EXPECT_EQ(ex.samplingWord, 0x11111122u);
  EXPECT_EQ(ex.width, 64);
  EXPECT_EQ(ex.height, 48);
  // 0xC0 marks a baseline frame.
  EXPECT_EQ(ex.sofMarker, 0xC0);

  // JFIF density in dots per centimetre; ImageMagick's CMYK with its Adobe segment.
  const std::string dense = dir_.File("dense.jpg");
  Run({OracleTool("convert-im6.q16"), plain, "-units", "PixelsPerCentimeter", "-density", "118",
       dense});
  glib::Libjpeg::MetadataExtractor d;
  ASSERT_TRUE(Extract(ReadFile(dense), &d));
  // 118 dots per centimetre times 2.54 is 299.72 dots per inch.
  EXPECT_NEAR(d.xDpi, 299.72f, 0.01f);
  // This confirms that the file really stores centimetres, so that the conversion above was put to
  // work.
  const std::string units =
      Run({OracleTool("exiftool"), "-s3", "-JFIF:ResolutionUnit", "-JFIF:XResolution", dense});
  EXPECT_EQ(units, "cm\n118\n");

  const std::string cmyk = dir_.File("cmyk.jpg");
  Run({OracleTool("convert-im6.q16"), plain, "-colorspace", "CMYK", cmyk});
  glib::Libjpeg::MetadataExtractor c;
  ASSERT_TRUE(Extract(ReadFile(cmyk), &c));
  EXPECT_EQ(c.components, 4);
  const std::string transform =
      Run({OracleTool("exiftool"), "-s3", "-n", "-Adobe:ColorTransform", cmyk});
  // exiftool ends its answer with a newline, hence the one added here.
  EXPECT_EQ(std::to_string(c.adobeTransform) + "\n", transform);
  EXPECT_EQ(c.colorModel, c.adobeTransform == 0 ? 5 : 7);
  const std::string space = Run({OracleTool("identify-im6.q16"), "-format", "%[colorspace]", cmyk});
  EXPECT_EQ(space, "CMYK");

  // Comments from wrjpgcom, appended.
  ProgramResult com = RunProgram({OracleTool("wrjpgcom"), "-comment", "first note", plain});
  ASSERT_EQ(com.exit_code, 0);
  glib::Libjpeg::MetadataExtractor m;
  ASSERT_TRUE(Extract(com.out, &m));
  EXPECT_STREQ(m.comment.c_str(), "first note");

  // An ICC profile in several APP2 chunks joins in file order.
  const std::string profile = ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  // With chunks of 60000 bytes, a profile above this size needs at least two, without which
  // joining would go untested.
  ASSERT_GT(profile.size(), 70000u);
  const std::string original = ReadFile(plain);
  std::string spliced = original.substr(0, 2);
  const size_t chunk = 60000;
  // Rounds up: 70001 bytes give 130000 / 60000 = 2 chunks.
  const size_t chunks = (profile.size() + chunk - 1) / chunk;
  for (size_t i = 0; i < chunks; ++i) {
    const std::string part = profile.substr(i * chunk, chunk);
    // Each chunk starts with the name and its zero byte, 12 bytes in all, then its number counted
    // from 1 and the total.
    std::string payload = std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                          static_cast<char>(chunks) + part;
    // A full chunk gives 12 + 2 + 60000 + 2 = 60016, which fits the 16-bit length field.
    const size_t len = payload.size() + 2;
    spliced += std::string("\xFF\xE2") + static_cast<char>(len >> 8) +
               static_cast<char>(len & 0xFF) + payload;
  }
  // The SOI is already in place, so the source goes on from its third byte, after the new
  // segments.
  spliced += original.substr(2);
  WriteFile(dir_.File("icc.jpg"), spliced);
  glib::Libjpeg::MetadataExtractor icc;
  icc.collectIcc = 1;
  ASSERT_TRUE(Extract(spliced, &icc));
  const std::string joined(reinterpret_cast<const char*>(icc.iccData.GetBuffer()),
                           icc.iccData.GetSize());
  EXPECT_EQ(joined, profile);
  EXPECT_EQ(RunProgram({OracleTool("exiftool"), "-b", "-ICC_Profile", dir_.File("icc.jpg")}).out,
            profile);
}

}  // namespace
