// The JPEG strip decoder: shared tables (Compression 7), the old style rebuilt from tables or
// from an interchange block (Compression 6), what Inspect takes from the frame, and the bounds
// on blocks and tables.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Loader.h"
#include "imaging/tiff/decode/JPEGCodec.h"
#include "imaging/tiff/decode/OldJpegStream.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/imaging/tiff/decode/DecoderTestUtil.h"
#include "tests/imaging/tiff/decode/JpegTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::DecodeResult;
using tsl::testing::DecodeToBuffer;
using tsl::testing::DecodeToStream;
using tsl::testing::FakeOwner;
using tsl::testing::JpegPieces;
using tsl::testing::TiffBuilder;
using Bytes = std::vector<uint8_t>;

// The name is resolved below tiff/decode/ in the test data directory, so tests pass bare file
// names such as rgb.jpg.
Bytes Fixture(const char* name) {
  return tsl::testing::ReadBytes(tsl::testing::TestDataPath(std::string("tiff/decode/") + name));
}

// The pixels the JPEG codec gives for the whole file, packed rows.
Bytes Reference(const Bytes& jpeg) {
  // The loader reads from a private copy, which leaves the caller's const bytes alone and has to
  // live as long as the stream over it.
  Bytes copy = jpeg;
  VMemStream input(copy.data(), copy.size());
  Libjpeg::Loader loader(&input, Libjpeg::AllocateZeroedHeapRaster, Libjpeg::ReleaseHeapRaster);
  CoreBitmap header;
  header.bytes_per_line = 0;
  EXPECT_EQ(loader.DecodeImage(&header), kRCOK);
  // The raster comes from the heap allocator handed to the loader, so it is copied into a vector
  // first and then given back through the matching release function. Swapping these two steps
  // would read freed memory.
  Bytes pixels(header.pixels, header.pixels + header.GetImageBytes());
  Libjpeg::ReleaseHeapRaster(header.pixels);
  return pixels;
}

// Taking the second argument as Bytes lets callers pass a braced list such as {0xFF, 0xD9} as well
// as a segment from the splitter.
void Append(Bytes& to, const Bytes& more) {
  for (uint8_t b : more)
    to.push_back(b);
}

// The fixture is cut into a tables-only stream and a strip without tables, so the pixels can match
// the whole file only if the decoder joins both parts again.
TEST(JPEGCodecTest, SharedTablesAndStripDecodeLikeTheWholeFile) {
  const Bytes jpeg = Fixture("rgb.jpg");
  const JpegPieces pieces = tsl::testing::SplitJpeg(jpeg);
  // The shared tables form a small JPEG stream of their own: start marker, quantisation tables,
  // Huffman tables, end marker. Frame and scan headers stay out of it and go into the strip.
  Bytes tables = {0xFF, 0xD8};
  for (const Bytes& s : pieces.dqt)
    Append(tables, s);
  for (const Bytes& s : pieces.dht)
    Append(tables, s);
  Append(tables, {0xFF, 0xD9});
  Bytes strip = {0xFF, 0xD8};
  Append(strip, pieces.sof);
  Append(strip, pieces.sos);
  Append(strip, pieces.entropy);
  Append(strip, {0xFF, 0xD9});

  TiffBuilder builder(false, false);
  const uint64_t at = builder.Append(strip);
  // Width and length are given as 99 on purpose, while the frame says 24 by 16, so the checks
  // after Inspect can tell which source won. Tag 347 carries the tables as untyped bytes, so its
  // count is their size in bytes.
  builder.SetFirst(builder.AddIfd({{256, 3, 1, builder.U16({99})},
                                   {257, 3, 1, builder.U16({99})},
                                   {262, 3, 1, builder.U16({6})},
                                   {273, 4, 1, builder.U32({at})},
                                   {279, 4, 1, builder.U32({strip.size()})},
                                   {347, 7, tables.size(), tables}}));
  FakeOwner owner(builder.bytes);
  owner.tags.image_width = 99;
  owner.tags.image_length = 99;
  owner.tags.samples_per_pixel = 3;
  owner.tags.bits_per_sample = 8;
  owner.tags.compression = 7;
  owner.tags.photometric = 6;
  JPEGCodec decoder(owner);
  ASSERT_EQ(decoder.Inspect(), kRCOK);
  // The frame's size and the decoder's output format replace the directory's values.
  EXPECT_EQ(owner.tags.image_width, 24);
  EXPECT_EQ(owner.tags.image_length, 16);
  EXPECT_EQ(owner.tags.bits_per_sample, 8u);
  EXPECT_EQ(owner.tags.samples_per_pixel, 3u);
  // The parsed directory must change along with the owner's tags: entry 256 was written as 99 and
  // has to read back as 24, or later readers of the directory would still see the old width.
  EXPECT_EQ(owner.parser().GetItemU64Or(0, 256, 0, 0), 24u);
  const Bytes want = Reference(jpeg);
  ASSERT_EQ(want.size(), 24u * 16 * 3);
  // Both output paths run on the same decoder object, so the second pass also shows that a
  // finished strip leaves nothing behind that spoils the next one.
  for (bool stream : {false, true}) {
    DecodeResult r = stream ? DecodeToStream(decoder, owner, strip, want.size())
                            : DecodeToBuffer(decoder, owner, strip, want.size());
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, want);
  }
  EXPECT_FALSE(owner.truncated);
  // Entropy data that are not JPEG at all.
  EXPECT_EQ(DecodeToBuffer(decoder, owner, {1, 2, 3, 4}, want.size()).code, kBADI);
}

