// The TIFF directory parser: headers, chains, suspicious and damaged directories, byte order,
// sub-IFDs, typed queries, and hostile sizes.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/GenError.h"
#include "imaging/base/IFDItem.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/support/ProcessMemory.h"

namespace {

using glib::Libtiff::Parser;
using tsl::testing::TiffBuilder;
using Entry = TiffBuilder::Entry;

// Parses `bytes`; the stream and parser live as long as the fixture object.
struct Parsed {
  explicit Parsed(std::vector<uint8_t> data, bool strict = true)
      : bytes(std::move(data)), stream(bytes.data(), bytes.size()), parser(&stream) {
    parser.set_strict_version(strict);
    ok = parser.ReadAll();
  }
  std::vector<uint8_t> bytes;
  VMemStream stream;
  Parser parser;
  bool ok = false;
};

std::vector<Entry> Small(const TiffBuilder& b, uint32_t width) {
  return {{256, 4, 1, b.U32({width})}, {257, 3, 1, b.U16({20})}};
}

TEST(Parser, ChainThatLoopsEndsAtTheRepeat) {
  TiffBuilder b(false, false);
  const uint64_t first = b.AddIfd(Small(b, 1));
  const uint64_t second = b.AddIfd(Small(b, 2));
  b.SetFirst(first);
  b.Link(first, second);
  b.Link(second, first);
  Parsed p(b.bytes);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.ifd_count(), 2u);
  EXPECT_EQ(p.parser.FindItem(1, 256)->GetUInt(0), 2u);
}

TEST(Parser, Headers) {
  TiffBuilder b(false, false);
  b.SetFirst(b.AddIfd(Small(b, 1)));
  // Version 43 with offset size 4: refused.
  std::vector<uint8_t> big = b.bytes;
  big[2] = 43;
  big[4] = 4;
  EXPECT_FALSE(Parsed(big).ok);
  // Version 0x55 only without the strict check.
  std::vector<uint8_t> odd = b.bytes;
  odd[2] = 0x55;
  EXPECT_FALSE(Parsed(odd).ok);
  EXPECT_TRUE(Parsed(odd, false).ok);
  // A first offset below the header's end.
  std::vector<uint8_t> low = b.bytes;
  low[4] = 4;
  EXPECT_FALSE(Parsed(low).ok);
  EXPECT_FALSE(Parsed({'X', 'X', 42, 0, 8, 0, 0, 0}).ok);
  EXPECT_FALSE(Parsed({'I', 'I', 42}).ok);
}

TEST(Parser, SuspiciousDirectories) {
  struct Case {
    uint16_t first_tag;
    bool swap_third;
    int kept;  // items kept; -1: directory dropped
  };
  for (const Case c : {Case{256, true, 2}, Case{600, false, -1}, Case{576, false, 2000}}) {
    TiffBuilder b(false, false);
    std::vector<Entry> entries;
    entries.reserve(2000);
    for (int i = 0; i < 2000; ++i)
      entries.push_back({static_cast<uint16_t>(c.first_tag + i), 3, 1, b.U16({1})});
    if (c.swap_third)
      entries[2].tag = 100;
    const uint64_t first = b.AddIfd(entries);
    const uint64_t second = b.AddIfd(Small(b, 5));
    b.SetFirst(first);
    b.Link(first, second);
    Parsed p(b.bytes);
    if (c.kept < 0) {
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(p.parser.directory_count(), 0u);
      continue;
    }
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.parser.directory(0)->ItemCount(), static_cast<uint32_t>(c.kept));
    // An aborted directory ends the chain; a sound one goes on.
    EXPECT_EQ(p.parser.ifd_count(), c.swap_third ? 1u : 2u) << c.first_tag;
  }
}

TEST(Parser, UnknownTypeStopsTheDirectory) {
  TiffBuilder b(false, false);
  b.SetFirst(
      b.AddIfd({{256, 4, 1, b.U32({7})}, {257, 19, 1, b.U32({7})}, {258, 3, 1, b.U16({8})}}));
  Parsed p(b.bytes);
  ASSERT_TRUE(p.ok);
  EXPECT_NE(p.parser.FindItem(0, 256), nullptr);
  EXPECT_EQ(p.parser.FindItem(0, 258), nullptr);
}

