// The job settings block and page geometry built from device modes, their completion at
// StartDoc, the stored context's checks, and device-mode merges by parts.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/JobSetup.h"
#include "driver/shared/DevMode.h"
#include "driver/shared/JobContext.h"
#include "driver/shared/Runtime.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

// A fresh device mode block (220 public bytes and the private part) whose fields a test edits.
class DevModeBlock {
 public:
  DevModeBlock() : bytes_(sizeof(DEVMODEW) + kPrivateDevModeSize, 0) {
    InitDevMode(dm(), sizeof(DEVMODEW), bytes_.size());
    std::memcpy(&part_, bytes_.data() + sizeof(DEVMODEW), sizeof(part_));
  }
  DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(bytes_.data()); }
  PrivateDevMode& part() { return part_; }
  // Writes the edited private part back and wraps the block.
  DevModeHolder& Holder() {
    std::memcpy(bytes_.data() + sizeof(DEVMODEW), &part_, sizeof(part_));
    holder_ = std::make_unique<DevModeHolder>(dm(), bytes_.size(), 0);
    return *holder_;
  }
  PrivateDevMode Stored() const {
    PrivateDevMode p;
    std::memcpy(&p, bytes_.data() + sizeof(DEVMODEW), sizeof(p));
    return p;
  }

 private:
  std::vector<uint8_t> bytes_;
  PrivateDevMode part_;
  std::unique_ptr<DevModeHolder> holder_;
};

JobSetup Build(DevModeBlock& block) {
  JobSetup setup;
  BuildJobSettings(block.Holder(), &setup);
  return setup;
}

