// The decoder factory and the uncompressed decoder: copies, short strips in both paths, strict
// mode and row progress.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/tiff/decode/DecoderFactory.h"
#include "imaging/tiff/decode/UNCCodec.h"
#include "tests/imaging/tiff/decode/DecoderTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::DecodeToBuffer;
using tsl::testing::DecodeToStream;
using tsl::testing::FakeOwner;

// The camera codecs (32867, 34713, 65000) are made; they refuse files of other cameras in
// Inspect.
TEST(DecoderFactoryTest, RefusesUnknownCompressions) {
  for (uint32_t compression : {0u, 50000u}) {
    FakeOwner owner;
    std::unique_ptr<BaseDecoder> decoder;
    EXPECT_EQ(NewDecoder(compression, owner, &decoder), kUNSF) << compression;
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(owner.message(), "Unsupported compression type #" + std::to_string(compression));
  }
  // The camera codecs exist but refuse a file that is not from their camera.
  for (uint32_t compression : {32867u, 34713u, 65000u}) {
    FakeOwner owner;
    std::unique_ptr<BaseDecoder> decoder;
    ASSERT_EQ(NewDecoder(compression, owner, &decoder), kRCOK) << compression;
    EXPECT_EQ(decoder->Inspect(), kUNSF) << compression;
    EXPECT_EQ(owner.message(), "Unsupported compression type #" + std::to_string(compression));
  }
}

TEST(DecoderFactoryTest, MakesTheUncompressedDecoder) {
  FakeOwner owner;
  std::unique_ptr<BaseDecoder> decoder;
  ASSERT_EQ(NewDecoder(1, owner, &decoder), kRCOK);
  EXPECT_NE(dynamic_cast<UNCCodec*>(decoder.get()), nullptr);
}

class UNCCodecTest : public ::testing::Test {
 protected:
  UNCCodecTest() {
    owner_.tags.image_width = 3;  // 3 pixels of 8-bit RGB: 9 bytes a row
    owner_.tags.samples_per_pixel = 3;
    owner_.tags.bits_per_sample = 8;
  }
  FakeOwner owner_;
  UNCCodec decoder_{owner_};
};

TEST_F(UNCCodecTest, RowLengthFollowsPlanarConfigurationAndTiles) {
  ASSERT_EQ(decoder_.Setup(), kRCOK);
  EXPECT_EQ(decoder_.bytes_per_row(), 9u);
  owner_.tags.planar_configuration = 2;
  ASSERT_EQ(decoder_.Setup(), kRCOK);
  EXPECT_EQ(decoder_.bytes_per_row(), 3u);
  owner_.tags.image_width = 0;
  EXPECT_EQ(decoder_.Setup(), kBADI);
}

TEST_F(UNCCodecTest, CopiesWholeStrips) {
  std::vector<uint8_t> strip(18);
  for (size_t i = 0; i < strip.size(); ++i)
    strip[i] = static_cast<uint8_t>(i);
  for (bool stream : {false, true}) {
    auto result = stream ? DecodeToStream(decoder_, owner_, strip, 18)
                         : DecodeToBuffer(decoder_, owner_, strip, 18);
    EXPECT_EQ(result.code, kRCOK);
    EXPECT_EQ(result.bytes, strip);
    EXPECT_FALSE(owner_.truncated);
  }
}

TEST_F(UNCCodecTest, ShortStripIsPaddedOrRefused) {
  const std::vector<uint8_t> strip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  auto memory = DecodeToBuffer(decoder_, owner_, strip, 18);
  EXPECT_EQ(memory.code, kRCOK);
  EXPECT_TRUE(owner_.truncated);
  std::vector<uint8_t> want = strip;
  want.resize(18, 0xFF);  // the row the data ends in is completed
  EXPECT_EQ(memory.bytes, want);
  EXPECT_EQ(decoder_.produced(), 18u);

  auto stream = DecodeToStream(decoder_, owner_, strip, 18);
  EXPECT_EQ(stream.code, kRCOK);
  want = strip;
  want.resize(18, 0x00);
  EXPECT_EQ(stream.bytes, want);

  owner_.strict_flag = true;
  EXPECT_EQ(DecodeToBuffer(decoder_, owner_, strip, 18).code, kBADI);
  EXPECT_EQ(DecodeToStream(decoder_, owner_, strip, 18).code, kBADI);
}

// Data that does not hold the first whole row of over a megabyte is refused in both paths,
// also when tolerant: a directory declaring rows of megabytes over a few bytes of data made
// a picture of its declared size. A smaller row is padded as before.
TEST_F(UNCCodecTest, DataShorterThanALargeFirstRowIsBadImage) {
  owner_.tags.image_width = 1u << 20;  // 3 MB rows
  const std::vector<uint8_t> strip(300, 1);
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "buffer");
    owner_.text.Clear();
    const auto r = stream ? DecodeToStream(decoder_, owner_, strip, 3u << 20)
                          : DecodeToBuffer(decoder_, owner_, strip, 3u << 20);
    EXPECT_EQ(r.code, kBADI);
    EXPECT_NE(owner_.message().find("less than its first row of 3145728 bytes"), std::string::npos)
        << owner_.message();
  }
  owner_.tags.image_width = 3;
  EXPECT_EQ(DecodeToStream(decoder_, owner_, {1, 2, 3, 4, 5}, 18).code, kRCOK);
}

TEST_F(UNCCodecTest, ReadsNoFurtherThanTheStripByteCount) {
  std::vector<uint8_t> data(18, 7);
  ASSERT_EQ(decoder_.Setup(), kRCOK);
  owner_.byte_count = 9;  // the file holds more, the strip only 9 bytes
  VMemStream input(data.data(), data.size());
  std::vector<uint8_t> out(18, 0);
  EXPECT_EQ(decoder_.DecodeStripToBuffer(&input, out.data(), 18), kRCOK);
  EXPECT_TRUE(owner_.truncated);
  EXPECT_EQ(out[9], 0xFF);
  // Data that fills less than a quarter of the strip is padded to four times its length, to
  // the end of that row; the rest of the buffer is left unwritten.
  std::vector<uint8_t> big(size_t{9} * 10, 0);
  VMemStream two(data.data(), 2);
  EXPECT_EQ(decoder_.DecodeStripToBuffer(&two, big.data(), big.size()), kRCOK);
  EXPECT_EQ(decoder_.produced(), 9u);
  EXPECT_EQ(big[8], 0xFF);
  EXPECT_EQ(big[9], 0);
}

bool CountRows(ProgressInfo* info) {
  auto* rows = static_cast<std::vector<int>*>(info->user_data);
  rows->push_back(info->current);
  return info->current < 3;
}

TEST_F(UNCCodecTest, ReportsRowsAndCancels) {
  std::vector<int> rows;
  ProgressInfo info(2, &rows, "loading...", nullptr);
  decoder_.SetProgress(2, CountRows, &info);
  const std::vector<uint8_t> strip(size_t{9} * 6, 1);
  EXPECT_EQ(DecodeToBuffer(decoder_, owner_, strip, strip.size()).code, kUSRA);
  EXPECT_EQ(rows, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace glib::Libtiff