TEST(Parser, ByteOrdersAndInlineValues) {
  for (bool big_endian : {false, true}) {
    for (bool big_tiff : {false, true}) {
      TiffBuilder b(big_endian, big_tiff);
      b.SetFirst(b.AddIfd({{258, 3, 1, b.U16({7})},
                           {259, 3, 2, b.U16({3, 4})},
                           {273, 16, 2, b.U64({0x100000000ull, 5})},
                           {282, 5, 1, b.Rational(300, 1)},
                           {283, 10, 1, b.Rational(static_cast<uint32_t>(-3), 2)},
                           {340, 12, 2, b.Double({2.9, -7.5})},
                           {341, 11, 2, b.Float({1.5f, 2.5f})},
                           {342, 8, 1, b.U16({0xFFFF})}}));
      Parsed p(b.bytes);
      ASSERT_TRUE(p.ok);
      Parser& parser = p.parser;
      EXPECT_EQ(parser.big_tiff(), big_tiff);
      uint32_t u[2] = {};
      ASSERT_TRUE(parser.GetItemU32(0, 258, u, 1, 0));
      EXPECT_EQ(u[0], 7u);
      ASSERT_TRUE(parser.GetItemU32(0, 259, u, 2, 0));
      EXPECT_EQ(u[0], 3u);
      EXPECT_EQ(u[1], 4u);
      EXPECT_EQ(parser.GetItemU64Or(0, 273, 0, 9), 0x100000000ull);
      EXPECT_EQ(parser.GetItemU64Or(0, 273, 1, 9), 5u);
      EXPECT_EQ(parser.GetItemU64Or(0, 273, 2, 9), 9u);
      ASSERT_TRUE(parser.GetItemU32(0, 282, u, 1, 0));
      EXPECT_EQ(u[0], 300u);
      float f[2] = {};
      ASSERT_TRUE(parser.GetItemFloat(0, 283, f, 1, 0));
      EXPECT_EQ(f[0], -1.5f);
      ASSERT_TRUE(parser.GetItemU32(0, 340, u, 2, 0));
      EXPECT_EQ(u[0], 2u);
      int32_t i[2] = {};
      ASSERT_TRUE(parser.GetItemInt(0, 340, i, 2, 0));
      EXPECT_EQ(i[1], -7);
      // Element n of FLOAT and DOUBLE, not the first one.
      ASSERT_TRUE(parser.GetItemFloat(0, 341, f, 2, 0));
      EXPECT_EQ(f[0], 1.5f);
      EXPECT_EQ(f[1], 2.5f);
      EXPECT_EQ(parser.FindItem(0, 340)->GetReal(1), -7.5f);
      ASSERT_TRUE(parser.GetItemInt(0, 342, i, 1, 0));
      EXPECT_EQ(i[0], 65535);  // SSHORT -1 without sign extension
      EXPECT_FALSE(parser.GetItemU32(0, 259, u, 1, 2));
      EXPECT_FALSE(parser.GetItemU32(0, 999, u, 1, 0));
    }
  }
}

TEST(Parser, SubIfdChainsHangBelowTheirDirectory) {
  TiffBuilder b(true, false);
  const uint64_t a1 = b.AddIfd(Small(b, 11));
  const uint64_t a2 = b.AddIfd(Small(b, 12));
  const uint64_t c1 = b.AddIfd(Small(b, 21));
  const uint64_t c2 = b.AddIfd(Small(b, 22));
  b.Link(a1, a2);
  b.Link(c1, c2);
  const uint64_t main0 = b.AddIfd({{256, 4, 1, b.U32({1})}, {330, 4, 2, b.U32({a1, c1})}});
  const uint64_t main1 = b.AddIfd({{256, 4, 1, b.U32({2})}, {282, 5, 1, b.Rational(72, 1)}});
  b.SetFirst(main0);
  b.Link(main0, main1);
  Parsed p(b.bytes);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.ifd_count(), 6u);
  EXPECT_EQ(p.parser.chain_length(), 2u);
  for (uint32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(p.parser.directory(k)->parent, 0u);
    EXPECT_EQ(p.parser.directory(k)->depth, 1u);
  }
  EXPECT_EQ(p.parser.FindItem(4, 256)->GetUInt(0), 22u);
  // Items after the SubIFDs tag stay in their own directory.
  EXPECT_NE(p.parser.FindItem(0, 330), nullptr);
  EXPECT_EQ(p.parser.FindItem(5, 256)->GetUInt(0), 2u);
  EXPECT_EQ(p.parser.FindItem(-1, 282), p.parser.FindItem(5, 282));
  EXPECT_EQ(p.parser.FindDirectory(c2, 0), 4);
  EXPECT_THROW(p.parser.FindItem(6, 256), gen::genlib_out_of_range);
}

