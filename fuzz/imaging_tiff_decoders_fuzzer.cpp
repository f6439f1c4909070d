// The TIFF strip decoders on arbitrary strips: byte 0 picks the Compression, bytes 1-2 the
// width, byte 3 the depth, samples, Photometric and strict flag, the rest is the strip. Each
// strip is decoded into a buffer and into a stream of the expected size: no crash, no hang, no
// write past the strip, no allocation past the lowered decoder limit.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/decode/DecoderFactory.h"

namespace {

using glib::Libtiff::BaseDecoder;
using glib::Libtiff::ImageTags;
using glib::Libtiff::Parser;

constexpr uint32_t kCompressions[] = {1,  2,     3,     4,     5,     6,     7,     8,     9,
                                      10, 32766, 32771, 32773, 32809, 32946, 34661, 34676, 34677};

// A little-endian TIFF header with one empty directory, for the tag lookups.
constexpr uint8_t kEmptyTiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class Owner : public glib::Libtiff::DecoderOwner {
 public:
  Owner() : file_(const_cast<uint8_t*>(kEmptyTiff), sizeof(kEmptyTiff)), parser_(&file_) {
    parser_.ReadAll();
  }
  Parser& parser() override { return parser_; }
  ImageTags& image() override { return tags; }
  bool strict() const override { return strict_flag; }
  void SetTruncated() override {}
  gen::basic_string<char>* error_text() override { return &text_; }
  int32_t sample_depth_mode() const override { return 2; }
  bool SetCurItem(uint16_t, uint64_t) override { return true; }
  uint64_t CurrentStripByteCount() override { return byte_count; }

  ImageTags tags;
  bool strict_flag = false;
  uint64_t byte_count = 0;

 private:
  VMemStream file_;
  Parser parser_;
  gen::basic_string<char> text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(1 << 22);
  if (size < 4) {
    return 0;
  }
  Owner owner;
  owner.tags.compression = kCompressions[data[0] % (sizeof(kCompressions) / 4)];
  owner.tags.image_width = 1 + ((data[1] << 8 | data[2]) & 0x3FF);
  constexpr uint32_t kDepths[] = {1, 2, 4, 8, 16};
  owner.tags.bits_per_sample = kDepths[(data[3] & 7) % 5];
  owner.tags.samples_per_pixel = (data[3] & 8) != 0 ? 3 : 1;
  constexpr uint32_t kPhotometrics[] = {0, 1, 2, 32844};
  owner.tags.photometric = kPhotometrics[(data[3] >> 4) & 3];
  owner.strict_flag = (data[3] & 0x40) != 0;
  owner.tags.image_length = 1 + (data[3] >> 7) * 15;
  std::vector<uint8_t> strip(data + 4, data + size);
  owner.byte_count = strip.size();

  std::unique_ptr<BaseDecoder> decoder;
  if (!glib::Libtiff::NewDecoder(owner.tags.compression, owner, &decoder).ok() ||
      !decoder->Inspect().ok() || !decoder->Setup().ok()) {
    return 0;
  }
  const uint64_t rows = owner.tags.image_length > 0 ? owner.tags.image_length : 1;
  const uint64_t expected = uint64_t{decoder->bytes_per_row()} * rows;
  if (expected > (1u << 22)) {
    return 0;
  }
  std::vector<uint8_t> buffer(expected);
  {
    VMemStream input(strip.data(), strip.size());
    (void)decoder->DecodeStripToBuffer(&input, buffer.data(), expected);
  }
  {
    VMemStream input(strip.data(), strip.size());
    VMemStream output(nullptr, nullptr, nullptr, 0, 0);
    (void)decoder->DecodeStripToStream(&input, &output, expected);
  }
  decoder->ReleaseBuffers();
  return 0;
}
