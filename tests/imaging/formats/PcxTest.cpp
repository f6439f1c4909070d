// PCX and DCX from hand-made files: run bytes, palettes and trailers, plane layouts, hostile
// headers and page tables, the run-length writer and DCX appends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/pcx/Pcx.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

// Overwrites two bytes in place, low byte first: 0x1234 becomes 34 12. The string must already
// reach past at + 1, and bits above the low 16 are dropped.
void P16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
// Grows the string by four bytes, low byte first, which is how the DCX tests build the magic
// number and the page table.
void Append32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>(v >> (8 * i)));
}

// A PCX header for width x height with the given planes, bits per plane and bytes per line.
std::string Header(int32_t w, int32_t h, uint32_t planes, uint32_t bits, uint32_t bpl) {
  // Bytes not set here stay zero, among them xmin and ymin, so the stored maximum is the size less
  // one: a width of 20 is stored as 19. The result is exactly 128 bytes; tests patch single fields
  // afterwards or append row data directly.
  std::string s(128, '\0');
  s[0] = 10;
  s[1] = 5;
  s[2] = 1;
  s[3] = static_cast<char>(bits);
  P16(s, 8, static_cast<uint32_t>(w - 1));
  P16(s, 10, static_cast<uint32_t>(h - 1));
  s[65] = static_cast<char>(planes);
  P16(s, 66, bpl);
  return s;
}

// The loaders take a path, so the bytes go through a file first. Each call overwrites the same
// file; results stay usable because Rgba carries its own bytes.
Rgba Load(glib::ERetcode (*fn)(const void*, glib::ImageDataExchange*, glib::ImageLoad*),
          const std::string& bytes,
          glib::ImageLoad* load = nullptr,
          uint32_t page = 0) {
  const std::string path = TempDir() + "/pcx_unit.bin";
  WriteFile(path, bytes);
  return LoadRgba(fn, path, load, page);
}

std::string Px(std::initializer_list<uint32_t> rgb) {  // 0xRRGGBB each, alpha 255
  std::string s;
  for (uint32_t v : rgb) {
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(0xFF));
  }
  return s;
}

TEST(PcxReader, RunBytesAndTrailers) {
  // 3 x 1, 8 bits: 0xC0 (count 0) is one copy, 0xC2 two copies.
  const std::string rows = std::string("\xC0\x01\xC2\x02", 4);
  // A marker byte and 256 RGB triples make 769 bytes. Entry i starts at 1 + 3 * i, so entry 1's
  // red is at 4 and entry 2's green at 1 + 6 + 1 = 8.
  std::string trailer(769, '\0');
  trailer[0] = 0x0A;  // 6-bit values, multiplied by 4
  trailer[4] = 63;    // entry 1 red
  trailer[8] = 10;    // entry 2 green
  Rgba r = Load(glib::LoadPCXImageData, Header(3, 1, 1, 8, 3) + rows + trailer);
  ASSERT_TRUE(r.rc.ok());
  // The row decodes to indices 1, 2, 2. Under marker 0x0A, 63 * 4 = 252 (0xFC) and 10 * 4 = 40
  // (0x28).
  EXPECT_EQ(r.bytes, Px({0xFC0000, 0x002800, 0x002800}));
  // With marker 0x0C the same bytes are full 8-bit values and are taken unscaled: 63 is 0x3F and
  // 10 is 0x0A.
  trailer[0] = 0x0C;
  r = Load(glib::LoadPCXImageData, Header(3, 1, 1, 8, 3) + rows + trailer);
  EXPECT_EQ(r.bytes, Px({0x3F0000, 0x000A00, 0x000A00}));
  // No marker, and a file too short for a trailer behind its data: gray ramps.
  trailer[0] = 0x55;
  r = Load(glib::LoadPCXImageData, Header(3, 1, 1, 8, 3) + rows + trailer);
  EXPECT_EQ(r.bytes, Px({0x010101, 0x020202, 0x020202}));
  r = Load(glib::LoadPCXImageData, Header(3, 1, 1, 8, 3) + rows);
  EXPECT_EQ(r.bytes, Px({0x010101, 0x020202, 0x020202}));
}