// An old-style file that lists only its tables; `YCbCrSubSampling` 1, 1.
Bytes OldStyleTablesFile(const JpegPieces& pieces, uint64_t* strip_at) {
  // Each piece is appended before the directory is built, because the entries need the offsets
  // that Append returns. Just the first quantisation, DC and AC table is stored, which is enough
  // for a one-component image; the caller gets the strip offset through the pointer.
  TiffBuilder builder(false, false);
  const uint64_t q = builder.Append(pieces.q_values[0]);
  const uint64_t dc = builder.Append(pieces.huffman[0][0]);
  const uint64_t ac = builder.Append(pieces.huffman[1][0]);
  *strip_at = builder.Append(pieces.entropy);
  builder.SetFirst(builder.AddIfd({{256, 3, 1, builder.U16({24})},
                                   {257, 3, 1, builder.U16({16})},
                                   {273, 4, 1, builder.U32({*strip_at})},
                                   {278, 3, 1, builder.U16({16})},
                                   {279, 4, 1, builder.U32({pieces.entropy.size()})},
                                   {519, 4, 1, builder.U32({q})},
                                   {520, 4, 1, builder.U32({dc})},
                                   {521, 4, 1, builder.U32({ac})},
                                   {530, 3, 2, builder.U16({1, 1})}}));
  return builder.bytes;
}

