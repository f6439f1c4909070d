// Paper lengths, the device-mode defaults, validation, comparison and merge, and the devmode
// tool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/shared/DevMode.h"
#include "driver/shared/Forms.h"
#include "driver/shared/ProfileOutput.h"
#include "tests/support/Testing.h"

namespace {

// The records are packed: gtest takes its arguments by reference, so a field is compared as a
// copy (a reference to a misaligned field is undefined).
template <typename T>
T Copy(T value) {
  return value;
}

struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(WORD public_size = sizeof(DEVMODEW), size_t extra = 0)
      : bytes(public_size + kPrivateDevModeSize + extra) {
    InitDevMode(dm(), public_size, bytes.size());
  }
  DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
  PrivateDevMode* part() { return reinterpret_cast<PrivateDevMode*>(bytes.data() + dm()->dmSize); }
};

TEST(PaperLengthTest, UnitsAndClamps) {
  PaperLength p{200, 100};
  EXPECT_EQ(p.Set(PaperLength::kPixels, 2000), 2540u);
  p.dpi = 300;
  EXPECT_EQ(p.Get(PaperLength::kPixels), 3000);
  PaperLength q{200, 2540};
  q.SetDpi(PaperLength::kPixels, 100);
  EXPECT_EQ(Copy(q.length), 5080u);
  EXPECT_EQ(q.Get(PaperLength::kPixels), 2000);
  struct {
    int value;
    DWORD length;
  } lengths[] = {{50, 100}, {40000, 32767}, {-5, 32767}, {2970, 2970}};
  for (auto c : lengths) {
    EXPECT_EQ(PaperLength{}.Set(PaperLength::kTenthMm, c.value), c.length) << c.value;
  }
  EXPECT_EQ(PaperLength{}.SetDpi(PaperLength::kTenthMm, 20), 50u);
  EXPECT_EQ(PaperLength{}.SetDpi(PaperLength::kTenthMm, 9600), 6000u);
  // A zero resolution is clamped before it divides the length.
  PaperLength z{200, 2540};
  z.SetDpi(PaperLength::kPixels, 0);
  EXPECT_EQ(Copy(z.dpi), 50u);
  EXPECT_EQ(Copy(z.length), 10160u);
}

TEST(DevModeTest, FreshDefaults) {
  DevModeHolder holder(nullptr, 0, 0);
  ASSERT_NE(holder.private_part(), nullptr);
  const DEVMODEW* dm = holder.devmode();
  EXPECT_EQ(Copy(dm->dmSize), 220);
  EXPECT_EQ(Copy(dm->dmDriverExtra), 5420);
  EXPECT_EQ(Copy(dm->dmFields), 0x00012F03u);
  EXPECT_EQ(Copy(dm->dmPaperSize), 9);
  EXPECT_EQ(Copy(dm->dmPrintQuality), 200);
  EXPECT_EQ(std::u16string(dm->dmFormName), u"A4");
  EXPECT_EQ(std::u16string(dm->dmDeviceName), u"<STUB_NAME>");
  const PrivateDevMode& p = *holder.private_part();
  EXPECT_EQ(std::memcmp(p.tag, "LSTP", 4), 0);
  EXPECT_EQ(Copy(p.image.format), kFormatBmp);
  EXPECT_EQ(Copy(p.image.bmp.bpp), 24u);
  EXPECT_EQ(Copy(p.image.jpeg.quality), 85u);
  EXPECT_EQ(Copy(p.image.png.compression), 9u);
  EXPECT_EQ(Copy(p.image.gif.frame_delay), 10u);
  EXPECT_EQ(Copy(p.image.tiff.compression), kAutomatic);
  for (BYTE f = 0; f < 8; ++f) {
    FormatHeader h;
    std::memcpy(&h, reinterpret_cast<const uint8_t*>(&p.image) + FormatBlockOf(f).offset, 10);
    EXPECT_EQ(Copy(h.flags), kFormatDither) << int(f);
  }
  EXPECT_EQ(std::u16string(p.output.path),
            u"&[Documents]\\TSL Output Files\\&[DocName(0)].&[ImageType]");
  EXPECT_EQ(p.output.flags & 3, 3u);
  EXPECT_EQ(Copy(p.post_print.mode), 2u);
  EXPECT_EQ(Copy(p.options.flags), 3u);
  EXPECT_EQ(std::u16string(p.options.temp_path), u"&[TEMP]");
  EXPECT_EQ(Copy(p.watermark.mode), 0);
  EXPECT_EQ(std::u16string(p.watermark.text.text), u"My stamp");
  EXPECT_EQ(std::u16string(p.watermark.text.face), u"Arial");
  EXPECT_EQ(Copy(p.watermark.text.size), 72);
  EXPECT_EQ(Copy(p.watermark.text.angle), 45);
  EXPECT_EQ(Copy(p.watermark.text.color), 0x0000FFu);
  EXPECT_EQ(Copy(p.adjust.zoom), 6u);
}