TEST(PcxReader, EgaPlanesUseTheHeaderPaletteAndSaveBackAsPlanes) {
  // 8 x 1, 4 planes of 1 bit; pixel x has index x (plane k holds bit k).
  std::string h = Header(8, 1, 4, 1, 1);
  for (uint32_t i = 0; i < 16; ++i)
    h[16 + 3 * i] = static_cast<char>(i * 16);  // red = 16 x index
  h[2] = 0;                                     // stored without runs
  // The leftmost pixel is the high bit of each byte. Pixel 5 has its bit set in 0x55 and 0x0F but
  // not in 0x33, giving index 1 + 4 = 5 and red 0x50. The explicit length keeps the closing zero
  // byte, which a plain literal would lose.
  const std::string planes = std::string("\x55\x33\x0F\x00", 4);
  const std::string file = h + planes;
  const Rgba r = Load(glib::LoadPCXImageData, file);
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(r.bytes,
            Px({0x000000, 0x100000, 0x200000, 0x300000, 0x400000, 0x500000, 0x600000, 0x700000}));

  glib::ImageDataExchange data;
  const std::string in = TempDir() + "/ega.pcx";
  WriteFile(in, file);
  ASSERT_TRUE(glib::LoadPCXImageData(in.c_str(), &data, nullptr).ok());
  data.pages.At(0)->bitmap.owns = 1;
  glib::PCXSave options;
  options.target = glib::EFormat::kIndexed4;
  const std::string out = TempDir() + "/ega_out.pcx";
  ASSERT_TRUE(glib::SavePCXImageData(out.c_str(), &data, &options).ok());
  const std::string written = ReadFile(out);
  ASSERT_GE(written.size(), 128u);
  // Sixteen colours must be saved as four planes of one bit, not as one plane of four bits.
  // Reading the file back then shows that planes and palette still agree.
  EXPECT_EQ(written[65], 4);
  EXPECT_EQ(written[3], 1);
  EXPECT_EQ(Load(glib::LoadPCXImageData, written).bytes, r.bytes);
}

TEST(PcxReader, HostileHeadersAndTablesAreRefused) {
  struct Case {
    const char* what;
    std::string file;
    glib::ERetcode expected;
  };
  std::string negative = Header(4, 1, 1, 8, 4);
  P16(negative, 4, 10);  // xmin 10 > xmax 3
  // The table has one entry, 100000, and its closing zero, while the whole file is 12 + 128 + 1 =
  // 141 bytes. It goes through the PCX loader, which accepts DCX files too.
  std::string dcx_past_end;
  Append32(dcx_past_end, 0x3ADE68B1);
  Append32(dcx_past_end, 100000);
  Append32(dcx_past_end, 0);
  // The only entry, 8, is also the length of the file, and no zero entry ends the table.
  std::string dcx_unclosed;
  Append32(dcx_unclosed, 0x3ADE68B1);
  Append32(dcx_unclosed, 8);
  // A damaged file gives kBADI, while a layout that the reader does not support gives kUNSF. In
  // "short lines", 20 pixels of 8 bits need 20 bytes but the header declares 10.
  const Case cases[] = {
      {"manufacturer", std::string(128, '\0') + "xxxx", glib::kBADI},
      {"negative width", negative + std::string(8, '\0'), glib::kBADI},
      {"short lines", Header(20, 1, 1, 8, 10) + std::string(40, '\0'), glib::kBADI},
      {"8 planes of 1 bit", Header(8, 1, 8, 1, 1) + std::string(8, '\0'), glib::kUNSF},
      {"page past the end", dcx_past_end + Header(1, 1, 1, 8, 1) + "x", glib::kBADI},
      {"no rows", Header(4, 2, 1, 8, 4), glib::kBADI},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Load(glib::LoadPCXImageData, c.file).rc, c.expected) << c.what;
  const std::string path = TempDir() + "/pcx_info.dcx";
  WriteFile(path, dcx_unclosed);
  glib::ImageDataExchange data;
  // Starts as null so that the delete below is harmless if the refused call sets nothing.
  glib::ImageInfo* info = nullptr;
  EXPECT_EQ(glib::GetDCXFileInfo(path.c_str(), &data, &info), glib::kBADI);
  delete info;
}

