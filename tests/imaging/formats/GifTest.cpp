#include <gtest/gtest.h>

#include <cstring>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/GifRead.h"
#include "imaging/formats/gif/GifWrite.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"
#include "tests/imaging/formats/GifTestUtil.h"

namespace {

using giftest::Bytes;
using giftest::Frame;

Bytes Ramp(uint32_t w, uint32_t h, uint32_t mod, uint32_t seed = 0) {
  Bytes p(size_t{w} * h);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<uint8_t>((i * 7 + seed + i / w) % mod);
  return p;
}

Bytes Table(uint32_t n) {
  Bytes t;
  for (uint32_t i = 0; i < n; ++i)
    t.insert(t.end(), {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i)});
  return t;
}

struct PixmapResult {
  glib::ERetcode rc;
  glib::CoreBitmap bitmap;
  Bytes rows;
  std::string error;
};

PixmapResult LoadPixmap(Bytes file, uint32_t page) {
  VMemStream in(file.data(), file.size());
  glib::SpoolFile spool;
  gen::basic_string<char> error;
  glib::PixmapLoadContext ctx;
  ctx.input = &in;
  ctx.spool = &spool;
  ctx.rows = &spool.stream();
  ctx.page = page;
  ctx.errorText = &error;
  PixmapResult r{glib::LoadGIFPixmapData(&ctx), {}, {}, error.c_str()};
  if (r.rc == glib::kRCOK) {
    r.bitmap.Assign(ctx.bitmap);
    r.rows.resize(ctx.bitmap.GetImageBytes());
    spool.stream().SetPos(0);
    spool.stream().Read(r.rows.data(), 1, r.rows.size());
  }
  return r;
}

TEST(GifScan, FramesCodeSizesAndComposition) {
  Frame a = giftest::MakeFrame(0, 0, 20, 10, Ramp(20, 10, 16));
  Frame b = giftest::MakeFrame(5, 2, 8, 4, Ramp(8, 4, 16, 3));
  b.disposal = 2;
  b.code_size = 4;
  const Bytes file = giftest::File(20, 10, Table(16), {a, b}, "hello");
  Bytes copy = file;
  VMemStream in(copy.data(), copy.size());
  uint32_t largest = 0;
  bool compose = false;
  gen::basic_string<char> comment;
  gen::array<char> disposals;
  EXPECT_EQ(glib::ScanGIFFrames(&in, &largest, &compose, &comment, &disposals), 2);
  EXPECT_EQ(largest, 8u);
  EXPECT_TRUE(compose);
  EXPECT_STREQ(comment.c_str(), "hello");
  ASSERT_EQ(disposals.Count(), 2u);
  EXPECT_EQ(disposals[1], 2);

  // Bytes after the trailer, a code size of 9, or no trailer: the scan fails.
  Bytes extra = file;
  extra.push_back(0);
  VMemStream e(extra.data(), extra.size());
  EXPECT_EQ(glib::ScanGIFFrames(&e, &largest, &compose, nullptr, nullptr), -1);
  Frame bad = a;
  bad.code_size = 9;
  Bytes badfile = giftest::File(20, 10, Table(16), {bad});
  VMemStream bs(badfile.data(), badfile.size());
  EXPECT_EQ(glib::ScanGIFFrames(&bs, &largest, &compose, nullptr, nullptr), -1);
  Bytes cut(file.begin(), file.end() - 1);
  VMemStream cs(cut.data(), cut.size());
  EXPECT_EQ(glib::ScanGIFFrames(&cs, &largest, &compose, nullptr, nullptr), -1);
}