TEST(Parser, HostileSizesAreSkipped) {
  for (bool big_tiff : {false, true}) {
    TiffBuilder b(false, big_tiff);
    std::vector<Entry> e = {{256, 4, 1, b.U32({9})}};
    // A count whose byte size wraps in 32 bits (4 x 0x40000001 = 4 mod 2^32).
    e.push_back({257, 4, 0x40000001, {}, true, 16});
    // A value that begins inside the stream and runs past its end.
    e.push_back({258, 3, 100, {}, true, 16});
    // A value offset far beyond the stream.
    e.push_back({259, 3, 8, {}, true, 0xFFFFFFF0});
    e.push_back({262, 3, 1, b.U16({1})});
    b.SetFirst(b.AddIfd(e));
    Parsed p(b.bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.parser.FindItem(0, 257), nullptr);
    EXPECT_EQ(p.parser.FindItem(0, 258), nullptr);
    EXPECT_EQ(p.parser.FindItem(0, 259), nullptr);
    EXPECT_NE(p.parser.FindItem(0, 262), nullptr);
  }
}

TEST(Parser, NestingAndDirectoryCountAreBounded) {
  // Each directory's SubIFDs points at the next: 40 levels deep.
  TiffBuilder b(false, false);
  const int levels = 40;
  // Build from the deepest up so every offset is known when it is written.
  uint64_t below = 0;
  for (int i = 0; i < levels; ++i) {
    std::vector<Entry> e = {{256, 4, 1, b.U32({static_cast<uint64_t>(i)})}};
    if (below != 0)
      e.push_back({330, 4, 1, b.U32({below})});
    below = b.AddIfd(e);
  }
  b.SetFirst(below);
  Parsed p(b.bytes);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.ifd_count(), Parser::kMaxDepth + 1);

  // A low size limit also ends a long chain of directories quietly.
  const uint64_t limit = glib::DecoderByteLimit();
  glib::SetDecoderByteLimit(uint64_t{64} * 1024);
  TiffBuilder chain(false, false);
  uint64_t previous = 0;
  for (int i = 0; i < 200; ++i) {
    const uint64_t ifd = chain.AddIfd(Small(chain, 1));
    if (previous != 0)
      chain.Link(previous, ifd);
    else
      chain.SetFirst(ifd);
    previous = ifd;
  }
  Parsed q(chain.bytes);
  glib::SetDecoderByteLimit(limit);
  ASSERT_TRUE(q.ok);
  EXPECT_LT(q.parser.ifd_count(), 200u);
}

// A chain of directories of 6 bytes each (no entries, a next offset) after an 8-byte header.
std::vector<uint8_t> EmptyDirectoryChain(uint32_t directories) {
  std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (uint32_t i = 0; i < directories; ++i) {
    const uint32_t next = i + 1 < directories ? 8 + 6 * (i + 1) : 0;
    bytes.insert(bytes.end(), {0, 0, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                               static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)});
  }
  return bytes;
}

// Every directory of the longest chain read is kept, numbered as in the file, yet empty ones
// hold no table: 65,536 of them (a 384 KB file) once cost 4.6 KB each.
TEST(Parser, EmptyDirectoriesCostWhatTheFileHolds) {
  const std::vector<uint8_t> chain = EmptyDirectoryChain(Parser::kMaxDirectories);
  tsl::testing::ResetPeakResident();
  const long before = tsl::testing::ProcStatusKb("VmHWM:");
  const std::clock_t start = std::clock();
  {
    Parsed p(chain);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.parser.ifd_count(), Parser::kMaxDirectories);
    // Finding every directory by its place (as loaders do for each pointer they follow)
    // costs no walk over all directories.
    const std::clock_t lookups = std::clock();
    uint32_t found = 0;
    for (uint32_t i = 0; i < Parser::kMaxDirectories; ++i)
      found += p.parser.FindDirectory(8 + 6 * uint64_t{i}, 0) == static_cast<int32_t>(i) ? 1 : 0;
    EXPECT_EQ(found, Parser::kMaxDirectories);
    EXPECT_EQ(p.parser.FindDirectory(8 + 3, 0), -1);
    EXPECT_LT(static_cast<double>(std::clock() - lookups) / CLOCKS_PER_SEC, 1.0);
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const long grown_kb = tsl::testing::ProcStatusKb("VmHWM:") - before;
  // The directories themselves with the sanitizers' overhead stay far below the 300 MB and
  // more of a table per directory.
  EXPECT_LT(grown_kb, 96 * 1024);
  EXPECT_LT(seconds, 3.0);
}

