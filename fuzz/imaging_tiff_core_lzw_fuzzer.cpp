// Both LZW decoder styles on arbitrary bytes: one call into a large buffer, and resumed calls
// with one output byte each, which must give the same bytes; the stream decoder agrees too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/LZWDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const bool old_style = (data[0] & 1) != 0;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> whole(1 << 16);
  glib::LZWDecoder a;
  const uint32_t got = a.DecodeToBuffer(in, n, whole.data(), whole.size(), old_style);

  glib::LZWDecoder b;
  b.Reset(old_style);
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  while (bytes.size() < got) {
    size_t length = n - offset;
    uint8_t byte = 0;
    size_t out = 1;
    bool full = false;
    if (!b.Decode(in + offset, &length, &byte, &out, &full))
      break;
    offset += length;
    if (out == 1)
      bytes.push_back(byte);
    if (out == 0 && !full)
      break;
  }
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != whole[i])
      std::abort();

  VMemStream input(const_cast<uint8_t*>(in), n);
  VMemStream output(nullptr, nullptr, nullptr, 0, 0);
  glib::LZWStreamDecoder s;
  const int64_t written = s.DecodeToStream(&input, &output, old_style);
  if (got < whole.size() && written != static_cast<int64_t>(got))
    std::abort();
  return 0;
}
