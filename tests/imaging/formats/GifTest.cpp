#include <gtest/gtest.h>

#include <cstring>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/GifRead.h"
#include "imaging/formats/gif/GifWrite.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"
#include "tests/imaging/formats/GifTestUtil.h"
#include "tests/imaging/formats/SpooledRows.h"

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
  tsl::testing::SpoolRows(&in, &spool, &ctx);
  ctx.page = page;
  ctx.errorText = &error;
  PixmapResult r{glib::LoadGIFPixmapData(&ctx), {}, {}, error.c_str()};
  if (r.rc == glib::kRCOK) {
    r.bitmap.Assign(ctx.bitmap);
    r.rows = tsl::testing::SpooledRows(&spool, ctx.bitmap);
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
  int begun = 0;
  EXPECT_EQ(glib::ScanGIFFrames(&cs, &largest, &compose, nullptr, nullptr, &begun), -1);
  EXPECT_EQ(begun, 2);  // the damaged file still has its two frames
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

#include "imaging/formats/gif/GifFrames.h"

namespace {

TEST(GifFrames, PackMergesDuplicateColours) {
  uint32_t table[256] = {};
  for (int i = 0; i < 256; ++i)
    table[i] = 0xFF000000u | (i * 0x010101u);
  table[0] = table[5] = table[7] = 0xFF000000u;  // three blacks
  Bytes pixels = {0, 5, 7, 9, 9, 5, 200};
  const uint32_t n = glib::PackGIFPalette(pixels.data(), pixels.size(), table);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(pixels, (Bytes{0, 0, 0, 1, 1, 0, 2}));
  EXPECT_EQ(table[0], 0xFF000000u);
  EXPECT_EQ(table[1], 0xFF090909u);
  EXPECT_EQ(table[2], 0xFFC8C8C8u);
}

TEST(GifFrames, CropKeepsOnlyWhatChanged) {
  Bytes first = Ramp(8, 6, 50);
  Bytes same = first;
  Bytes changed = first;
  changed[2 * 8 + 3] = 99;  // one pixel at (3, 2)
  changed[3 * 8 + 5] = 98;  // and one at (5, 3)
  glib::GifCropFrame frames[3];
  frames[0] = {first.data(), 0, 0, 8, 6};
  frames[1] = {same.data(), 0, 0, 8, 6};
  frames[2] = {changed.data(), 0, 0, 8, 6};
  ASSERT_EQ(glib::CropGIFFrames(frames, 3, 10, 6), glib::kRCOK);
  EXPECT_EQ(frames[1].height, 0);
  EXPECT_EQ(frames[2].left, 3);
  EXPECT_EQ(frames[2].top, 2);
  EXPECT_EQ(frames[2].width, 3);
  EXPECT_EQ(frames[2].height, 2);
  EXPECT_EQ(changed[0], 99);
  EXPECT_EQ(changed[1 * 3 + 2], 98);  // row 1, column 2 of the 3-wide crop

  // A larger later frame over canvas the first never drew keeps that part.
  Bytes small = Ramp(4, 4, 9);
  Bytes big(size_t{8} * 6, 0);
  for (int y = 0; y < 4; ++y)
    std::memcpy(&big[static_cast<size_t>(y) * 8], &small[static_cast<size_t>(y) * 4], 4);
  glib::GifCropFrame grow[2] = {{small.data(), 0, 0, 4, 4}, {big.data(), 0, 0, 8, 6}};
  ASSERT_EQ(glib::CropGIFFrames(grow, 2, 8, 6), glib::kRCOK);
  EXPECT_EQ(grow[1].width, 8);   // columns 4..7 were never drawn: not cropped away
  EXPECT_EQ(grow[1].height, 6);  // rows 4 and 5 likewise
}

TEST(GifFrames, DrawAndFillClipToCanvas) {
  std::vector<uint32_t> canvas(size_t{5} * 4, 7);
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i)
    table[i] = 0xFF000000u | i;
  glib::GifDescriptor d;
  d.left = 3, d.top = 2, d.width = 4, d.height = 4;
  Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  glib::DrawGifFrame(canvas.data(), 5, 4, frame.data(), d, table, 2);
  EXPECT_EQ(canvas[2 * 5 + 3], 0xFF000001u);
  EXPECT_EQ(canvas[2 * 5 + 4], 7u);  // transparent index 2 leaves the canvas
  EXPECT_EQ(canvas[3 * 5 + 4], 0xFF000006u);
  glib::FillGifRect(canvas.data(), 5, 4, d, 0);
  EXPECT_EQ(canvas[3 * 5 + 4], 0u);
  EXPECT_EQ(canvas[3 * 5 + 2], 7u);
}

}  // namespace

