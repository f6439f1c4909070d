// Files of the TIFF writer judged by libtiff's tools, tifffile and Pillow: every compression
// on the page types it serves reads back to the pixels written; layouts, BigTIFF and
// appending as the reference tools see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "imaging/base/VStdioFileStream.h"
#include "imaging/tiff/write/Writer.h"
#include "tests/imaging/tiff/write/WriterTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using namespace tsl::testing;

// Writes TIFF files with the Writer, directly or through imgtool, and lets outside programs say
// whether they are right. The main test crosses kCodecs with kTargets: Spec turns each pair into a
// PageSpec, Pixels fills it, and the compressed file is compared with an uncompressed one of the
// same pixels after both went through tiffcp. Further tests cover lossy JPEG by closeness,
// old-style JPEG strips one by one, the directory as tiffdump prints it, and BigTIFF and
// appending. The last test runs imgtool's two ways of saving and looks for the chosen options in
// tiffinfo's output.
struct Target {
  const char* name;
  uint32_t bits;
  uint32_t samples;
  uint32_t photometric;
  uint32_t extra;
};

// The numbers are TIFF's own: photometric 1 is grey with 0 as black, 2 RGB, 3 palette, 5 separated
// inks. The last column goes into ExtraSamples, where 1 means premultiplied alpha.
const Target kTargets[] = {
    {"gray1", 1, 1, 1, 0},  {"indexed4", 4, 1, 3, 0}, {"indexed8", 8, 1, 3, 0},
    {"gray8", 8, 1, 1, 0},  {"rgb24", 8, 3, 2, 0},    {"rgb48", 16, 3, 2, 0},
    {"rgba32", 8, 4, 2, 1}, {"rgba64", 16, 4, 2, 1},  {"cmyk32", 8, 4, 5, 0},
};

struct Codec {
  const char* name;
  uint32_t compression;
  uint32_t predictor;
  // The fax coders and JBIG are run on one-bit, one-sample pages only; the test skips their other
  // pairs.
  bool bilevel_only;
};

// g3 and g3_2d have the same numbers; Spec tells them apart by name, so renaming g3_2d would
// quietly turn it into a second g3.
const Codec kCodecs[] = {
    {"none", 1, 1, false},      {"packbits", 32773, 1, false},
    {"lzw", 5, 1, false},       {"lzw2", 5, 2, false},
    {"deflate", 8, 1, false},   {"deflate2", 8, 2, false},
    {"adobe", 32946, 2, false}, {"mh", 2, 1, true},
    {"g3", 3, 1, true},         {"g3_2d", 3, 1, true},
    {"g4", 4, 1, true},         {"jbig", 34661, 1, true},
};

// Pixels with runs, edges and noise, so that every coder has work.
std::vector<uint8_t> Pixels(const PageSpec& spec) {
  // Rows are padded to whole bytes: 61 pixels of 1 bit take 8 bytes, 61 of 4 bits take 31.
  const size_t row = (size_t{spec.width} * spec.bits_per_sample * spec.samples + 7) / 8;
  std::vector<uint8_t> p(row * spec.height);
  // The fixed seed gives the same pixels on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < spec.height; ++y) {
    for (size_t x = 0; x < row; ++x) {
      // The product wraps at 32 bits, as unsigned arithmetic allows. The noise is taken from bits
      // 16 to 23, since the low bits of such a generator repeat quickly.
      seed = seed * 1103515245 + 12345;
      // The base pattern holds a value for 5 bytes and 3 rows, which gives the coders both runs
      // and edges.
      uint8_t v = static_cast<uint8_t>((x / 5 + y / 3) * 37);
      // Rows 7 to 13 and 28 to 34 become noise.
      if ((y / 7) % 3 == 1)
        v = static_cast<uint8_t>(seed >> 16);
      // Bytes 18 to 26, 54 to 62 and so on turn to 0xFF, over the noise as well. Rows of 18 bytes
      // or less have no such band.
      if ((x / 9) % 4 == 2)
        v = 0xFF;
      p[y * row + x] = v;
    }
  }
  return p;
}

