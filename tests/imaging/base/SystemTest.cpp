// CRC-32, SIMD level and copies, memory and fit helpers, version information.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/system/CpuLevel.h"
#include "imaging/base/system/Crc32.h"
#include "imaging/base/system/Memory.h"
#include "imaging/base/system/OSVersion.h"
#include "imaging/base/system/PlatformSeam.h"
#include "imaging/base/system/VersionInfo.h"
#include "platform/registry/Registry.h"
#include "platform/win/Version.h"
#include "tests/support/Testing.h"

namespace {

TEST(Crc32, MatchesZlibOracle) {
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  // No bytes leave the start value as it is, which the empty first part of the split test below
  // relies on.
  EXPECT_EQ(Crc32Update(0, "", 0), 0u);

  // The fixed seed gives the same data in every run, and the length of 100003, not a multiple of
  // 8, leaves a tail for code that works in blocks.
  std::mt19937 random(7);
  std::string data(100003, '\0');
  for (char& c : data) {
    c = static_cast<char>(random());
  }
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("data.bin"), data);
  // Python's zlib computes the sum from the file, independently of the code under test.
  const auto r = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), "-c",
       "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))", dir.File("data.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const uint32_t whole = Crc32Update(0, data.data(), data.size());
  EXPECT_EQ(whole, static_cast<uint32_t>(std::stoul(r.out)));
  // Chained calls over any split equal one call.
  for (size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{50001}}) {
    const uint32_t first = Crc32Update(0, data.data(), split);
    EXPECT_EQ(Crc32Update(first, data.data() + split, data.size() - split), whole) << split;
  }
  // The single step is the table step without inversion.
  uint32_t c = ~0u;
  for (char ch : std::string("123456789")) {
    c = Crc32Byte(c, static_cast<uint8_t>(ch));
  }
  EXPECT_EQ(~c, 0xCBF43926u);
}

