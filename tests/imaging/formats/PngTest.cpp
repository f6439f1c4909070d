#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <algorithm>
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngRows.h"
#include "imaging/formats/png/PngSave.h"
#include "imaging/formats/png/PngWriter.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/Pixdata.h"
#include "imaging/spool/SpoolFile.h"
#include "tests/imaging/formats/PngTestUtil.h"
#include "tests/imaging/formats/SpooledRows.h"
#include "tests/support/ProcessMemory.h"

namespace {

using glib::EFormat;
using pngtest::Bytes;
using tsl::testing::ProcStatusKb;
using tsl::testing::ResetPeakResident;

struct Loaded {
  glib::ERetcode rc;
  glib::MemoryBitmap bitmap;
  bool damaged = false;
  Bytes pixels;  // packed rows
};

void LoadBytes(Bytes file, Loaded* out, bool reduce = true, bool strict = false) {
  VMemStream in(file.data(), file.size());
  glib::PNGReader reader(&in, true);
  reader.reduceTo8Bit = reduce ? 1 : 0;
  reader.strict = strict ? 1 : 0;
  out->bitmap.header.bytes_per_line = 0;
  out->rc = reader.LoadImage(&out->bitmap);
  out->damaged = reader.damaged != 0;
  if (out->rc == glib::kRCOK) {
    const auto& h = out->bitmap.header;
    out->pixels.assign(h.pixels, h.pixels + h.GetImageBytes());
  }
}

// The same file through the streamed decoder; the rows come back from the spool file.
glib::ERetcode LoadPixmapBytes(Bytes file, Bytes* rows, glib::CoreBitmap* header, bool* damaged) {
  VMemStream in(file.data(), file.size());
  glib::PNGReader reader(&in, true);
  reader.reduceTo8Bit = 1;
  glib::SpoolFile spool;
  glib::PixmapLoadContext ctx;
  tsl::testing::SpoolRows(&in, &spool, &ctx);
  const glib::ERetcode rc = reader.LoadPixmap(&ctx);
  *damaged = reader.damaged != 0;
  if (rc == glib::kRCOK) {
    header->Assign(ctx.bitmap);
    *rows = tsl::testing::SpooledRows(&spool, ctx.bitmap);
  }
  return rc;
}

Bytes Gray8Rows(uint32_t w, uint32_t h) {
  Bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x)
      raw.push_back(static_cast<uint8_t>(x * 7 + y * 13));
  }
  return raw;
}

TEST(PngFilters, FilterMatchesTheStandardAndUnfilterUndoesIt) {
  for (uint32_t bits : {8u, 16u, 24u, 32u, 48u, 64u, 2u}) {
    const size_t n = size_t{37} * ((bits + 7) / 8);
    Bytes prev(n), row(n);
    for (size_t i = 0; i < n; ++i) {
      prev[i] = static_cast<uint8_t>(i * 31 + 5);
      row[i] = static_cast<uint8_t>(i * i + 3);
    }
    const size_t bpp = (bits + 7) / 8;
    for (uint8_t f = 0; f <= 4; ++f) {
      // The filtered bytes as the PNG standard defines them, byte by byte.
      Bytes expected(n);
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        const int pred[5] = {0, a, b, (a + b) / 2, paeth};
        expected[i] = static_cast<uint8_t>(row[i] - pred[f]);
      }
      Bytes filtered = row;
      glib::PngFilterRow(filtered.data(), prev.data(), n, bits, f);
      EXPECT_EQ(filtered, expected) << "filter " << int(f) << " bits " << bits;
      glib::PngUnfilterRow(filtered.data(), prev.data(), n, bits, f);
      EXPECT_EQ(filtered, row) << "filter " << int(f) << " bits " << bits;
    }
    Bytes unknown = row;
    glib::PngUnfilterRow(unknown.data(), prev.data(), n, bits, 9);
    EXPECT_EQ(unknown, row);
  }
}