TEST(PcxReader, DamagedRowsAreZeroUnlessStrict) {
  // All three values are below 0xC0 and stand for themselves. Row 0 gets 5 and 6, row 1 only its
  // first byte, and row 2 nothing.
  const std::string file = Header(2, 3, 1, 8, 2) + std::string("\x05\x06\x07", 3);
  glib::ImageLoad tolerant;
  const Rgba r = Load(glib::LoadPCXImageData, file, &tolerant);
  ASSERT_TRUE(r.rc.ok());
  EXPECT_EQ(tolerant.damaged, 1);
  // Skips row 0 (2 pixels of 4 bytes). Row 1 is blank as a whole: the 7 that was read for it is
  // dropped, not kept beside a zero.
  EXPECT_EQ(r.bytes.substr(8), Px({0, 0, 0, 0}));
  glib::ImageLoad strict;
  strict.strict = 1;
  EXPECT_EQ(Load(glib::LoadPCXImageData, file, &strict).rc, glib::kBADI);
}

// A one-row 8-bit image of the given indices.
std::unique_ptr<glib::ImageDataExchange> Indices(const std::vector<uint8_t>& row,
                                                 uint32_t pages = 1) {
  auto data = std::make_unique<glib::ImageDataExchange>();
  for (uint32_t p = 0; p < pages; ++p) {
    auto* pixels = static_cast<uint8_t*>(std::malloc(row.size() + 4));
    std::memcpy(pixels, row.data(), row.size());
    // Adding the page number to the first index tells pages apart: {30, 40} with 3 pages starts
    // with 30, 31 and 32. The row must not be empty, and the sum wraps past 255.
    pixels[0] = static_cast<uint8_t>(row[0] + p);
    auto* page = new glib::IDEPage(static_cast<int32_t>(row.size()), 1, pixels, nullptr,
                                   glib::EFormat::kIndexed8, 96, 96, true);
    // The pixels come from malloc, so the release callback must use free and not delete.
    page->bitmap.release = [](glib::MemoryBitmap* b, void*) { std::free(b->header.pixels); };
    page->bitmap.owns = 1;
    // A gray palette in which entry i has i in each channel, so a decoded red byte equals the
    // pixel's index. The DCX test relies on this when it compares r.bytes[0] with page numbers.
    for (uint32_t i = 0; i < 256; ++i)
      page->bitmap.header.palette[i] = 0xFF000000u | i * 0x010101u;
    data->pages.Push(page);
  }
  return data;
}

TEST(PcxWriter, RunsOf63AndHighSingles) {
  std::vector<uint8_t> row(70, 9);
  row.push_back(0xC5);
  auto data = Indices(row);
  glib::PCXSave options;
  options.target = glib::EFormat::kIndexed8;
  const std::string out = TempDir() + "/runs.pcx";
  ASSERT_TRUE(glib::SavePCXImageData(out.c_str(), data.get(), &options).ok());
  const std::string bytes = ReadFile(out);
  // A run byte is 0xC0 plus the count, at most 63, so 70 nines become 0xFF (63) and 0xC7 (7). The
  // single 0xC5 needs a count of one, 0xC1, because alone it would read as a run of five.
  EXPECT_EQ(bytes.substr(128, 6), std::string("\xFF\x09\xC7\x09\xC1\xC5", 6));
  EXPECT_EQ(bytes.size(), 128u + 6 + 769);
  EXPECT_EQ(bytes[128 + 6], 0x0C);
}

