// The GIF and PNG codecs against the Debian tools: files those tools wrote decode to Pillow's
// pixels, and files we write pass pngcheck, gifsicle, giftext, identify and Pillow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/formats/gif/GifRead.h"
#include "imaging/formats/gif/GifWrite.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngSave.h"
#include "imaging/formats/png/PngWriter.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"
#include "tests/imaging/formats/SpooledRows.h"
#include "tests/support/Testing.h"

namespace {

using namespace tsl::testing;
using glib::EFormat;

// One decoded picture as the oracle sees it: rgba holds width * height * 4 bytes, rows top to
// bottom without padding.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgba;
};

// Pillow's frames of a file (pil_rgba.py).
std::vector<Frame> PillowFrames(const std::string& path, bool gamma = false) {
  // The scratch folder goes away with this object, so the script's output is read into a string
  // before the function returns.
  TempDir dir;
  const std::string out = dir.File("rgba.bin");
  // TSL_SOURCE_DIR has to be set in the environment, because a std::string cannot be built from
  // the null that getenv gives for an unset name.
  std::vector<std::string> argv = {
      OraclePython(),
      std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/pil_rgba.py", path, out};
  if (gamma)
    argv.emplace_back("--gamma");
  const ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string bytes = ReadFile(out);
  std::vector<Frame> frames;
  // The output is a run of records: four bytes of width, four of height, then the pixels. A 70 x
  // 46 frame has 12880 bytes of pixels, so pos moves on by 12888. Fewer than eight bytes left end
  // the loop, and an empty output gives no frames, which callers catch by checking the count.
  for (size_t pos = 0; pos + 8 <= bytes.size();) {
    Frame f;
    // Copying the bytes avoids reading an integer from an address that may not be aligned for it.
    std::memcpy(&f.width, bytes.data() + pos, 4);
    std::memcpy(&f.height, bytes.data() + pos + 4, 4);
    const size_t n = size_t{f.width} * f.height * 4;
    // substr stops at the end of the string, so a cut-off record yields a short frame, which
    // CountDiffering later reports as a size mismatch.
    f.rgba = bytes.substr(pos + 8, n);
    pos += 8 + n;
    frames.push_back(f);
  }
  return frames;
}

// Our decoded rows (any output layout of the decoders) as red, green, blue, alpha bytes.
std::string ToRgba(const uint8_t* pixels,
                   uint32_t w,
                   uint32_t h,
                   uint64_t row_bytes,
                   EFormat f,
                   const uint32_t* palette) {
  // The output is packed, whatever padding the source rows have: row_bytes steps through the
  // source, w * 4 through the result. A format that no branch below handles would come out as
  // opaque black.
  std::string out(size_t{w} * h * 4, '\0');
  const uint32_t bits = glib::BitsPerPixel(f);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = pixels + y * row_bytes;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t b = 0, g = 0, r = 0, a = 255;
      if (bits <= 8) {
        const uint32_t bit = x * bits;
        // Samples are packed from the high bit down. With 4 bits and x = 3, bit is 12, so byte 1
        // is shifted by 8 - 4 - 4 = 0 and masked with 15, giving its low half. With 8 bits the
        // shift is 0 and the mask 255, so the same line reads whole bytes.
        const uint32_t v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette entry is one 32-bit value with blue in the lowest byte, then green, red and
        // alpha.
        const uint32_t e = palette[v];
        b = e & 0xFF, g = (e >> 8) & 0xFF, r = (e >> 16) & 0xFF, a = e >> 24;
        if (f != EFormat::kRgba32)
          a = 255;
      } else if (f == EFormat::kRgb24) {
        b = row[size_t{3} * x], g = row[3 * x + 1], r = row[3 * x + 2];
      } else if (f == EFormat::kRgb48) {
        // Channels of 16 bits are little-endian, so the odd offsets hold the high bytes. Keeping
        // these cuts the value instead of rounding it: 0x12FF becomes 0x12.
        b = row[6 * x + 1], g = row[6 * x + 3], r = row[6 * x + 5];
      } else if (f == EFormat::kRgba32) {
        b = row[size_t{4} * x], g = row[4 * x + 1], r = row[4 * x + 2], a = row[4 * x + 3];
      } else if (f == EFormat::kRgba64) {
        b = row[8 * x + 1], g = row[8 * x + 3], r = row[8 * x + 5], a = row[8 * x + 7];
      }
      // Pixel (x, y) lands at (y * w + x) * 4, and the order turns from blue first to red first,
      // as the oracles give it.
      char* o = out.data() + (size_t{y} * w + x) * 4;
      o[0] = static_cast<char>(r), o[1] = static_cast<char>(g), o[2] = static_cast<char>(b),
      o[3] = static_cast<char>(a);
    }
  }
  return out;
}

// Counts differing bytes, not pixels: a pixel wrong in three channels adds three.
size_t CountDiffering(const std::string& a, const std::string& b, int tolerance) {
  // Different sizes give the largest value instead of 0, so a picture of the wrong size cannot
  // pass as equal.
  if (a.size() != b.size())
    return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The step through uint8_t matters where char is signed: 0x80 and 0x7F are 1 apart, but as
    // signed values they would be 255 apart.
    if (std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))) > tolerance)
      ++n;
  }
  return n;
}