// Writer and reader agree on every accepted target; the writer's file carries one IDAT that
// starts with 0x78 0xDA.
TEST(PngCodec, WriterAndReaderRoundTrip) {
  struct Case {
    EFormat target;
    EFormat decoded;  // without reduction
  };
  const Case cases[] = {
      {EFormat::kGray1, EFormat::kGray1},        {EFormat::kGray2, EFormat::kIndexed8},
      {EFormat::kGray4, EFormat::kIndexed4},     {EFormat::kGray8, EFormat::kIndexed8},
      {EFormat::kGray16, EFormat::kRgb48},       {EFormat::kIndexed1, EFormat::kIndexed1},
      {EFormat::kIndexed2, EFormat::kIndexed8},  {EFormat::kIndexed4, EFormat::kIndexed4},
      {EFormat::kIndexed8, EFormat::kIndexed8},  {EFormat::kRgb24, EFormat::kRgb24},
      {EFormat::kRgb48, EFormat::kRgb48},        {EFormat::kGrayAlpha16, EFormat::kRgba32},
      {EFormat::kGrayAlpha32, EFormat::kRgba64}, {EFormat::kRgba32, EFormat::kRgba32},
      {EFormat::kRgba64, EFormat::kRgba64},
  };
  const uint32_t w = 45;
  const uint32_t h = 23;
  for (const Case& c : cases) {
    const uint32_t bits = glib::BitsPerPixel(c.target);
    const uint32_t row_bytes = (w * bits + 7) / 8;
    Bytes image(size_t{row_bytes} * h);
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<uint8_t>(i * 37 + i / 91);
    if (bits == 24) {
      // A few colours that repeat, so filters and runs both occur.
      for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>((i / 9) * 40);
    }
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    glib::PNGWriter writer(&out, 6);
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
      palette[i] = 0xFF000000u | (i * 0x010203u);
    ASSERT_EQ(writer.WriteHeader(w, h, c.target, palette, 96, 96, true), glib::kRCOK);
    for (uint32_t y = 0; y < h; ++y) {
      Bytes row(image.begin() + size_t{y} * row_bytes, image.begin() + size_t{y + 1} * row_bytes);
      ASSERT_EQ(writer.WriteRow(row.data()), glib::kRCOK);
    }
    ASSERT_EQ(writer.Finish(), glib::kRCOK);
    Bytes file(out.GetBuffer(), out.GetBuffer() + out.GetSize());

    Loaded loaded;
    LoadBytes(file, &loaded, false);
    ASSERT_EQ(loaded.rc, glib::kRCOK) << std::hex << uint32_t(c.target);
    EXPECT_EQ(loaded.bitmap.header.format, c.decoded);
    EXPECT_FALSE(loaded.damaged);
    // Compare sample by sample in the decoded layout.
    const auto sample = [&](uint32_t x, uint32_t y, uint32_t s) -> uint32_t {
      const uint8_t* r = image.data() + size_t{y} * row_bytes;
      const uint32_t bps = glib::BitsPerSample(c.target);
      const uint32_t spp = glib::SamplesPerPixel(c.target);
      if (bps < 8) {
        const uint32_t bit = x * bps;
        return (r[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
      }
      if (bps == 8)
        return r[x * spp + s];
      return r[static_cast<size_t>(x * spp + s) * 2] |
             (r[(x * spp + s) * 2 + 1] << 8);  // little-endian input
    };
    const uint8_t* px = loaded.pixels.data();
    const uint32_t out_row = static_cast<uint32_t>(loaded.bitmap.header.GetRowBytes());
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* o = px + size_t{y} * out_row;
        switch (c.target) {
          case EFormat::kRgb24:
            ASSERT_EQ(o[size_t{3} * x], sample(x, y, 2));
            ASSERT_EQ(o[3 * x + 2], sample(x, y, 0));
            break;
          case EFormat::kRgba64:
            ASSERT_EQ(o[size_t{8} * x] | (o[8 * x + 1] << 8), sample(x, y, 2));
            ASSERT_EQ(o[8 * x + 6] | (o[8 * x + 7] << 8), sample(x, y, 3));
            break;
          case EFormat::kGray16:
            ASSERT_EQ(o[6 * x + 2] | (o[6 * x + 3] << 8), sample(x, y, 0));
            break;
          case EFormat::kGray2:
          case EFormat::kIndexed2:
          case EFormat::kGray8:
          case EFormat::kIndexed8:
            ASSERT_EQ(o[x], sample(x, y, 0)) << x << "," << y;
            break;
          case EFormat::kGrayAlpha16:
            ASSERT_EQ(o[4 * x + 1], sample(x, y, 0));
            ASSERT_EQ(o[4 * x + 3], sample(x, y, 1));
            break;
          default:
            break;
        }
      }
    }
    if (c.target == EFormat::kGray1 || c.target == EFormat::kIndexed4) {
      EXPECT_EQ(loaded.pixels, image);
    }
    // Exactly one IDAT, starting with the header bytes.
    size_t idats = 0;
    for (size_t pos = 8; pos + 8 <= file.size();) {
      const uint32_t len =
          (file[pos] << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
      if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) {
        ++idats;
        EXPECT_EQ(file[pos + 8], 0x78);
        EXPECT_EQ(file[pos + 9], 0xDA);
      }
      pos += len + 12;
    }
    EXPECT_EQ(idats, 1u);
  }
}

