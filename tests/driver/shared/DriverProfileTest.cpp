// Settings profiles: the file written from defaults, round trips, the reader's rules, and the
// file's privacy.
#include "driver/shared/DriverProfile.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

// The records are packed: gtest takes its arguments by reference, so a field is compared as a
// copy (a reference to a misaligned field is undefined).
template <typename T>
T Copy(T value) {
  return value;
}

using tsl::testing::ReadFile;
using tsl::testing::WriteFile;

std::u16string Wide(const std::string& text) {
  return win::Utf8ToUtf16(text);
}

bool SameProfile(const DriverProfile& a, const DriverProfile& b) {
  return std::memcmp(&a.image, &b.image, sizeof(a.image)) == 0 &&
         std::memcmp(&a.adjust, &b.adjust, sizeof(a.adjust)) == 0 &&
         std::memcmp(&a.watermark, &b.watermark, sizeof(a.watermark)) == 0 &&
         std::memcmp(&a.post_print, &b.post_print, sizeof(a.post_print)) == 0 &&
         std::memcmp(&a.options, &b.options, sizeof(a.options)) == 0 &&
         a.output.prompt == b.output.prompt && a.output.overwrite == b.output.overwrite &&
         std::u16string(a.output.folder) == b.output.folder &&
         std::u16string(a.output.file_name) == b.output.file_name &&
         a.paper.form_id == b.paper.form_id && a.paper.unit == b.paper.unit &&
         a.paper.x.length == b.paper.x.length && a.paper.x.dpi == b.paper.x.dpi &&
         a.paper.y.length == b.paper.y.length && a.paper.y.dpi == b.paper.y.dpi &&
         a.paper.orientation == b.paper.orientation;
}

class DriverProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FormDatabase::Instance().Reload(true);
    DevModeHolder defaults(nullptr, 0, 0);
    profile_.FromDevModeHolder(defaults);
  }
  std::string Path(const std::string& name) { return dir_.File(name); }
  bool Load(const std::string& xml, DriverProfile* profile) {
    WriteFile(Path("in.xml"), xml);
    return profile->LoadXml(Wide(Path("in.xml")).c_str());
  }
  static std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<profile version=\"1.0\">\r\n" + body +
           "\r\n</profile>\r\n";
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  DriverProfile profile_;
};

TEST_F(DriverProfileTest, DefaultsMatchTheGoldenFileAndIndependentReaders) {
  std::string path = Path("default.xml");
  ASSERT_EQ(profile_.SaveXml(Wide(path).c_str()), 1);
  std::string written = ReadFile(path);
  EXPECT_EQ(written, ReadFile(tsl::testing::TestDataPath("driver/profile/default.xml")));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(tsl::testing::HasOracle("xmllint"));
  EXPECT_EQ(
      tsl::testing::RunProgram({tsl::testing::OracleTool("xmllint"), "--noout", path}).exit_code,
      0);
  auto result = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys, xml.etree.ElementTree as E\n"
       "r = E.parse(sys.argv[1]).getroot()\n"
       "j = r.find('image')[2].attrib\n"
       "t = r.find('image')[3].attrib\n"
       "print(j['bpp'], j['dither'], j['grayscale'], j['composition'], j['quality'],"
       " j['progressive'], t['compression'], t['segmentation'], t['fillOrder'])",
       path});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "24 1 0 0 85 0 255 255 255\n");
}

TEST_F(DriverProfileTest, RoundTripKeepsEscapedTextsAndLongPaths) {
  DriverProfile original = profile_;
  const char16_t kTricky[] = u"a&b<c>d\"e'f\tg";
  std::memcpy(original.watermark.text.text, kTricky, sizeof(kTricky));
  std::u16string long_path;
  while (long_path.size() < 259)
    long_path += u"&<";
  long_path.resize(259);
  std::memcpy(original.output.folder, long_path.c_str(), (long_path.size() + 1) * 2);
  std::memcpy(original.output.file_name, long_path.c_str(), (long_path.size() + 1) * 2);
  std::memcpy(original.post_print.app_params, long_path.c_str(), (long_path.size() + 1) * 2);
  std::memcpy(original.options.temp_path, long_path.c_str(), (long_path.size() + 1) * 2);
  const char16_t kPassword[] = u"s3cr&t";
  std::memcpy(original.image.pdf.password, kPassword, sizeof(kPassword));
  original.image.format = kFormatPdf;
  original.paper.orientation = 0;
  original.adjust.zoom = 1 | (5 << 1);

  std::string path = Path("trip.xml");
  ASSERT_EQ(original.SaveXml(Wide(path).c_str()), 1);
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g"), std::string::npos);
  DriverProfile read = profile_;
  ASSERT_TRUE(read.LoadXml(Wide(path).c_str()));
  EXPECT_TRUE(SameProfile(read, original));
  EXPECT_EQ(std::u16string(read.output.folder), long_path);
}