// Items iterate by ascending tag below IFD::kSlots, then the larger tags in reading order,
// whatever order the file gives; look-ups, removals and replacements agree with that order
// below and above the size from which a directory indexes its items.
TEST(Parser, ItemsIterateByTagThenInReadingOrder) {
  for (const uint32_t low_tags : {3u, glib::Libtiff::IFD::kIndexFrom + 5}) {
    SCOPED_TRACE(low_tags);
    TiffBuilder b(false, false);
    std::vector<Entry> e;
    std::vector<uint16_t> low;
    for (uint32_t i = 0; i < low_tags; ++i) {
      // Descending and spread over the table, last one at the table's top.
      const auto tag = static_cast<uint16_t>(glib::Libtiff::IFD::kSlots - 1 - 7 * i);
      low.insert(low.begin(), tag);
      e.push_back({tag, 3, 1, b.U16({tag})});
    }
    e.push_back({40000, 3, 1, b.U16({1})});
    e.push_back({600, 3, 1, b.U16({2})});
    e.push_back({40000, 3, 1, b.U16({3})});
    b.SetFirst(b.AddIfd(e));
    Parsed p(b.bytes);
    ASSERT_TRUE(p.ok);
    glib::Libtiff::IFD* ifd = p.parser.directory(0);
    ASSERT_EQ(ifd->ItemCount(), low_tags + 3);
    for (uint32_t i = 0; i < low_tags; ++i) {
      EXPECT_EQ(ifd->ItemAt(i)->tag, low[i]);
      EXPECT_EQ(ifd->Find(low[i]), ifd->ItemAt(i));
      EXPECT_EQ(ifd->Find(static_cast<uint16_t>(low[i] - 1)), nullptr);
    }
    EXPECT_EQ(ifd->ItemAt(low_tags)->GetUInt(0), 1u);
    EXPECT_EQ(ifd->ItemAt(low_tags + 1)->tag, 600);
    EXPECT_EQ(ifd->ItemAt(low_tags + 2)->GetUInt(0), 3u);

    // A middle tag dropped, a new smallest one put, a tag moved: the rest still found.
    ASSERT_TRUE(ifd->Remove(low[1]));
    EXPECT_EQ(ifd->Find(low[1]), nullptr);
    ifd->Put(new glib::Libtiff::IFDItem(1, 3, 1, 9));
    glib::Libtiff::IFDItem* moved = ifd->Take(low[0]);
    ASSERT_NE(moved, nullptr);
    moved->tag = 2;
    ifd->Put(moved);
    EXPECT_EQ(ifd->ItemAt(0)->tag, 1);
    EXPECT_EQ(ifd->Find(2), moved);
    EXPECT_EQ(ifd->Find(low[0]), nullptr);
    for (uint32_t i = 2; i < low_tags; ++i)
      EXPECT_EQ(ifd->Find(low[i])->GetUInt(0), low[i]);
    EXPECT_EQ(ifd->ItemCount(), low_tags + 3);
    EXPECT_TRUE(ifd->Remove(40000));
    EXPECT_EQ(ifd->ItemCount(), low_tags + 1);
    EXPECT_EQ(ifd->ItemAt(low_tags)->tag, 600);
  }
}

// Directories at offsets inside another directory's entries are not read: SubIFDs lists that
// name every entry of their own directory gave one directory per entry, each holding the
// entries after it, each walking the list again.
TEST(Parser, DirectoriesNeverShareBytes) {
  TiffBuilder b(true, false);
  constexpr uint64_t kEntries = 40;
  const uint64_t main = b.bytes.size() + b.bytes.size() % 2;
  std::vector<uint64_t> inside;
  for (uint64_t j = 1; j < kEntries; ++j)
    inside.push_back(main + 12 * j);
  // Big-endian: a directory read at main + 12j takes the low half of the list's offset, which
  // lies past every entry, as its count.
  std::vector<uint8_t> list;
  for (uint64_t at : inside)
    list.insert(list.end(), {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)});
  const uint64_t list_at = main + 2 + 12 * kEntries + 4;
  std::vector<Entry> e(kEntries, Entry{330, 3, inside.size(), {}, true, list_at});
  e[0] = {256, 4, 1, b.U32({2})};
  ASSERT_EQ(b.AddIfd(e), main);
  ASSERT_EQ(b.Append(list), list_at);
  b.SetFirst(main);
  Parsed p(b.bytes);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.ifd_count(), 1u);
  EXPECT_EQ(p.parser.FindItem(0, 256)->GetUInt(0), 2u);
}