PageSpec Spec(const Target& t, const Codec& c) {
  PageSpec spec;
  // An odd width leaves unused bits at the end of 1-bit and 4-bit rows, 3 and 4 of them, so row
  // padding is tested too. The 37 rows make strips of 16, 16 and 5.
  spec.width = 61;
  spec.height = 37;
  spec.bits_per_sample = t.bits;
  spec.samples = t.samples;
  spec.photometric = t.photometric;
  spec.extra_samples = t.extra;
  spec.compression = c.compression;
  // Differencing is kept to 8-bit and 16-bit samples that are not palette indices. For the others
  // lzw2 falls back to predictor 1 and writes the same as lzw.
  spec.predictor = (t.bits == 8 || t.bits == 16) && t.photometric != 3 ? c.predictor : 1;
  // Three strips; libtiff's JBIG reader takes one only.
  spec.rows_per_strip = c.compression == 34661 ? 0 : 16;
  spec.resolution = 200;
  // Bit 0 of T4Options selects two-dimensional coding.
  if (std::string(c.name) == "g3_2d")
    spec.t4_options = 1;
  if (t.photometric == 3) {
    // A colormap has 2^bits entries for each of three colours: 48 numbers at 4 bits, 768 at 8. The
    // cast wraps large products, so the entries are spread over the 16-bit range.
    const uint32_t n = 1u << t.bits;
    for (uint32_t i = 0; i < 3 * n; ++i)
      spec.colormap.push_back(static_cast<uint16_t>(i * 997));
  }
  return spec;
}

class WriterOracle : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(WriterOracle, EveryCompressionReadsBackThroughLibtiff) {
  std::vector<std::string> pairs;
  for (const Codec& c : kCodecs) {
    for (const Target& t : kTargets) {
      if (c.bilevel_only && t.bits * t.samples != 1)
        continue;
      const PageSpec spec = Spec(t, c);
      const std::vector<uint8_t> pixels = Pixels(spec);
      const std::string base = std::string(c.name) + "_" + t.name;
      const std::string ours = dir_.File(base + ".tif");
      ASSERT_TRUE(WriteFile(ours, spec, pixels).ok()) << base;
      // The reference differs in its coding only, so a difference in pixels points at the coder or
      // predictor under test.
      PageSpec plain = spec;
      plain.compression = 1;
      plain.predictor = 1;
      plain.t4_options = 0;
      const std::string ref = dir_.File(base + "_ref.tif");
      ASSERT_TRUE(WriteFile(ref, plain, pixels).ok()) << base;

      // With -D tiffinfo also reads the image data, so strips that do not decode show up here and
      // not only in the tags.
      ProgramResult info = RunProgram({OracleTool("tiffinfo"), "-D", ours});
      EXPECT_EQ(info.exit_code, 0) << base << info.err;
      // The missing first letter lets this match both "Error" and "error".
      EXPECT_EQ(info.err.find("rror"), std::string::npos) << base << info.err;
      const std::string copy = dir_.File(base + "_copy.tif");
      ProgramResult cp = RunProgram({OracleTool("tiffcp"), "-c", "none", ours, copy});
      ASSERT_EQ(cp.exit_code, 0) << base << cp.err;
      // Both sides pass through tiffcp, which adds tags of its own (Orientation).
      const std::string ref_copy = dir_.File(base + "_refcopy.tif");
      ASSERT_EQ(RunProgram({OracleTool("tiffcp"), "-c", "none", ref, ref_copy}).exit_code, 0);
      // JBIG keeps this system's polarity: a JBIG 1 is black, which libtiff hands out as is.
      if (c.compression != 34661) {
        ProgramResult cmp = RunProgram({OracleTool("tiffcmp"), ref_copy, copy});
        EXPECT_EQ(cmp.out, "") << base;
        EXPECT_EQ(cmp.exit_code, 0) << base << cmp.err;
      }
      // The script splits its input at white space and then at '|', so the paths must contain
      // neither.
      std::string pair = ours;
      pair.append("|").append(copy).append("|").append(ref).append("|");
      pair.append(c.compression == 34661 ? "invert" : "same");
      pairs.push_back(std::move(pair));
    }
  }
  // tifffile reads our structure and, on the uncompressed copies (Debian's tifffile has no
  // codecs), finds the reference's pixels; Pillow decodes what it supports.
  std::string list;
  for (const std::string& p : pairs)
    list += p + "\n";
  // The shape is read from our file, the pixels from the two uncompressed files. For pages that
  // tifffile cannot decode, the continue skips the Pillow check as well.
  const std::string script = R"(
import sys, numpy, tifffile
from PIL import Image
bad = []
for line in sys.stdin.read().split():
    ours, copy, ref, mode = line.split('|')
    with tifffile.TiffFile(ours) as t:
        shape = t.pages[0].shape
    try:
        a = tifffile.imread(copy)
        b = tifffile.imread(ref)
    except NotImplementedError:
        continue  # 4-bit samples need codecs Debian's tifffile lacks; tiffcmp judged them
    if shape != b.shape:
        bad.append(ours + ' shape ' + str(shape))
    if mode == 'invert':
        a = numpy.logical_not(a)
    if a.shape != b.shape or not numpy.array_equal(a, b):
        bad.append(ours + ' tifffile differs')
    # Pillow has no 48- and 64-bit RGB modes and no JBIG decoder.
    if not ('rgb48' in ours or 'rgba64' in ours or 'jbig' in ours):
        try:
            Image.open(ours).load()
        except Exception as e:
            bad.append(ours + ' pillow: ' + str(e))
print('\n'.join(bad))
)";
  ProgramResult py = RunProgram({OraclePython(), "-c", script}, list);
  EXPECT_EQ(py.exit_code, 0) << py.err;
  // Joining an empty list still prints one newline, so a lone newline means that no file was
  // reported.
  EXPECT_EQ(py.out, "\n") << py.out;
}

