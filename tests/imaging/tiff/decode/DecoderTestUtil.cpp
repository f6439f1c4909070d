// The decoder owner stand-in and the strip runners of the decoder tests.
#include "tests/imaging/tiff/decode/DecoderTestUtil.h"

#include "tests/imaging/codec/TiffBuilder.h"

namespace tsl::testing {

// An empty argument is replaced by a one-entry directory (tag 256, value 1), so there is always a
// directory 0 to make current and SetCurItem has somewhere to put its items.
FakeOwner::FakeOwner(std::vector<uint8_t> file) : file_bytes(std::move(file)) {
  if (file_bytes.empty()) {
    TiffBuilder builder(false, false);
    builder.SetFirst(builder.AddIfd({{256, 3, 1, builder.U16({1})}}));
    file_bytes = builder.bytes;
  }
  // Use the member here, not the parameter, which has been moved from. The parser reads through
  // the stream, so the stream comes first.
  stream_ = std::make_unique<VMemStream>(file_bytes.data(), file_bytes.size());
  parser_ = std::make_unique<glib::Libtiff::Parser>(stream_.get());
  parser_->ReadAll();
  parser_->set_current(0);
}

bool FakeOwner::SetCurItem(uint16_t tag, uint64_t value) {
  // The item has type 4 with one value, so only the low 32 bits are kept: 0x100000005 is stored as
  // 5.
  parser_->directory(parser_->current())
      ->Put(new glib::Libtiff::IFDItem(tag, 4, 1, value & 0xFFFFFFFF));
  return true;
}

namespace {

// Sets the decoder up when asked, then runs `decode` on a copy of `strip` as the owner's whole
// strip; the set-up's failure is the result.
template <class Decode>
DecodeResult RunStrip(glib::Libtiff::BaseDecoder& decoder,
                      FakeOwner& owner,
                      const std::vector<uint8_t>& strip,
                      bool setup,
                      Decode decode) {
  DecodeResult result;
  // Passing false decodes a further strip with a decoder that is already set up.
  if (setup) {
    result.code = decoder.Setup();
    if (!result.code.ok())
      return result;
  }
  // Set before decoding, because the decoder may ask its owner for the strip's length through
  // CurrentStripByteCount.
  owner.byte_count = strip.size();
  std::vector<uint8_t> copy = strip;
  VMemStream input(copy.data(), copy.size());
  decode(&input, &result);
  return result;
}

}  // namespace

DecodeResult DecodeToBuffer(glib::Libtiff::BaseDecoder& decoder,
                            FakeOwner& owner,
                            const std::vector<uint8_t>& strip,
                            uint64_t expected,
                            bool setup) {
  return RunStrip(decoder, owner, strip, setup, [&](VMemStream* input, DecodeResult* result) {
    // Bytes that the decoder leaves alone still read 0xAA, which tells them from zero padding.
    result->bytes.assign(expected, 0xAA);
    result->code = decoder.DecodeStripToBuffer(input, result->bytes.data(), expected);
  });
}

DecodeResult DecodeToStream(glib::Libtiff::BaseDecoder& decoder,
                            FakeOwner& owner,
                            const std::vector<uint8_t>& strip,
                            uint64_t expected,
                            bool setup) {
  return RunStrip(decoder, owner, strip, setup, [&](VMemStream* input, DecodeResult* result) {
    // Here the result's size is what the decoder wrote, whereas the buffer variant always returns
    // `expected` bytes.
    VMemStream output(nullptr, nullptr, nullptr, 0, 0);
    result->code = decoder.DecodeStripToStream(input, &output, expected);
    result->bytes.assign(output.GetBuffer(), output.GetBuffer() + output.GetSize());
  });
}

}  // namespace tsl::testing