TEST_F(DriverProfileTest, PaperReading) {
  DriverProfile p = profile_;
  ASSERT_TRUE(Load(Doc("<PAPER unit=\"1\" width=\"1500\" Unit=\"0\" />"), &p));
  EXPECT_EQ(Copy(p.paper.unit), 1);
  EXPECT_EQ(Copy(p.paper.x.length), 1500u);

  // Pixel widths: the width is taken at the previous resolution, then rescaled by dpiX.
  for (DWORD previous : {300u, 200u}) {
    p = profile_;
    p.paper.x.dpi = previous;
    ASSERT_TRUE(Load(Doc("<paper unit=\"2\" width=\"2480\" dpiX=\"300\" />"), &p));
    EXPECT_EQ(Copy(p.paper.x.length), 2100u) << previous;
  }

  p = profile_;
  ASSERT_TRUE(Load(Doc("<paper name=\"*\" unit=\"1\" width=\"2100\" height=\"2970\" />"), &p));
  EXPECT_EQ(Copy(p.paper.form_id), 9);
  ASSERT_TRUE(Load(Doc("<paper name=\"*\" unit=\"1\" width=\"2101\" height=\"2970\" />"), &p));
  EXPECT_EQ(Copy(p.paper.form_id), kCustomFormId);

  size_t forms = FormDatabase::Instance().Forms().size();
  ASSERT_TRUE(Load(Doc("<paper name=\"Label\" unit=\"1\" width=\"1000\" height=\"500\" />"), &p));
  EXPECT_EQ(Copy(p.paper.form_id), kFirstUserFormId);
  EXPECT_EQ(FormDatabase::Instance().Forms().size(), forms + 1);
  EXPECT_EQ(FormDatabase::Instance().Favorites().back(), kFirstUserFormId);
  ASSERT_TRUE(Load(Doc("<paper name=\"Label\" unit=\"1\" width=\"1000\" height=\"500\" />"), &p));
  EXPECT_EQ(FormDatabase::Instance().Forms().size(), forms + 1);
  EXPECT_EQ(Copy(p.paper.form_id), kFirstUserFormId);
}

TEST_F(DriverProfileTest, ReaderToleratesAndRefuses) {
  DriverProfile p = profile_;
  // Another root name is read; an unknown format id is ignored; an id-less format continues the
  // last id read.
  ASSERT_TRUE(
      Load("<?xml version=\"1.0\"?><settings><image actual=\"2\">"
           "<format id=\"9\" bpp=\"1\" /><format quality=\"40\" />"
           "<format id=\"1\" frameDelay=\"7\" /><format bpp=\"4\" /></image></settings>",
           &p));
  EXPECT_EQ(Copy(p.image.format), 2);
  EXPECT_EQ(Copy(p.image.jpeg.quality), 85u)
      << "the id-less element follows id 9, which is skipped";
  EXPECT_EQ(Copy(p.image.gif.frame_delay), 7u);
  EXPECT_EQ(Copy(p.image.gif.header.bpp), 4u);
  EXPECT_EQ(Copy(p.image.bmp.bpp), profile_.image.bmp.bpp);

  p = profile_;
  ASSERT_TRUE(Load(Doc("<image><format quality=\"40\" /></image>"), &p));
  EXPECT_TRUE(SameProfile(p, profile_)) << "no id read: skipped";
  ASSERT_TRUE(Load(Doc(""), &p));
  EXPECT_TRUE(SameProfile(p, profile_));

  for (const std::string& bad : {std::string("<profile/>"), std::string("not xml at all")}) {
    EXPECT_FALSE(Load(bad, &p)) << bad;
  }
  EXPECT_FALSE(Load("", &p));
  EXPECT_FALSE(p.LoadXml(Wide(Path("missing.xml")).c_str()));
  EXPECT_TRUE(SameProfile(p, profile_));
}