TEST(CpuLevel, FeaturesAndOverride) {
  // The bit positions are those of the processor's CPUID feature word.
  const uint32_t mmx = 1u << 23;
  const uint32_t fxsr = 1u << 24;
  const uint32_t sse = 1u << 25;
  const uint32_t sse2 = 1u << 26;
  // The levels build on each other: 0 for none, 1 for MMX, 2 for SSE, 3 for SSE2.
  EXPECT_EQ(glib::CpuLevelFromFeatures(mmx | fxsr | sse | sse2), 3);
  EXPECT_EQ(glib::CpuLevelFromFeatures(mmx | fxsr | sse), 2);
  // FXSR is the instruction pair that saves the SSE registers. Without it the level stops at 1,
  // even though the SSE and SSE2 bits are set.
  EXPECT_EQ(glib::CpuLevelFromFeatures(mmx | sse | sse2), 1);  // no FXSR
  EXPECT_EQ(glib::CpuLevelFromFeatures(0), 0);

  // An override can only lower the level: "SSE2" on level 2 stays 2, and "MMX" on level 0 stays 0.
  // Case doesn't matter, an unknown name or null changes nothing, and text that goes on after a
  // known name, such as "none of it", still counts.
  const struct {
    int level;
    const char* text;
    int result;
  } cases[] = {{3, "NONE", 0},  {3, "sse", 2},       {2, "SSE2", 2}, {3, "SSE2", 3},
               {3, "mmx", 1},   {0, "MMX", 0},       {1, "SSE", 1},  {3, "AVX", 3},
               {3, nullptr, 3}, {3, "none of it", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(glib::ApplyCpuLevelOverride(c.level, c.text), c.result)
        << c.level << " " << (c.text ? c.text : "null");
  }
}

#if defined(__x86_64__)
// A failed ASSERT in here leaves only this helper and not the calling test, which then goes on to
// its own checks.
void SetCpuOverride(HKEY root, const char16_t* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, u"Software\\Norvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: "MMX" gives (3 + 1) * 2 = 8.
  const auto bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2);
  ASSERT_EQ(RegSetValueExW(key, u"CPU instruction set", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(CpuLevel, RegistryOverrideUserBeforeMachine) {
  tsl::testing::ScopedMachineRoot root;
  EXPECT_EQ(GetCpuLevel(), 3);  // every x86-64 processor has SSE2
  SetCpuOverride(HKEY_LOCAL_MACHINE, u"MMX");
  // The level changes between calls in one process, so GetCpuLevel reads the setting anew and
  // keeps no old answer.
  EXPECT_EQ(GetCpuLevel(), 1);
  // The machine's value is still MMX at this point, so a result of 0 shows that the user's value
  // is taken first.
  SetCpuOverride(HKEY_CURRENT_USER, u"NONE");
  EXPECT_EQ(GetCpuLevel(), 0);
}
#endif

// The decoder limit starts at 1 GiB; the machine's registry value and then the environment
// raise it; values that are not positive megabytes are ignored.
TEST(DecoderLimit, DefaultRegistryAndEnvironment) {
  tsl::testing::ScopedMachineRoot root;
  // A variable inherited from the shell would take precedence over the registry value and spoil
  // the default check.
  unsetenv("TSL_DECODER_LIMIT_MB");
  // Zero drops the remembered limit, and the next query that needs it reads the settings again.
  // Without this call after each change the old limit would stay in force.
  glib::SetDecoderByteLimit(0);
  EXPECT_EQ(glib::DecoderByteLimit(), uint64_t{1} << 30);
  EXPECT_FALSE(glib::FitsDecoderLimit(65536, 65536, 32));  // 16 GiB
  EXPECT_TRUE(glib::FitsDecoderLimit(9920, 14032, 24));    // A4 at 1200 dpi, 400 MB

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Tessaline\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Counted in megabytes: 4096 MB are 4 GiB.
  const DWORD mb = 4096;
  ASSERT_EQ(RegSetValueExW(key, u"DecoderLimitMB", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mb),
                           sizeof(mb)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  glib::SetDecoderByteLimit(0);
  EXPECT_EQ(glib::DecoderByteLimit(), uint64_t{4} << 30);

  // Empty, zero, negative, with trailing characters, and too large for 64 bits. Each falls back to
  // the registry's 4 GiB and not to the built-in 1 GiB.
  for (const char* text : {"", "0", "-5", "12x", "99999999999999999999"}) {
    setenv("TSL_DECODER_LIMIT_MB", text, 1);
    glib::SetDecoderByteLimit(0);
    EXPECT_EQ(glib::DecoderByteLimit(), uint64_t{4} << 30) << text;
  }
  // 20480 MB are 20 GiB, more than the registry's 4, so the 16 GiB image refused at the start now
  // fits.
  setenv("TSL_DECODER_LIMIT_MB", "20480", 1);
  glib::SetDecoderByteLimit(0);
  EXPECT_EQ(glib::DecoderByteLimit(), uint64_t{20} << 30);
  EXPECT_TRUE(glib::FitsDecoderLimit(65536, 65536, 32));

  // The smallest setting, one megabyte: images up to it fit before the setting is read, and
  // one byte more is refused; a limit set by the program holds even for small images.
  setenv("TSL_DECODER_LIMIT_MB", "1", 1);
  struct Case {
    uint64_t width, height, bits;
    bool fits;
  };
  // 512 x 512 x 4 bytes are exactly 1 MiB, and one more column adds 2048 bytes. With 1 bit per
  // pixel, 2^23 pixels also fill 1 MiB. One pixel more is refused only if the bits are rounded up
  // to a whole byte.
  for (const Case& c :
       {Case{512, 512, 32, true}, Case{513, 512, 32, false}, Case{uint64_t{1} << 23, 1, 1, true},
        Case{(uint64_t{1} << 23) + 1, 1, 1, false}, Case{1, uint64_t{1} << 20, 8, true},
        Case{1, (uint64_t{1} << 20) + 1, 8, false}}) {
    // An earlier case may have caused the setting to be read, so each case starts again from the
    // unread state.
    glib::SetDecoderByteLimit(0);
    EXPECT_EQ(glib::FitsDecoderLimit(c.width, c.height, c.bits), c.fits)
        << c.width << " x " << c.height << " x " << c.bits;
  }
  // Buffers up to a megabyte are admitted before the setting is read (so that small files
  // never open the registry); one byte more reads it and is refused.
  glib::SetDecoderByteLimit(0);
  EXPECT_TRUE(glib::WithinDecoderLimit(uint64_t{1} << 20));
  // Zero is the stored mark for a limit that hasn't been read yet.
  EXPECT_EQ(glib::detail::decoder_byte_limit.load(), 0u) << "the setting was read";
  EXPECT_FALSE(glib::WithinDecoderLimit((uint64_t{1} << 20) + 1));
  EXPECT_EQ(glib::detail::decoder_byte_limit.load(), uint64_t{1} << 20);
  glib::SetDecoderByteLimit(1000);
  // 16 x 16 x 4 = 1024 bytes are over 1000. The shortcut for small buffers must not apply once the
  // program has set a limit.
  EXPECT_FALSE(glib::FitsDecoderLimit(16, 16, 32));
  // The limit itself is still allowed.
  EXPECT_TRUE(glib::WithinDecoderLimit(1000));
  EXPECT_FALSE(glib::WithinDecoderLimit(1001));
  // The variable and the remembered limit belong to the whole process, so both are put back for
  // the tests that run later.
  unsetenv("TSL_DECODER_LIMIT_MB");
  glib::SetDecoderByteLimit(0);
}

TEST(CpuLevel, StreamingCopyThresholdAndResults) {
  std::vector<uint32_t> source(8192);
  for (size_t i = 0; i < source.size(); ++i) {
    // Multiplying by an odd number modulo 2^32 gives a different word for each index, so a
    // misplaced block can't go unnoticed.
    source[i] = static_cast<uint32_t>(i * 2654435761u);
  }
  // The 8 extra words make room for the shifted destinations and for the byte checked behind the
  // copy.
  std::vector<uint32_t> target(8192 + 8);
  // Fixes the level, so the results below don't depend on the processor or on an override.
  glib::SetSimdLevel(3);
  // 4096 words, 16384 bytes, are still copied the plain way. One word more passes the threshold.
  EXPECT_FALSE(glib::UsesSse2Copy(target.data(), source.data(), size_t{4096} * 4));
  EXPECT_TRUE(glib::UsesSse2Copy(target.data(), source.data(), size_t{4097} * 4));
  // A destination inside the source range must not be copied forward by blocks.
  EXPECT_FALSE(glib::UsesSse2Copy(source.data() + 1, source.data(), size_t{4097} * 4));
  // With the destination before the source, a forward copy has already read each word before it is
  // overwritten, so blocks are allowed.
  EXPECT_TRUE(glib::UsesSse2Copy(source.data(), source.data() + 1, size_t{4097} * 4));
  // Odd alignments on both sides give the same bytes as a plain copy.
  auto* t = reinterpret_cast<uint8_t*>(target.data());
  const auto* s = reinterpret_cast<const uint8_t*>(source.data());
  for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
    std::fill(target.begin(), target.end(), 0);
    // The odd length and the shifted start leave partial blocks at both ends.
    ASSERT_EQ(glib::CopyMemorySSE2(t + offset, s + 2, 30001), t + offset);
    EXPECT_EQ(std::memcmp(t + offset, s + 2, 30001), 0) << offset;
    // The first byte behind the copy must still be 0, or the tail wrote too far.
    EXPECT_EQ(t[offset + 30001], 0);
  }
  // A null destination comes back as null. A count of zero returns the destination and copies
  // nothing.
  EXPECT_EQ(glib::CopyMemorySSE2(nullptr, s, 4), nullptr);
  EXPECT_EQ(glib::CopyMemorySSE2(t, s, 0), t);
  std::fill(target.begin(), target.end(), 0);
  glib::CopyDwords(target.data(), source.data(), 8192);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), target.begin()));
  // Overlapping with the destination after the source: copied like memmove.
  std::vector<uint32_t> shifted(source);
  glib::CopyDwords(shifted.data() + 1, shifted.data(), 8000);
  // Compares with the untouched source, because the copy has overwritten its own input range
  // inside shifted.
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 8000, shifted.begin() + 1));
  glib::SetSimdLevel(0);
  // 1 MiB is far over the threshold, so only the level can turn the block copy off here.
  EXPECT_FALSE(glib::UsesSse2Copy(target.data(), source.data(), 1 << 20));
}

