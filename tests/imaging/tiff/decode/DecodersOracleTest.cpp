// Strips that libtiff's tiffcp coded decode with our decoders to the samples of the
// uncompressed source; old-style JPEG streams rebuilt from split tables decode with djpeg to
// the pixels of the JPEG they came from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/decode/DecoderFactory.h"
#include "imaging/tiff/decode/OldJpegStream.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/imaging/tiff/decode/DecoderTestUtil.h"
#include "tests/imaging/tiff/decode/JpegTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using namespace tsl::testing;
using Bytes = std::vector<uint8_t>;

// Both sides are multiples of 16, so 2x2 subsampled JPEG blocks fit without padding, and a 1-bit
// row is exactly 8 bytes with no spare bits to differ.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// Rows are rounded up to whole bytes: 8-bit RGB gives 64 * 3 = 192. The ramps stay below 256: at
// most 63 + 94 + 80 = 237 for 8-bit RGB, and 127 + 94 = 221 for 16-bit gray, where i counts bytes
// and not samples.
Bytes Samples(uint32_t bits, uint32_t samples) {
  const uint32_t row = (kWidth * bits * samples + 7) / 8;
  Bytes data(size_t{row} * kHeight, 0);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t i = 0; i < row; ++i) {
      uint8_t& b = data[size_t{y} * row + i];
      if (bits == 1)  // a disc and a stripe
        for (int k = 0; k < 8; ++k) {
          // Coordinates are relative to the centre (32, 24), so the disc has a radius of about 17
          // pixels. The stripes fall on columns 0, 13, 26, 39 and 52.
          const int x = static_cast<int>(i * 8 + k) - 32;
          const int dy = static_cast<int>(y) - 24;
          if (x * x + dy * dy < 300 || (i * 8 + k) % 13 == 0)
            b |= static_cast<uint8_t>(0x80 >> k);
        }
      else  // smooth ramps without wrapping, kind to JPEG
        b = static_cast<uint8_t>(i / samples + y * 2 + (i % samples) * 40);
    }
  }
  return data;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion needs a function that returns void, which is why this helper has no result.
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct Decoded {
  ERetcode code;
  Bytes bytes;
};

// Decodes the first strip of a TIFF file as the reader would, through the factory.
Decoded DecodeFile(const Bytes& file, uint64_t expected) {
  FakeOwner owner(file);
  Parser& parser = owner.parser();
  // The last argument stands in for a missing tag: 1 for bits, samples and compression, 0 for the
  // others. The tags are filled before NewDecoder so that the decoder finds them in its owner.
  owner.tags.image_width = static_cast<int32_t>(parser.GetItemU64Or(0, 256, 0, 0));
  owner.tags.image_length = static_cast<int32_t>(parser.GetItemU64Or(0, 257, 0, 0));
  owner.tags.bits_per_sample = static_cast<uint32_t>(parser.GetItemU64Or(0, 258, 0, 1));
  owner.tags.samples_per_pixel = static_cast<uint32_t>(parser.GetItemU64Or(0, 277, 0, 1));
  owner.tags.compression = static_cast<uint32_t>(parser.GetItemU64Or(0, 259, 0, 1));
  owner.tags.photometric = static_cast<uint32_t>(parser.GetItemU64Or(0, 262, 0, 0));
  // Declared after the owner, so it is destroyed first, while the owner it was given still exists.
  std::unique_ptr<BaseDecoder> decoder;
  Decoded result;
  result.code = NewDecoder(owner.tags.compression, owner, &decoder);
  if (!result.code.ok())
    return result;
  // Inspect runs before Setup, which DecodeToBuffer calls below.
  result.code = decoder->Inspect();
  if (!result.code.ok())
    return result;
  // Only value 0 of the strip arrays is read, so a file with several strips would yield just its
  // first rows.
  const uint64_t offset = parser.GetItemU64Or(0, 273, 0, 0);
  const uint64_t count = parser.GetItemU64Or(0, 279, 0, 0);
  // The iterators below must stay inside the file, so a strip that runs past its end is refused
  // first.
  if (offset + count > file.size()) {
    result.code = kBADI;
    return result;
  }
  const Bytes strip(file.begin() + offset, file.begin() + offset + count);
  DecodeResult r = DecodeToBuffer(*decoder, owner, strip, expected);
  result.code = r.code;
  result.bytes = r.bytes;
  // Decoders can return kRCOK after padding a short strip and only flag it in the owner. A
  // complete strip is expected here, so the flag becomes a failure.
  if (owner.truncated)
    result.code = kBADI;
  return result;
}