TEST(PngReaderTest, DamagedAndShortData) {
  const uint32_t w = 40;
  const uint32_t h = 30;
  Bytes file = pngtest::File(pngtest::Header(w, h, 8, 0), Gray8Rows(w, h));
  // Cut inside the image data (IDAT's length field still claims everything).
  Bytes cut(file.begin(), file.begin() + 33 + 8 + 200);
  Loaded lenient;
  LoadBytes(cut, &lenient);
  ASSERT_EQ(lenient.rc, glib::kRCOK);
  EXPECT_TRUE(lenient.damaged);
  EXPECT_EQ(lenient.pixels.back(), 0);  // missing rows are zeros
  EXPECT_EQ(lenient.pixels[1], 7);
  Loaded strict;
  LoadBytes(cut, &strict, true, true);
  EXPECT_EQ(strict.rc, glib::kBADI);

  Bytes rows;
  glib::CoreBitmap header;
  bool damaged = false;
  EXPECT_EQ(LoadPixmapBytes(cut, &rows, &header, &damaged), glib::kRCOK);
  EXPECT_TRUE(damaged);
  EXPECT_EQ(rows, lenient.pixels);

  // A header whose CRC is wrong: no image.
  Bytes bad_crc = file;
  bad_crc[29] ^= 1;
  Loaded crc;
  LoadBytes(bad_crc, &crc);
  EXPECT_EQ(crc.rc, glib::kBADI);
  {
    VMemStream in(bad_crc.data(), bad_crc.size());
    glib::PNGInformer informer(&in);
    EXPECT_TRUE(informer.GetInfo());
    EXPECT_EQ(informer.header.width, w);
  }

  // Not a zlib stream at all, and other hostile headers.
  Bytes not_zlib = pngtest::Signature();
  pngtest::Chunk(not_zlib, "IHDR", pngtest::Header(4, 4, 8, 0));
  pngtest::Chunk(not_zlib, "IDAT", {0x12, 0x34, 0x56});
  Loaded nz;
  LoadBytes(not_zlib, &nz);
  EXPECT_EQ(nz.rc, glib::kBADI);

  struct Hostile {
    Bytes ihdr;
    glib::ERetcode rc;
  };
  const Hostile hostile[] = {
      {pngtest::Header(0x7FFFFFFF, 0x7FFFFFFF, 16, 6), glib::kOMEM},  // size overflows
      {pngtest::Header(4, 4, 3, 0), glib::kBADI},                     // depth not allowed
      {pngtest::Header(4, 4, 8, 5), glib::kBADI},                     // no such colour type
      {pngtest::Header(4, 4, 8, 0, 2), glib::kUNSF},                  // interlace method 2
  };
  for (const Hostile& c : hostile) {
    Loaded l;
    LoadBytes(pngtest::File(c.ihdr, Gray8Rows(4, 4)), &l);
    EXPECT_EQ(l.rc, c.rc);
    Bytes r;
    EXPECT_EQ(LoadPixmapBytes(pngtest::File(c.ihdr, Gray8Rows(4, 4)), &r, &header, &damaged), c.rc);
  }
}

