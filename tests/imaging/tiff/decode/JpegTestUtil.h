// Splits a baseline JPEG file into the pieces that TIFF JPEG files store apart: the table
// segments, the frame and scan headers and the entropy-coded data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::testing {

struct JpegPieces {
  std::vector<std::vector<uint8_t>> dqt;  // whole segments, marker included
  std::vector<std::vector<uint8_t>> dht;
  std::vector<uint8_t> sof;
  std::vector<uint8_t> sos;
  std::vector<uint8_t> entropy;  // from after the scan header to before EOI
  // Table bodies for the old style: 64 quantisation values each; Huffman tables as 16 counts
  // and their codes, by class (0 DC, 1 AC) and id.
  std::vector<std::vector<uint8_t>> q_values;
  std::vector<std::vector<uint8_t>> huffman[2];
};

JpegPieces SplitJpeg(const std::vector<uint8_t>& jpeg);
std::vector<uint8_t> ReadBytes(const std::string& path);

}  // namespace tsl::testing