TEST_F(WriterOracle, JpegPagesDecodeCloseToTheSource) {
  // Compression 7, YCbCr and grey, against tiff2rgba; PSNR above a fixed floor.
  for (uint32_t samples : {1u, 3u}) {
    // The pixels handed over are the same for both files; the reference calls them RGB, so for
    // three samples the writer has to do the change to YCbCr itself.
    PageSpec spec;
    spec.width = 96;
    spec.height = 80;
    spec.samples = samples;
    spec.photometric = samples == 3 ? 6 : 1;
    spec.compression = 7;
    // 80 rows give strips of 64 and 16, both whole numbers of 16-row JPEG blocks.
    spec.rows_per_strip = 64;
    std::vector<uint8_t> pixels(size_t{spec.width} * spec.height * samples);
    for (uint32_t y = 0; y < spec.height; ++y)
      for (uint32_t x = 0; x < spec.width * samples; ++x)
        pixels[y * spec.width * samples + x] = static_cast<uint8_t>(x * 2 + y);
    const std::string ours = dir_.File("jpeg.tif");
    ASSERT_TRUE(WriteFile(ours, spec, pixels).ok());
    PageSpec plain = spec;
    plain.compression = 1;
    plain.photometric = samples == 3 ? 2 : 1;
    const std::string ref = dir_.File("plain.tif");
    ASSERT_TRUE(WriteFile(ref, plain, pixels).ok());
    ProgramResult info = RunProgram({OracleTool("tiffinfo"), "-D", ours});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // Both files go through the same conversion to RGBA, so compare sees two images of one kind
    // and only the coding loss is left.
    ASSERT_EQ(RunProgram({OracleTool("tiff2rgba"), ours, dir_.File("a.tif")}).exit_code, 0);
    ASSERT_EQ(RunProgram({OracleTool("tiff2rgba"), ref, dir_.File("b.tif")}).exit_code, 0);
    ProgramResult psnr = RunProgram({OracleTool("compare-im6.q16"), "-metric", "PSNR",
                                     dir_.File("a.tif"), dir_.File("b.tif"), "null:"});
    // compare prints its metric on standard error. Its exit code is not checked, because it also
    // reports images that merely differ; without a number atof gives 0 and the test fails.
    EXPECT_GT(std::atof(psnr.err.c_str()), 30.0) << psnr.err;
  }
}

