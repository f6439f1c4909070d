// The GIF LZW decoder over arbitrary sub-blocks: the first byte gives the code size (1 to 11)
// and the interlace switch, the rest is the data. What decodes is encoded again and must
// decode to the same indices.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/GifLzw.h"

namespace {

class Sink : public glib::GifFrameDecoder {
 public:
  Sink(VStream* in, uint32_t w, uint32_t h, bool interlaced)
      : GifFrameDecoder(in, w, h, interlaced), pixels(size_t{w} * h, 0) {}
  std::vector<uint8_t> pixels;

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override {
    std::memcpy(pixels.data() + size_t{y} * frame_width_, indices, count);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint32_t code_size = (data[0] & 0x7F) % 11 + 1;
  const bool interlaced = (data[0] & 0x80) != 0;
  const uint32_t width = 61;
  const uint32_t height = 47;
  VMemStream in(const_cast<uint8_t*>(data + 1), size - 1);
  Sink first(&in, width, height, interlaced);
  if (!first.Run(code_size)) {
    return 0;
  }
  // Indices above the code size's alphabet cannot be encoded; mask them into it.
  const uint32_t alphabet = code_size < 8 ? (1u << code_size) : 256;
  for (uint8_t& p : first.pixels) {
    p = static_cast<uint8_t>(p % alphabet);
  }
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  glib::LZWStream encoder(&out, first.pixels.data(), width, height);
  const uint32_t encode_size = code_size < 2 ? 2 : (code_size > 8 ? 8 : code_size);
  if (!encoder.Run(encode_size)) {
    std::abort();
  }
  VMemStream again(out.GetBuffer(), out.GetSize());
  Sink second(&again, width, height, false);
  if (!second.Run(encode_size) || second.pixels != first.pixels) {
    std::abort();
  }
  return 0;
}