// Small interlaced images need more inflated bytes than height x (row bytes + 1): every pass
// row has its own filter byte.
TEST(PngReaderTest, InterlacedSmallImagesAndPixmap) {
  for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {1, 1}, {5, 3}, {33, 17}}) {
    Bytes pixels(size_t{w} * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(i * 11 + 1);
    const Bytes file =
        pngtest::File(pngtest::Header(w, h, 8, 2, 1), pngtest::Adam7(pixels, w, h, 3));
    Loaded l;
    LoadBytes(file, &l);
    ASSERT_EQ(l.rc, glib::kRCOK);
    EXPECT_FALSE(l.damaged) << w << "x" << h;
    for (size_t i = 0; i < pixels.size(); i += 3) {
      ASSERT_EQ(l.pixels[i], pixels[i + 2]);
      ASSERT_EQ(l.pixels[i + 2], pixels[i]);
    }
    Bytes rows;
    glib::CoreBitmap header;
    bool damaged = true;
    ASSERT_EQ(LoadPixmapBytes(file, &rows, &header, &damaged), glib::kRCOK);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(rows, l.pixels);
  }
}

TEST(PngReaderTest, TransparencyPaletteAndGamma) {
  // A gray tRNS value that fits gives RGBA32 with alpha 0 on exactly that value.
  Bytes raw = {0, 0, 1, 2, 3};
  Loaded fits;
  LoadBytes(pngtest::File(pngtest::Header(4, 1, 8, 0), raw, {{"tRNS", {0, 2}}}), &fits);
  ASSERT_EQ(fits.rc, glib::kRCOK);
  EXPECT_EQ(fits.bitmap.header.format, EFormat::kRgba32);
  EXPECT_EQ(fits.pixels, (Bytes{0, 0, 0, 255, 1, 1, 1, 255, 2, 2, 2, 0, 3, 3, 3, 255}));
  // One that does not fit the depth is ignored.
  Loaded ignored;
  LoadBytes(pngtest::File(pngtest::Header(4, 1, 2, 0), {0, 0x1B}, {{"tRNS", {0, 4}}}), &ignored);
  ASSERT_EQ(ignored.rc, glib::kRCOK);
  EXPECT_EQ(ignored.bitmap.header.format, EFormat::kIndexed8);
  EXPECT_EQ(ignored.pixels, (Bytes{0, 1, 2, 3}));

  // A zero-length PLTE is a 256-step gray ramp; 300 entries keep the first 256.
  Loaded ramp;
  LoadBytes(pngtest::File(pngtest::Header(1, 1, 8, 3), {0, 9}, {{"PLTE", {}}}), &ramp);
  ASSERT_EQ(ramp.rc, glib::kRCOK);
  EXPECT_EQ(ramp.bitmap.header.palette[9], 0xFF090909u);
  Bytes big(900);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i / 3);
  Loaded many;
  LoadBytes(pngtest::File(pngtest::Header(1, 1, 8, 3), {0, 255}, {{"PLTE", big}}), &many);
  ASSERT_EQ(many.rc, glib::kRCOK);
  EXPECT_EQ(many.bitmap.header.palette[255], 0xFFFFFFFFu);
  // A PLTE whose length is not a multiple of 3 ends the walk before IDAT.
  Loaded odd;
  LoadBytes(pngtest::File(pngtest::Header(1, 1, 8, 3), {0, 1}, {{"PLTE", {1, 2, 3, 4}}}), &odd);
  EXPECT_EQ(odd.rc, glib::kBADI);

  // gAMA 45455 is an exponent of about 1: pixels nearly unchanged.
  Bytes rgb = {0, 10, 100, 200};
  Loaded gamma;
  LoadBytes(pngtest::File(pngtest::Header(1, 1, 8, 2), rgb, {{"gAMA", {0, 0, 0xB1, 0x8F}}}),
            &gamma);
  ASSERT_EQ(gamma.rc, glib::kRCOK);
  EXPECT_NEAR(gamma.pixels[0], 200, 1);
  EXPECT_NEAR(gamma.pixels[2], 10, 1);
  // gAMA 100000 (exponent 2.2) brightens.
  Loaded bright;
  LoadBytes(pngtest::File(pngtest::Header(1, 1, 8, 2), rgb, {{"gAMA", {0, 1, 0x86, 0xA0}}}),
            &bright);
  uint8_t table[256];
  glib::BuildGammaTable8(table, 2.2);
  EXPECT_EQ(bright.pixels[0], table[200]);
  EXPECT_GT(bright.pixels[2], 10);
}