TEST(DevModeTest, PrivatePartValidation) {
  struct Case {
    const char* what;
    void (*spoil)(Block*);
    size_t length_cut;
    bool valid;
  } cases[] = {
      {"intact", [](Block*) {}, 0, true},
      {"extra 5419", [](Block* b) { b->dm()->dmDriverExtra = 5419; }, 0, false},
      {"other tag", [](Block* b) { b->part()->tag[0] = 'X'; }, 0, false},
      {"version 3", [](Block* b) { b->part()->version = 3; }, 0, false},
      {"revision 7", [](Block* b) { b->part()->revision = 7; }, 0, true},
      {"block one byte short", [](Block*) {}, 1, false},
      {"dmSize beyond the block", [](Block* b) { b->dm()->dmSize = 60000; }, 0, false},
  };
  for (const Case& c : cases) {
    Block b;
    c.spoil(&b);
    DevModeHolder holder(b.dm(), b.bytes.size() - c.length_cut, 0);
    EXPECT_EQ(holder.private_part() != nullptr, c.valid) << c.what;
  }
  // A block too short for a public part reads as nothing at all.
  Block b;
  DevModeHolder tiny(b.dm(), 40, 0);
  EXPECT_EQ(tiny.public_span(), 0u);
  EXPECT_EQ(tiny.fields(), 0u);
}

TEST(DevModeTest, EqualsIgnoresTheJobPartAndComparesSizesFirst) {
  Block a;
  Block b;
  DevModeHolder ha(a.dm(), a.bytes.size(), 0);
  DevModeHolder hb(b.dm(), b.bytes.size(), 0);
  b.part()->job_context.session_id = 42;
  b.part()->job_paper_width = 1000;
  b.part()->job_time.dwLowDateTime = 1;
  EXPECT_TRUE(ha.Equals(hb));
  b.part()->resolution.valid = 1;
  EXPECT_FALSE(ha.Equals(hb));
  // A shorter device mode is not read past its own length.
  Block c(156);
  DevModeHolder hc(c.dm(), c.bytes.size(), 0);
  EXPECT_FALSE(ha.Equals(hc));
  EXPECT_FALSE(hc.Equals(ha));
}

TEST(DevModeTest, MergeStopsAtAFieldTheDestinationLacks) {
  Block src;
  src.dm()->dmFields |= DM_NUP | DM_COPIES | DM_SCALE;
  src.dm()->dmCopies = 7;
  src.dm()->dmScale = 50;
  src.dm()->dmNup = 2;
  std::memcpy(src.dm()->dmFormName, u"Letter", 14);
  Block dst(156);
  uint8_t* private_start = dst.bytes.data() + 156;
  std::vector<uint8_t> private_before(private_start, private_start + kPrivateDevModeSize);
  DevModeHolder hs(src.dm(), src.bytes.size(), 0);
  DevModeHolder hd(dst.dm(), dst.bytes.size(), 0);
  EXPECT_FALSE(hd.MergePublicFields(hs));
  EXPECT_EQ(Copy(dst.dm()->dmCopies), 7);
  EXPECT_EQ(Copy(dst.dm()->dmScale), 50);
  // The form name lies beyond a 156-byte public part: the private tag stays intact.
  EXPECT_EQ(std::memcmp(private_start, private_before.data(), kPrivateDevModeSize), 0);
  EXPECT_EQ(dst.dm()->dmFields & DM_FORMNAME, DM_FORMNAME);  // from the template, not merged
  EXPECT_NE(hd.private_part(), nullptr);

  Block full;
  DevModeHolder hf(full.dm(), full.bytes.size(), 0);
  EXPECT_TRUE(hf.MergePublicFields(hs));
  EXPECT_EQ(Copy(full.dm()->dmNup), 2u);
  EXPECT_EQ(std::u16string(full.dm()->dmFormName), u"Letter");
}

