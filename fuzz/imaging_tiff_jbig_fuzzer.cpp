// JBIG decoder and front end on arbitrary bytes, VLENGTH scans included: no crash, no hang, no
// allocation past the lowered decoder limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/tiff/JBIGDecoder.h"
#include "imaging/tiff/JBIGRequest.h"

namespace {
uint8_t* Allocate(uint32_t width, uint32_t height, uint32_t bits, bool aligned) {
  uint64_t row = (uint64_t{width} * bits + 7) / 8;
  if (aligned) {
    row = (row + 3) & ~uint64_t{3};
  }
  return static_cast<uint8_t*>(std::malloc(row * height == 0 ? 1 : row * height));
}
void Release(uint8_t* pixels) {
  std::free(pixels);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(1 << 22);
  VMemStream stream(const_cast<uint8_t*>(data), size);
  gen::basic_string<char> text;
  glib::JBIGDecodeRequest request;
  request.Init(&stream, Allocate, Release, (size & 1) != 0, &text, nullptr, nullptr);
  (void)request.JBIGDecodeImage(size % 3 == 0);
  request.FreePixels();
  return 0;
}
