// The JPEG splitter of the TIFF JPEG decoder tests.
#include "tests/imaging/tiff/decode/JpegTestUtil.h"

#include "tests/support/Testing.h"

namespace tsl::testing {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

JpegPieces SplitJpeg(const std::vector<uint8_t>& jpeg) {
  JpegPieces pieces;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    // The big-endian length counts its own two bytes but not the marker, hence the extra 2: a
    // length of 67 at position 2 ends the segment at 71.
    const size_t end = at + 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    std::vector<uint8_t> segment(jpeg.begin() + at, jpeg.begin() + end);
    if (marker == 0xDB) {
      for (size_t p = 4; p + 65 <= segment.size(); p += 65)
        pieces.q_values.emplace_back(segment.begin() + p + 1, segment.begin() + p + 65);
      pieces.dqt.push_back(segment);
    } else if (marker == 0xC4) {
      // Tables follow each other within one segment: a class and id byte, 16 counts, then as many
      // codes as the counts add up to. The first byte picks the class and is not stored.
      for (size_t p = 4; p + 17 <= segment.size();) {
        size_t codes = 0;
        for (int k = 0; k < 16; ++k)
          codes += segment[p + 1 + k];
        pieces.huffman[segment[p] >> 4].emplace_back(segment.begin() + p + 1,
                                                     segment.begin() + p + 17 + codes);
        p += 17 + codes;
      }
      pieces.dht.push_back(segment);
    } else if (marker == 0xC0) {
      pieces.sof = segment;
    } else if (marker == 0xDA) {
      pieces.sos = segment;
      pieces.entropy.assign(jpeg.begin() + end, jpeg.end() - 2);
      // Entropy data has no segment length to step over, so the walk must stop at the scan header.
      break;
    }
    at = end;
  }
  return pieces;
}

}  // namespace tsl::testing