// Thousands of well-formed directories whose SubIFDs entries all name one long list: the list
// is walked, and its values held, only as far as the file's size allows, while every
// directory of the chain is still read.
TEST(Parser, SharedSubIfdListsCostWhatTheFileHolds) {
  TiffBuilder b(false, false);
  constexpr uint32_t kDirectories = 2000;
  constexpr uint64_t kListed = 20000;
  const uint64_t list_at = 8 + kDirectories * (2 + 2 * 12 + 4);
  std::vector<uint64_t> chain;
  for (uint32_t i = 0; i < kDirectories; ++i)
    chain.push_back(b.ChainIfd({{256, 4, 1, b.U32({i})}, {330, 3, kListed, {}, true, list_at}}));
  std::vector<uint8_t> list;
  for (uint64_t i = 0; i < kListed; ++i)
    list.insert(list.end(), {static_cast<uint8_t>(chain[i % kDirectories]),
                             static_cast<uint8_t>(chain[i % kDirectories] >> 8)});
  ASSERT_EQ(b.Append(list), list_at);
  const std::clock_t start = std::clock();
  Parsed p(b.bytes);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.ifd_count(), kDirectories);
  uint32_t with_list = 0;
  for (uint32_t i = 0; i < kDirectories; ++i)
    with_list += p.parser.FindItem(static_cast<int32_t>(i), 330) != nullptr ? 1 : 0;
  EXPECT_GT(with_list, 0u);
  EXPECT_LT(uint64_t{with_list} * kListed * 2,
            b.bytes.size() * Parser::kValueBytesPerFileByte + Parser::kValueSlack);
  EXPECT_LT(seconds, 2.0);
}

// Every prefix of a file is read to a pinned outcome: refused while the first directory's
// entry count is not there; after that, exactly the entries whose record and value the prefix
// holds, and the sub-IFD (which lies before) once its entry is there.
TEST(Parser, TruncationSweepKeepsWhatThePrefixHolds) {
  TiffBuilder b(true, true);
  const uint64_t sub = b.AddIfd(Small(b, 3));
  const uint64_t main =
      b.AddIfd({{256, 4, 1, b.U32({1})},
                {273, 16, 3, b.U64({1, 2, 3})},
                {305, 2, 12, {'t', 'e', 's', 't', ' ', 'w', 'r', 'i', 't', 'e', 'r', 0}},
                {330, 18, 1, b.U64({sub})}});
  b.SetFirst(main);
  const auto big = [&](uint64_t at, int size) {
    uint64_t v = 0;
    for (int i = 0; i < size; ++i)
      v = v << 8 | b.bytes[at + i];
    return v;
  };
  const uint64_t entries = big(main, 8);
  ASSERT_EQ(entries, 4u);
  for (size_t n = 0; n <= b.bytes.size(); ++n) {
    SCOPED_TRACE(n);
    Parsed p(std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + n));
    ASSERT_EQ(p.ok, n >= main + 8);
    if (!p.ok)
      continue;
    bool sub_kept = false;
    for (uint64_t e = 0; e < entries; ++e) {
      const uint64_t at = main + 8 + e * 20;
      const auto tag = static_cast<uint16_t>(big(at, 2));
      const uint64_t size =
          glib::Libtiff::IFDItem::ElementSize(static_cast<uint16_t>(big(at + 2, 2))) *
          big(at + 4, 8);
      const uint64_t value_end = size <= 8 ? at + 20 : big(at + 12, 8) + size;
      const bool kept = at + 20 <= n && value_end <= n;
      EXPECT_EQ(p.parser.FindItem(0, tag) != nullptr, kept) << tag;
      sub_kept = sub_kept || (kept && tag == 330);
    }
    EXPECT_EQ(p.parser.ifd_count(), sub_kept ? 2u : 1u);
    if (const auto* strips = p.parser.FindItem(0, 273)) {
      ASSERT_EQ(strips->count, 3u);
      for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(strips->GetUInt(i), i + 1);
    }
  }
}

}  // namespace