// The strip holds bare entropy data and the file has no JPEG headers, so frame, tables and scan
// header must all be made from the directory. The test looks at the rebuilt bytes first and then
// at the decoded pixels.
TEST(JPEGCodecTest, OldStyleTablesOnlyRebuildTheStream) {
  const Bytes jpeg = Fixture("gray.jpg");
  const JpegPieces pieces = tsl::testing::SplitJpeg(jpeg);
  uint64_t strip_at = 0;
  FakeOwner owner(OldStyleTablesFile(pieces, &strip_at));
  owner.tags.image_width = 24;
  owner.tags.image_length = 16;
  owner.tags.compression = 6;
  owner.tags.photometric = 1;
  owner.tags.bits_per_sample = 8;
  JPEGCodec decoder(owner);
  ASSERT_EQ(decoder.Inspect(), kRCOK);
  ASSERT_EQ(decoder.Setup(), kRCOK);

  Bytes sos;
  Bytes stream;
  // The rebuilt scan header ends with the full spectral range.
  VMemStream file(owner.file_bytes.data(), owner.file_bytes.size());
  // The same description is filled in by hand so that the stream builder can be called directly
  // and its output inspected. The table offsets are read back through the parser, so they are the
  // ones the file really lists.
  OldJpegTables listed;
  listed.q_tables = {owner.parser().GetItemU64Or(0, 519, 0, 0)};
  listed.dc_tables = {owner.parser().GetItemU64Or(0, 520, 0, 0)};
  listed.ac_tables = {owner.parser().GetItemU64Or(0, 521, 0, 0)};
  // One sampling factor in each half of the byte, matching the 1, 1 of the directory's subsampling
  // entry.
  listed.sampling = 0x11;
  listed.width = 24;
  listed.height = 16;
  ASSERT_EQ(BuildOldJpegStream(&file, 0, listed, pieces.entropy, &sos, &stream), kRCOK);
  // The stream ends with the entropy data and a two-byte end marker, so taking both off its size
  // gives the end of the scan header. The three bytes before that point are first coefficient 0,
  // last coefficient 63 and no successive approximation.
  const size_t scan_end = stream.size() - 2 - pieces.entropy.size();
  EXPECT_EQ(Bytes(stream.begin() + scan_end - 3, stream.begin() + scan_end),
            (Bytes{0x00, 0x3F, 0x00}));

  const Bytes want = Reference(jpeg);
  for (bool as_stream : {false, true}) {
    DecodeResult r = as_stream ? DecodeToStream(decoder, owner, pieces.entropy, want.size(), false)
                               : DecodeToBuffer(decoder, owner, pieces.entropy, want.size(), false);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, want);
  }
}

TEST(JPEGCodecTest, InterchangeBlockIsPatchedAndFinishedWithTheStrip) {
  const Bytes jpeg = Fixture("gray.jpg");
  const JpegPieces pieces = tsl::testing::SplitJpeg(jpeg);
  // The block: everything up to and with the scan header; the strip: the entropy data.
  Bytes block(jpeg.begin(), jpeg.end() - 2 - pieces.entropy.size());
  // No table offsets are listed here: tags 513 and 514 give the position and length of the block,
  // which has to supply the tables and both headers. The strip adds the entropy data that the
  // block stops short of.
  TiffBuilder builder(false, false);
  const uint64_t block_at = builder.Append(block);
  const uint64_t strip_at = builder.Append(pieces.entropy);
  builder.SetFirst(builder.AddIfd({{256, 3, 1, builder.U16({24})},
                                   {257, 3, 1, builder.U16({16})},
                                   {273, 4, 1, builder.U32({strip_at})},
                                   {279, 4, 1, builder.U32({pieces.entropy.size()})},
                                   {513, 4, 1, builder.U32({block_at})},
                                   {514, 4, 1, builder.U32({block.size()})}}));
  FakeOwner owner(builder.bytes);
  owner.tags.image_width = 24;
  owner.tags.image_length = 16;
  owner.tags.compression = 6;
  owner.tags.photometric = 1;
  JPEGCodec decoder(owner);
  ASSERT_EQ(decoder.Inspect(), kRCOK);
  DecodeResult r = DecodeToBuffer(decoder, owner, pieces.entropy, uint64_t{24} * 16);
  EXPECT_EQ(r.code, kRCOK);
  EXPECT_EQ(r.bytes, Reference(jpeg));
}