TEST(Memory, PagesAndNoThrowArrays) {
  EXPECT_EQ(glib::AllocPages(0), nullptr);
  // 4 GiB is refused outright, even where the machine could supply it.
  EXPECT_EQ(glib::AllocPages(uint64_t{1} << 32), nullptr);  // callers answer "OMEM"
  glib::PageBuffer pages;
  ASSERT_TRUE(pages.Allocate(1 << 20));
  const auto* bytes = static_cast<const uint8_t*>(pages.get());
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[(1 << 20) - 1], 0);
  pages.Free();
  EXPECT_EQ(pages.get(), nullptr);

  // 2^30 elements of 4 bytes are 4 GiB. The answer is null and no exception, so callers have to
  // test the pointer.
  EXPECT_EQ(glib::NewArray32(size_t{1} << 30), nullptr);
  uint32_t* zeroed = glib::NewZeroArray32(100);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[99], 0u);
  delete[] zeroed;
  // The byte count, four times this number, doesn't fit in 64 bits. It must not wrap into a size
  // that could be allocated.
  EXPECT_EQ(glib::NewZeroArray32(SIZE_MAX / 2), nullptr);
  EXPECT_EQ(glib::MinSize(10, 5), 5u);
  // 2^40 cut to 32 bits is 0, so the comparison has to be made in 64 bits before the result is
  // narrowed.
  EXPECT_EQ(glib::MinSize(10, uint64_t{1} << 40), 10u);
}