// Result of one PNG load. After a failure rc alone is meaningful; the sizes stay 0 and rgba stays
// empty.
struct Decoded {
  glib::ERetcode rc;
  uint32_t width = 0, height = 0;
  std::string rgba;
};

// Runs PNGReader on the file and turns its bitmap into RGBA bytes. The conversion happens while
// the reader, the stream and the bitmap are still alive, and the returned string has its own copy.
Decoded DecodePng(const std::string& path) {
  VStdioFileStream in;
  EXPECT_TRUE(in.Open(path.c_str(), "rb"));
  glib::PNGReader reader(&in, true);
  glib::MemoryBitmap bitmap;
  bitmap.header.bytes_per_line = 0;
  Decoded d;
  d.rc = reader.LoadImage(&bitmap);
  if (d.rc == glib::kRCOK) {
    const auto& h = bitmap.header;
    d.width = h.width, d.height = h.height;
    d.rgba = ToRgba(h.pixels, h.width, h.height, h.GetRowBytes(), h.format, h.palette);
  }
  return d;
}

// Decodes the same file with our reader and with Pillow and compares the bytes. The height needs
// no check of its own: with equal widths, another height changes the byte count, and
// CountDiffering then gives SIZE_MAX. A failing ASSERT leaves this helper alone, so the caller
// goes on with its next file.
void ExpectSameAsPillow(const std::string& path,
                        const char* name,
                        bool gamma = false,
                        int tolerance = 0) {
  const Decoded ours = DecodePng(path);
  ASSERT_EQ(ours.rc, glib::kRCOK) << name;
  const std::vector<Frame> theirs = PillowFrames(path, gamma);
  // The count is asserted before theirs[0] is touched, since an empty result has no first frame.
  ASSERT_EQ(theirs.size(), 1u) << name;
  EXPECT_EQ(ours.width, theirs[0].width);
  EXPECT_EQ(CountDiffering(ours.rgba, theirs[0].rgba, tolerance), 0u) << name;
}