TEST(DcxWriter, AppendsMovePagesAndTurnPcxIntoPageOne) {
  const std::string path = TempDir() + "/append.dcx";
  // Append is on, so a file left by an earlier run would add its pages and spoil the counts below.
  std::remove(path.c_str());
  glib::PCXSave options;
  options.format_id = glib::kFormatDCX;
  options.target = glib::EFormat::kIndexed8;
  options.append = 1;
  // The temporary image lives until the end of the full expression, so the raw pointer stays valid
  // during the save.
  ASSERT_TRUE(glib::SaveDCXImageData(path.c_str(), Indices({10, 20}, 2).get(), &options).ok());
  const std::string two = ReadFile(path);
  ASSERT_TRUE(glib::SaveDCXImageData(path.c_str(), Indices({30, 40}, 3).get(), &options).ok());
  const std::string five = ReadFile(path);
  // The first table entry sits behind the 4-byte magic number. Three more pages need 3 * 4 = 12
  // more table bytes, so the old pages must move by exactly that much and their offsets with them.
  uint32_t old_first = 0;
  uint32_t new_first = 0;
  std::memcpy(&old_first, two.data() + 4, 4);
  std::memcpy(&new_first, five.data() + 4, 4);
  EXPECT_EQ(new_first, old_first + 12);
  glib::ImageDataExchange data;
  glib::ImageInfo* info = nullptr;
  ASSERT_TRUE(glib::GetDCXFileInfo(path.c_str(), &data, &info).ok());
  EXPECT_EQ(info->pageCount, 5u);
  delete info;
  const uint8_t firsts[] = {10, 11, 30, 31, 32};
  for (uint32_t p = 0; p < 5; ++p) {
    glib::ImageLoad load;
    load.firstPage = p;
    load.pageCount = 1;
    const Rgba r = LoadRgba(glib::LoadDCXImageData, path, &load);
    ASSERT_TRUE(r.rc.ok()) << p;
    EXPECT_EQ(static_cast<uint8_t>(r.bytes[0]), firsts[p]) << p;
  }
  glib::ImageLoad beyond;
  // Five pages have indices 0 to 4, so 5 is the first one out of range. The message counts from 1
  // and therefore names page #6.
  beyond.firstPage = 5;
  gen::basic_string<char> message;
  glib::ImageDataExchange failing;
  failing.errorText = &message;
  EXPECT_EQ(glib::LoadDCXImageData(path.c_str(), &failing, &beyond), glib::kBADA);
  EXPECT_STREQ(message.c_str(), "Given page #6 must be in range [1..5]");

  // A PCX file gains a table and becomes page 1.
  const std::string pcx = TempDir() + "/was.pcx";
  glib::PCXSave plain;
  plain.target = glib::EFormat::kIndexed8;
  ASSERT_TRUE(glib::SavePCXImageData(pcx.c_str(), Indices({50, 60}).get(), &plain).ok());
  // These options still carry append and the DCX format from above, whereas the plain ones have
  // neither set here.
  ASSERT_TRUE(glib::SaveDCXImageData(pcx.c_str(), Indices({70, 80}).get(), &options).ok());
  glib::ImageDataExchange both;
  ASSERT_TRUE(glib::LoadDCXImageData(pcx.c_str(), &both, nullptr).ok());
  ASSERT_EQ(both.pages.Count(), 2u);
  for (uint32_t p = 0; p < 2; ++p)
    both.pages.At(p)->bitmap.owns = 1;
  // Indices are compared directly, without the palette: 50 was in the file before the append, and
  // 70 came with it.
  EXPECT_EQ(both.pages.At(0)->bitmap.header.pixels[0], 50);
  EXPECT_EQ(both.pages.At(1)->bitmap.header.pixels[0], 70);
}

// A cut file gives BADI while the header or the first row is incomplete, and from then on the
// whole page with the rows it holds (the rest blank).
TEST(PcxReader, TruncationSweepGivesBadImageOrThePartialPage) {
  // Eight rows need 8 * 32 = 256 coded bytes, but 24 blocks of 16 give 384, so cuts beyond 128 +
  // 256 still hold the whole picture.
  std::string file = Header(16, 8, 3, 8, 16);
  // Each 16 coded bytes give 24 decoded ones; a row is 3 planes of 16 bytes: 32 coded bytes.
  const size_t first_row_end = 128 + 32;
  for (int i = 0; i < 8 * 3; ++i)
    file += std::string("\xC4\x11\xC4\x22\xC4\x33\xC4\x44\x01\x02\x03\x04\x05\x06\x07\x08", 16);
  const Rgba whole = Load(glib::LoadPCXImageData, file);
  ASSERT_TRUE(whole.rc.ok());
  const size_t row = size_t{16} * 4;
  // A step of 7 shares no factor with the 16-byte block, so cuts fall at varied places, also
  // between a run byte and its value. The last refused length is 154 and the first accepted one is
  // 161.
  for (size_t n = 0; n < file.size(); n += 7) {
    const Rgba r = Load(glib::LoadPCXImageData, file.substr(0, n));
    if (n < first_row_end) {
      EXPECT_EQ(r.rc, glib::kBADI) << n;
      continue;
    }
    ASSERT_TRUE(r.rc.ok()) << n;
    // A partial page keeps its full size, 16 * 8 * 4 = 512 bytes. Only the first row is compared,
    // since it is the one that each accepted cut is sure to hold.
    ASSERT_EQ(r.bytes.size(), whole.bytes.size()) << n;
    EXPECT_EQ(r.bytes.substr(0, row), whole.bytes.substr(0, row)) << n;
  }
}

}  // namespace