TEST_F(WriterOracle, OldStyleJpegStripsAreWholeStreams) {
  PageSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.samples = 3;
  spec.photometric = 6;
  spec.compression = 6;
  // 30 rows give two strips, of 16 and 14 rows.
  spec.rows_per_strip = 16;
  const std::vector<uint8_t> pixels = Pixels(spec);
  const std::string ours = dir_.File("ojpeg.tif");
  ASSERT_TRUE(WriteFile(ours, spec, pixels).ok());
  const std::string bytes = ReadFile(ours);
  ProgramResult dump = RunProgram({OracleTool("tiffdump"), ours});
  ASSERT_EQ(dump.exit_code, 0);
  // Cut the strips by the offsets and counts our own directory gives and decode each.
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> counts;
  // tiffdump prints the values of a tag between angle brackets, separated by blanks.
  for (const char* tag : {"StripOffsets (273)", "StripByteCounts (279)"}) {
    const size_t at = dump.out.find(tag);
    ASSERT_NE(at, std::string::npos);
    const size_t open = dump.out.find('<', at);
    const size_t close = dump.out.find('>', open);
    std::string values = dump.out.substr(open + 1, close - open - 1);
    // The sixth letter tells the two apart: "StripO" or "StripB".
    auto& out = tag[5] == 'O' ? offsets : counts;
    for (char* p = values.data(); *p != 0;) {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(p, &end, 10);
      // strtoull leaves end at p when it finds no more digits, and the loop would not finish
      // without this break.
      if (end == p)
        break;
      out.push_back(v);
      p = end;
    }
  }
  ASSERT_EQ(offsets.size(), 2u);
  ASSERT_EQ(counts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string strip = dir_.File("strip.jpg");
    // Each strip goes to djpeg by itself, so it must bring its own tables and headers; a strip
    // that leaned on the first one or on the directory would fail.
    WriteFile(strip, bytes.substr(offsets[i], counts[i]));
    ProgramResult d = RunProgram({OracleTool("djpeg"), "-pnm", strip});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    // The PNM header gives width and height, so the last strip must claim its real 14 rows and not
    // the full 16.
    EXPECT_NE(d.out.find(i == 0 ? "40 16" : "40 14"), std::string::npos);
  }
}

TEST_F(WriterOracle, LayoutAsTiffdumpShowsIt) {
  PageSpec spec;
  spec.width = 50;
  spec.height = 30;
  // 30 rows at 10 to a strip make the count of 3 that is looked for in StripOffsets below.
  spec.rows_per_strip = 10;
  // A fraction shows that the resolution is not rounded to a whole number on its way into the
  // file.
  spec.resolution = 72.5;
  const std::string ours = dir_.File("layout.tif");
  ASSERT_TRUE(WriteFile(ours, spec, Pixels(spec)).ok());
  ProgramResult dump = RunProgram({OracleTool("tiffdump"), ours});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  // Tags in ascending order.
  std::vector<int> tags;
  // Starts at the end of the "Directory 0" line, so nothing in the heading is taken for a tag.
  const size_t first = dump.out.find('\n', dump.out.find("Directory 0"));
  // Each line reads like "BitsPerSample (258) SHORT (3) 1<8>". The first " (" comes before the tag
  // number; going on from the next newline steps over the second, which holds the type.
  for (size_t at = dump.out.find(" (", first); at != std::string::npos;
       at = dump.out.find('\n', at)) {
    at = dump.out.find(" (", at);
    if (at == std::string::npos)
      break;
    // Skips the blank and the bracket; atoi stops at the closing one.
    tags.push_back(std::atoi(dump.out.c_str() + at + 2));
  }
  ASSERT_FALSE(tags.empty());
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end())) << dump.out;
  EXPECT_NE(dump.out.find("BitsPerSample (258) SHORT (3) 1<8>"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("Compression (259) SHORT (3) 1<1>"), std::string::npos);
  EXPECT_NE(dump.out.find("StripOffsets (273) LONG (4) 3<"), std::string::npos);
  // One strip: offsets inline.
  PageSpec one = spec;
  // Zero rows per strip asks for the whole page in a single strip.
  one.rows_per_strip = 0;
  ASSERT_TRUE(WriteFile(dir_.File("one.tif"), one, Pixels(one)).ok());
  ProgramResult d1 = RunProgram({OracleTool("tiffdump"), dir_.File("one.tif")});
  EXPECT_NE(d1.out.find("StripOffsets (273) LONG (4) 1<"), std::string::npos) << d1.out;
  ProgramResult info = RunProgram({OracleTool("tiffinfo"), ours});
  EXPECT_NE(info.out.find("Resolution: 72.5, 72.5"), std::string::npos) << info.out;
}