TEST(formats_gif_png, PngFromConvertEveryTypeAndDepth) {
  // These are the 15 pairs of colour type and bit depth that PNG allows. With and without
  // interlacing they make 30 files.
  const std::pair<int, int> pairs[] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                       {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                       {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
  TempDir dir;
  for (auto [type, depth] : pairs) {
    for (bool interlace : {false, true}) {
      const std::string name = "t" + std::to_string(type) + "d" + std::to_string(depth) +
                               (interlace ? "i" : "") + ".png";
      const std::string path = dir.File(name);
      std::vector<std::string> argv = {OracleTool("convert"), "rose:"};
      if (type == 3) {
        // A palette image needs no more colours than its depth can index: 2, 4, 16 and 256 for
        // depths 1, 2, 4 and 8.
        argv.insert(argv.end(), {"-colors", std::to_string(depth == 8 ? 256 : 1 << depth)});
      }
      // The alpha of a pixel becomes its column divided by the width, from 0 at the left edge to
      // 69/70 at the right, so the alpha channel carries real values. +channel then ends the
      // restriction to alpha for the options that follow.
      if (type == 4 || type == 6)
        argv.insert(argv.end(), {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"});
      // Without these defines the encoder picks the colour type and depth itself, and a pair in
      // the list might not be tested at all.
      argv.insert(argv.end(), {"-define", "png:color-type=" + std::to_string(type), "-define",
                               "png:bit-depth=" + std::to_string(depth)});
      if (interlace)
        argv.insert(argv.end(), {"-interlace", "PNG"});
      argv.push_back("png:" + path);
      ASSERT_EQ(RunProgram(argv).exit_code, 0) << name;
      ExpectSameAsPillow(path, name.c_str());
    }
  }
}

TEST(formats_gif_png, PngFromPnmtopng) {
  TempDir dir;
  const std::string ppm = dir.File("rose.ppm");
  // pnmtopng reads PNM, so the picture is made once as PPM and then fed to each run through
  // standard input.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "ppm:" + ppm}).exit_code, 0);
  const std::string ppm_bytes = ReadFile(ppm);
  // In these text files the first word of a line is the key and the rest is the value, hence
  // Author and Ann Smith further down.
  WriteFile(dir.File("text.txt"), "Author Ann Smith\nTitle A rose\n");
  WriteFile(dir.File("ztext.txt"), "Comment compressed words\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool gamma;
  };
  // The flag marks files with a gamma chunk. It makes the Pillow script apply gamma too, and it
  // allows a difference of 1 per byte for rounding; the other files must match exactly.
  const Case cases[] = {
      {"transparent.png", {"-transparent", "rgb:ff/ff/ff"}, false},
      {"gamma.png", {"-gamma", "0.45455"}, true},
      {"gamma1.png", {"-gamma", "1.0"}, true},
      {"text.png", {"-text", dir.File("text.txt")}, false},
      {"ztext.png", {"-ztxt", dir.File("ztext.txt")}, false},
      {"interlaced.png", {"-interlace", "-transparent", "=rgb:ff/ff/ff"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {OracleTool("pnmtopng")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunProgram(argv, ppm_bytes);
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    const std::string path = dir.File(c.name);
    WriteFile(path, r.out);
    ExpectSameAsPillow(path, c.name, c.gamma, c.gamma ? 1 : 0);
  }
  // Texts in file order, compressed ones inflated.
  std::string text = ReadFile(dir.File("text.png"));
  // The stream is given the string's own bytes, so text has to outlive it and the informer.
  VMemStream in(text.data(), text.size());
  glib::PNGInformer informer(&in);
  ASSERT_TRUE(informer.GetInfo());
  ASSERT_EQ(informer.textKeys.Count(), 2u);
  EXPECT_STREQ(informer.textKeys.At(0)->c_str(), "Author");
  EXPECT_STREQ(informer.textValues.At(0)->c_str(), "Ann Smith");
  EXPECT_STREQ(informer.textKeys.At(1)->c_str(), "Title");
  std::string ztext = ReadFile(dir.File("ztext.png"));
  VMemStream zin(ztext.data(), ztext.size());
  glib::PNGInformer zinformer(&zin);
  ASSERT_TRUE(zinformer.GetInfo());
  ASSERT_EQ(zinformer.textKeys.Count(), 1u);
  EXPECT_STREQ(zinformer.textKeys.At(0)->c_str(), "Comment");
  EXPECT_STREQ(zinformer.textValues.At(0)->c_str(), "compressed words");
}

// Pillow writes the picture and the texts; the script then puts a hand-made tIME chunk in, and the
// file must still decode to the same pixels.
TEST(formats_gif_png, PngTimeFromPython) {
  TempDir dir;
  const std::string path = dir.File("time.png");
  // The chunk goes in at offset 33, right behind the 8-byte signature and the 25 bytes of IHDR
  // (length 4, type 4, data 13, checksum 4). Its length field says 7, two bytes of year and five
  // single bytes, while the checksum covers the type as well as the data.
  const std::string script =
      "import sys, struct, zlib\n"
      "from PIL import Image, PngImagePlugin\n"
      "im = Image.new('RGB', (5, 3), (10, 20, 30))\n"
      "info = PngImagePlugin.PngInfo()\n"
      "info.add_text('First', 'one')\n"
      "info.add_text('Second', 'two', zip=True)\n"
      "im.save(sys.argv[1], pnginfo=info)\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "body = b'tIME' + struct.pack('>HBBBBB', 2012, 10, 18, 12, 0, 0)\n"
      "chunk = struct.pack('>I', 7) + body + struct.pack('>I', zlib.crc32(body))\n"
      "open(sys.argv[1], 'wb').write(data[:33] + chunk + data[33:])\n";
  ASSERT_EQ(RunProgram({OraclePython(), "-c", script, path}).exit_code, 0);
  ExpectSameAsPillow(path, "time.png");
  std::string bytes = ReadFile(path);
  VMemStream in(bytes.data(), bytes.size());
  glib::PNGInformer informer(&in);
  ASSERT_TRUE(informer.GetInfo());
  // struct tm counts years from 1900 and months from 0, so 2012 reads as 112 and October as 9.
  EXPECT_EQ(informer.time.tm_year, 112);
  EXPECT_EQ(informer.time.tm_mon, 9);
  EXPECT_EQ(informer.time.tm_mday, 18);
  ASSERT_EQ(informer.textKeys.Count(), 2u);
  EXPECT_STREQ(informer.textKeys.At(1)->c_str(), "Second");
  // The second text was stored compressed, so this value also shows that it was inflated.
  EXPECT_STREQ(informer.textValues.At(1)->c_str(), "two");
}

// Our writer's files: pngcheck -v passes with one IDAT in the expected order, Pillow reads the
// pixels back, identify reports the target's depth and type.
TEST(formats_gif_png, PngWrittenFilesPassTheOracles) {
  struct Case {
    EFormat target;
    const char* identify_type;  // %[type] of identify
    int depth;
  };
  const Case cases[] = {
      {EFormat::kRgb24, "TrueColor", 8},       {EFormat::kRgb48, "TrueColor", 16},
      {EFormat::kRgba32, "TrueColorAlpha", 8}, {EFormat::kRgba64, "TrueColorAlpha", 16},
      {EFormat::kGray8, "Grayscale", 8},       {EFormat::kGray16, "Grayscale", 16},
      {EFormat::kIndexed8, "Palette", 8},      {EFormat::kIndexed4, "Palette", 4},
      {EFormat::kGray1, "Bilevel", 1},
  };
  TempDir dir;
  const uint32_t w = 61;
  const uint32_t h = 37;
  for (const Case& c : cases) {
    // Source rows in the target's own layout (blue first / little-endian as the imaging core
    // holds them), so the saver only has to reorder.
    const uint32_t bits = glib::BitsPerPixel(c.target);
    // Rows are rounded up to whole bytes and not padded further: 61 pixels take 8 bytes at 1 bit,
    // 31 at 4 bits and 183 at 24 bits.
    const size_t row = (size_t{w} * bits + 7) / 8;
    std::vector<uint8_t> rows(row * h);
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<uint8_t>((i * 29) ^ (i / row));
    // Indexed rows keep to the indices 0 to 15. At 4 bits the factor 0x11 puts the index into both
    // halves of the byte, so 5 becomes 0x55, two pixels of colour 5.
    if (c.target == EFormat::kIndexed4 || c.target == EFormat::kIndexed8) {
      for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i % 16 * (bits == 4 ? 0x11 : 1));
    }
    VMemStream rows_stream(rows.data(), rows.size());
    const std::string path = dir.File("w" + std::to_string(uint32_t(c.target)) + ".png");
    VStdioFileStream out;
    ASSERT_TRUE(out.Open(path.c_str(), "w+b"));
    glib::PNGSave options;
    options.target = c.target;
    // Keys and values are two lists matched by position, so each key needs its value pushed as
    // well.
    options.text_keys.Push(new gen::basic_string<char>("Title"));
    options.text_values.Push(new gen::basic_string<char>("written"));
    glib::PixmapSaveContext ctx;
    ctx.bitmap.width = w;
    ctx.bitmap.height = h;
    ctx.bitmap.format = c.target;
    // The OR keeps the entries opaque even where the product outgrows 24 bits: for i = 255 it is
    // 0x010201FB, and the entry becomes 0xFF0201FB.
    for (uint32_t i = 0; i < 256; ++i)
      ctx.bitmap.palette[i] = 0xFF000000u | (i * 0x00010305u);
    ctx.rows = &rows_stream;
    ctx.output = &out;
    ctx.save = &options;
    ctx.xDpi = ctx.yDpi = 96;
    ASSERT_EQ(glib::SavePNGPixmapData(&ctx), glib::kRCOK) << std::hex << uint32_t(c.target);
    // Closing comes before the tools run, since they open the file by name and need the buffered
    // bytes on disk.
    out.Close();

    const ProgramResult check = RunProgram({OracleTool("pngcheck"), "-v", path});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    std::vector<std::string> order;
    // pngcheck prints one line per chunk with the word chunk and a four-letter type. Moving on by
    // six, the length of the searched text, finds the next one.
    for (size_t pos = 0; (pos = check.out.find("chunk ", pos)) != std::string::npos; pos += 6) {
      order.push_back(check.out.substr(pos + 6, 4));
    }
    // Comparing the whole list fixes the order and the number of chunks, so a second IDAT would
    // fail. Indexed targets add PLTE, the resolution gives pHYs, and of the two tEXt chunks one is
    // the Title set above and the other the Software text the saver adds itself.
    std::vector<std::string> expected = {"IHDR"};
    if (c.target == EFormat::kIndexed4 || c.target == EFormat::kIndexed8)
      expected.emplace_back("PLTE");
    expected.insert(expected.end(), {"pHYs", "tEXt", "tEXt", "IDAT", "IEND"});
    EXPECT_EQ(order, expected) << check.out;

    const ProgramResult id =
        RunProgram({OracleTool("identify"), "-format", "%[type] %[png:IHDR.bit-depth-orig]", path});
    // The bit depth is the one from the file's header, so 16-bit and 4-bit targets show up as such
    // and not as the depth the tool works with.
    EXPECT_EQ(id.out, std::string(c.identify_type) + " " + std::to_string(c.depth)) << id.err;

    // Two independent decoders have to agree on the written file, so a mistake shared by our
    // writer and reader would still show.
    const std::vector<Frame> pil = PillowFrames(path);
    ASSERT_EQ(pil.size(), 1u);
    const Decoded ours = DecodePng(path);
    ASSERT_EQ(ours.rc, glib::kRCOK);
    EXPECT_EQ(CountDiffering(ours.rgba, pil[0].rgba, 0), 0u) << std::hex << uint32_t(c.target);
  }
}

// A stream deflated in blocks on several threads: pngcheck accepts it and Pillow reads the
// pixels we read, for odd sizes, blocks smaller and larger than the 32 KiB window, and the
// default block size (0) on an image of a little over 2 MiB.
TEST(formats_gif_png, PngParallelDeflatePassesTheOracles) {
  struct Case {
    EFormat target;
    uint32_t w, h;
    size_t block;
  };
  // With one filter byte per row the first image is 772 * 61 = 47092 bytes, about 16 blocks of
  // 3000. The second is 1804 * 97 = 174988, four blocks of up to 50000. The third has rows of two
  // bytes, 666 in total. The last is 3004 * 700 = 2102800, just above 2097152.
  const Case cases[] = {
      {EFormat::kRgb24, 257, 61, 3000},
      {EFormat::kRgb24, 601, 97, 50000},
      {EFormat::kIndexed8, 1, 333, 100},
      {EFormat::kRgb24, 1001, 700, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("p" + std::to_string(c.block) + ".png");
    {
      // The inner scope ends the writer before the stream it writes to, and both before pngcheck
      // and Pillow open the file.
      VStdioFileStream out;
      ASSERT_TRUE(out.Open(path.c_str(), "w+b"));
      glib::PNGWriter writer(&out, 6);
      writer.SetParallelDeflate(3, c.block);
      uint32_t palette[256];
      // As the entries are ORed with 0xFF000000, a product above 24 bits leaves the alpha at 255.
      for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i * 0x00030507u);
      ASSERT_EQ(writer.WriteHeader(c.w, c.h, c.target, palette, 96, 96, false), glib::kRCOK);
      std::vector<uint8_t> row((size_t{c.w} * glib::BitsPerPixel(c.target) + 7) / 8);
      for (uint32_t y = 0; y < c.h; ++y) {
        // The pattern rises every four bytes, shifts by 5 per row and adds a small ripple, so
        // neighbouring rows are alike but not equal.
        for (size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<uint8_t>((i / 4) * 9 + static_cast<size_t>(y) * 5 + (i * y) % 3);
        ASSERT_EQ(writer.WriteRow(row.data()), glib::kRCOK);
      }
      // Finish comes after exactly c.h rows, the number announced in the header.
      ASSERT_EQ(writer.Finish(), glib::kRCOK);
      out.Close();
    }
    const ProgramResult check = RunProgram({OracleTool("pngcheck"), "-v", path});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    ExpectSameAsPillow(path, path.c_str());
  }
}

}  // namespace

namespace {

// Result of one GIF frame load; as with Decoded, the sizes and pixels are filled in on success
// alone.
struct GifFrameRead {
  glib::ERetcode rc;
  uint32_t width = 0, height = 0;
  std::string rgba;
};

// Loads one frame through the pixmap interface. SpoolRows ties the input and the spool to the
// context, the loader leaves its rows in the spool, and SpooledRows reads them back using the
// format and size the loader put into ctx.bitmap.
GifFrameRead LoadGifFrame(const std::string& path, uint32_t page) {
  VStdioFileStream in;
  EXPECT_TRUE(in.Open(path.c_str(), "rb"));
  glib::SpoolFile spool;
  glib::PixmapLoadContext ctx;
  tsl::testing::SpoolRows(&in, &spool, &ctx);
  // The page index starts at 0 and has to be set before the load.
  ctx.page = page;
  GifFrameRead r;
  r.rc = glib::LoadGIFPixmapData(&ctx);
  if (r.rc == glib::kRCOK) {
    const std::vector<uint8_t> rows = tsl::testing::SpooledRows(&spool, ctx.bitmap);
    r.width = ctx.bitmap.width, r.height = ctx.bitmap.height;
    r.rgba = ToRgba(rows.data(), r.width, r.height, ctx.bitmap.GetRowBytes(), ctx.bitmap.format,
                    ctx.bitmap.palette);
  }
  return r;
}

TEST(formats_gif_png, GifSingleFramesFromTheTools) {
  TempDir dir;
  const std::string plain = dir.File("rose.gif");
  const std::string inter = dir.File("inter.gif");
  const std::string small = dir.File("small.gif");
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "gif:" + plain}).exit_code, 0);
  // gifsicle rewrites the file made one line above, so the interlaced version holds the same
  // picture with its rows stored in another order.
  ASSERT_EQ(RunProgram({OracleTool("gifsicle"), "--interlace", plain, "-o", inter}).exit_code, 0);
  // Four colours need just 2 bits per index, which exercises short LZW codes next to the larger
  // palettes of the other files.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-colors", "4", "gif:" + small}).exit_code,
            0);
  for (const std::string& path : {plain, inter, small}) {
    const GifFrameRead ours = LoadGifFrame(path, 0);
    ASSERT_EQ(ours.rc, glib::kRCOK) << path;
    const std::vector<Frame> pil = PillowFrames(path);
    ASSERT_EQ(pil.size(), 1u);
    EXPECT_EQ(ours.width, pil[0].width);
    EXPECT_EQ(CountDiffering(ours.rgba, pil[0].rgba, 0), 0u) << path;
  }
}

TEST(formats_gif_png, GifFromGifbuildDescription) {
  TempDir dir;
  // The description gives a 6 x 4 screen with black, red, green and blue as colours 0 to 3, a
  // comment before each image, and a second image of 3 x 2 placed at (1, 1).
  const std::string text =
      "screen width 6\nscreen height 4\nscreen colors 4\nscreen background 0\n"
      "pixel aspect byte 0\n\nscreen map\n\trgb 000 000 000 is 0\n\trgb 255 000 000 is 1\n"
      "\trgb 000 255 000 is 2\n\trgb 000 000 255 is 3\nend\n\ncomment\nfirst\nend\n\n"
      "image # 1\nimage left 0\nimage top 0\nimage bits 6 by 4\n012301\n123012\n230123\n"
      "301230\n\ncomment\nsecond\nend\n\nimage # 2\nimage left 1\nimage top 1\n"
      "image bits 3 by 2\n321\n012\n";
  WriteFile(dir.File("d.txt"), text);
  // gifbuild writes the GIF to standard output, so the bytes are kept both for the scan in memory
  // and as a file for the loader.
  const ProgramResult built = RunProgram({OracleTool("gifbuild"), dir.File("d.txt")});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const std::string path = dir.File("d.gif");
  WriteFile(path, built.out);
  std::string bytes = built.out;
  VMemStream in(bytes.data(), bytes.size());
  uint32_t largest = 0;
  bool compose = false;
  gen::basic_string<char> comment;
  // The scan returns the number of images and joins the comments in file order with nothing
  // between them, even though an image lies between the two.
  EXPECT_EQ(glib::ScanGIFFrames(&in, &largest, &compose, &comment, nullptr), 2);
  EXPECT_EQ(largest, 2u);
  EXPECT_TRUE(compose);  // the second frame is smaller than the screen
  EXPECT_STREQ(comment.c_str(), "firstsecond");
  const GifFrameRead second = LoadGifFrame(path, 1);
  ASSERT_EQ(second.rc, glib::kRCOK);
  // The pixmap loader gives the frame by itself, 3 wide, and not composed onto the 6 wide screen.
  // The expected bytes below need their explicit length of 12, as a string built from the literal
  // alone would end at the first zero byte.
  EXPECT_EQ(second.width, 3u);
  // "321": blue, green, red.
  EXPECT_EQ(second.rgba.substr(0, 12), std::string("\0\0\xff\xff\0\xff\0\xff\xff\0\0\xff", 12));
}

// A page written by the pixmap saver: gifsicle sees the frame, delay and loop, giftext the
// comment, Pillow the pixels.
TEST(formats_gif_png, GifWrittenByThePixmapSaver) {
  TempDir dir;
  const std::string path = dir.File("out.gif");
  const uint32_t w = 123;
  const uint32_t h = 45;
  // One byte per pixel and no padding, as the saver reads 8-bit rows from the stream. The values
  // use the whole range of 256 indices.
  std::vector<uint8_t> pixels(size_t{w} * h);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i * 7) ^ (i / w));
  VMemStream rows(pixels.data(), pixels.size());
  VStdioFileStream out;
  ASSERT_TRUE(out.Open(path.c_str(), "w+b"));
  glib::GIFSave options;
  options.animation = 1;
  // The delay is in milliseconds. GIF stores hundredths of a second, so 250 becomes 25, which
  // gifsicle prints as 0.25s.
  options.frame_delay = 250;
  glib::PixmapSaveContext ctx;
  ctx.bitmap.width = w;
  ctx.bitmap.height = h;
  ctx.bitmap.format = EFormat::kIndexed8;
  for (uint32_t i = 0; i < 256; ++i)
    ctx.bitmap.palette[i] = 0xFF000000u | (i * 0x00030507u);
  ctx.rows = &rows;
  ctx.output = &out;
  ctx.save = &options;
  ASSERT_EQ(glib::SaveGIFPixmapData(&ctx), glib::kRCOK);
  out.Close();
  const ProgramResult info = RunProgram({OracleTool("gifsicle"), "--info", path});
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_NE(info.out.find("1 image"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("loop forever"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("delay 0.25s"), std::string::npos) << info.out;
  const ProgramResult text = RunProgram({OracleTool("giftext"), "-e", path});
  // giftext dumps the comment sixteen bytes a line.
  EXPECT_NE(text.out.find("GIF89 comment"), std::string::npos) << text.out;
  // The searched text is exactly sixteen bytes long and so fills one line of the dump; a longer
  // one would be split by the line break.
  EXPECT_NE(text.out.find("Created by Norva"), std::string::npos) << text.out;
  const std::vector<Frame> pil = PillowFrames(path);
  ASSERT_EQ(pil.size(), 1u);
  // The expectation comes from the palette and the source indices, not from our decoder. Index 2
  // has the entry 0xFF060A0E and so must read back as 6, 10, 14, 255.
  std::string expected(size_t{w} * h * 4, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t e = ctx.bitmap.palette[pixels[i]];
    expected[4 * i] = static_cast<char>(e >> 16);
    expected[4 * i + 1] = static_cast<char>(e >> 8);
    expected[4 * i + 2] = static_cast<char>(e);
    expected[4 * i + 3] = '\xff';
  }
  EXPECT_EQ(CountDiffering(pil[0].rgba, expected, 0), 0u);
}

}  // namespace

#include "imaging/formats/gif/Gif.h"
#include "imaging/formats/png/Png.h"

namespace {

// Shows a loaded page as RGBA bytes, using the row size, format and palette held in its own
// header.
std::string PageRgba(const glib::IDEPage& page) {
  const glib::CoreBitmap& h = page.bitmap.header;
  return ToRgba(h.pixels, h.width, h.height, h.GetRowBytes(), h.format, h.palette);
}

// Marks the pages as owners of their pixels so that the memory goes with them. It just sets a
// flag, so the pixels can still be read afterwards.
void ReleasePages(glib::ImageDataExchange& data) {
  for (uint32_t i = 0; i < data.pages.Count(); ++i)
    data.pages.At(i)->bitmap.owns = 1;
}

// Composed pages equal ImageMagick's coalesced frames, alpha included.
TEST(formats_gif_png, GifAnimationsComposeLikeCoalesce) {
  TempDir dir;
  const std::string convert_anim = dir.File("convert.gif");
  // Four frames of different sizes. A dispose option holds for the images after it, so the flipped
  // one is cleared to the background and the negated one restores what was there before it. The
  // resize keeps proportions: 40x30 gives 40 x 26.
  ASSERT_EQ(RunProgram({OracleTool("convert"),
                        "-delay",
                        "20",
                        "rose:",
                        "-delay",
                        "35",
                        "(",
                        "rose:",
                        "-resize",
                        "40x30",
                        ")",
                        "-dispose",
                        "Background",
                        "(",
                        "rose:",
                        "-flip",
                        "-resize",
                        "20x10",
                        ")",
                        "-dispose",
                        "Previous",
                        "(",
                        "rose:",
                        "-negate",
                        "-resize",
                        "30x20",
                        ")",
                        "-loop",
                        "0",
                        "gif:" + convert_anim})
                .exit_code,
            0);
  const std::string optimised = dir.File("o3.gif");
  ASSERT_EQ(RunProgram({OracleTool("convert"),
                        "-delay",
                        "10",
                        "rose:",
                        "(",
                        "rose:",
                        "-fill",
                        "red",
                        "-draw",
                        "rectangle 10,10 30,20",
                        ")",
                        "(",
                        "rose:",
                        "-fill",
                        "none",
                        "-draw",
                        "rectangle 5,5 8,8",
                        "-transparent",
                        "white",
                        ")",
                        "-loop",
                        "0",
                        "gif:" + dir.File("raw.gif")})
                .exit_code,
            0);
  // At this level gifsicle stores just the changed parts of a frame and uses transparency for the
  // rest, so a reader that does not compose frames would show pieces.
  ASSERT_EQ(
      RunProgram({OracleTool("gifsicle"), "-O3", dir.File("raw.gif"), "-o", optimised}).exit_code,
      0);
  for (const std::string& path : {convert_anim, optimised}) {
    // ImageMagick replaces %d with the frame number and writes one file per frame. Both rounds use
    // the same names, so the second overwrites the first and the comparison has to happen inside
    // the loop.
    const std::string frames = dir.File("coalesced-%d.rgba");
    ASSERT_EQ(
        RunProgram({OracleTool("convert"), path, "-coalesce", "-depth", "8", "rgba:" + frames})
            .exit_code,
        0);
    glib::ImageDataExchange data;
    // The exchange is handed a pointer to this array, so it is declared in the same scope and
    // stays valid through the load.
    const uint8_t white[4] = {255, 255, 255, 255};
    data.backgroundColor = white;
    ASSERT_EQ(glib::LoadGIFImageData(path.c_str(), &data, nullptr), glib::kRCOK) << path;
    for (uint32_t i = 0; i < data.pages.Count(); ++i) {
      char name[64];
      std::snprintf(name, sizeof(name), "coalesced-%u.rgba", i);
      std::string theirs = ReadFile(dir.File(name));
      std::string ours = PageRgba(*data.pages.At(i));
      // Fully transparent pixels carry no colour: compare their alpha only.
      for (size_t p = 0; p + 3 < ours.size() && p + 3 < theirs.size(); p += 4) {
        // Both sides must be transparent. If just one is, the bytes stay as they are and the alpha
        // difference is counted.
        if (ours[p + 3] == 0 && theirs[p + 3] == 0) {
          // Three bytes are replaced by three zeros, so the length and the later offsets do not
          // change.
          ours.replace(p, 3, 3, '\0');
          theirs.replace(p, 3, 3, '\0');
        }
      }
      EXPECT_EQ(CountDiffering(ours, theirs, 0), 0u) << path << " frame " << i;
    }
    // The loop above follows our own page count, so without this check a load that gave too few
    // pages would pass unnoticed.
    EXPECT_GE(data.pages.Count(), 3u);
    ReleasePages(data);
  }
}

// Pages written as frames and as an animation: gifsicle lists the frames, delays, disposal,
// transparency and loop; Pillow's frames equal the pages.
TEST(formats_gif_png, GifWrittenAnimationsPassTheOracles) {
  TempDir dir;
  // The same pages are saved in two ways, and shared selects which one: separate full frames, or
  // an animation with cropping and merging of equal pages.
  for (bool shared : {false, true}) {
    glib::ImageDataExchange data;
    const uint32_t w = 40;
    const uint32_t h = 24;
    std::vector<std::vector<uint8_t>> buffers;
    for (int n = 0; n < 3; ++n) {
      std::vector<uint8_t> rgba(size_t{w} * h * 4);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
          // Bytes are blue, green, red, alpha. Blue has five steps across 40 columns and green
          // four steps down 24 rows, so a page has 20 colours, few enough for a GIF palette to
          // hold them exactly.
          p[0] = static_cast<uint8_t>(x / 8 * 50);
          p[1] = static_cast<uint8_t>(y / 6 * 60);
          p[2] = static_cast<uint8_t>(n * 80);
          // The left five columns of the second page are transparent, which is what makes gifsicle
          // report transparency below.
          p[3] = (n == 1 && x < 5) ? 0 : 255;
        }
      }
      if (n == 2)
        rgba = buffers[1];  // equal to the second page
      buffers.push_back(rgba);
    }
    for (int n = 0; n < 3; ++n) {
      auto* page =
          new glib::IDEPage(w, h, buffers[n].data(), nullptr, EFormat::kRgba32, 96, 96, false);
      // The delays are 200, 300 and 400 ms. When the third page is merged into the second, 300 +
      // 400 gives the 0.70s expected below.
      page->delay = 200 + n * 100;
      data.pages.Push(page);
    }
    glib::GIFSave options;
    options.writer_switch = shared ? 1 : 0;
    options.reserved_flag = shared ? 1 : 0;  // crop
    options.animation = 1;
    const std::string path = dir.File(shared ? "shared.gif" : "frames.gif");
    ASSERT_EQ(glib::SaveGIFImageData(path.c_str(), &data, &options), glib::kRCOK);
    const ProgramResult info = RunProgram({OracleTool("gifsicle"), "--info", path});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("loop forever"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("transparent"), std::string::npos) << info.out;
    if (shared) {
      // The third page equals the second: it is dropped and its delay joins the second's.
      EXPECT_NE(info.out.find("2 images"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("delay 0.70s"), std::string::npos) << info.out;
    } else {
      EXPECT_NE(info.out.find("3 images"), std::string::npos) << info.out;
      // Clearing to the background keeps the first page from showing through the transparent
      // columns of the second.
      EXPECT_NE(info.out.find("disposal background"), std::string::npos) << info.out;
    }
    const std::vector<Frame> pil = PillowFrames(path);
    // Two frames are the smaller of the two right answers, 2 when pages are merged and 3 when they
    // are not.
    ASSERT_GE(pil.size(), 2u);
    // The first frame: every colour kept (fewer than 256), opaque.
    std::string expected(size_t{w} * h * 4, '\0');
    // The source is blue first and Pillow's bytes are red first, so bytes 0 and 2 change places.
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      expected[4 * i] = static_cast<char>(buffers[0][4 * i + 2]);
      expected[4 * i + 1] = static_cast<char>(buffers[0][4 * i + 1]);
      expected[4 * i + 2] = static_cast<char>(buffers[0][4 * i]);
      expected[4 * i + 3] = '\xff';
    }
    EXPECT_EQ(CountDiffering(pil[0].rgba, expected, 0), 0u) << path;
    for (uint32_t i = 0; i < data.pages.Count(); ++i)
      data.pages.At(i)->bitmap.owns = 1;
  }
}

TEST(formats_gif_png, PngExportsRoundTrip) {
  TempDir dir;
  const std::string src = dir.File("rose.png");
  // The expression gives alpha 0 to columns 0 to 9 and full alpha to the rest, a hard edge that
  // the check of ten pixels below relies on.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-alpha", "set", "-channel", "A", "-fx",
                        "i<10?0:1", "+channel", "png:" + src})
                .exit_code,
            0);
  glib::ImageDataExchange data;
  ASSERT_EQ(glib::LoadPNGImageData(src.c_str(), &data, nullptr), glib::kRCOK);
  ASSERT_EQ(data.pages.Count(), 1u);
  EXPECT_EQ(data.pages.At(0)->bitmap.header.format, EFormat::kRgba32);
  // An RGBA page saved as 8-bit indexed with transparency from alpha.
  glib::PNGSave options;
  options.target = EFormat::kIndexed8;
  const std::string out = dir.File("indexed.png");
  ASSERT_EQ(glib::SavePNGImageData(out.c_str(), &data, &options), glib::kRCOK);
  const ProgramResult check = RunProgram({OracleTool("pngcheck"), "-v", out});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // An indexed PNG has no alpha in its pixels; transparency is kept per palette entry in this
  // chunk.
  EXPECT_NE(check.out.find("chunk tRNS"), std::string::npos) << check.out;
  const std::vector<Frame> pil = PillowFrames(out);
  ASSERT_EQ(pil.size(), 1u);
  // Each index carries the mean alpha of the pixels reduced to it: below 255 wherever a
  // transparent pixel went.
  size_t clear = 0;
  // Offset 4 * x + 3 is the alpha of column x in the top row, so this looks at the ten pixels that
  // were transparent in the source.
  for (uint32_t x = 0; x < 10; ++x)
    clear += uint8_t(pil[0].rgba[4 * x + 3]) < 255;
  EXPECT_EQ(clear, 10u);
  ReleasePages(data);

  // File information; thumbnails only with permission.
  glib::ImageInfo* info = nullptr;
  ASSERT_EQ(glib::GetPNGFileInfo(out.c_str(), &data, &info), glib::kRCOK);
  // From here on a failing ASSERT returns early, so the object handed out by the call is given an
  // owner first.
  std::unique_ptr<glib::ImageInfo> owned(info);
  // The call hands out the base type; the PNG details are reached by a checked cast, which gives
  // null if another kind of info came back.
  auto* png = dynamic_cast<glib::PNGInfo*>(info);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->width, 70);
  EXPECT_EQ(png->bitsPerPixel, 8);
  // No texts were set in the options, so the single entry is the one the saver adds itself.
  ASSERT_EQ(png->textKeys.Count(), 1u);
  EXPECT_STREQ(png->textKeys.At(0)->c_str(), "Software");
  glib::ImageInfo* none = nullptr;
  EXPECT_EQ(glib::GetPNGFileInfo(src.c_str() + 0, &data, &none), glib::kRCOK);
  delete none;
  const std::string not_png = dir.File("x.png");
  WriteFile(not_png, "GIF89a not a png");
  glib::ImageInfo* bad = nullptr;
  // The content decides, not the .png name. The info object is handed out even though the call
  // fails, so it has to be deleted here as well.
  EXPECT_EQ(glib::GetPNGFileInfo(not_png.c_str(), &data, &bad), glib::kBADI);
  EXPECT_NE(bad, nullptr);
  delete bad;
  glib::ImageDataExchange thumbs;
  // Without the fallback flag the loader does not scale down the full picture and reports a
  // missing thumbnail. The same exchange is then used again with the flag set.
  EXPECT_EQ(glib::LoadPNGImageThumbnail(src.c_str(), &thumbs, nullptr), glib::kTMIS);
  thumbs.thumbnailFallback = 1;
  thumbs.thumbWidth = 20;
  thumbs.thumbHeight = 20;
  ASSERT_EQ(glib::LoadPNGImageThumbnail(src.c_str(), &thumbs, nullptr), glib::kRCOK);
  EXPECT_EQ(thumbs.pages.At(0)->bitmap.header.width, 20);
  // Fitting 70 x 46 into 20 x 20 is limited by the width: 46 * 20 / 70 is 13.14, which gives 13.
  EXPECT_EQ(thumbs.pages.At(0)->bitmap.header.height, 13);
  ReleasePages(thumbs);
}

}  // namespace