TEST(DevModeTest, PaperResolution) {
  tsl::testing::ScopedMachineRoot root;
  FormDatabase::Instance().Reload(true);
  struct Case {
    const char* what;
    DWORD fields;
    SHORT size, width, length, quality, yres;
    bool resolved;
    uint16_t form;
    DWORD x_len, y_len, x_dpi, y_dpi;
  } cases[] = {
      {"A4 at 300", DM_PAPERSIZE | DM_PRINTQUALITY, 9, 0, 0, 300, 0, true, 9, 2100, 2970, 300, 300},
      {"y resolution", DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION, 9, 0, 0, 300, 600, true, 9,
       2100, 2970, 300, 600},
      {"size 0 with lengths", DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH, 0, 1000, 1500, 0, 0,
       true, 256, 1000, 1500, 50, 50},
      {"same width stays A4", DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH, 9, 2100, 2970, 0, 0,
       true, 9, 2100, 2970, 50, 50},
      {"other width", DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH, 9, 2000, 2970, 0, 0, true, 256,
       2000, 2970, 50, 50},
      {"no size", 0, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0},
      {"user size without lengths", DM_PAPERSIZE | DM_PAPERWIDTH, 256, 1000, 0, 0, 0, false, 0, 0,
       0, 0, 0},
  };
  for (const Case& c : cases) {
    Block b;
    b.dm()->dmFields = c.fields;
    b.dm()->dmPaperSize = c.size;
    b.dm()->dmPaperWidth = c.width;
    b.dm()->dmPaperLength = c.length;
    b.dm()->dmPrintQuality = c.quality;
    b.dm()->dmYResolution = c.yres;
    DevModeHolder h(b.dm(), b.bytes.size(), 0);
    ASSERT_EQ(h.ResolvePaper(), c.resolved) << c.what;
    if (!c.resolved) {
      continue;
    }
    EXPECT_EQ(h.form_id(), c.form) << c.what;
    EXPECT_EQ(h.x_length().Get(PaperLength::kTenthMm), int(c.x_len)) << c.what;
    EXPECT_EQ(h.y_length().Get(PaperLength::kTenthMm), int(c.y_len)) << c.what;
    EXPECT_EQ(Copy(h.x_length().dpi), c.x_dpi) << c.what;
    EXPECT_EQ(Copy(h.y_length().dpi), c.y_dpi) << c.what;
  }
}

TEST(DevModeTest, PrivatePaperSizeForUserForms) {
  tsl::testing::ScopedMachineRoot root;
  FormDatabase::Instance().Reload(true);
  auto form = FormDatabase::Instance().AddForm(u"Poster", 3000, 4000, 1);
  ASSERT_NE(form, nullptr);
  for (SHORT size : {SHORT(form->id), SHORT(9)}) {
    Block b;
    b.dm()->dmPaperSize = size;
    DevModeHolder h(b.dm(), b.bytes.size(), 0);
    h.StorePrivatePaperSize();
    EXPECT_EQ(Copy(b.part()->job_paper_width), size == 9 ? 0 : 3000);
    EXPECT_EQ(Copy(b.part()->job_paper_height), size == 9 ? 0 : 4000);
  }
  FormDatabase::Instance().Reload(true);
}