TEST(PngInformerTest, TextsTimeAndLimits) {
  const auto text = [](const std::string& key, const std::string& value) {
    Bytes d(key.begin(), key.end());
    d.push_back(0);
    d.insert(d.end(), value.begin(), value.end());
    return d;
  };
  const auto ztext = [](const std::string& key, const Bytes& value, uint8_t method = 0) {
    Bytes d(key.begin(), key.end());
    d.push_back(0);
    d.push_back(method);
    const Bytes z = pngtest::Zlib(value);
    d.insert(d.end(), z.begin(), z.end());
    return d;
  };
  const Bytes bomb(2u << 20, 'x');
  const Bytes file = pngtest::File(pngtest::Header(2, 2, 8, 0), Gray8Rows(2, 2),
                                   {{"tEXt", text("Author", "Ann")},
                                    {"zTXt", ztext("Comment", {'h', 'i'})},
                                    {"tEXt", text("Empty", "")},
                                    {"zTXt", ztext("Method", {'a'}, 1)},
                                    {"zTXt", ztext("Bomb", bomb)},
                                    {"tEXt", text(std::string(80, 'k'), "dropped")},
                                    {"tIME", {0x07, 0xDC, 10, 18, 12, 0, 0}},
                                    {"gAMA", {0, 0, 0xB1, 0x8F}},
                                    {"pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1}}});
  Bytes copy = file;
  VMemStream in(copy.data(), copy.size());
  glib::PNGInformer informer(&in);
  ASSERT_TRUE(informer.GetInfo());
  ASSERT_EQ(informer.textKeys.Count(), 5u);
  const char* keys[] = {"Author", "Comment", "Empty", "Method", "Bomb"};
  const char* values[] = {"Ann", "hi", " ", "", " "};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(informer.textKeys.At(i)->c_str(), keys[i]);
    EXPECT_STREQ(informer.textValues.At(i)->c_str(), values[i]) << keys[i];
  }
  EXPECT_EQ(informer.time.tm_year, 112);
  EXPECT_EQ(informer.time.tm_mon, 9);
  EXPECT_EQ(informer.time.tm_mday, 18);
  EXPECT_EQ(informer.time.tm_hour, 12);
  EXPECT_NEAR(informer.gamma, 0.45455, 1e-9);
  EXPECT_EQ(informer.xDpi, 96.0f);
  EXPECT_EQ(informer.bitsPerPixel, 8);

  // A tEXt whose length claims more than the file holds reads what is there.
  Bytes lying = pngtest::Signature();
  pngtest::Chunk(lying, "IHDR", pngtest::Header(1, 1, 8, 0));
  pngtest::Put32(lying, 0xFFFFFFF0u);
  lying.insert(lying.end(), {'t', 'E', 'X', 't', 'k', 0, 'v', 'v'});
  VMemStream lin(lying.data(), lying.size());
  glib::PNGInformer lier(&lin);
  EXPECT_TRUE(lier.GetInfo());
  ASSERT_EQ(lier.textValues.Count(), 1u);
  EXPECT_STREQ(lier.textValues.At(0)->c_str(), "vv");
}

}  // namespace

namespace {

struct SavedPixmap {
  glib::ERetcode rc;
  Bytes file;
};

SavedPixmap SavePixmap(const Bytes& rows_in,
                       uint32_t w,
                       uint32_t h,
                       EFormat format,
                       glib::PNGSave& options,
                       glib::Pixmap::Pixdata* image = nullptr) {
  Bytes rows = rows_in;
  VMemStream rows_stream(rows.data(), rows.size());
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  glib::PixmapSaveContext ctx;
  ctx.bitmap.width = static_cast<int32_t>(w);
  ctx.bitmap.height = static_cast<int32_t>(h);
  ctx.bitmap.format = format;
  for (uint32_t i = 0; i < 256; ++i)
    ctx.bitmap.palette[i] = 0xFF000000u | (i << 16) | (255 - i);
  ctx.rows = &rows_stream;
  ctx.output = &out;
  ctx.save = &options;
  ctx.xDpi = ctx.yDpi = 96;
  ctx.image = image;
  SavedPixmap r{glib::SavePNGPixmapData(&ctx), {}};
  r.file.assign(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  return r;
}

TEST(PngPixmapSave, RgbAndIndexedWithTransparency) {
  const uint32_t w = 17;
  const uint32_t h = 5;
  Bytes rgb(size_t{w} * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint8_t>(i * 13);
  glib::PNGSave options;
  options.target = EFormat::kRgb24;
  SavedPixmap saved = SavePixmap(rgb, w, h, EFormat::kRgb24, options);
  ASSERT_EQ(saved.rc, glib::kRCOK);
  Loaded back;
  LoadBytes(saved.file, &back);
  ASSERT_EQ(back.rc, glib::kRCOK);
  EXPECT_EQ(back.pixels, rgb);  // blue first in and out
  EXPECT_EQ(back.bitmap.header.format, EFormat::kRgb24);

  // An indexed target over an RGBA image: mean alpha per index; trailing 255s dropped.
  Bytes indices(size_t{w} * h);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>(i % 4);
  glib::Pixmap::Pixdata image;
  glib::CoreBitmap header;
  header.width = w;
  header.height = h;
  header.format = EFormat::kRgba32;
  Bytes rgba(size_t{w} * h * 4, 0);
  for (size_t i = 0; i < indices.size(); ++i)
    rgba[4 * i + 3] = indices[i] == 1 ? 0 : 255;
  VMemStream rgba_stream(rgba.data(), rgba.size());
  ASSERT_EQ(image.ImportRows(header, rgba_stream), glib::kRCOK);
  options.target = EFormat::kIndexed8;
  saved = SavePixmap(indices, w, h, EFormat::kIndexed8, options, &image);
  ASSERT_EQ(saved.rc, glib::kRCOK);
  const Bytes trns = {'t', 'R', 'N', 'S', 255, 0};
  const auto at = std::search(saved.file.begin(), saved.file.end(), trns.begin(), trns.end());
  ASSERT_NE(at, saved.file.end());
  EXPECT_EQ(*(at - 1), 2);  // length 2: entries 0 and 1
  LoadBytes(saved.file, &back);
  ASSERT_EQ(back.rc, glib::kRCOK);
  EXPECT_EQ(back.bitmap.header.format, EFormat::kRgba32);
  EXPECT_EQ(back.pixels[4 * 1 + 3], 0);
  EXPECT_EQ(back.pixels[4 * 2 + 3], 255);

  glib::GIFSave gif;
  glib::PixmapSaveContext bad;
  bad.save = &gif;
  EXPECT_EQ(glib::SavePNGPixmapData(&bad), glib::kBADA);
}

}  // namespace

namespace {

// A target that refuses the bytes: every stage of the writer reports it.
TEST(PngWriterTest, WriteFailuresAreWriteErrors) {
  for (size_t room : {size_t{4}, size_t{40}, size_t{120}}) {
    Bytes target(room);
    VMemStream out(target.data(), target.size());
    glib::PNGWriter writer(&out, 5);
    uint32_t palette[256] = {};
    glib::ERetcode rc = writer.WriteHeader(64, 64, EFormat::kRgb24, palette, 96, 96, true);
    Bytes row(size_t{64} * 3, 0x55);
    for (int y = 0; y < 64 && rc == glib::kRCOK; ++y)
      rc = writer.WriteRow(row.data());
    if (rc == glib::kRCOK)
      rc = writer.Finish();
    EXPECT_EQ(rc, glib::kWERR) << room;
  }
  Bytes target(16);
  VMemStream out(target.data(), target.size());
  glib::PNGWriter writer(&out, 5);
  EXPECT_EQ(writer.WriteHeader(4, 4, EFormat::kCmyk32, nullptr, 96, 96, false), glib::kUNSF);
}

}  // namespace

namespace {

struct Written {
  Bytes file;
  Bytes inflated;   // the IDAT's zlib stream inflated by zlib itself (empty when it fails)
  int badCrcs = 0;  // chunks whose stored CRC is not zlib's CRC of their type and data
};

Written WriteWith(unsigned threads, size_t block, EFormat target, uint32_t w, uint32_t h) {
  const uint32_t row_bytes = (w * glib::BitsPerPixel(target) + 7) / 8;
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  glib::PNGWriter writer(&out, 6);
  writer.SetParallelDeflate(threads, block);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i)
    palette[i] = 0xFF000000u | (i * 0x010203u);
  Written result;
  if (writer.WriteHeader(w, h, target, palette, 96, 96, false) != glib::kRCOK)
    return result;
  Bytes row(row_bytes);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t i = 0; i < row_bytes; ++i)
      row[i] = static_cast<uint8_t>(((i / 5) * 40 + y * 3) ^ (i * y % 7));
    if (writer.WriteRow(row.data()) != glib::kRCOK)
      return result;
  }
  if (writer.Finish() != glib::kRCOK)
    return result;
  result.file.assign(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  for (size_t pos = 8; pos + 12 <= result.file.size();) {
    const Bytes& f = result.file;
    const uint32_t len = (f[pos] << 24) | (f[pos + 1] << 16) | (f[pos + 2] << 8) | f[pos + 3];
    if (pos + 12 + len <= f.size()) {
      const uint8_t* c = &f[pos + 8 + len];
      const uint32_t stored = (uint32_t{c[0]} << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
      result.badCrcs += crc32(0, &f[pos + 4], len + 4) != stored;
    }
    if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0 && pos + 12 + len <= f.size()) {
      uLongf size = static_cast<uLongf>((size_t{row_bytes} + 1) * h);
      Bytes data(size);
      if (uncompress(data.data(), &size, &f[pos + 8], len) == Z_OK && size == data.size())
        result.inflated = data;
    }
    pos += len + 12;
  }
  return result;
}

}  // namespace

// Blocks deflated on several threads join into one zlib stream that holds exactly the serial
// stream's data, with chunk CRCs combined from the blocks: blocks smaller than a row, smaller
// than the 32 KiB window and larger, odd sizes, one row and one column, and the default block
// size (0) on an image of a little over 2 MiB, whose bytes are the same for any thread count.
TEST(PngCodec, ParallelDeflateHoldsTheSerialData) {
  struct Case {
    EFormat target;
    uint32_t w, h;
    size_t block;
  };
  const Case cases[] = {
      {EFormat::kRgb24, 301, 77, 1000}, {EFormat::kRgb24, 301, 77, 40000},
      {EFormat::kRgb24, 1, 257, 40},    {EFormat::kRgb24, 999, 1, 100},
      {EFormat::kIndexed8, 53, 61, 64}, {EFormat::kGray1, 77, 40, 5},
      {EFormat::kRgb48, 33, 65, 3000},  {EFormat::kRgba32, 1, 1, 1},
      {EFormat::kRgb24, 1001, 700, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << uint32_t(c.target) << " " << c.w << "x" << c.h);
    const Written serial = WriteWith(1, c.block, c.target, c.w, c.h);
    const Written parallel = WriteWith(3, c.block, c.target, c.w, c.h);
    ASSERT_FALSE(serial.inflated.empty());
    ASSERT_FALSE(parallel.inflated.empty());
    EXPECT_EQ(parallel.inflated, serial.inflated);
    EXPECT_EQ(parallel.badCrcs, 0);
    // The default block size does not depend on the threads: a file is the same on any machine.
    if (c.block == 0) {
      EXPECT_EQ(WriteWith(2, 0, c.target, c.w, c.h).file, parallel.file);
    }
    Loaded a;
    Loaded b;
    LoadBytes(serial.file, &a, false, true);
    LoadBytes(parallel.file, &b, false, true);
    ASSERT_EQ(b.rc, glib::kRCOK);
    EXPECT_FALSE(b.damaged);
    EXPECT_EQ(b.pixels, a.pixels);
  }
}

// The parallel writer reports an output that refuses its bytes (in the first block written or a
// later one) as a write error, also for the rows after it, and a writer dropped with blocks still
// in flight stops its threads without touching the freed blocks.
TEST(PngCodec, ParallelDeflateFailsAndStopsCleanly) {
  const uint32_t w = 200;
  const uint32_t h = 300;
  Bytes row(size_t{w} * 3);
  uint32_t noise = 1;  // noise, so that the output is larger than every room below
  for (size_t room : {size_t{60}, size_t{5000}, size_t{40000}}) {
    Bytes target(room);
    VMemStream out(target.data(), target.size());
    glib::PNGWriter writer(&out, 6);
    writer.SetParallelDeflate(3, 2000);
    glib::ERetcode rc = writer.WriteHeader(w, h, EFormat::kRgb24, nullptr, 96, 96, false);
    for (uint32_t y = 0; y < h && rc == glib::kRCOK; ++y) {
      for (uint8_t& b : row)
        b = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
      rc = writer.WriteRow(row.data());
    }
    EXPECT_EQ(rc, glib::kWERR) << room;
    // The stream is broken: a further row fails too, and writes nothing out of bounds.
    EXPECT_EQ(writer.WriteRow(row.data()), glib::kWERR) << room;
  }
  for (uint32_t stop : {1u, 40u, 299u}) {
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    glib::PNGWriter writer(&out, 6);
    writer.SetParallelDeflate(4, 1000);
    ASSERT_EQ(writer.WriteHeader(w, h, EFormat::kRgb24, nullptr, 96, 96, false), glib::kRCOK);
    for (uint32_t y = 0; y < stop; ++y)
      ASSERT_EQ(writer.WriteRow(row.data()), glib::kRCOK);
  }
}

namespace {

// Rows so long that the parallel writer's blocks in flight would pass the decoder limit are
// written one at a time: the writer's memory stays a few rows, whatever the thread count.
TEST(PngWriterTest, LongRowsKeepTheBlocksInFlightWithinTheLimit) {
  glib::SetDecoderByteLimit(uint64_t{64} << 20);
  const uint32_t width = 2'000'000;  // 2 MB rows of grey
  const uint32_t height = 48;
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  glib::PNGWriter writer(&out, 1);
  writer.SetParallelDeflate(8, 0);
  Bytes row(width);
  for (uint32_t i = 0; i < width; ++i)
    row[i] = static_cast<uint8_t>(i * 7 % 251);
  ResetPeakResident();
  const long before = ProcStatusKb("VmHWM:");
  ASSERT_EQ(writer.WriteHeader(width, height, EFormat::kGray8, nullptr, 96, 96, false),
            glib::kRCOK);
  for (uint32_t y = 0; y < height; ++y)
    ASSERT_EQ(writer.WriteRow(row.data()), glib::kRCOK) << y;
  ASSERT_EQ(writer.Finish(), glib::kRCOK);
  const long grown = ProcStatusKb("VmHWM:") - before;
  glib::SetDecoderByteLimit(0);
  // The output itself is about 2 MB a row less what deflate saves; the rows in flight would
  // add 16 blocks of several rows each.
  EXPECT_LT(grown - static_cast<long>(out.GetSize() / 1024), 40 * 1024) << grown << " KB";
}

}  // namespace
