/*
 * Data packed by the zlib library is run through the project's own inflate code, from one memory
 * stream into another, and the result is compared with the original bytes. Pattern makes the
 * input, Compress packs it, and Inflate wraps a single run and checks the reported byte count
 * against the output. Further tests keep one Inflater across several streams, to show that no
 * state passes from one run to the next. The damaged, cut and limited inputs are derived from
 * valid streams, so each differs from a good one in a known way. The last two tests cover the
 * checksum of a stream range and zero-filled blocks.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "imaging/base/StreamCrc32.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/ZlibInflate.h"
#include "imaging/base/system/Memory.h"

namespace {

// Every seventh byte is pseudo-random and the rest is a slow ramp, so the data packs well but not
// trivially. Equal lengths give equal bytes, and a shorter pattern is a prefix of a longer one.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    v[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 16) : i / 3);
  }
  return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  // The size goes in as the room available, the worst case for this length, and comes back as the
  // bytes used.
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), 6), Z_OK);
  out.resize(size);
  return out;
}

struct Result {
  glib::ERetcode code;
  std::vector<uint8_t> bytes;
};

// Takes the input by value, because the stream works directly on the vector's memory, which must
// be writable and outlive it.
Result Inflate(std::vector<uint8_t> input, glib::InflateOptions options = {}) {
  VMemStream in(input.data(), input.size());
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  uint64_t written = 0;
  Result r{glib::InflateStream(&in, &out, options, &written), {}};
  r.bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  // Holds for failed runs too: the count covers what was written before the error.
  EXPECT_EQ(written, out.GetSize());
  return r;
}

TEST(ZlibInflate, RoundTripAndInputLength) {
  const auto data = Pattern(300000);
  auto packed = Compress(data);
  const size_t packed_size = packed.size();
  packed.resize(packed_size + 50, 0xEE);  // bytes after the stream are not read
  glib::InflateOptions options;
  // Ends the input at the real stream, so the 50 filler bytes behind it are never taken as data.
  options.input_length = packed_size;
  const Result r = Inflate(packed, options);
  EXPECT_EQ(r.code, glib::kRCOK);
  EXPECT_EQ(r.bytes, data);
}

// One inflater for many streams: a damaged or cut stream leaves nothing behind for the next.
TEST(ZlibInflate, AnInflaterServesStreamAfterStream) {
  const auto first = Pattern(70000);
  const auto second = Pattern(1000);
  auto damaged = Compress(first);
  damaged[damaged.size() / 2] ^= 0x55;
  auto cut = Compress(second);
  cut.resize(cut.size() / 2);
  glib::Inflater inflater;
  auto run = [&](std::vector<uint8_t> input, glib::ERetcode expected,
                 const std::vector<uint8_t>* bytes) {
    VMemStream in(input.data(), input.size());
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(inflater.Run(&in, &out, {}), expected);
    // Null means that the output of a failing stream isn't compared.
    if (bytes != nullptr) {
      EXPECT_EQ(std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize()), *bytes);
    }
  };
  // Each failure is followed by a good stream: after damaged data, after a cut and after a bad
  // header. State left in the inflater would break the run that comes next.
  run(damaged, glib::kRERR, nullptr);
  run(Compress(second), glib::kRCOK, &second);
  run(cut, glib::kRERR, nullptr);
  run(Compress(first), glib::kRCOK, &first);
  run({0x12, 0x34}, glib::kBADI, nullptr);
  run(Compress(second), glib::kRCOK, &second);
}

// Raw deflate data (a zlib stream without its two header bytes and Adler-32), and an inflater
// that switches between the two kinds.
TEST(ZlibInflate, RawDeflateData) {
  const auto data = Pattern(100000);
  const auto packed = Compress(data);
  // Drops the 2 header bytes in front and the 4 checksum bytes at the end.
  const std::vector<uint8_t> raw(packed.begin() + 2, packed.end() - 4);
  glib::InflateOptions options;
  options.raw = true;
  options.input_length = raw.size();
  Result r = Inflate(raw, options);
  EXPECT_EQ(r.code, glib::kRCOK);
  EXPECT_EQ(r.bytes, data);
  // The low three bits of 0x78 are 0, which raw deflate reads as a stored block. The length bytes
  // that would follow don't match their complement, so the run fails.
  EXPECT_EQ(Inflate(packed, options).code, glib::kRERR) << "a zlib header is no raw block";

  glib::Inflater inflater;
  // This order covers the switch in both directions.
  for (const bool use_raw : {true, false, true}) {
    std::vector<uint8_t> input = use_raw ? raw : packed;
    VMemStream in(input.data(), input.size());
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    glib::InflateOptions o;
    o.raw = use_raw;
    EXPECT_EQ(inflater.Run(&in, &out, o), glib::kRCOK) << use_raw;
    EXPECT_EQ(out.GetSize(), data.size());
  }
}

TEST(ZlibInflate, FailuresKeepWhatWasInflated) {
  const auto data = Pattern(200000);
  const auto packed = Compress(data);

  // Cut short: "RERR" with a correct prefix.
  auto cut = packed;
  cut.resize(packed.size() / 2);
  Result r = Inflate(cut);
  EXPECT_EQ(r.code, glib::kRERR);
  // Without this check the comparison below would also pass on empty output.
  ASSERT_GT(r.bytes.size(), 0u);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin()));

  // Same cut through input_length instead of the stream's end.
  glib::InflateOptions limited;
  limited.input_length = packed.size() / 2;
  EXPECT_EQ(Inflate(packed, limited).code, glib::kRERR);

  // Damaged data in the middle.
  auto damaged = packed;
  for (size_t i = packed.size() / 3; i < packed.size() / 3 + 40; ++i)
    damaged[i] ^= 0x5A;
  EXPECT_EQ(Inflate(damaged).code, glib::kRERR);

  // A wrong Adler-32.
  auto adler = packed;
  // Only the trailer is changed, so all data inflates correctly and the error comes from the final
  // comparison.
  adler.back() ^= 1;
  EXPECT_EQ(Inflate(adler).code, glib::kRERR);

  // Not a zlib header, or no header at all.
  EXPECT_EQ(Inflate({0x78, 0x9D, 1, 2, 3}).code, glib::kBADI);
  EXPECT_EQ(Inflate({0x79, 0x9C, 1, 2, 3}).code, glib::kBADI);
  // One byte is too short to judge as a header, so this counts as a cut stream and not as a bad
  // one.
  EXPECT_EQ(Inflate({0x78}).code, glib::kRERR);
  EXPECT_EQ(Inflate({}).code, glib::kRERR);
}

TEST(ZlibInflate, OutputLimitStopsExactly) {
  // A bomb: 50 MB of zeros packed into a few KB stops at the limit.
  const std::vector<uint8_t> zeros(50u << 20, 0);
  glib::InflateOptions options;
  options.output_limit = 1u << 20;
  const Result r = Inflate(Compress(zeros), options);
  EXPECT_EQ(r.code, glib::kMFSE);
  // The output stops at exactly 1 MiB, with no partial block beyond it.
  EXPECT_EQ(r.bytes.size(), 1u << 20);
}

TEST(ZlibInflate, ProgressCallsAndCancel) {
  // Static, because the callback has to convert to a plain function pointer and so can't capture
  // locals.
  static std::vector<int32_t> calls;
  static int cancel_at;
  calls.clear();
  cancel_at = -1;
  const auto callback = [](glib::ProgressInfo* info) {
    calls.push_back(info->current);
    // A negative cancel_at never cancels. With 2, the first call gives 1 < 2 and goes on, and the
    // second gives 2 < 2 and stops the run.
    return cancel_at < 0 || static_cast<int>(calls.size()) < cancel_at;
  };
  const auto data = Pattern(200000);
  glib::InflateOptions options;
  options.progress = callback;
  options.expected_size = data.size();
  options.caption = "Inflate...";
  EXPECT_EQ(Inflate(Compress(data), options).code, glib::kRCOK);
  // At least the start mark, one step on the way, the full size and the end mark.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), glib::kProgressStart);
  EXPECT_EQ(calls[calls.size() - 2], 200000);
  EXPECT_EQ(calls.back(), glib::kProgressEnd);

  calls.clear();
  cancel_at = 2;
  EXPECT_EQ(Inflate(Compress(data), options).code, glib::kUSRA);
  // The end mark arrives after a cancel as well, so a progress display can always be closed.
  EXPECT_EQ(calls.back(), glib::kProgressEnd);
}

TEST(StreamCrc32, MatchesZlibAndRestoresPosition) {
  auto data = Pattern(20000);
  VMemStream s(data.data(), data.size());
  s.SetPos(77);
  uint32_t crc = 0;
  ASSERT_TRUE(glib::StreamCrc32(&s, 100, 19000, &crc));
  EXPECT_EQ(crc, crc32(0, data.data() + 100, 19000));
  EXPECT_EQ(s.Tell(), 77u);
  // 100 + 19901 = 20001, one byte past the end. The call fails and still puts the position back to
  // 77.
  EXPECT_FALSE(glib::StreamCrc32(&s, 100, 19901, &crc));
  EXPECT_EQ(s.Tell(), 77u);
}

TEST(VirtualAllocBlock, ZeroFilledAndReleased) {
  auto* block = static_cast<uint8_t*>(glib::VirtualAllocBlock(1 << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[(1 << 20) - 1], 0);
  block[12345] = 7;
  glib::VirtualFreeIfSet(block);
  // Null is accepted, so callers needn't test the pointer first.
  glib::VirtualFreeIfSet(nullptr);
  EXPECT_EQ(glib::VirtualAllocBlock(0), nullptr);
}

}  // namespace