// A block is mapped in whole pages and keeps its bytes; blocks too small to matter and null
// are left alone.
TEST(Memory, PrefaultForWriteMapsPagesAndKeepsBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  glib::PageBuffer pages;
  const size_t size = 64 * page;
  ASSERT_TRUE(pages.Allocate(size));
  auto* block = static_cast<uint8_t*>(pages.get());
  // mincore fills one byte per page, and its lowest bit tells whether the page is in memory. The
  // result is the number of such pages at the time of the call.
  auto resident = [&] {
    std::vector<unsigned char> in(size / page);
    EXPECT_EQ(mincore(block, size, in.data()), 0);
    size_t n = 0;
    for (unsigned char c : in)
      n += c & 1;
    return n;
  };
  ASSERT_LT(resident(), size / page);  // fresh pages are not mapped yet
  glib::PrefaultForWrite(block, size);
  // Counted before the bytes are looked at, since reading a page would map it too and hide a
  // missing prefault.
  EXPECT_EQ(resident(), size / page);
  // Steps of half a page touch every page twice.
  for (size_t i = 0; i < size; i += page / 2)
    ASSERT_EQ(block[i], 0) << i;

  // Bytes already written survive, the partial pages at both ends included.
  std::vector<uint8_t> filled(40 * page + 123);
  for (size_t i = 0; i < filled.size(); ++i)
    filled[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> before = filled;
  // Starting 5 bytes into the block puts partial pages at the ends, where live data shares the
  // page.
  glib::PrefaultForWrite(filled.data() + 5, filled.size() - 5);
  EXPECT_EQ(filled, before);

  glib::PrefaultForWrite(nullptr, size);
  glib::PrefaultForWrite(filled.data(), 3);
  EXPECT_EQ(filled, before);
}

// The width and height go in as the box to fill and come back as the fitted size with the source's
// proportions.
TEST(Memory, FitSize) {
  const struct {
    // For 3000 x 2000 in a box of 256 x 256 the width limits: 256 * 2000 / 3000 = 170.67, rounded
    // to 171. For 3000 x 5 the height would be 0.43 and is raised to 1. The 10 x 10 source is
    // enlarged to 50 x 50.
    uint32_t tw, th, sw, sh, w, h;
  } cases[] = {{100, 100, 200, 100, 100, 50}, {100, 100, 100, 200, 50, 100},
               {100, 50, 10, 10, 50, 50},     {256, 256, 3000, 2000, 256, 171},
               {256, 256, 3000, 5, 256, 1},   {256, 256, 5, 3000, 1, 256}};
  for (const auto& c : cases) {
    uint32_t w = c.tw;
    uint32_t h = c.th;
    ASSERT_TRUE(glib::FitSize(&w, &h, c.sw, c.sh));
    EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh;
    EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh;
  }
  uint32_t w = 7;
  uint32_t h = 9;
  // A source without width has no proportions, so the call fails and must leave both values as
  // they were.
  EXPECT_FALSE(glib::FitSize(&w, &h, 0, 5));
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 9u);
}

// Builds the version data of an NT system, with both the extended and the short record marked as
// present.
glib::seam::OsVersionSource Nt(uint32_t major,
                               uint32_t minor,
                               uint16_t sp,
                               uint8_t product,
                               uint16_t suite,
                               bool wow64) {
  glib::seam::OsVersionSource s;
  // The packed form has the major number in the lowest byte and the minor in the next: 5.1 becomes
  // 0x105.
  s.version = major | (minor << 8);
  s.wow64 = wow64;
  s.have_extended = s.have_short = true;
  s.major = major;
  s.minor = minor;
  s.build = 1234;
  s.platform_id = 2;
  s.service_pack_major = sp;
  s.product_type = product;
  s.suite_mask = suite;
  return s;
}

