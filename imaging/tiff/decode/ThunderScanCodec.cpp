// ThunderScan pixels, packed two a byte and clipped at the strip's size.
#include "imaging/tiff/decode/ThunderScanCodec.h"

namespace glib::Libtiff {
namespace {

// Entry 2 here and entry 4 below are placeholders: Decode skips those codes before it looks up a
// delta.
constexpr int kTwoBitDeltas[4] = {0, 1, 0, -1};
constexpr int kThreeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};
// The delta codes that stand for "no pixel".
constexpr unsigned kNoTwoBitPixel = 2;
constexpr unsigned kNoThreeBitPixel = 4;

// Packs pixels two a byte into the strip output.
class NibbleWriter {
 public:
  explicit NibbleWriter(StripOutput& out) : out_(out) {}
  bool Put(unsigned pixel) {
    // The first pixel of a pair is only held, and the byte goes out with the second: Put(5) then
    // Put(9) writes 0x59.
    if (high_) {
      byte_ = static_cast<uint8_t>(pixel << 4);
      high_ = false;
      return true;
    }
    byte_ |= static_cast<uint8_t>(pixel & 0x0F);
    high_ = true;
    return out_.Write(&byte_, 1);
  }
  bool done() const { return out_.full(); }

 private:
  StripOutput& out_;
  uint8_t byte_ = 0;
  bool high_ = true;
};

}  // namespace

ERetcode ThunderScanCodec::Decode(VStream* input, StripOutput& out) {
  StripInput in(input, StripInputLength(input, owner_.CurrentStripByteCount()));
  NibbleWriter writer(out);
  unsigned last = 0;
  bool damaged = false;
  while (!writer.done()) {
    const int n = in.Next();
    if (n < 0) {
      // Pixels already written stay in the output, and StripDecoder::Run pads the rest while
      // keeping this error.
      return kBADI;
    }
    switch (n >> 6) {
      case 0: {
        const uint64_t count = static_cast<unsigned>(n) & 0x3F;
        // Two pixels a byte, one perhaps pending in the writer: what the strip still takes.
        for (uint64_t i = 0; i < count; ++i) {
          // With 3 bytes left and no pixel held, a run of 10 writes 6 pixels and then marks the
          // damage. The break leaves only the for loop; the outer loop ends because the output is
          // full.
          if (writer.done()) {
            damaged = true;
            break;
          }
          if (!writer.Put(last)) {
            return kWERR;
          }
        }
        break;
      }
      case 1:
        for (int shift = 4; shift >= 0; shift -= 2) {
          // For n = 0x5B the codes are 1, 2 and 3: a last pixel of 7 gives 8, nothing, then 7.
          // Deltas left over once the strip is full are skipped without counting as damage, unlike
          // a long run.
          const unsigned code = (static_cast<unsigned>(n) >> shift) & 3;
          if (code == kNoTwoBitPixel || writer.done()) {
            continue;
          }
          last = static_cast<unsigned>(static_cast<int>(last) + kTwoBitDeltas[code]) & 0x0F;
          if (!writer.Put(last)) {
            return kWERR;
          }
        }
        break;
      case 2:
        for (int shift = 3; shift >= 0; shift -= 3) {
          const unsigned code = (static_cast<unsigned>(n) >> shift) & 7;
          if (code == kNoThreeBitPixel || writer.done()) {
            continue;
          }
          // The mask wraps the sum within 0 to 15, so 1 with a delta of -3 becomes 14.
          last = static_cast<unsigned>(static_cast<int>(last) + kThreeBitDeltas[code]) & 0x0F;
          if (!writer.Put(last)) {
            return kWERR;
          }
        }
        break;
      default:
        last = static_cast<unsigned>(n) & 0x0F;
        if (!writer.Put(last)) {
          return kWERR;
        }
        break;
    }
  }
  return damaged ? ShortData() : kRCOK;
}

}  // namespace glib::Libtiff