TEST_F(WriterOracle, BigTiffAndAppendingToLibtiffFiles) {
  PageSpec spec;
  spec.width = 33;
  spec.height = 20;
  spec.samples = 3;
  spec.photometric = 2;
  spec.compression = 5;
  // 20 rows give strips of 8, 8 and 4, so the BigTIFF directory has more than one offset to hold.
  spec.rows_per_strip = 8;
  const std::vector<uint8_t> pixels = Pixels(spec);
  for (bool little : {true, false}) {
    const std::string big = dir_.File(little ? "big_ii.tif" : "big_mm.tif");
    ASSERT_TRUE(WriteFile(big, spec, pixels, little, true).ok());
    ProgramResult info = RunProgram({OracleTool("tiffinfo"), "-D", big});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // Stricter than the exit code: a mere warning from libtiff fails the test too.
    EXPECT_EQ(info.err, "");
    const std::string copy = dir_.File("big_copy.tif");
    ASSERT_EQ(RunProgram({OracleTool("tiffcp"), "-c", "none", big, copy}).exit_code, 0);
    const std::string ref = dir_.File("big_ref.tif");
    PageSpec plain = spec;
    plain.compression = 1;
    ASSERT_TRUE(WriteFile(ref, plain, pixels).ok());
    const char* const same_pixels =
        "import sys,numpy,tifffile; t=tifffile.TiffFile(sys.argv[1]); "
        "print(t.is_bigtiff, t.pages[0].shape, "
        "numpy.array_equal(tifffile.imread(sys.argv[2]), tifffile.imread(sys.argv[3])))";
    ProgramResult py = RunProgram({OraclePython(), "-c", same_pixels, big, copy, ref});
    // tifffile gives rows before columns, hence 20, 33 and then the 3 samples.
    EXPECT_EQ(py.out, "True (20, 33, 3) True\n") << py.err;
  }
  // Append to libtiff's II and MM files and to our own; old bytes stay.
  const std::string source = dir_.File("src.tif");
  ASSERT_TRUE(WriteFile(source, spec, pixels).ok());
  // -L and -B make tiffcp write the target little-endian or big-endian; the empty string stands
  // for a plain copy of our own file.
  for (const char* order : {"-L", "-B", ""}) {
    const std::string target = dir_.File(std::string("append") + order + ".tif");
    if (order[0] != 0) {
      ASSERT_EQ(RunProgram({OracleTool("tiffcp"), order, source, target}).exit_code, 0);
    } else {
      WriteFile(target, ReadFile(source));
    }
    const std::string before = ReadFile(target);
    // The file is opened anew for each page, so the second append has to find the end of the chain
    // that the first one extended.
    for (int page = 0; page < 2; ++page) {
      VStdioFileStream file;
      // "r+b" keeps the contents and allows changes in place; "wb" would empty the file.
      ASSERT_TRUE(file.Open(target.c_str(), "r+b"));
      // The same arguments are used for the MM target, although they ask for little-endian: an
      // appended page has to take the byte order of the file it joins.
      glib::Libtiff::Writer writer(nullptr, &file, true, true, false, false, nullptr);
      ASSERT_TRUE(writer.Open());
      ASSERT_TRUE(WritePage(writer, spec, pixels).ok());
      file.Close();
    }
    const std::string after = ReadFile(target);
    ProgramResult info = RunProgram({OracleTool("tiffinfo"), target});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    size_t pages = 0;
    for (size_t at = info.out.find("TIFF Directory at offset"); at != std::string::npos;
         at = info.out.find("TIFF Directory at offset", at + 1)) {
      ++pages;
    }
    // One page was there and two were added.
    EXPECT_EQ(pages, 3u) << order << info.out;
    // Apart from the old last link, the old bytes are unchanged.
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i)
      differing += before[i] != after[i];
    // A classic TIFF links its directories with a 32-bit offset. Appending replaces the zero that
    // ended the chain, which touches four bytes at most.
    EXPECT_LE(differing, 4u) << order;
    // Copying decodes each page, so the old strips as well as the new ones must still be readable.
    ProgramResult copy =
        RunProgram({OracleTool("tiffcp"), "-c", "none", target, dir_.File("copy.tif")});
    EXPECT_EQ(copy.exit_code, 0) << copy.err;
  }
}

}  // namespace