// The name is put together from system, word size, service pack and edition, and a part that
// doesn't apply is left out. The product type matters as well: 5.2 is named WXP for type 1 and
// W2K3 for type 3. The top digit of the code is 8 when wow64 is set and 1 otherwise. A version
// outside the table keeps only that digit and is named "empty".
TEST(OSVersion, NamesFromTheCodeTable) {
  struct {
    glib::seam::OsVersionSource source;
    uint32_t code;
    const char* name;
  } cases[] = {
      {Nt(5, 1, 3, 1, 0x100, false), 0x10007000, "WXP_x32_SP3_Pro"},
      {Nt(5, 1, 2, 1, 0x200, false), 0x10007000, "WXP_x32_SP2_Home"},
      {Nt(5, 0, 4, 3, 0, false), 0x10003000, "W2K_x32_SP4_Srv"},
      {Nt(5, 0, 0, 1, 0, true), 0x80001000, "W2K_x64_Pro"},
      {Nt(5, 2, 1, 3, 0x2, false), 0x1000F000, "W2K3_x32_SP1_Entrp"},
      {Nt(5, 2, 2, 1, 0, true), 0x80007000, "WXP_x64_SP2_Pro"},
      {Nt(6, 0, 2, 1, 0, true), 0x8000F000, "Vista _x64_SP2"},
      {Nt(6, 0, 0, 3, 0, false), 0x1001F000, "W2K8_x32"},
      {Nt(6, 1, 1, 1, 0, true), 0x8001F000, "Win7 _x64"},  // no service pack from 6.1 on
      {Nt(6, 3, 0, 3, 0x2, false), 0x1003F000, "W2K8R2_x32_Entrp"},
      {Nt(6, 1, 0, 0, 0, false), 0x1003F000, "empty"},  // neither workstation nor server
      {Nt(10, 0, 0, 1, 0, true), 0x80000000, "empty"},
      {Nt(3, 51, 0, 1, 0, false), 0x10000000, "empty"},
  };
  for (auto& c : cases) {
    COSVersion v;
    ASSERT_TRUE(v.Detect(c.source));
    EXPECT_EQ(v.code(), c.code) << c.name;
    EXPECT_STREQ(v.GetName().c_str(), c.name);
  }

  auto nt4 = Nt(4, 0, 0, 1, 0, false);
  // The service pack number passed above is 0, so the SP6 in the name can come only from this
  // text.
  std::strcpy(nt4.service_pack_text, "Service Pack 6");
  COSVersion v4;
  ASSERT_TRUE(v4.Detect(nt4));
  EXPECT_EQ(v4.code(), 0x10001000u);
  EXPECT_STREQ(v4.GetName().c_str(), "NT4_SP6_WS");

  glib::seam::OsVersionSource w95;
  // The set top bit marks a system that is not of the NT line.
  w95.version = 0x80000004u;
  w95.have_short = true;
  w95.major = 4;
  w95.minor = 0;
  // On these systems the upper half of the build repeats the version, so only the lower 16 bits,
  // 0x395, are kept.
  w95.build = 0x04000395;
  // The letter is recognised despite the spaces around it, and it sets both the edition and the
  // OSR2 suffix.
  std::strcpy(w95.service_pack_text, " B ");
  COSVersion v95;
  ASSERT_TRUE(v95.Detect(w95));
  EXPECT_EQ(v95.code(), 0x20000001u);
  EXPECT_EQ(v95.build(), 0x395u);
  EXPECT_EQ(v95.edition(), 0x10000u);
  EXPECT_STREQ(v95.GetName().c_str(), "W95_OSR2");
  // The text " B " stays in the record, yet the names below carry no suffix: the letter counts
  // only together with minor version 0. Reusing v95 also shows that Detect clears the earlier
  // result.
  w95.minor = 10;
  ASSERT_TRUE(v95.Detect(w95));
  EXPECT_STREQ(v95.GetName().c_str(), "W98");
  w95.minor = 90;
  ASSERT_TRUE(v95.Detect(w95));
  EXPECT_STREQ(v95.GetName().c_str(), "WMe");

  glib::seam::OsVersionSource broken;
  COSVersion none;
  // Neither record is marked as present, so detection fails, and the code is 0 instead of what the
  // constructor had found.
  EXPECT_FALSE(none.Detect(broken));
  EXPECT_EQ(none.code(), 0u);
}