TEST(ProfileOutputTest, SplitKeepsTheSeparatorAndJoinsBack) {
  OutputSettings out{};
  const char16_t kPath[] = u"&[Documents]\\TSL Output Files\\&[DocName(0)].&[ImageType]";
  std::memcpy(out.path, kPath, sizeof(kPath));
  out.flags = 0x12;  // overwrite and a foreign bit
  ProfileOutput p;
  p.FromDevMode(out);
  EXPECT_EQ(std::u16string(p.folder), u"&[Documents]\\TSL Output Files\\");
  EXPECT_EQ(std::u16string(p.file_name), u"&[DocName(0)].&[ImageType]");
  EXPECT_EQ(Copy(p.prompt), 0u);
  EXPECT_EQ(Copy(p.overwrite), 1u);
  OutputSettings back{};
  back.flags = 0x10;
  p.prompt = 1;
  p.ToDevMode(&back);
  EXPECT_EQ(std::u16string(back.path), kPath);
  EXPECT_EQ(Copy(back.flags), 0x13u);
  // No separator: all file name; an empty folder joins to the file name alone.
  std::memcpy(out.path, u"name.tif", 18);
  p.FromDevMode(out);
  EXPECT_EQ(std::u16string(p.folder), u"");
  EXPECT_EQ(std::u16string(p.file_name), u"name.tif");
  p.ToDevMode(&back);
  EXPECT_EQ(std::u16string(back.path), u"name.tif");
  // A folder without its separator gets one: "/" after a native folder, "\\" after a
  // Windows-style one.
  struct {
    const char16_t* folder;
    const char16_t* path;
  } joins[] = {{u"/home/u/out", u"/home/u/out/name.tif"}, {u"C:\\out", u"C:\\out\\name.tif"}};
  for (const auto& join : joins) {
    std::fill(std::begin(p.folder), std::end(p.folder), u'\0');
    std::copy_n(join.folder, std::char_traits<char16_t>::length(join.folder), p.folder);
    p.ToDevMode(&back);
    EXPECT_EQ(std::u16string(back.path), join.path);
  }
}

TEST(PaperSettingsTest, OrientationExchangesResolutions) {
  PaperSettings paper;
  paper.unit = PaperLength::kPixels;
  paper.x = {300, 2540};
  paper.y = {600, 2540};
  paper.orientation = 1;
  EXPECT_EQ(paper.SetOrientation(1), 1);
  EXPECT_EQ(Copy(paper.x.dpi), 300u);
  paper.SetOrientation(0);
  EXPECT_EQ(Copy(paper.x.dpi), 600u);
  EXPECT_EQ(Copy(paper.y.dpi), 300u);
  EXPECT_EQ(paper.x.Get(PaperLength::kPixels), 3000);  // pixel counts stay
  EXPECT_EQ(paper.y.Get(PaperLength::kPixels), 6000);
}

TEST(DevModeToolTest, DefaultAndDump) {
  std::string tool = tsl::testing::BuiltFile("devmode");
  auto def = tsl::testing::RunProgram({tool, "default"});
  ASSERT_EQ(def.exit_code, 0) << def.err;
  EXPECT_NE(def.out.find("jpeg.quality                 85"), std::string::npos) << def.out;
  EXPECT_NE(def.out.find("\"&[Documents]\\TSL Output Files\\&[DocName(0)].&[ImageType]\""),
            std::string::npos);

  tsl::testing::TempDir dir;
  Block b;
  b.part()->image.format = kFormatPdf;
  b.part()->image.jpeg.quality = 61;
  std::memcpy(b.part()->watermark.text.text, u"Draft", 12);
  tsl::testing::WriteFile(dir.File("dm.bin"), std::string(b.bytes.begin(), b.bytes.end()));
  auto dump = tsl::testing::RunProgram({tool, "dump", dir.File("dm.bin")});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  // Private offsets count from the block: 220 + the field's offset in the private part.
  EXPECT_NE(dump.out.find("  228 format                       7"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("  268 jpeg.quality                 61"), std::string::npos);
  EXPECT_NE(dump.out.find("  530 text.text                    \"Draft\""), std::string::npos);
  EXPECT_NE(dump.out.find("   68 dmSize                       220"), std::string::npos);
}

}  // namespace