// Paper forms live in the registry: every test gets a fresh machine.
class JobSetupTest : public ::testing::Test {
 protected:
  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(JobSetupTest, PageGeometryFollowsPaperResolutionAndOrientation) {
  struct Case {
    DWORD fields;
    SHORT orientation, paper, width, length, x_dpi, y_dpi;
    DWORD page_w, page_h;
    LONG paper_w, paper_h, dpi_x, dpi_y;
  };
  const DWORD custom = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  const Case cases[] = {
      // A4 at 200 dpi, both ways.
      {0, 1, 9, 0, 0, 200, 200, 1654, 2339, 2100, 2970, 200, 200},
      {DM_ORIENTATION, 2, 9, 0, 0, 200, 200, 2339, 1654, 2970, 2100, 200, 200},
      // A length of 2540 (1/10 mm) at 200 dpi is 2000 pixels; landscape puts it across.
      {custom, 1, 256, 1000, 2540, 200, 200, 787, 2000, 1000, 2540, 200, 200},
      {custom | DM_ORIENTATION, 2, 256, 1000, 2540, 200, 200, 2000, 787, 2540, 1000, 200, 200},
      // Each side keeps its resolution when the sides are exchanged.
      {0, 1, 9, 0, 0, 300, 150, 2480, 1754, 2100, 2970, 300, 150},
      {DM_ORIENTATION, 2, 9, 0, 0, 300, 150, 1754, 2480, 2970, 2100, 150, 300},
  };
  for (const Case& c : cases) {
    DevModeBlock block;
    DEVMODEW* dm = block.dm();
    dm->dmFields |= c.fields;
    dm->dmOrientation = c.orientation;
    dm->dmPaperSize = c.paper;
    dm->dmPaperWidth = c.width;
    dm->dmPaperLength = c.length;
    dm->dmPrintQuality = c.x_dpi;
    dm->dmYResolution = c.y_dpi;
    JobSetup s = Build(block);
    SCOPED_TRACE(testing::Message() << c.paper << " " << c.length << " " << c.orientation << " "
                                    << c.x_dpi << "x" << c.y_dpi);
    EXPECT_EQ(s.page.width, c.page_w);
    EXPECT_EQ(s.page.height, c.page_h);
    EXPECT_EQ(s.paper_width, c.paper_w);
    EXPECT_EQ(s.paper_height, c.paper_h);
    EXPECT_EQ(s.dpi_x, c.dpi_x);
    EXPECT_EQ(s.dpi_y, c.dpi_y);
    EXPECT_EQ(s.settings.x_resolution, DWORD(c.dpi_x));
    EXPECT_EQ(s.settings.y_resolution, DWORD(c.dpi_y));
  }
}

TEST_F(JobSetupTest, AutomaticTiffAndPdfValuesResolveByDepth) {
  struct Case {
    BYTE format;
    DWORD depth;
    BYTE compression, segmentation, fill;
    BYTE want_compression, want_segmentation, want_fill;
  };
  const Case cases[] = {
      {kFormatTiff, 1, 0xFF, 0xFF, 0xFF, 3, 0, 1}, {kFormatTiff, 8, 0xFF, 0xFF, 0xFF, 4, 0, 1},
      {kFormatTiff, 24, 5, 2, 2, 5, 2, 2},  // explicit values stay
      {kFormatPdf, 1, 0xFF, 0, 0, 3, 0, 0},        {kFormatPdf, 24, 0xFF, 0, 0, 7, 0, 0},
  };
  for (const Case& c : cases) {
    DevModeBlock block;
    block.part().image.format = c.format;
    if (c.format == kFormatTiff) {
      block.part().image.tiff.header.bpp = c.depth;
      block.part().image.tiff.compression = c.compression;
      block.part().image.tiff.segmentation = c.segmentation;
      block.part().image.tiff.fill_order = c.fill;
    } else {
      block.part().image.pdf.header.bpp = c.depth;
      block.part().image.pdf.compression = c.compression;
    }
    JobSetup s = Build(block);
    SCOPED_TRACE(testing::Message() << int(c.format) << " depth " << c.depth);
    EXPECT_EQ(s.settings.format_block[10], c.want_compression);
    if (c.format == kFormatTiff) {
      EXPECT_EQ(s.settings.format_block[16], c.want_segmentation);
      EXPECT_EQ(s.settings.format_block[17], c.want_fill);
    }
  }
}

TEST_F(JobSetupTest, OnlyTheChosenFormatsBlockIsSent) {
  DevModeBlock block;
  block.part().image.format = kFormatGif;
  block.part().image.gif.frame_delay = 0x11223344;
  block.part().image.jpeg.quality = 77;  // the next block: not sent
  JobSetup s = Build(block);
  EXPECT_EQ(s.settings.format, kFormatGif);
  EXPECT_EQ(0, std::memcmp(s.settings.format_block, &block.part().image.gif, 18));
  for (size_t i = 18; i < sizeof(s.settings.format_block); ++i)
    ASSERT_EQ(s.settings.format_block[i], 0) << i;
}

TEST_F(JobSetupTest, DepthColourCopiesAndWatermarkPart) {
  DevModeBlock block;
  block.part().image.format = kFormatTiff;
  block.part().image.tiff.header.bpp = 32;
  block.part().image.tiff.header.flags = kFormatCmyk;
  block.part().watermark.mode = 2;
  block.part().watermark.picture.filename[0] = u'w';
  block.dm()->dmFields |= DM_COPIES;
  block.dm()->dmCopies = 3;
  JobSetup s = Build(block);
  EXPECT_EQ(RenderingDepth(s.settings), 32);
  EXPECT_EQ(s.settings.color_mode, 2u);
  EXPECT_EQ(s.settings.copies, 3u);
  EXPECT_EQ(0, std::memcmp(s.settings.watermark_part, &block.part().watermark.picture, 546));

  DevModeBlock plain;
  plain.part().watermark.mode = 1;
  plain.dm()->dmFields &= ~DM_COPIES;
  JobSetup t = Build(plain);
  EXPECT_EQ(RenderingDepth(t.settings), 24);
  EXPECT_EQ(t.settings.color_mode, 0u);
  EXPECT_EQ(t.settings.copies, 1u);
  EXPECT_EQ(0, std::memcmp(t.settings.watermark_part, &plain.part().watermark.text, 366));
  // A device mode without a computer in its context gets this computer.
  EXPECT_EQ(std::u16string(t.settings.job_context.computer),
            std::u16string(GetProcessIdentity().computer));
}

TEST_F(JobSetupTest, StoredContextMustBeAWholeBinaryRecord) {
  std::vector<BYTE> data(kStoredJobContextSize, 0x41);  // every text unterminated
  JobContext context;
  EXPECT_FALSE(AcceptStoredJobContext(REG_SZ, data.data(), data.size(), &context));
  EXPECT_FALSE(AcceptStoredJobContext(REG_BINARY, data.data(), sizeof(JobContext) - 1, &context));
  EXPECT_FALSE(AcceptStoredJobContext(REG_BINARY, nullptr, data.size(), &context));
  ASSERT_TRUE(AcceptStoredJobContext(REG_BINARY, data.data(), sizeof(JobContext), &context));
  EXPECT_EQ(std::char_traits<char16_t>::length(context.application), 259u);
  EXPECT_EQ(std::char_traits<char16_t>::length(context.user), 256u);
  EXPECT_EQ(std::char_traits<char16_t>::length(context.computer), 17u);
  EXPECT_EQ(std::char_traits<char16_t>::length(context.server_user), 256u);
}

void SetText(char16_t* out, const std::u16string& text) {
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

TEST_F(JobSetupTest, StartDocConvertsForTheOwnerAndTamesRemoteJobs) {
  std::u16string me = win::Utf8ToUtf16(win::CurrentIdentity().account);
  std::u16string bare = win::Utf8ToUtf16(win::CurrentIdentity().user);
  struct Case {
    std::u16string computer, server_user;
    DWORD post_print;
    std::u16string want_user;
    bool want_prompt;
    DWORD want_post_print;
  };
  std::u16string here = GetProcessIdentity().computer;
  const Case cases[] = {
      {here, u"", 1, bare, true, 1},                // empty: the owner
      {here, u"OTHER\\mallory", 2, bare, true, 2},  // someone else: the owner
      {here, me, 2, me, true, 2},                   // the owner under the account name stays
      {u"\\\\FARAWAY", me, 1, me, false, 0},        // from another computer
      {u"\\\\FARAWAY", me, 2, me, false, 0},
      {u"\\\\FARAWAY", me, 3, me, false, 3},
  };
  for (const Case& c : cases) {
    JobSettings s;
    std::memset(&s, 0, sizeof(s));
    s.output.flags = kOutputPrompt | kOutputOverwrite;
    s.post_print.mode = c.post_print;
    SetText(s.job_context.computer, c.computer);
    SetText(s.job_context.server_user, c.server_user);
    CompleteJobSettings(JobFacts{u"Doc", u"Tessaline", bare.c_str(), 0x1A}, &s);
    SCOPED_TRACE(win::Utf16ToUtf8(c.computer + u" " + c.server_user));
    EXPECT_EQ(std::u16string(s.job_context.server_user), c.want_user);
    EXPECT_EQ((s.output.flags & kOutputPrompt) != 0, c.want_prompt);
    EXPECT_NE(s.output.flags & kOutputOverwrite, 0u);
    EXPECT_EQ(s.post_print.mode, c.want_post_print);
    EXPECT_EQ(std::u16string(s.document), u"Doc");
    EXPECT_EQ(std::u16string(s.printer), u"Tessaline");
    EXPECT_EQ(s.job_id, 0x1Au);
  }
  char16_t value[9];
  JobContextValueName(0x1A, value);
  EXPECT_EQ(std::u16string(value), u"1a");
}

TEST_F(JobSetupTest, MergeByParts) {
  for (int parts : {1, 3, 7}) {
    DevModeBlock target, source;
    source.dm()->dmFields |= DM_ORIENTATION | DM_COPIES;
    source.dm()->dmOrientation = DMORIENT_LANDSCAPE;
    source.dm()->dmCopies = 4;
    source.part().image.format = kFormatPdf;
    source.part().job_context.session_id = 42;
    source.part().job_paper_width = 1234;
    target.dm()->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    target.dm()->dmPaperWidth = 1000;
    target.dm()->dmPaperLength = 2000;
    DevModeHolder& to = target.Holder();
    DevModeHolder& from = source.Holder();
    EXPECT_TRUE(DevModeHolder::Merge(to, from, parts));
    SCOPED_TRACE(parts);
    EXPECT_EQ(target.dm()->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(target.dm()->dmCopies, 4);
    // The source's paper is a standard form: explicit lengths go.
    EXPECT_EQ(target.dm()->dmPaperSize, 9);
    EXPECT_EQ(target.dm()->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), 0u);
    PrivateDevMode merged = target.Stored();
    EXPECT_EQ(merged.image.format == kFormatPdf, (parts & 2) != 0);
    EXPECT_EQ(merged.job_context.session_id == 42, (parts & 4) != 0);
    EXPECT_EQ(merged.job_paper_width == 1234, (parts & 4) != 0);
  }
}

}  // namespace