class DecodersOracle : public ::testing::Test {
 protected:
  // Writes the samples uncompressed, has tiffcp code them with `mode` in one strip and
  // returns the coded file.
  Bytes Coded(const Bytes& samples,
              uint16_t bits,
              uint16_t spp,
              uint16_t photometric,
              const std::string& mode) {
    const std::string plain = dir_.File("plain.tif");
    const std::string coded = dir_.File("coded.tif");
    WriteBytes(plain, WrapStrip(samples, kWidth, kHeight, bits, spp, 1, photometric));
    // Setting the rows per strip to the full height keeps the whole image in the one strip that
    // DecodeFile reads.
    const ProgramResult r =
        RunProgram({OracleTool("tiffcp"), "-c", mode, "-r", std::to_string(kHeight), plain, coded});
    EXPECT_EQ(r.exit_code, 0) << mode << ": " << r.err;
    return ReadBytes(coded);
  }
  TempDir dir_;
};

TEST_F(DecodersOracle, LosslessStripsDecodeToTheSource) {
  struct Case {
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    const char* mode;
  };
  const Case cases[] = {
      {8, 3, 2, "lzw"}, {8, 3, 2, "zip"},  {8, 3, 2, "packbits"}, {8, 1, 1, "lzw"},
      {8, 1, 1, "zip"}, {16, 1, 1, "lzw"}, {1, 1, 0, "g3"},       {1, 1, 0, "g3:2d"},
      {1, 1, 0, "g4"},  {1, 1, 0, "jbig"}, {1, 1, 0, "packbits"}, {1, 1, 0, "lzw"},
  };
  for (const Case& c : cases) {
    const Bytes samples = Samples(c.bits, c.samples);
    const Bytes file = Coded(samples, c.bits, c.samples, c.photometric, c.mode);
    // The expected size is that of the source, so every byte is compared, padding included.
    const Decoded d = DecodeFile(file, samples.size());
    EXPECT_EQ(d.code, kRCOK) << c.mode << " " << c.bits << "x" << c.samples;
    EXPECT_TRUE(d.bytes == samples) << c.mode << " " << c.bits << "x" << c.samples;
  }
}

TEST_F(DecodersOracle, JpegStripsDecodeCloseToTheSource) {
  const Bytes rgb = Samples(8, 3);
  // By default tiffcp stores colour JPEG as YCbCr; with "r" it stores RGB. Both must come out in
  // the same channel order.
  for (const char* mode : {"jpeg:90", "jpeg:r:90"}) {
    const Bytes file = Coded(rgb, 8, 3, 2, mode);
    const Decoded d = DecodeFile(file, rgb.size());
    // Fatal, because the loop below indexes d.bytes, which may be empty after a failure.
    ASSERT_EQ(d.code, kRCOK) << mode;
    // The decoder delivers blue first.
    uint64_t total = 0;
    // Decoded byte p + 0 is compared with source byte p + 2, and p + 2 with p + 0; green stays in
    // place.
    for (size_t p = 0; p < rgb.size(); p += 3) {
      for (int c = 0; c < 3; ++c)
        total += static_cast<uint64_t>(std::abs(int(d.bytes[p + c]) - int(rgb[p + 2 - c])));
    }
    // The coding is lossy, so the mean error is bounded instead: over 64 * 48 * 3 = 9216 samples
    // the differences must add up to less than 27648.
    EXPECT_LT(double(total) / double(rgb.size()), 3.0) << mode;
  }
  const Bytes gray = Samples(8, 1);
  const Decoded d = DecodeFile(Coded(gray, 8, 1, 1, "jpeg:90"), gray.size());
  ASSERT_EQ(d.code, kRCOK);
  uint64_t total = 0;
  // With one sample per pixel there is no channel order to swap.
  for (size_t i = 0; i < gray.size(); ++i)
    total += static_cast<uint64_t>(std::abs(int(d.bytes[i]) - int(gray[i])));
  EXPECT_LT(double(total) / double(gray.size()), 3.0);
}