TEST(GifPixmap, LoadsChosenFrameAndChecksPageRange) {
  Frame a = giftest::MakeFrame(0, 0, 21, 9, Ramp(21, 9, 16));
  Frame b = giftest::MakeFrame(0, 0, 13, 7, Ramp(13, 7, 4, 1));
  b.interlaced = true;
  b.transparent = 2;
  b.disposal = 1;
  b.local_table = Table(4);
  const Bytes file = giftest::File(21, 9, Table(16), {a, b});
  PixmapResult r0 = LoadPixmap(file, 0);
  ASSERT_EQ(r0.rc, glib::kRCOK);
  EXPECT_EQ(r0.bitmap.format, glib::EFormat::kIndexed8);
  EXPECT_EQ(r0.rows, a.pixels);
  EXPECT_EQ(r0.bitmap.palette[3], 0xFF090F03u);

  PixmapResult r1 = LoadPixmap(file, 1);
  ASSERT_EQ(r1.rc, glib::kRCOK);
  EXPECT_EQ(r1.bitmap.format, glib::EFormat::kRgba32);
  ASSERT_EQ(r1.rows.size(), b.pixels.size() * 4);
  for (size_t i = 0; i < b.pixels.size(); ++i) {
    uint32_t px;
    std::memcpy(&px, &r1.rows[4 * i], 4);
    const uint32_t idx = b.pixels[i];
    const uint32_t rgb = (idx * 3) << 16 | (idx * 5) << 8 | idx;
    ASSERT_EQ(px, (idx == 2 ? 0u : 0xFF000000u) | rgb) << i;
  }

  PixmapResult r2 = LoadPixmap(file, 2);
  EXPECT_EQ(r2.rc, glib::kBADA);
  EXPECT_EQ(r2.error, "Given page #3 must be in range [1..2]");
  EXPECT_EQ(LoadPixmap(Bytes{'G', 'I', 'F', '8', '8', 'a'}, 0).rc, glib::kBADI);
}

TEST(GifPixmap, SaveThenLoadAndAppend) {
  const uint32_t w = 300;
  const uint32_t h = 100;
  for (glib::EFormat target : {glib::EFormat::kIndexed8, glib::EFormat::kIndexed1}) {
    const uint32_t colors = target == glib::EFormat::kIndexed1 ? 2 : 256;
    Bytes pixels = Ramp(w, h, colors);
    glib::GIFSave options;
    options.target = target;
    options.colors = static_cast<int32_t>(colors);
    options.animation = 1;
    glib::PixmapSaveContext ctx;
    ctx.bitmap.width = w;
    ctx.bitmap.height = h;
    ctx.bitmap.format = glib::EFormat::kIndexed8;
    for (uint32_t i = 0; i < 256; ++i)
      ctx.bitmap.palette[i] = 0xFF000000u | (i * 0x010101u);
    VMemStream rows(pixels.data(), pixels.size());
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    ctx.rows = &rows;
    ctx.output = &out;
    ctx.save = &options;
    ASSERT_EQ(glib::SaveGIFPixmapData(&ctx), glib::kRCOK);
    Bytes file(out.GetBuffer(), out.GetBuffer() + out.GetSize());
    PixmapResult back = LoadPixmap(file, 0);
    ASSERT_EQ(back.rc, glib::kRCOK);
    EXPECT_EQ(back.rows, pixels);
    if (colors == 2) {
      // Two colours: exponent 1, minimum code size byte 2.
      const size_t descriptor = 13 + 3 + sizeof(glib::kGifProducerText) + 1 + 19 + 8;
      EXPECT_EQ(file[descriptor], 0x2C);
      EXPECT_EQ(file[descriptor + 9], 0x80);
      EXPECT_EQ(file[descriptor + 10 + 6], 2);
    }

    // Append a wider frame: the logical screen grows to 400 x 100.
    glib::GIFSave more;
    more.append = 1;
    Bytes wide = Ramp(400, 50, 256);
    VMemStream rows2(wide.data(), wide.size());
    ctx.bitmap.width = 400;
    ctx.bitmap.height = 50;
    ctx.rows = &rows2;
    ctx.save = &more;
    out.SetPos(0);
    ASSERT_EQ(glib::SaveGIFPixmapData(&ctx), glib::kRCOK);
    Bytes two(out.GetBuffer(), out.GetBuffer() + out.GetSize());
    EXPECT_EQ(two[6] | (two[7] << 8), 400);
    EXPECT_EQ(two[8] | (two[9] << 8), 100);
    PixmapResult second = LoadPixmap(two, 1);
    ASSERT_EQ(second.rc, glib::kRCOK);
    EXPECT_EQ(second.rows, wide);
  }
  // Options of another format, or a target that is not indexed.
  glib::PNGSave png;
  glib::PixmapSaveContext bad;
  bad.save = &png;
  EXPECT_EQ(glib::SaveGIFPixmapData(&bad), glib::kBADA);
  glib::GIFSave rgb;
  rgb.target = glib::EFormat::kRgb24;
  bad.save = &rgb;
  EXPECT_EQ(glib::SaveGIFPixmapData(&bad), glib::kBADA);
}

}  // namespace