// Each case changes one offset or length so that a read would pass the end of a 100-byte file, and
// each must give a bad image code instead of a stream.
TEST(JPEGCodecTest, BlocksAndTablesOutsideTheFileAreRefused) {
  const Bytes jpeg = Fixture("gray.jpg");
  const JpegPieces pieces = tsl::testing::SplitJpeg(jpeg);
  Bytes file_bytes(100, 0);
  VMemStream file(file_bytes.data(), file_bytes.size());
  Bytes sos;
  Bytes out;
  OldJpegTables block;
  block.has_interchange = true;
  block.interchange_offset = 90;
  block.interchange_length = 0xFFFF;
  EXPECT_EQ(BuildOldJpegStream(&file, 0, block, pieces.entropy, &sos, &out), kBADI);
  // Offset plus length wraps here: 2^64 - 16 plus 32 gives 16, which looks as if it lay inside the
  // 100 bytes. A bounds check that simply adds the two would accept it.
  block.interchange_offset = 0xFFFFFFFFFFFFFFF0u;
  block.interchange_length = 0x20;
  EXPECT_EQ(BuildOldJpegStream(&file, 0, block, pieces.entropy, &sos, &out), kBADI);

  OldJpegTables tables;
  tables.width = 24;
  tables.height = 16;
  tables.q_tables = {50};  // 64 values from 50 pass the end
  EXPECT_EQ(BuildOldJpegStream(&file, 0, tables, pieces.entropy, &sos, &out), kBADI);
  // The quantisation table now fits, taking bytes 0 to 63, so the refusal has to come from the DC
  // table: its 16 counts starting at 99 would run to 115.
  tables.q_tables = {0};
  tables.dc_tables = {99};
  EXPECT_EQ(BuildOldJpegStream(&file, 0, tables, pieces.entropy, &sos, &out), kBADI);
  // Counts announcing more codes than the file holds.
  std::fill(file_bytes.begin(), file_bytes.begin() + 16, 0x10);
  // Sixteen counts of 16 announce 256 codes. The counts themselves fit at offset 0, but with the
  // codes the table would need 272 bytes of the 100.
  tables.dc_tables = {0};
  EXPECT_EQ(BuildOldJpegStream(&file, 0, tables, pieces.entropy, &sos, &out), kBADI);
}

TEST(JPEGCodecTest, LineCountIsPatchedOnlyInsideTheBlock) {
  // A block whose SOF0 marker is its last two bytes: nothing may be written after it.
  Bytes file_bytes = {0xFF, 0xD8, 0x00, 0x00, 0xFF, 0xC0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  VMemStream file(file_bytes.data(), file_bytes.size());
  OldJpegTables block;
  block.has_interchange = true;
  block.interchange_offset = 0;
  // The block covers the first six bytes and so ends right behind the marker. The 0xEE bytes lie
  // in the file but not in the block, and must not turn up in the output.
  block.interchange_length = 6;
  block.height = 0x1234;
  Bytes sos;
  Bytes out;
  ASSERT_EQ(BuildOldJpegStream(&file, 0, block, {1, 2}, &sos, &out), kRCOK);
  EXPECT_EQ(out, (Bytes{0xFF, 0xD8, 0x00, 0x00, 0xFF, 0xC0, 1, 2, 0xFF, 0xD9}));
  // With the line count inside, it is patched.
  block.interchange_length = 11;
  // The marker stands at 4, the segment length at 6 and the precision at 8, so the line count
  // takes bytes 9 and 10. Eleven is therefore the shortest block that holds all of it, and 0x1234
  // must appear there high byte first.
  ASSERT_EQ(BuildOldJpegStream(&file, 0, block, {}, &sos, &out), kRCOK);
  EXPECT_EQ(out[9], 0x12);
  EXPECT_EQ(out[10], 0x34);
}

// The directory has a width and nothing else: no strip offsets, no tables and no interchange
// block. Inspect has to report this itself, before a strip is ever decoded.
TEST(JPEGCodecTest, MissingStripsAndBlockAreBadImages) {
  TiffBuilder builder(false, false);
  builder.SetFirst(builder.AddIfd({{256, 3, 1, builder.U16({24})}}));
  FakeOwner owner(builder.bytes);
  owner.tags.compression = 6;
  JPEGCodec decoder(owner);
  EXPECT_EQ(decoder.Inspect(), kBADI);
}

}  // namespace
}  // namespace glib::Libtiff
