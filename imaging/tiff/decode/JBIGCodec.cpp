// JBIG strips through the JBIG front end, with page memory for the decoded image.
#include "imaging/tiff/decode/JBIGCodec.h"

#include <algorithm>

#include "imaging/base/VMemStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/tiff/JBIGRequest.h"
#include "imaging/tiff/T43Preamble.h"

namespace glib::Libtiff {
namespace {

uint8_t* AllocateImage(uint32_t width, uint32_t height, uint32_t bits, bool aligned) {
  uint64_t row = (uint64_t{width} * bits + 7) / 8;
  if (aligned) {
    row = (row + 3) & ~uint64_t{3};
  }
  // Page memory refuses 4 GB or more, so the product cannot overflow what it hands out.
  return static_cast<uint8_t*>(AllocPages(row * height));
}

void ReleaseImage(uint8_t* pixels) {
  FreePages(pixels);
}

uint8_t ReverseByte(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The bi-level image header's fixed bits (T.82 6.2): a zero fill byte, P at least 1, D not
// below DL, no reserved order or option bits.
bool PlausibleHeader(const uint8_t* h, bool reversed) {
  auto at = [&](int i) { return reversed ? ReverseByte(h[i]) : h[i]; };
  return at(3) == 0 && at(2) != 0 && at(1) >= at(0) && (at(18) & 0xF0) == 0 && (at(19) & 0x80) == 0;
}

// Some writers store JBIG strips with every byte's bits reversed (least significant bit
// first) whatever FillOrder says; the reference TIFF library reads such strips. The header
// (or the T.43 marker 0xFFA8) tells which order the strip is in.
bool StoredReversed(const uint8_t* data, uint64_t size, bool t43) {
  if (t43) {
    return size >= 2 && data[0] == 0xFF && data[1] == ReverseByte(0xA8);
  }
  return size >= 20 && !PlausibleHeader(data, false) && PlausibleHeader(data, true);
}

// Frees the request's pixels on every way out.
class PixelGuard {
 public:
  explicit PixelGuard(JBIGDecodeRequest& request) : request_(request) {}
  ~PixelGuard() { request_.FreePixels(); }
  PixelGuard(const PixelGuard&) = delete;
  PixelGuard& operator=(const PixelGuard&) = delete;

 private:
  JBIGDecodeRequest& request_;
};

}  // namespace

ERetcode JBIGCodec::Decode(VStream* input, StripOutput& out) {
  StripBytes strip;
  const ERetcode read = strip.Read(input, owner_.CurrentStripByteCount());
  if (read == kOMEM) {
    return kOMEM;
  }
  const bool t43 = owner_.image().compression == 10;
  if (StoredReversed(strip.data.get(), strip.size, t43)) {
    for (uint64_t i = 0; i < strip.size; ++i) {
      strip.data[i] = ReverseByte(strip.data[i]);
    }
  }
  VMemStream bytes(strip.data.get(), strip.size);
  if (t43) {
    bytes.set_big_endian(true);
    T43Preamble preamble;
    const ERetcode found = preamble.ReadT43Preamble(&bytes);
    bytes.set_big_endian(false);
    if (!found.ok() && found != kNSUP) {
      return found;
    }
  }
  JBIGDecodeRequest request;
  request.Init(&bytes, AllocateImage, ReleaseImage, false, owner_.error_text(), nullptr, nullptr);
  request.zeroed_pixels = true;  // AllocPages gives fresh zero pages
  PixelGuard guard(request);
  TSL_RETURN_IF_ERROR(request.JBIGDecodeImage(true));
  // The entity must be the strip or tile the directory describes: rows of another width
  // would be laid out wrongly, and a directory that declares a far larger image than the
  // data holds would make every later stage pay for pixels that do not exist.
  const ImageTags& tags = owner_.image();
  const uint64_t want_width =
      tags.tile_width != 0 ? tags.tile_width : static_cast<uint64_t>(std::max(tags.image_width, 0));
  if (request.width != want_width) {
    Message("JBIG data is %u pixels wide, the image %llu", request.width,
            static_cast<unsigned long long>(want_width));
    return kBADI;
  }
  // Rows past the strip (an entity may declare far more than the directory) are not
  // touched: the output would drop them.
  const uint64_t size = std::min(
      (uint64_t{request.width} * request.bits_per_pixel + 7) / 8 * uint64_t{request.height},
      out.remaining());
  const bool invert = request.bits_per_pixel == 1 && owner_.image().photometric == 1;
  if (invert) {
    for (uint64_t i = 0; i < size; ++i) {
      request.pixels[i] = static_cast<uint8_t>(~request.pixels[i]);
    }
  }
  if (!out.Write(request.pixels, size)) {
    return kWERR;
  }
  if (request.truncated) {
    return ShortData();
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