// Splits a JPEG into its tables and entropy data, lists the tables in a file by offset (table
// i for component i, as the old style wants), rebuilds the stream and compares what djpeg
// makes of the rebuilt and of the original stream.
TEST_F(DecodersOracle, RebuiltOldStyleStreamsDecodeWithDjpeg) {
  const std::string source = dir_.File("source.pnm");
  for (int components : {1, 3}) {
    const Bytes samples = Samples(8, static_cast<uint32_t>(components));
    Bytes pnm;
    // For colour the header reads "P6 64 48 255" and a single newline, after which the raw samples
    // start at once.
    const std::string head = std::string(components == 1 ? "P5" : "P6") + " " +
                             std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    pnm.assign(head.begin(), head.end());
    pnm.insert(pnm.end(), samples.begin(), samples.end());
    WriteBytes(source, pnm);
    std::vector<std::string> cjpeg = {
        OracleTool("cjpeg"),     "-baseline", "-sample", "2x2,1x1,1x1", "-outfile",
        dir_.File("source.jpg"), source};
    ASSERT_EQ(RunProgram(cjpeg).exit_code, 0);
    const Bytes jpeg = ReadBytes(dir_.File("source.jpg"));
    const JpegPieces pieces = SplitJpeg(jpeg);
    ASSERT_FALSE(pieces.entropy.empty());

    TiffBuilder builder(false, false);
    OldJpegTables tables;
    for (int i = 0; i < components; ++i) {
      // A JPEG can have fewer tables than components, so the last one is reused: with two tables,
      // component 2 takes min(2, 1) = 1. It is appended again, giving each component an offset of
      // its own.
      const size_t table = std::min<size_t>(i, pieces.q_values.size() - 1);
      tables.q_tables.push_back(builder.Append(pieces.q_values[table]));
      for (int ac = 0; ac < 2; ++ac) {
        // List 0 holds the DC tables and list 1 the AC tables.
        const auto& list = pieces.huffman[ac];
        const uint64_t at = builder.Append(list[std::min<size_t>(i, list.size() - 1)]);
        (ac != 0 ? tables.ac_tables : tables.dc_tables).push_back(at);
      }
    }
    tables.sampling = 0x22;  // as cjpeg was told
    tables.samples_per_pixel = static_cast<uint32_t>(components);
    tables.width = kWidth;
    tables.height = kHeight;
    // Opened only after the last Append, since growing the vector can move its bytes.
    VMemStream file(builder.bytes.data(), builder.bytes.size());
    Bytes sos;
    Bytes rebuilt;
    ASSERT_EQ(BuildOldJpegStream(&file, 0, tables, pieces.entropy, &sos, &rebuilt), kRCOK);
    WriteBytes(dir_.File("rebuilt.jpg"), rebuilt);

    // Both streams go through the same djpeg, so the JPEG loss is equal on both sides and the
    // pixels can be compared exactly.
    const ProgramResult want = RunProgram({OracleTool("djpeg"), "-pnm", dir_.File("source.jpg")});
    const ProgramResult got = RunProgram({OracleTool("djpeg"), "-pnm", dir_.File("rebuilt.jpg")});
    ASSERT_EQ(got.exit_code, 0) << got.err;
    // Any message from djpeg fails the test, even when it exits with 0.
    EXPECT_TRUE(got.err.empty()) << got.err;
    EXPECT_TRUE(got.out == want.out) << components;
  }
}

}  // namespace
}  // namespace glib::Libtiff