TEST(OSVersion, EditionFlagsAndFamilyTests) {
  COSVersion v;
  // Five suite bits and product type 2 give six edition flags, which are combined and don't
  // replace each other.
  ASSERT_TRUE(v.Detect(Nt(5, 2, 0, 2, 0x10 | 0x4 | 0x400 | 0x80 | 0x1, false)));
  EXPECT_EQ(v.edition(), 0x40001u | 0x80001u | 0x80002u | 0x20010u | 0x20002u | 0x20008u);
  // This is 5.2 without a service pack. The table below puts the border at 5.1 with SP2 and 5.2
  // with SP1, and 6.0 counts without one.
  EXPECT_FALSE(v.IsNewerSystem());
  EXPECT_TRUE(v.IsNT32());
  EXPECT_FALSE(v.Is64Bit());
  const struct {
    uint32_t major, minor;
    uint16_t sp;
    bool newer;
  } cases[] = {
      {5, 1, 1, false}, {5, 1, 2, true}, {5, 2, 1, true}, {5, 0, 4, false}, {6, 0, 0, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(v.Detect(Nt(c.major, c.minor, c.sp, 1, 0, true)));
    EXPECT_EQ(v.IsNewerSystem(), c.newer) << c.major << "." << c.minor << " sp" << c.sp;
    EXPECT_TRUE(v.Is64Bit());
  }
  // The running system of the stand-in: Windows 7, 64-bit in a 64-bit build.
  COSVersion running;
  EXPECT_STREQ(running.GetName().c_str(), sizeof(void*) == 8 ? "Win7 _x64" : "Win7 _x32");
  EXPECT_TRUE(running.IsNewerSystem());
  if (sizeof(void*) == 8) {
    // The platform's version record is what the detection reads.
    win::VersionRecord vista;
    vista.major = 6;
    vista.minor = 0;
    vista.build = 6002;
    vista.service_pack_major = 2;
    vista.csd_version = "Service Pack 2";
    // The record is set for the whole process, so it is reset as soon as Detect has read it. The
    // name is checked afterwards, from what the object has stored.
    win::SetVersionRecord(vista);
    COSVersion injected;
    EXPECT_TRUE(injected.Detect());
    win::ResetVersionRecord();
    EXPECT_STREQ(injected.GetName().c_str(), "Vista _x64_SP2");
  }
}

// The sink is a plain function pointer and can't capture a local vector, so it reaches the test's
// lines through this pointer.
std::vector<std::string>* g_debug_lines = nullptr;
void CollectDebug(const char* text) {
  g_debug_lines->push_back(text);
}

TEST(VersionInfo, ProgramBlockAndOtherFiles) {
  std::vector<std::string> lines;
  g_debug_lines = &lines;
  // The old sink is kept and put back at the end. Otherwise later messages would go into a vector
  // that no longer exists.
  const auto previous = glib::seam::SetDebugSink(CollectDebug);
  CVersionInfo info;
  // 1252 is the code page before anything is loaded.
  EXPECT_EQ(info.code_page(), 1252);
  EXPECT_FALSE(info.IsVerinfoLoaded());
  // Asking for the code page logs nothing, so the single line comes from IsVerinfoLoaded.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  Error in CVersionInfo::IsVerinfoLoaded(): Version Info was not loaded!");
  EXPECT_TRUE(info.GetProductVersion().IsEmpty());

  lines.clear();
  EXPECT_FALSE(info.Load("/etc/hostname"));  // no version resource: false, no message
  EXPECT_FALSE(info.Load("C:\\nowhere\\x.exe"));
  EXPECT_TRUE(lines.empty());

  ASSERT_TRUE(info.LoadFromModule());
  EXPECT_TRUE(info.IsVerinfoLoaded());
  // 0x0409 is US English, and 0x04B0 is 1200, the code page number of UTF-16.
  EXPECT_EQ(info.language(), 0x0409);
  EXPECT_EQ(info.code_page(), 0x04B0);
  // The fixed signature at the start of a Windows version block.
  EXPECT_EQ(info.fixed_info()->signature, 0xFEEF04BDu);
  EXPECT_FALSE(info.GetProductVersion().IsEmpty());
  EXPECT_STREQ(info.QueryString("ProductName").c_str(), "Tessaline");
  EXPECT_TRUE(info.QueryString("NoSuchValue").IsEmpty());
  glib::seam::SetDebugSink(previous);
}

// The drive letter is dropped in either case, and backslashes become slashes. A relative path
// stays relative, and a bare drive becomes the root instead of an empty string.
TEST(PlatformSeam, WindowsPaths) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\tmp\\a.txt", "/tmp/a.txt"},
               {"d:/x", "/x"},
               {"rel\\p", "rel/p"},
               {"/already/host", "/already/host"},
               {"C:", "/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(glib::seam::ToHostPath(c.in), c.out) << c.in;
  }
}

}  // namespace