TEST_F(DriverProfileTest, DevModeCopies) {
  DevModeHolder holder(nullptr, 0, 0);
  DriverProfile p = profile_;
  p.paper.form_id = 9;
  p.paper.orientation = 0;
  p.paper.x = {300, 2100};
  p.paper.y = {300, 2970};
  std::memcpy(p.output.folder, u"C:\\out", 14);
  std::memcpy(p.output.file_name, u"page.tif", 18);
  p.output.prompt = 1;
  p.ApplyToDevMode(&holder);
  DEVMODEW* dm = holder.devmode();
  EXPECT_EQ(Copy(dm->dmOrientation), DMORIENT_LANDSCAPE);
  EXPECT_EQ(Copy(dm->dmPaperSize), 9);
  EXPECT_EQ(dm->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), 0u);
  EXPECT_EQ(Copy(dm->dmPrintQuality), 300);
  EXPECT_EQ(std::u16string(holder.private_part()->output.path), u"C:\\out\\page.tif");
  EXPECT_TRUE(holder.private_part()->output.flags & kOutputPrompt);
  DriverProfile back;
  back.FromDevModeHolder(holder);
  EXPECT_EQ(Copy(back.paper.orientation), 0);
  EXPECT_EQ(Copy(back.paper.form_id), 9);
  EXPECT_EQ(std::u16string(back.output.file_name), u"page.tif");
}

// Fills a stretch of the stack below the caller with a pattern, so that a record that copies
// uninitialised stack memory carries it where the test can see it.
[[gnu::noinline]] void PoisonStack() {
  unsigned char block[64 * 1024];
  std::memset(block, 0xAA, sizeof(block));
  asm volatile("" : : "r"(block) : "memory");
}

// Short texts read from a profile file over long ones, and the output path joined on a stack
// full of a pattern, leave nothing but zeros behind them in the device mode's private part.
TEST_F(DriverProfileTest, ShortTextsOverLongOnesLeaveOnlyZerosBehind) {
  auto xml = [&](const std::string& t) {
    return Doc("<output prompt=\"0\" overwrite=\"1\" filePath=\"" + t + "\" fileName=\"" + t +
               "\" />\r\n<postprint mode=\"0\" appPath=\"" + t + "\" appParams=\"" + t +
               "\" />\r\n<options tempFilePath=\"" + t + "\" />");
  };
  DriverProfile p = profile_;
  DevModeHolder holder(nullptr, 0, 0);
  ASSERT_TRUE(Load(xml(std::string(250, 'x')), &p));
  p.ApplyToDevMode(&holder);
  ASSERT_TRUE(Load(xml("s"), &p));
  PoisonStack();
  p.ApplyToDevMode(&holder);
  const PrivateDevMode* part = holder.private_part();
  ASSERT_NE(part, nullptr);
  struct Field {
    const char* name;
    const WCHAR* text;
    const char16_t* expected;
  };
  const Field fields[] = {
      {"output path", part->output.path, u"s\\s"},
      {"post-print program", part->post_print.app_path, u"s"},
      {"post-print parameters", part->post_print.app_params, u"s"},
      {"temporary folder", part->options.temp_path, u"s"},
  };
  for (const Field& f : fields) {
    std::u16string all(260, u'\0');
    std::memcpy(all.data(), f.text, 260 * sizeof(char16_t));
    const size_t end = all.find(u'\0');
    EXPECT_EQ(all.substr(0, end), f.expected) << f.name;
    EXPECT_EQ(all.find_first_not_of(u'\0', end), std::u16string::npos) << f.name;
  }
}

// Folder and file name are joined with the folder's own separator: a folder chosen in the
// dialog is native and takes "/", a Windows-style one or a bare macro "\"; a stored path
// splits back into the same two parts.
TEST(ProfileOutputTest, JoinsWithTheFoldersOwnSeparator) {
  struct Case {
    const char16_t* folder;
    const char16_t* joined;
  };
  const Case cases[] = {
      {u"/home/u/out", u"/home/u/out/page.tif"},
      {u"/home/u/out/", u"/home/u/out/page.tif"},
      {u"C:\\out", u"C:\\out\\page.tif"},
      {u"&[Documents]\\TSL Output Files\\", u"&[Documents]\\TSL Output Files\\page.tif"},
      {u"&[Documents]", u"&[Documents]\\page.tif"},
      {u"", u"page.tif"},
  };
  for (const Case& c : cases) {
    ProfileOutput output;
    std::u16string(c.folder).copy(output.folder, 259);
    std::u16string(u"page.tif").copy(output.file_name, 259);
    OutputSettings stored{};
    output.ToDevMode(&stored);
    EXPECT_EQ(std::u16string(stored.path), c.joined) << win::Utf16ToUtf8(c.folder);
    ProfileOutput back;
    back.FromDevMode(stored);
    EXPECT_EQ(std::u16string(back.file_name), u"page.tif") << win::Utf16ToUtf8(c.folder);
  }
}

}  // namespace