#include "imaging/base/DecoderLimits.h"
#include "imaging/formats/gif/Gif.h"

namespace {

struct RecordLoad {
  glib::ERetcode rc;
  uint32_t pages;
  bool damaged;
};

RecordLoad LoadRecord(Bytes file, bool with_load, bool strict = false) {
  glib::ImageDataExchange data;
  data.memData = file.data();
  data.memSize = static_cast<uint32_t>(file.size());
  glib::ImageLoad load;
  load.strict = strict ? 1 : 0;
  RecordLoad r{glib::LoadGIFImageData(nullptr, &data, with_load ? &load : nullptr),
               data.pages.Count(), load.damaged != 0};
  for (uint32_t i = 0; i < data.pages.Count(); ++i)
    data.pages.At(i)->bitmap.owns = 1;
  return r;
}

// A stored code size above 8 would index past the decoder's tables: the frame is broken.
TEST(GifLoad, BadCodeSizeIsABrokenFrame) {
  Frame a = giftest::MakeFrame(0, 0, 10, 6, Ramp(10, 6, 16));
  Frame b = giftest::MakeFrame(0, 0, 10, 6, Ramp(10, 6, 16, 5));
  b.code_size = 12;
  Frame c = a;
  c.code_size = 12;
  RecordLoad r = LoadRecord(giftest::File(10, 6, Table(16), {a, b}), true);
  EXPECT_EQ(r.rc, glib::kRCOK);
  EXPECT_TRUE(r.damaged);
  // The scan failed, so the frames are composed: the broken one is kept as far as it went.
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(LoadRecord(giftest::File(10, 6, Table(16), {a, b}), true, true).rc, glib::kBADI);
  EXPECT_EQ(LoadRecord(giftest::File(10, 6, Table(16), {c}), true).rc, glib::kBADI);
}

// Frame and canvas sizes come from the file: they answer to the decoder limit.
TEST(GifLoad, HugeFramesAreOutOfMemoryNotAllocated) {
  const uint64_t saved = glib::DecoderByteLimit();
  glib::SetDecoderByteLimit(uint64_t{1} << 24);
  Frame big = giftest::MakeFrame(0, 0, 4, 4, Ramp(4, 4, 4));
  Bytes file = giftest::File(4, 4, Table(4), {big});
  // Patch the descriptor to 65535 x 65535 (the data still describes 4 x 4).
  const size_t d = 13 + 12 + 1;
  file[d + 4] = file[d + 5] = file[d + 6] = file[d + 7] = 0xFF;
  EXPECT_EQ(LoadRecord(file, false).rc, glib::kOMEM);
  Bytes two = giftest::File(4, 4, Table(4), {big, big});
  file = two;
  file[d + 4] = file[d + 5] = file[d + 6] = file[d + 7] = 0xFF;
  EXPECT_EQ(LoadRecord(file, false).rc, glib::kOMEM);
  glib::SetDecoderByteLimit(saved);
}

// A damaged frame composed after others: a frame cut to the rows its data reach (one too
// large to be completed with blank rows) grows the canvas only to those rows, as a first frame
// would, so that its declared size buys nothing its data do not fill; codes that break the
// decoder are worded as such, not as an end of the data.
TEST(GifLoad, DamagedLaterFrameGrowsTheCanvasToItsDataAndSaysWhatHappened) {
  struct Loaded {
    glib::ERetcode rc;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    std::vector<uint32_t> corners;  // each page's pixels at the top left and the bottom left
    std::string text;
  };
  const auto load = [](Bytes file) {
    glib::ImageDataExchange data;
    data.memData = file.data();
    data.memSize = static_cast<uint32_t>(file.size());
    gen::basic_string<char> text;
    data.errorText = &text;
    glib::ImageLoad options;
    Loaded r{glib::LoadGIFImageData(nullptr, &data, &options), {}, {}, {}};
    glib::OwnLoadedPages(&data);
    EXPECT_NE(options.damaged, 0);
    for (uint32_t i = 0; i < data.pages.Count(); ++i) {
      const glib::CoreBitmap& h = data.pages.At(i)->bitmap.header;
      const auto* px = reinterpret_cast<const uint32_t*>(h.pixels);
      r.sizes.emplace_back(h.width, h.height);
      r.corners.push_back(px[0]);
      r.corners.push_back(px[size_t(h.height - 1) * size_t(h.width)]);
    }
    r.text = text.c_str();
    return r;
  };
  // Two rows of colour 1 over a canvas that a frame of colour 2 fills, cut halfway through
  // its data (which are larger than blank rows may complete).
  constexpr uint32_t kSide = 4100;
  const Frame top = giftest::MakeFrame(0, 0, kSide, 2, Bytes(size_t{kSide} * 2, 1));
  const Frame full = giftest::MakeFrame(0, 0, kSide, kSide, Bytes(size_t{kSide} * kSide, 2));
  Bytes cut = giftest::File(kSide, kSide, Table(4), {top, full});
  cut.resize(cut.size() - giftest::Encode(full, 8).size() / 2);
  const Loaded ended = load(cut);
  ASSERT_EQ(ended.rc, glib::kRCOK);
  ASSERT_EQ(ended.sizes.size(), 2u);
  const int32_t kept = ended.sizes[0].second;
  EXPECT_GT(kept, 2);
  EXPECT_LT(kept, int32_t{kSide});
  const std::pair<int32_t, int32_t> canvas{kSide, kept};
  EXPECT_EQ(ended.sizes, (std::vector<std::pair<int32_t, int32_t>>{canvas, canvas}));
  // Colour 1 = (3, 5, 1), colour 2 = (6, 10, 2); the first page's canvas below the first
  // frame is the screen's background (colour 0, black; no frame is transparent), the second
  // page's last kept row is the cut frame's.
  EXPECT_EQ(ended.corners,
            (std::vector<uint32_t>{0xFF030501u, 0xFF000000u, 0xFF060A02u, 0xFF060A02u}));
  EXPECT_NE(ended.text.find("data ends after row "), std::string::npos) << ended.text;
  EXPECT_NE(ended.text.find(" of 4100; the picture keeps the rows it holds"), std::string::npos)
      << ended.text;

  // A smaller second frame (so the frames are composed) whose first code is past any the
  // table holds.
  const Frame a = giftest::MakeFrame(0, 0, 10, 6, Ramp(10, 6, 16));
  const Frame b = giftest::MakeFrame(2, 1, 8, 4, Ramp(8, 4, 16));
  Bytes broken = giftest::File(10, 6, Table(16), {a, b});
  const size_t data_start = broken.size() - 1 - giftest::Encode(b, 8).size();
  broken[data_start + 1] = 0xFF;
  broken[data_start + 2] = 0xFF;
  const Loaded bad = load(broken);
  ASSERT_EQ(bad.rc, glib::kRCOK);
  EXPECT_EQ(bad.sizes.size(), 2u);
  EXPECT_EQ(bad.text.rfind("bad LZW data after ", 0), 0u) << bad.text;
  EXPECT_NE(bad.text.find(" of 4 rows; the rest is blank"), std::string::npos) << bad.text;
}

TEST(GifSave, RefusedSaves) {
  glib::ImageDataExchange data;
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  data.stream = &out;
  glib::GIFSave options;
  EXPECT_EQ(glib::SaveGIFImageData(nullptr, &data, &options), glib::kBADA);  // no pages
  glib::PNGSave png;
  EXPECT_EQ(glib::SaveGIFImageData(nullptr, &data, &png), glib::kBADA);
  data.lzwForbidden = 1;
  EXPECT_EQ(glib::SaveGIFImageData(nullptr, &data, &options), glib::kLZWD);
  EXPECT_EQ(LoadRecord({}, false).rc, glib::kMISS);
}

}  // namespace