namespace {

// imgtool tiff-save drives the registry's TIFF saver with the save options.
TEST(ImgtoolTiffSave, OptionsAndAppendedPages) {
  TempDir dir;
  // Three bytes per pixel without row padding, 120 bytes to a row; the i / 120 term shifts the
  // pattern a little from row to row.
  std::string raw(size_t{40} * 30 * 3, '\0');
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<char>(i * 13 + i / 120);
  WriteFile(dir.File("page.raw"), raw);
  const std::string out = dir.File("job.tif");
  struct Page {
    std::vector<std::string> options;
  } pages[] = {
      {{"--compression", "8", "--level", "9", "--rows", "7", "--dpi", "300", "--mm"}},
      {{"--compression", "4", "--fill-order", "2", "--append"}},
      {{"--compression", "32773", "--cmyk", "--target", "32", "--append"}},
  };
  for (const Page& page : pages) {
    std::vector<std::string> argv = {tsl::testing::BuiltFile("imgtool"),
                                     "tiff-save",
                                     dir.File("page.raw"),
                                     out,
                                     "--width",
                                     "40",
                                     "--height",
                                     "30",
                                     "--format",
                                     "24"};
    // The options come after the arguments common to the three runs, so an entry lists only what
    // sets its page apart.
    argv.insert(argv.end(), page.options.begin(), page.options.end());
    ProgramResult r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ProgramResult info = RunProgram({OracleTool("tiffinfo"), out});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  // The texts are looked for in the whole output, so this shows that some page has each property,
  // not which one.
  for (const char* expected :
       {"Compression Scheme: AdobeDeflate", "Rows/Strip: 7", "Resolution: 300, 300",
        "Compression Scheme: CCITT Group 4", "FillOrder: lsb-to-msb",
        "Compression Scheme: PackBits", "Photometric Interpretation: separated"}) {
    EXPECT_NE(info.out.find(expected), std::string::npos) << expected << "\n" << info.out;
  }
  // The first page was written big-endian; the appended ones follow the file.
  EXPECT_EQ(ReadFile(out).substr(0, 2), "MM");
  EXPECT_EQ(RunProgram({OracleTool("tiffcp"), "-c", "none", out, dir.File("c.tif")}).exit_code, 0);

  // imgtool save: image data through SaveTIFImageData with the --tiff options.
  const std::string bmp = dir.File("page.bmp");
  ASSERT_EQ(RunProgram({tsl::testing::BuiltFile("imgtool"), "raw2img", "--width", "40", "--height",
                        "30", "--format", "24", dir.File("page.raw"), bmp})
                .exit_code,
            0);
  const std::string saved = dir.File("saved.tif");
  // Here predictor=1 works as a switch: the file is expected to report horizontal differencing,
  // which TIFF itself stores as 2.
  ProgramResult s1 = RunProgram({tsl::testing::BuiltFile("imgtool"), "save", bmp, saved, "--tiff",
                                 "compression=5,predictor=1,bigtiff,thumbnail"});
  ASSERT_EQ(s1.exit_code, 0) << s1.err;
  // This run does not ask for bigtiff; the page joins the BigTIFF file that is already there.
  ProgramResult s2 = RunProgram({tsl::testing::BuiltFile("imgtool"), "save", bmp, saved, "--append",
                                 "--tiff", "compression=3,t4=1,fill-order=2"});
  ASSERT_EQ(s2.exit_code, 0) << s2.err;
  ProgramResult info2 = RunProgram({OracleTool("tiffinfo"), saved});
  EXPECT_EQ(info2.exit_code, 0) << info2.err;
  for (const char* expected :
       {"Compression Scheme: LZW", "Predictor: horizontal differencing", "reduced-resolution image",
        "Compression Scheme: CCITT Group 3", "Group 3 Options: 2-d encoding"}) {
    EXPECT_NE(info2.out.find(expected), std::string::npos) << expected << "\n" << info2.out;
  }
  // The version number after the byte order mark is 43, the character '+', against 42 in classic
  // TIFF. Finding it in the third byte also means that the file is little-endian.
  EXPECT_EQ(ReadFile(saved).substr(2, 1), "+");  // BigTIFF
}

}  // namespace
